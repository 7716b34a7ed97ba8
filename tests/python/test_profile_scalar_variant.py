"""The CSV road gives the same profile with the scalar byte classification
(QUARN_FORCE_SCALAR=1, read when the process first splits a record) as with
the widest variant the processor runs."""

import os
import random
import subprocess
import sys

from profile_files import profile_as_dict

import kevrola_core

# Runs in a fresh process, so the variable is set before anything is split.
SCALAR_RUN = """
import sys
from profile_files import profile_as_dict
import kevrola_core
print(repr(profile_as_dict(kevrola_core.profile(sys.argv[1]))))
"""


def _awkward_csv(path):
    """Quoted fields with delimiters and doubled quotes, fields long enough to
    cross 64-byte blocks, CRLF line ends and decimals of every length."""
    rng = random.Random(4)
    lines = ["num,dec,text,quoted,flag"]
    for i in range(3000):
        digits = rng.randint(1, 17)
        decimal = f"{rng.random() * 10 ** rng.randint(0, 8):.{digits}g}"
        text = "x" * rng.randint(0, 150)
        quoted = '"a,""b"",' + "y" * rng.randint(0, 80) + '"' if i % 3 else ""
        flag = rng.choice(["yes", "no", "NA"])
        lines.append(f"{rng.randint(-(10**12), 10**12)},{decimal},{text},{quoted},{flag}")
    path.write_bytes(("\r\n".join(lines) + "\r\n").encode())
    return path


def test_scalar_variant_gives_the_same_profile(tmp_path, capfd):
    path = _awkward_csv(tmp_path / "awkward.csv")
    expected = profile_as_dict(kevrola_core.profile(str(path)))
    env = dict(os.environ, QUARN_FORCE_SCALAR="1", PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run(
        [sys.executable, "-c", SCALAR_RUN, str(path)],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    printed = run.stdout.strip().splitlines()[-1]
    assert printed == repr(expected)
