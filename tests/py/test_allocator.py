"""Whole-file writes from many threads keep their memory between calls: the
module sets the allocator's trim and mmap thresholds at import, so a
repeated call on a warm thread arena takes few new pages from the system,
unless the environment tunes malloc itself. Counts minor page faults in a
fresh interpreter; no clock."""
import os
import subprocess
import sys
import textwrap

import pytest

if not sys.platform.startswith("linux"):
    pytest.skip("glibc's allocator only", allow_module_level=True)

PROGRAM = textwrap.dedent(r'''
    import resource, threading, zlib
    from quorvel._quorvel import write as w

    def pdf(pages):
        content = zlib.compress(b"".join(b"BT /F1 9 Tf 72 %d Td (row %d of the page) Tj ET\n" % (700 - 12 * k, k)
                                         for k in range(50)))
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)),
                                                             pages),
                b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
        for i in range(pages):
            objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                        b" /Contents %d 0 R /Annots [] >>" % (5 + 2 * i))
            objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
        out, offsets = bytearray(b"%PDF-1.7\n"), []
        for n, body in enumerate(objs, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
        out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
        return bytes(out)

    docs = [pdf(1500) for _ in range(8)]

    def round_faults():
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        ts = [threading.Thread(target=lambda d=d: [w.rewrite(d) for _ in range(2)]) for d in docs]
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before

    print(round_faults(), round_faults(), round_faults())
''')


@pytest.mark.parametrize("env, kept", [
    ({}, True),
    # A malloc setting of the user's own wins over the module's.
    ({"GLIBC_TUNABLES": "glibc.malloc.trim_threshold=131072"}, False),
    ({"MALLOC_TRIM_THRESHOLD_": "131072"}, False),
], ids=["module-thresholds", "user-tunables", "user-trim-variable"])
def test_repeated_threaded_writes_reuse_their_memory(env, kept):
    clean = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES" and not k.startswith("MALLOC_")}
    r = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True, env={**clean, **env},
                       timeout=300)
    assert r.returncode == 0, r.stderr
    first, *later = map(int, r.stdout.split())
    # The first round grows a heap for each thread's arena; later rounds on
    # the same arenas refault only what was handed back to the system.
    assert first > 2000, (first, later)
    if kept:
        # Quiet: a few dozen. Under load a thread can land on a fresh arena
        # and fault in its heap again, so the bound leaves room for that;
        # with the memory handed back each round they refault nearly all.
        assert max(later) < first // 4, (first, later)
    else:
        assert min(later) > first // 4, (first, later)
