"""The editing functions read a `bytes` file where it lies: no copy of it is
made before the work starts. Counts minor page faults of calls on a file
larger than the allocator's mmap threshold, so that every buffer of its
size is mapped afresh and faulted in page by page: a copy of the input
shows as one more such buffer. A bytearray, which may change while the lock
is released, is still copied. Fresh interpreter, no clock."""
import os
import subprocess
import sys
import textwrap

import pytest
from make_sample import build_pdf

if not sys.platform.startswith("linux"):
    pytest.skip("counts the faults of glibc's mapped allocations", allow_module_level=True)

PROGRAM = textwrap.dedent(r'''
    import resource, sys
    from quorvel._quorvel import write as w

    data = open(sys.argv[2], "rb").read()
    ops = {
        "rewrite": lambda d: w.rewrite(d),
        "encrypt": lambda d: w.encrypt(d, owner_password="o"),
        "decrypt": lambda d: w.decrypt(d),
        "split": lambda d: w.split(d, 1),
        "merge": lambda d: w.merge([d]),
        "rotate": lambda d: w.rotate(d, 90, rewrite=True),
    }
    op = ops[sys.argv[1]]

    def faults(d):
        op(d)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        result = op(d)
        taken = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
        return taken, len(result[0] if isinstance(result, list) else result)

    in_place, size = faults(data)
    copied, size_again = faults(bytearray(data))
    assert size == size_again
    print(in_place, copied, len(data) // 4096)
''')


@pytest.mark.parametrize("op, buffers", [
    ("rewrite", 2), ("encrypt", 3), ("decrypt", 2), ("split", 2), ("merge", 2), ("rotate", 2),
])
def test_a_bytes_file_is_read_in_place(op, buffers, tmp_path):
    # A page whose content stream is 40 MiB declared as compressed, which
    # every operation here carries over without decoding.
    blob = os.urandom(40 << 20)
    path = tmp_path / "large.pdf"
    path.write_bytes(build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(blob) + blob + b"\nendstream",
    ]))
    r = subprocess.run([sys.executable, "-c", PROGRAM, op, str(path)], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    in_place, copied, pages = map(int, r.stdout.split())
    # The bytearray's copy faults in about one page per 4 KiB of the file.
    assert copied - in_place > pages // 2, (in_place, copied, pages)
    # Buffers of the file's size written once each: the output, built at
    # its full size at once (not grown and copied), and the returned bytes;
    # encryption adds the encrypted data.
    assert in_place < pages * buffers + pages // 2, (in_place, copied, pages)
