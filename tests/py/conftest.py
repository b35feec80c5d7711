import importlib
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "corpus"
QPDF = CORPUS / "qpdf-qtest"
SAMPLES = CORPUS / "sample-files"
needs_corpus = pytest.mark.skipif(not CORPUS.is_dir(), reason="../shared/corpus is absent")
# CI installs every tool and package the oracles use: there a missing one is a
# failure of the set-up, not a reason to skip.
IN_CI = os.environ.get("CI") == "true"

sys.path.insert(0, str(ROOT / "examples"))

from make_sample import build_pdf  # noqa: E402  (the tests' small PDF writer)


def pages_pdf(page_dicts):
    """A document whose pages have the given extra page-dictionary entries."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(len(page_dicts)))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_dicts))]
    bodies += [b"<< /Type /Page /Parent 2 0 R " + extra + b" >>" for extra in page_dicts]
    return build_pdf(bodies)


@pytest.fixture
def sample_pdf(tmp_path):
    import make_sample

    path = tmp_path / "sample.pdf"
    path.write_bytes(make_sample.build())
    return path


# A wait for what the code does in any case gives up only after this long,
# far beyond what it takes on the busiest machine: it fails a hang and
# times nothing.
HANG_SECONDS = 300


def async_pool():
    """(threads, unfinished jobs) of the module's asynchronous pool, which this
    starts; test builds only."""
    import quorvel._quorvel as q

    return q._test_async_pool()


async def async_pool_drained():
    """Returns once the asynchronous pool holds no job, queued or running: every
    call started before has ended and delivered whatever it delivers."""
    import asyncio

    until = time.monotonic() + HANG_SECONDS
    while async_pool()[1]:
        assert time.monotonic() < until, f"the asynchronous pool still runs jobs after {HANG_SECONDS} s"
        await asyncio.sleep(0.01)


def have(tool):
    return subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode == 0


def missing(what):
    """A test that cannot run here: a visible skip, and under CI a failure."""
    if IN_CI:
        pytest.fail(f"{what} (CI installs it)", pytrace=False)
    pytest.skip(what)


def need(*tools):
    for tool in tools:
        if not have(tool):
            missing(f"{tool} is not installed")


def oracle(module):
    """The imported oracle package from the project environment."""
    try:
        return importlib.import_module(module)
    except ImportError:
        missing(f"{module} is not installed in the project environment")


def pytest_configure(config):
    config.addinivalue_line("markers", "tools(*names): the command-line tools a test runs; missing ones skip it "
                                       "(fail it under CI)")


def pytest_runtest_setup(item):
    for mark in item.iter_markers("tools"):
        need(*mark.args)


def _missing_import(report):
    return IN_CI and report.skipped and "could not import" in str(report.longrepr)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    # An oracle package that pytest.importorskip did not find fails under CI too.
    outcome = yield
    report = outcome.get_result()
    if _missing_import(report):
        report.outcome = "failed"


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    outcome = yield
    report = outcome.get_result()
    if _missing_import(report):
        report.outcome = "failed"


def run_tool(args, **kwargs):
    """A tool that is installed and fails fails the test with its own words."""
    r = subprocess.run(args, capture_output=True, **kwargs)
    if r.returncode != 0:
        err = r.stderr if isinstance(r.stderr, str) else r.stderr.decode("utf-8", "replace")
        pytest.fail(f"{args[0]} failed ({r.returncode}): {err[-2000:]}", pytrace=False)
    return r


def expect_left_out(left_out, expected):
    """`left_out` (reason -> names) holds exactly the expected number of files
    for each reason, and no file for any other."""
    counts = {why: len(names) for why, names in left_out.items()}
    wrong = {why for why in set(counts) | set(expected) if counts.get(why, 0) != expected.get(why, 0)}
    assert not wrong, "\n".join(f"{why}: {counts.get(why, 0)} files, expected {expected.get(why, 0)}: "
                                 f"{sorted(left_out.get(why, []))}" for why in sorted(wrong))


def releases_the_lock(call, tries=10):
    """Whether another Python thread ran while `call()` ran, over up to `tries`
    calls. With forced switches pushed out of reach, a thread waiting for the
    interpreter lock gets it only when the running call lets it go, and the
    module's lock witness (test builds) holds a call that lets it go until
    that thread has run: the answer does not depend on the scheduler."""
    import quorvel._quorvel as q

    go, ran = threading.Event(), threading.Event()

    def other():
        go.wait()
        q._test_lock_witness()
        ran.set()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=other)
    q._test_lock_witness_arm(True)
    try:
        thread.start()
        go.set()
        for _ in range(tries):
            call()
            if ran.is_set():
                break
        seen = ran.is_set()
    finally:
        q._test_lock_witness_arm(False)
        sys.setswitchinterval(interval)
        go.set()
        thread.join()
    return seen


def html_to_pdf(directory, html, convert_to="pdf"):
    """`html` written to doc.html in `directory` and exported by LibreOffice (a profile of its own there);
    the path of doc.pdf, which exists only when the export worked."""
    (directory / "doc.html").write_text(html)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{directory}/lo-profile", "--headless",
                    "--infilter=HTML (StarWriter)", "--convert-to", convert_to, "doc.html"],
                   cwd=directory, capture_output=True, timeout=180)
    return directory / "doc.pdf"
