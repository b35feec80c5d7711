"""fuzz/run.sh: what a fuzz target finds is kept under the build tree, not
in the directory the run started from."""

import os
import pathlib
import shutil
import subprocess

import pytest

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


# Records its arguments; fails when its name says so.
ARGS_FUZZER = """#!/bin/sh
echo "$@" > "$(dirname "$0")/$(basename "$0").args"
case "$0" in *bad_fuzzer) echo "slow unit" >&2; exit 70 ;; esac
"""


def run_fake_targets(tmp_path, names, seconds, corpus_files=0):
    (tmp_path / "fuzz").mkdir()
    shutil.copy(ROOT / "fuzz" / "run.sh", tmp_path / "fuzz" / "run.sh")
    bins = tmp_path / "build" / "fuzz"
    bins.mkdir(parents=True)
    for name in names:
        (bins / name).write_text(ARGS_FUZZER)
        os.chmod(bins / name, 0o755)
        work = tmp_path / "build" / "fuzz-corpus" / name
        work.mkdir(parents=True)
        for i in range(corpus_files):
            (work / f"unit-{i:03}").write_text(str(i))
    r = subprocess.run(["bash", str(tmp_path / "fuzz" / "run.sh"), str(tmp_path / "build"), seconds],
                       capture_output=True, text=True, timeout=60)
    return r, {name: (bins / f"{name}.args").read_text().split() for name in names if (bins / f"{name}.args").exists()}


def test_smoke_run_takes_every_target_once_and_fails_on_any(tmp_path):
    r, args = run_fake_targets(tmp_path, ("a_fuzzer", "bad_fuzzer", "c_fuzzer"), "0")
    assert r.returncode == 1
    assert "bad_fuzzer failed on its seeds" in r.stdout and "slow unit" in r.stdout
    assert sorted(args) == ["a_fuzzer", "bad_fuzzer", "c_fuzzer"]
    for a in args.values():
        assert "-runs=0" in a and not any(x.startswith("-max_total_time") for x in a)


@pytest.mark.parametrize("seconds", ["0", "2"])
def test_every_target_runs_whatever_an_earlier_one_found(tmp_path, seconds):
    r, args = run_fake_targets(tmp_path, ("a_fuzzer", "bad_fuzzer", "c_fuzzer", "d_fuzzer"), seconds)
    assert r.returncode == 1
    assert sorted(args) == ["a_fuzzer", "bad_fuzzer", "c_fuzzer", "d_fuzzer"]
    assert r.stdout.splitlines()[-1] == "failed: bad_fuzzer"
    if seconds != "0":
        assert all(f"-max_total_time={seconds}" in a for a in args.values())


def test_the_slow_targets_have_a_longer_unit_limit_and_the_stroking_one_a_smaller_smoke_run(tmp_path):
    # Their slowest seeds (a pen wider than the canvas at the dash cap, a
    # mesh of many canvas-wide triangles) take longer than the default limit
    # under the sanitizers, and most corpus files make such pens.
    r, args = run_fake_targets(tmp_path, ("a_fuzzer", "raster_fuzzer", "shading_fuzzer"), "0", corpus_files=60)
    assert r.returncode == 0, r.stdout
    limit = {name: int(next(x for x in a if x.startswith("-timeout=")).split("=")[1]) for name, a in args.items()}
    assert limit["raster_fuzzer"] >= 60 > limit["a_fuzzer"]
    assert limit["shading_fuzzer"] >= 60
    inputs = {name: [pathlib.Path(x) for x in a if not x.startswith("-")] for name, a in args.items()}
    assert inputs["a_fuzzer"] == [tmp_path / "build" / "fuzz-corpus" / "a_fuzzer"]
    [smoke] = inputs["raster_fuzzer"]
    assert sorted(p.name for p in smoke.iterdir()) == [f"unit-{i:03}" for i in range(40)]
