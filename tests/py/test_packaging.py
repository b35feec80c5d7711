"""What pip reads: the `full` extra that the fonts message names resolves to
the fonts package of this repository, and the README shows how to install it."""
import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT

tomllib = pytest.importorskip("tomllib", reason="tomllib needs Python 3.11")
packaging_requirements = pytest.importorskip("packaging.requirements")
packaging_utils = pytest.importorskip("packaging.utils")


def project(path):
    with open(path, "rb") as f:
        return tomllib.load(f)["project"]


def test_full_extra_names_the_fonts_package():
    ours = project(ROOT / "pyproject.toml")
    fonts = project(ROOT / "packages" / "quorvel_fonts" / "pyproject.toml")
    full = [packaging_requirements.Requirement(r) for r in ours.get("optional-dependencies", {}).get("full", [])]
    assert [packaging_utils.canonicalize_name(r.name) for r in full] == \
        [packaging_utils.canonicalize_name(fonts["name"])]
    assert all(r.specifier.contains(fonts["version"]) for r in full)


def test_fonts_message_names_the_extra_the_readme_installs():
    # Without the fonts package the renderer names an extra; that extra must exist, and the
    # README must show how to install it from this repository.
    code = ("import sys; sys.modules['quorvel_fonts'] = None\n"
            "import quorvel\n"
            "from quorvel._quorvel import write as w\n"
            "d = quorvel.Document(data=(w.Pdf() | w.Page()).to_bytes())\n"
            "try:\n    d[0].render(fonts='full')\nexcept ValueError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}).stdout
    named = re.search(r"pip install quorvel\[(\w+)\]", out)
    assert named, out
    assert named.group(1) in project(ROOT / "pyproject.toml").get("optional-dependencies", {})
    readme = (ROOT / "README.md").read_text()
    install = readme.split("## Install", 1)[1].split("\n## ", 1)[0]
    assert re.search(r"pip install \"?\.\[%s\]\"? \./packages/quorvel_fonts" % named.group(1), install)
