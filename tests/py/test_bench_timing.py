"""The benchmarks' shared timing: ratios paired within a round, interleaved
rounds, files one side failed left out of both, the per-file child protocol,
and a smoke run that judges no target. Counts and values only, no clock."""

import pathlib
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))

import timing  # noqa: E402


def test_ratios_are_paired_within_a_round():
    ours = [1.0, 2.0, None, 4.0]
    theirs = [3.0, 2.0, 9.0, 2.0]
    # Round 2 is dropped (ours failed); each ratio uses one round's two times.
    assert timing.paired(theirs, ours) == [3.0, 1.0, 0.5]
    # A best-of figure would give min(theirs) / min(ours) = 2.0: not what is printed.
    assert timing.ratio_text(timing.paired(theirs, ours)) == "1.00x (0.75-2.00)"
    assert timing.ratio_text([]) == "-"
    assert timing.quartiles([5.0]) == (5.0, 5.0, 5.0)


def test_rounds_interleave_and_rotate():
    runs = list(timing.order(3, ["a", "b", "c"]))
    assert runs == [(0, "a"), (0, "b"), (0, "c"), (1, "b"), (1, "c"), (1, "a"), (2, "c"), (2, "a"), (2, "b")]
    got = timing.Rounds(["a", "b"])
    for (r, tool), v in zip(timing.order(2, ["a", "b"]), [1.0, 4.0, 6.0, 2.0]):
        got.add(tool, v)
    # Values land in round order per tool, whatever order the round ran in.
    assert got.of("a") == [1.0, 2.0] and got.of("b") == [4.0, 6.0]
    assert got.ratios("b", "a") == [4.0, 3.0]


@pytest.mark.parametrize("smoke, met, want", [
    (True, False, ""),
    (True, True, ""),
    (False, True, "target x: met"),
    (False, False, "target x: MISSED"),
])
def test_a_smoke_run_judges_no_target(smoke, met, want, capsys):
    assert timing.target("x", met, smoke) == want
    timing.judge("x", [1.0, 1.0, 1.0], 2, smoke)
    timing.smoke_note(smoke)
    out = capsys.readouterr().out
    assert ("MISSED" in out) == (not smoke)
    assert ("no target is judged" in out) == smoke


def file_times(times, failed=()):
    got = timing.FileTimes()
    got.times = {f: (s, 1) for f, s in times.items()}
    got.failed = set(failed)
    return got


def test_a_file_one_side_fails_is_left_out_of_both():
    files = ["a", "b", "c", "d"]
    # We fail d in our second round, the peer fails c in its second round:
    # both leave the comparison in every round, whichever side failed.
    ours = [file_times({"a": 1.0, "b": 1.0, "c": 10.0, "d": 7.0}),
            file_times({"a": 2.0, "b": 2.0, "c": 10.0}, failed=["d"])]
    peer = [file_times({"a": 3.0, "b": 3.0, "c": 1.0, "d": 1.0}),
            file_times({"a": 2.0, "b": 2.0, "d": 1.0}, failed=["c"])]
    rows = timing.corpus_rows({"ours": ours, "peer": peer}, files, "ours")
    compared, secs, count, _, ratios, failed = rows["peer"]
    assert compared == ["a", "b"]
    assert ratios == [3.0, 1.0]
    assert secs == pytest.approx(5.0) and count == 2 and failed == 1
    # Our own row is over every file we read in every round, the slow one included.
    assert rows["ours"][0] == ["a", "b", "c"]
    # Per page: a peer that did 1 page in 4 s against our 4 pages in 4 s is 4x slower.
    per_page = {"ours": [file_times({"a": 4.0})], "peer": [file_times({"a": 4.0})]}
    per_page["ours"][0].times["a"] = (4.0, 4)
    assert timing.corpus_rows(per_page, ["a"], "ours", per_unit=True)["peer"][4] == [4.0]
    assert timing.corpus_rows(per_page, ["a"], "ours")["peer"][4] == [1.0]


def test_child_protocol_round_trip(tmp_path):
    """A child gets each file's bytes (read before its clock), is called once
    more first for its warm-up, and a file past the limit or raising is a
    failure; the parent reads back exactly those."""
    files = []
    for name, body in (("one", b"1"), ("boom", b"raise"), ("slow", b"sleep"), ("two", b"22")):
        p = tmp_path / name
        p.write_bytes(body)
        files.append(str(p))
    calls = tmp_path / "calls"
    child = tmp_path / "child.py"
    child.write_text(textwrap.dedent(f"""
        import sys, time
        sys.path.insert(0, {str(ROOT / "bench")!r})
        import timing
        def run(data, path):
            open({str(calls)!r}, "a").write(path + "\\n")
            if data == b"raise":
                raise ValueError
            if data == b"sleep":
                time.sleep(30)
            return len(data)
        timing.child_loop(run, timing.stdin_paths(), limit=1)
    """))
    got = timing.run_child([sys.executable, str(child)], files)
    assert set(got.times) == {files[0], files[3]}
    assert got.failed == {files[1], files[2]}
    assert got.count() == 3 and got.peak_kib > 0
    # The warm-up call on the first file comes before every timed one.
    assert calls.read_text().split() == [files[0]] + files


def test_a_separate_warm_up_runs_once_before_the_timed_calls(tmp_path, capsys):
    """A tool on a sample of pages warms up through its own call (one page);
    the timed calls still see every file once, the first one included."""
    files = []
    for name in ("a", "b"):
        (tmp_path / name).write_bytes(name.encode())
        files.append(str(tmp_path / name))
    calls = []
    timing.child_loop(lambda data, path: calls.append(("timed", data)) or 1, files,
                      warm_fn=lambda data, path: calls.append(("warm", data)))
    assert calls == [("warm", b"a"), ("timed", b"a"), ("timed", b"b")]
    assert [line.split("\t")[2] for line in capsys.readouterr().out.splitlines()[:2]] == files
