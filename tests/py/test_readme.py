"""Every Python example of the README runs as it stands, each in a process of its own, in a folder
holding the sample report, so the guide cannot drift from the API."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import make_sample
import quorvel
from range_server import RangeServer

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
# The README's remote example names a public host; the test serves the same file from loopback.
REMOTE = "https://example.org/report.pdf"


def examples():
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)
    headings = re.findall(r"^### (.+)$", README.read_text(), flags=re.M)
    return blocks, headings


def test_readme_has_an_example_per_task():
    blocks, _ = examples()
    # open, render, spans and text, Markdown and layout, images, catalogue, compose, edit,
    # Markdown to PDF, asynchronous API
    assert len(blocks) == 10


@pytest.mark.parametrize("index", range(len(examples()[0])), ids=lambda i: examples()[1][i] if i < len(examples()[1]) else str(i))
def test_readme_example_runs(index, tmp_path):
    code = examples()[0][index]
    (tmp_path / "report.pdf").write_bytes(make_sample.build_report())
    # The package the tests import, whatever relative path found it.
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(quorvel.__file__).resolve().parents[1]))
    with RangeServer(tmp_path) as server:
        code = code.replace(REMOTE, server.url("report.pdf"))
        run = subprocess.run([sys.executable, "-W", "error::DeprecationWarning", "-c", code], cwd=tmp_path,
                             capture_output=True, text=True, timeout=300, env=env)
    assert run.returncode == 0, f"example failed:\n{code}\n--- stderr:\n{run.stderr}"
    assert run.stdout.strip(), "an example prints what it shows"
