import pathlib
import queue
import subprocess
import sys
import threading
import time

import pytest

from conftest import CORPUS

HERE = pathlib.Path(__file__).resolve().parent
# A hang guard, far above any file's time on a slow or loaded machine; the
# slowest files are reported instead of judged.
PER_FILE_SECONDS = 120
# The corpus files that raise PdfError on open (encrypted with a password the
# corpus does not give, or broken beyond reading).
REFUSED = 24


def corpus_files():
    return sorted(str(p) for p in CORPUS.rglob("*.pdf"))


@pytest.mark.skipif(not CORPUS.is_dir(), reason="shared corpus not present")
def test_every_corpus_file_opens_or_fails_cleanly(capsys):
    """No file crashes or hangs the interpreter; each opens or raises PdfError."""
    files = corpus_files()
    assert files
    failures = []
    results = {}
    seconds = {}
    pending = list(files)
    while pending:
        proc = subprocess.Popen(
            [sys.executable, str(HERE / "corpus_worker.py")],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)], daemon=True)
        reader.start()
        proc.stdin.write("\n".join(pending) + "\n")
        proc.stdin.close()
        current = None
        while True:
            try:
                line = lines.get(timeout=PER_FILE_SECONDS)
            except queue.Empty:
                proc.kill()  # the current file hangs
                break
            if line is None:
                break
            kind, _, rest = line.rstrip("\n").partition(" ")
            if kind == "START":
                current, started = rest, time.monotonic()
            elif kind == "DONE":
                path, _, status = rest.rpartition(" ")
                results[path] = status
                seconds[path] = time.monotonic() - started
                current = None
        code = proc.wait()
        if current is not None:
            failures.append(f"{current}: {'timed out' if code == -9 else f'exit {code}'}")
            results[current] = "failed"
        elif code != 0:
            failures.append(f"worker exit {code}")
            break
        pending = [f for f in pending if f not in results]
    with capsys.disabled():
        slowest = sorted(seconds.items(), key=lambda kv: -kv[1])[:5]
        print("\nslowest corpus files: " + ", ".join(f"{pathlib.Path(p).name} {t:.2f}s" for p, t in slowest))
    assert not failures, "\n".join(failures)
    refused = sorted(pathlib.Path(p).name for p, s in results.items() if s != "ok")
    assert len(refused) == REFUSED, f"{len(refused)} of {len(files)} files raise PdfError, expected {REFUSED}: {refused}"
