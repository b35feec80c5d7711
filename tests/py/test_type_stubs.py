"""The package's type stubs as a type checker sees them: installed beside the module with py.typed,
valid under mypy --strict, passing mypy over every README example and --strict over typed use of
every class (typed_use.py), and precise enough to refuse wrong option values and unawaited results."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import quorvel

pytest.importorskip("mypy", reason="mypy is not installed (deps/requirements-dev.txt)")

HERE = pathlib.Path(__file__).resolve().parent
README = HERE.parents[1] / "README.md"
PACKAGE = pathlib.Path(quorvel.__file__).resolve().parent


@pytest.fixture(scope="module")
def cache(tmp_path_factory):
    # One cache for the module's runs: the standard library is analysed once.
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(args, cwd, cache):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    env.pop("MYPYPATH", None)
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(cache), *args],
                         cwd=cwd, capture_output=True, text=True, timeout=600, env=env)
    return run.returncode, run.stdout + run.stderr


def test_stubs_are_installed_with_the_module():
    for name in ("py.typed", "_quorvel.pyi", "write.pyi"):
        assert (PACKAGE / name).is_file(), name
    stub = (PACKAGE / "_quorvel.pyi").read_text()
    # A member the pattern file does not declare comes out as its descriptor type.
    for name in ("_quorvel.pyi", "write.pyi"):
        undeclared = re.findall(r"^\s*(\w+): types\.\w+Type = \.\.\.$", (PACKAGE / name).read_text(), re.M)
        assert not undeclared, f"{name}: declare {undeclared} in src/py/stubs/patterns.txt"
    # Every exported name is declared.
    for name in quorvel._quorvel.__all__:
        assert re.search(rf"^(class {name}\b|def {name}\(|{name}: |from \. import {name}\b)", stub, re.M) or \
            f"import write as write" in stub and name == "write", name


def test_stubs_pass_strict(cache):
    code, out = mypy(["--strict", "-p", "quorvel"], PACKAGE.parent, cache)
    assert code == 0, out


# What stubtest reports of every nanobind class and is no fault of a declaration: their metaclass
# is nanobind's, and a class without a constructor takes any arguments to refuse them. Iterating a
# Document goes through __getitem__; the stub declares __iter__ so that type checkers see it.
STUBTEST_EXPECTED = re.compile(r"metaclass differs|__init__ is inconsistent, stub does not have \*args|"
                               r"^quorvel\._quorvel\.Document\.__iter__ is not present at runtime")


def test_stubs_agree_with_the_module(tmp_path):
    # Parameter names, kinds and defaults against the text signatures; members on either side only.
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--ignore-disjoint-bases", "--concise",
                          "quorvel._quorvel", "quorvel.write"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=600, env=env)
    lines = [line for line in (run.stdout + run.stderr).splitlines() if line.strip()]
    unexpected = [line for line in lines if not STUBTEST_EXPECTED.search(line) and not line.startswith("Found ")]
    assert not unexpected, "\n".join(unexpected)


def test_readme_examples(tmp_path, cache):
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)
    assert blocks
    files = []
    for i, block in enumerate(blocks):
        path = tmp_path / f"readme_example_{i}.py"
        path.write_text(block)
        files.append(path.name)
    code, out = mypy(files, tmp_path, cache)
    assert code == 0, out


def test_typed_use_of_every_class(tmp_path, cache):
    code, out = mypy(["--strict", str(HERE / "typed_use.py")], tmp_path, cache)
    assert code == 0, out


# Each snippet is wrong in one way the stubs must see; `doc`, `page`, `apage` and `data` are given.
REFUSED = {
    "unknown image format": 'page.render(format="gif")',
    "unknown fonts mode": 'page.render(fonts="system")',
    "unknown compression": 'page.extract_images(compression="max")',
    "unknown reading order": 'doc.extract_text(reading_order="visual")',
    "reading order by position": 'page.extract_text("content")',
    "render result is bytes": "text: str = page.render()",
    "layout of a page is one list": "blocks: list[list[quorvel.LayoutBlock]] = page.layout()",
    "an outline item's page may be None": "n: int = doc.outline()[0].page",
    "a coroutine is not its result": "text: str = apage.extract_text()",
    "an async iterator is not iterable": "for s in doc_async.spans(): pass",
    "rotation angle": "write.rotate(data, 45)",
    "permission name": 'write.encrypt(data, owner_password="o", allow=["printing"])',
    "encrypt options are keyword-only": 'write.encrypt(data, "u")',
    "paragraph alignment": 'write.Paragraph("x", (0, 0, 1, 1), align="middle")',
    "a page composes no Metadata": "write.Page() | write.Metadata()",
    "event name": 'doc.optional_content_groups(event="show")',
}
PRELUDE = """import quorvel
from quorvel import write

def case(doc: quorvel.Document, page: quorvel.Page, apage: quorvel.AsyncPage,
         doc_async: quorvel.AsyncDocument, data: bytes) -> None:
    {}
"""


def test_wrong_use_is_refused(tmp_path, cache):
    files = {}
    for i, (name, snippet) in enumerate(REFUSED.items()):
        path = tmp_path / f"refused_{i}.py"
        path.write_text(PRELUDE.format(snippet))
        files[path.name] = name
    # The prelude alone checks cleanly, so each error below is its snippet's.
    (tmp_path / "refused_none.py").write_text(PRELUDE.format("pass"))
    code, out = mypy(["--strict", "refused_none.py", *files], tmp_path, cache)
    assert "refused_none.py" not in out, out
    missed = [name for file, name in files.items() if f"{file}:" not in out]
    assert not missed, out
