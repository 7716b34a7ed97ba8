"""Type information: the kevrola_core stub matches the module, and mypy uses it."""

import ast
import pathlib
import re
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import kevrola_core

STUB = pathlib.Path(__file__).resolve().parents[2] / "bindings" / "kevrola_core.pyi"
CLASSES = ("ColumnProfile", "CorrelationResult", "DatasetProfile", "ArrowProfiler")


def _signature(function: ast.FunctionDef) -> str:
    params = []
    positional = function.args.args
    defaults = [None] * (len(positional) - len(function.args.defaults)) + function.args.defaults
    for arg, default in zip(positional, defaults, strict=True):
        text = arg.arg if arg.annotation is None else f"{arg.arg}: {ast.unparse(arg.annotation)}"
        params.append(text if default is None else f"{text} = {ast.unparse(default)}")
    return f"({', '.join(params)}) -> {ast.unparse(function.returns)}"


def stub_signatures() -> dict[str, str]:
    """Every function, method and property of the stub as "(params) -> type"."""
    found = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = _signature(node)
        if not isinstance(node, ast.ClassDef):
            continue
        for item in node.body:
            if isinstance(item, ast.AnnAssign):
                found[f"{node.name}.{item.target.id}"] = f"(self) -> {ast.unparse(item.annotation)}"
            elif isinstance(item, ast.FunctionDef) and not any(
                isinstance(d, ast.Attribute)
                for d in item.decorator_list  # skip setters
            ):
                found[f"{node.name}.{item.name}"] = _signature(item)
    return found


def runtime_signatures() -> dict[str, str]:
    """The same, from the signatures nanobind records in the live module."""

    def strip(text: str, name: str) -> str:
        return text.splitlines()[0].removeprefix(name).replace("kevrola_core.", "")

    found = {"profile": strip(kevrola_core.profile.__doc__, "profile")}
    for class_name in CLASSES:
        for name, member in vars(getattr(kevrola_core, class_name)).items():
            if isinstance(member, property):
                found[f"{class_name}.{name}"] = strip(member.fget.__doc__, "")
            elif callable(member) and (member.__doc__ or "").startswith(f"{name}("):
                found[f"{class_name}.{name}"] = strip(member.__doc__, name)
    return found


def test_stub_states_every_signature_of_the_module():
    # The module builds its lists by hand, so nanobind records them as a bare
    # `list`; the stub names their element type.
    stub = {name: re.sub(r"list\[\w+\]$", "list", text) for name, text in stub_signatures().items()}
    assert stub == runtime_signatures()


def test_installed_stubs_are_the_repository_stub():
    site = pathlib.Path(sysconfig.get_paths()["platlib"])
    for installed in (site / "kevrola_core.pyi", site / "kevrola_core-stubs" / "__init__.pyi"):
        assert installed.read_text() == STUB.read_text(), installed


def test_stubtest_finds_no_difference(tmp_path):
    # nanobind's metaclass, its constructor-less classes and its function
    # objects are beyond what stubtest can compare; the test above covers them.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(
        "\n".join(
            [f"kevrola_core.{name}" for name in CLASSES]
            + [f"kevrola_core.{name}.__init__" for name in CLASSES[:3]]
            + ["kevrola_core.profile"]
        )
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "kevrola_core", "--allowlist", str(allowlist)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.fixture(scope="module")
def mypy_run(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mypy")
    (folder / "user_code.py").write_text(
        textwrap.dedent(
            """
            import quarn

            p = quarn.profile("data.csv", sample_size=10)
            reveal_type(p)
            reveal_type(p.num_rows)
            reveal_type(p.columns[0].mean)
            reveal_type(p.correlations[0].strength)
            reveal_type(p.scan_time_ms)
            reveal_type(p.to_dict())
            p.columns[0].name = 3
            quarn.profile("data.csv", sample_size="all")
            """
        )
    )
    command = [
        sys.executable,
        "-m",
        "mypy",
        "--strict",
        f"--cache-dir={folder / 'cache'}",
        "--disable-error-code=import-untyped",
    ]
    user = subprocess.run([*command, "user_code.py"], capture_output=True, text=True, cwd=folder)
    package = subprocess.run([*command, "-p", "quarn"], capture_output=True, text=True, cwd=folder)
    return user, package


def test_mypy_knows_the_types_of_the_package(mypy_run):
    user, package = mypy_run
    # mypy releases differ in whether they spell builtins out.
    output = user.stdout.replace("builtins.", "")
    lines = [line.split(": ", 1)[1] for line in output.splitlines() if ": " in line]
    assert lines == [
        'note: Revealed type is "quarn.profile_result.Profile"',
        'note: Revealed type is "int"',
        'note: Revealed type is "float | None"',
        'note: Revealed type is "str"',
        'note: Revealed type is "float"',
        'note: Revealed type is "dict[str, Any]"',
        'error: Incompatible types in assignment (expression has type "int", variable has '
        'type "str")  [assignment]',
        'error: Argument "sample_size" to "profile" has incompatible type "str"; expected '
        '"int | None"  [arg-type]',
    ]
    # The package itself type-checks under --strict.
    assert package.returncode == 0, package.stdout
