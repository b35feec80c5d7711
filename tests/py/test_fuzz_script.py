"""fuzz/run.sh: what a fuzz target finds is kept under the build tree, not
in the directory the run started from."""

import os
import pathlib
import shutil
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Writes one finding where libFuzzer would: after -artifact_prefix, else in
# the working directory.
FAKE_FUZZER = """#!/bin/sh
prefix=./
for a in "$@"; do
  case "$a" in -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;; esac
done
echo finding > "${prefix}crash-0001"
"""


def test_findings_land_under_the_build_tree(tmp_path):
    (tmp_path / "fuzz").mkdir()
    shutil.copy(ROOT / "fuzz" / "run.sh", tmp_path / "fuzz" / "run.sh")
    bins = tmp_path / "build" / "fuzz"
    bins.mkdir(parents=True)
    for name in ("a_fuzzer", "b_fuzzer"):
        (bins / name).write_text(FAKE_FUZZER)
        os.chmod(bins / name, 0o755)
    cwd = tmp_path / "root"
    cwd.mkdir()
    r = subprocess.run(["bash", str(tmp_path / "fuzz" / "run.sh"), "../build", "1"], cwd=cwd, capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert list(cwd.iterdir()) == []
    for name in ("a_fuzzer", "b_fuzzer"):
        assert (tmp_path / "build" / "fuzz-artifacts" / name / "crash-0001").read_text() == "finding\n"
