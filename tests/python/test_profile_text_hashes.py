"""Text cells hash the same in every text hash variant: a full profile of
texts of every length shape (one length, uneven lengths, a rare long text,
lengths on both sides of the 8- and 64-byte edges, non-ASCII bytes) is the
same with the portable variant (QUARN_FORCE_SCALAR=1, read when the first
text column is hashed) as with the widest one, on the CSV road and on the
Arrow road."""

import json
import os
import random
import subprocess
import sys

import pyarrow as pa
import pyarrow.csv as pacsv

import quarn

# Runs in a fresh process, so the variable is set before any text is hashed.
SCALAR_RUN = """
import json, sys
import pyarrow.csv as pacsv
import quarn
from test_profile_text_hashes import profile_dump
print(profile_dump(quarn.profile(sys.argv[1])))
print(profile_dump(quarn.profile(pacsv.read_csv(sys.argv[1]))))
"""

ALPHABET = "abcdefghij KLMNOP0123456789éüß漢字€🙂"


def profile_dump(result):
    d = result.to_dict()
    for key in ("scan_time_ms", "run_report"):
        d.pop(key, None)
    return json.dumps(d, sort_keys=True, default=str)


def _text(rng, length):
    return "".join(rng.choice(ALPHABET) for _ in range(length)).strip() or "w"


def _texts_csv(path):
    rng = random.Random(11)
    edges = [1, 7, 8, 9, 15, 16, 17, 63, 64, 65]
    repeated = [_text(rng, rng.choice(edges)) for _ in range(40)]
    shapes = {
        "same_length": lambda: _text(rng, 36),
        "uneven": lambda: _text(rng, rng.randint(1, 300)),
        "rare_long": lambda: _text(rng, rng.randint(250, 300) if rng.random() < 0.02 else 3),
        "edges": lambda: _text(rng, rng.choice(edges)),
        "repeats": lambda: rng.choice(repeated),
    }
    lines = [",".join(shapes)]
    for _ in range(4000):
        lines.append(",".join("" if rng.random() < 0.05 else make() for make in shapes.values()))
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def test_every_text_hash_variant_gives_the_same_profile(tmp_path):
    path = _texts_csv(tmp_path / "texts.csv")
    table = pacsv.read_csv(path)
    assert all(pa.types.is_string(t) for t in table.schema.types)
    expected = [profile_dump(quarn.profile(str(path))), profile_dump(quarn.profile(table))]
    env = dict(os.environ, QUARN_FORCE_SCALAR="1", PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run(
        [sys.executable, "-c", SCALAR_RUN, str(path)],
        env=env,
        capture_output=True,
        text=True,
        check=True,
        cwd=os.path.dirname(__file__),
    )
    assert run.stdout.strip().splitlines()[-2:] == expected
