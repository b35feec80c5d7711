"""The editing functions, write.Update and write.PartBuilder from Python:
argument messages and their order, merge selections, both rotate modes,
decryption by either password, Update's staging and its atomic save, the
PartBuilder's phases with next_part and awaited builds, and other Python
threads running while the work is done."""
import asyncio
import io
import os
import random
import re
import subprocess
import sys

import pytest

import quorvel
from conftest import need
from quorvel._quorvel import write as w

pikepdf = pytest.importorskip("pikepdf")
pymupdf = pytest.importorskip("pymupdf")

NAMES = "print, modify, copy, annotate, fill-forms, accessibility, assemble, print-hires"


def composed(pages, tag="P"):
    pdf = w.Pdf()
    for i in range(pages):
        pdf = pdf | (w.Page() | w.Text(f"{tag}{i + 1}", (72, 720)))
    return pdf.to_bytes()


def marks(data):
    with pymupdf.open(stream=data, filetype="pdf") as d:
        return [p.get_text().strip() for p in d]


def rotations(data):
    with pikepdf.open(io.BytesIO(data)) as p:
        return [int(pg.obj.get("/Rotate", 0)) for pg in p.pages]


@pytest.fixture(scope="module")
def three():
    return composed(3, "A")


def test_argument_errors(three):
    a = three
    not_bytes = "not bytes"  # refused, so any test reached before data is read shows
    cases = [
        (lambda: w.merge(["text"]), TypeError, r"^merge input must be bytes or \(bytes, list\[int\]\), got str$"),
        (lambda: w.merge([(a, ["x"])]), TypeError, r"got tuple$"),
        (lambda: w.merge([(a, None)]), TypeError, r"got tuple$"),
        (lambda: w.merge([(a, [0], 1)]), TypeError, r"got tuple$"),
        (lambda: w.merge([(a, "01")]), TypeError, r"got tuple$"),
        (lambda: w.merge([None]), TypeError, r"got NoneType$"),
        (lambda: w.merge(a), TypeError, r"got int$"),
        (lambda: w.merge("abc"), TypeError, r"inputs"),
        (lambda: w.merge(5), TypeError, r"inputs"),
        (lambda: w.merge([(not_bytes, [0])]), TypeError, r"."),
        (lambda: w.merge([(a, [0, -1])]), ValueError, r"^merge page indices must be non-negative, got -1$"),
        (lambda: w.split(not_bytes, 0), ValueError, r"^every must be at least 1 page per part, got 0$"),
        (lambda: w.split(not_bytes, -3), ValueError, r"^every must be at least 1 page per part, got -3$"),
        (lambda: w.split(a, "2"), TypeError, r"every"),
        (lambda: w.split(not_bytes, 2), TypeError, r"data"),
        (lambda: w.rotate(not_bytes, 360), ValueError, r"^by must be 90, 180 or 270, got 360$"),
        (lambda: w.rotate(not_bytes, -90), ValueError, r"^by must be 90, 180 or 270, got -90$"),
        (lambda: w.rotate(not_bytes, 0), ValueError, r"^by must be 90, 180 or 270, got 0$"),
        (lambda: w.rotate(a, 90, pages="01"), TypeError, r"pages"),
        (lambda: w.rotate(a, 90, pages=[-1]), (TypeError, OverflowError), r"pages"),
        (lambda: w.rotate(a, 2 ** 40), OverflowError, r"by"),
        (lambda: w.rewrite(not_bytes), TypeError, r"data"),
        (lambda: w.encrypt(not_bytes, allow=["nope"]), ValueError,
         r"^at least one of user_password or owner_password must be set$"),
        (lambda: w.encrypt(a, owner_password="o", allow=["print", "nope"]), ValueError,
         "^" + re.escape(f'unknown allow value "nope": expected one of {NAMES}') + "$"),
        (lambda: w.encrypt(a, owner_password="o", allow=['say "hi"']), ValueError,
         re.escape(r'unknown allow value "say \"hi\""')),
        (lambda: w.encrypt(a, owner_password="o", allow="print"), TypeError, r"allow"),
        (lambda: w.encrypt(a, user_password=None), TypeError, r"user_password"),
        (lambda: w.encrypt(a, "u"), TypeError, r"."),
        (lambda: w.decrypt(a, password=None), TypeError, r"password"),
        (lambda: w.watermark(a, not_bytes), TypeError, r"overlay"),
        (lambda: w.watermark(a, a, rewrite="yes"), TypeError, r"rewrite"),
        (lambda: w.Update(a), TypeError, r"doc"),
        (lambda: w.PartBuilder(0), ValueError, r"^every must be at least 1 page per part, got 0$"),
        (lambda: w.PartBuilder(2, password=None), TypeError, r"password"),
        (lambda: w.PartBuilder(2).push("text"), TypeError, r"chunk"),
    ]
    for make, exc, pattern in cases:
        with pytest.raises(exc, match=pattern):
            make()


@pytest.mark.parametrize("make, message", [
    (lambda a: w.merge([]), "a document needs at least one page"),
    (lambda a: w.merge([(a, []), (a, [])]), "a document needs at least one page"),
    (lambda a: w.merge([(a, [5])]), "merge input 0: page index 5 out of bounds (3 pages)"),
    (lambda a: w.rotate(a, 90, pages=[7]), "page index 7 out of bounds (3 pages)"),
    (lambda a: w.rotate(a, 90, pages=[7], rewrite=True), "page index 7 out of bounds (3 pages)"),
    (lambda a: w.rotate(a, 90, pages=[]), "update has no changes"),
    (lambda a: w.rewrite(b"%PDF-1.7\nnothing here"), None),
    (lambda a: w.decrypt(w.encrypt(a, user_password="u"), password="wrong"), "encrypted documents are not supported"),
])
def test_operation_errors(three, make, message):
    with pytest.raises(quorvel.PdfError) as e:
        make(three)
    if message is not None:
        assert str(e.value) == message


def test_merge_order_and_selections(three, tmp_path):
    b = composed(2, "B")
    out = w.merge([(three, [1, 0]), b, (bytearray(three), (2, 2))])
    assert marks(out) == ["A2", "A1", "B1", "B2", "A3", "A3"]
    # A list of small ints is a file's bytes, not a selection.
    assert w.merge([list(b)]) == w.merge([b]) and marks(w.merge([list(b)])) == ["B1", "B2"]
    assert w.merge((three,)) == w.merge([three])
    need("qpdf")
    path = tmp_path / "m.pdf"
    path.write_bytes(out)
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, r.stdout + r.stderr


def test_split_parts(three):
    parts = w.split(three, 2)
    assert isinstance(parts, list) and [marks(p) for p in parts] == [["A1", "A2"], ["A3"]]
    assert [marks(p) for p in w.split(three, 5)] == [["A1", "A2", "A3"]]


def test_rotate_both_modes(three):
    turned = w.rotate(three, 90, [0, 2])
    assert turned.startswith(three) and rotations(turned) == [90, 0, 90]
    again = w.rotate(turned, by=270, pages=[0])
    assert again.startswith(turned) and rotations(again) == [0, 0, 90]
    fresh = w.rotate(three, 180, rewrite=True)
    assert not fresh.startswith(three) and rotations(fresh) == [180, 180, 180]
    assert marks(fresh) == ["A1", "A2", "A3"]
    unchanged = w.rotate(three, 90, pages=[], rewrite=True)
    assert rotations(unchanged) == [0, 0, 0] and marks(unchanged) == ["A1", "A2", "A3"]


def test_encrypt_and_decrypt_by_either_password(three):
    locked = w.encrypt(three, user_password="u", owner_password="o", allow=[])
    with pikepdf.open(io.BytesIO(locked), password="u") as p:
        assert not p.allow.print_lowres and not p.allow.extract and not p.allow.modify_other
    for password in ("u", "o"):
        clear = w.decrypt(locked, password=password)
        with pikepdf.open(io.BytesIO(clear)) as p:
            assert not p.is_encrypted and len(p.pages) == 3
        assert marks(clear) == ["A1", "A2", "A3"]
    # Only an owner password: anyone opens it.
    open_file = w.encrypt(three, owner_password="o", allow=["print", "print"])
    with pikepdf.open(io.BytesIO(open_file)) as p:
        assert p.is_encrypted and p.allow.print_lowres and not p.allow.modify_other
    assert len(quorvel.Document(data=open_file)) == 3
    # A file that is not encrypted is rewritten.
    assert marks(w.decrypt(three)) == ["A1", "A2", "A3"]


def test_watermark_keywords(three):
    overlay = composed(1, "W")
    over = w.watermark(three, overlay)
    assert over.startswith(three)
    assert [m.split() for m in marks(over)] == [["A1", "W1"], ["A2", "W1"], ["A3", "W1"]]
    under = w.watermark(three, overlay, rewrite=True, under=True)
    assert not under.startswith(three)
    assert [m.split() for m in marks(under)] == [["W1", "A1"], ["W1", "A2"], ["W1", "A3"]]


# Update

def test_update_staging(three):
    u = w.Update(quorvel.Document(data=three))
    u.set_metadata(title="A")
    u.set_metadata(author="B")
    u.set_metadata(title=None)
    with pytest.raises(TypeError, match="title"):
        u.set_metadata(subject="not staged", title=5)
    with pytest.raises(TypeError, match="producer"):
        u.set_metadata("t", "a", "s", "k", "c", 1)
    first = u.to_bytes()
    assert first.startswith(three) and u.to_bytes() == first
    with pikepdf.open(io.BytesIO(first)) as p:
        assert str(p.docinfo.Title) == "A" and str(p.docinfo.Author) == "B"
        assert "/Subject" not in p.docinfo
    with pymupdf.open(stream=first, filetype="pdf") as d:
        assert (d.metadata["title"], d.metadata["author"]) == ("A", "B")
    # A later call builds from the base again, with what is staged then.
    u.set_metadata(keywords="k")
    second = u.to_bytes()
    assert second.startswith(three) and not second.startswith(first)
    assert second.count(b"startxref") == three.count(b"startxref") + 1


@pytest.mark.parametrize("tail, gap", [(b"", b"\n"), (b"\n", b""), (b"\r", b""), (b"\r\n", b"")])
def test_update_separates_the_section(three, tail, gap):
    base = three.rstrip(b"\r\n") + tail
    u = w.Update(quorvel.Document(data=base))
    u.set_metadata(title="T")
    out = u.to_bytes()
    assert out.startswith(base + gap) and not out[len(base + gap):].startswith((b"\n", b"\r"))
    assert len(quorvel.Document(data=out)) == 3


def test_update_of_an_encrypted_document(three):
    d = quorvel.Document(data=w.encrypt(three, user_password="u", owner_password="o"), password="u")
    u = w.Update(d)
    u.set_metadata(title="T")
    with pytest.raises(quorvel.PdfError, match="^cannot update an encrypted document"):
        u.to_bytes()


def test_update_save(three, tmp_path):
    path = tmp_path / "base.pdf"
    path.write_bytes(three)
    path.chmod(0o640)
    d = quorvel.Document(str(path))
    u = w.Update(d)
    u.set_metadata(title="Saved")
    expected = u.to_bytes()
    del d  # the seed holds the bytes
    u.save(path)  # onto the file the Document was opened from
    assert path.read_bytes() == expected and (path.stat().st_mode & 0o777) == 0o640
    link = tmp_path / "link.pdf"
    link.symlink_to(path)
    u.save(str(link))
    assert link.is_symlink() and path.read_bytes() == expected
    assert sorted(p.name for p in tmp_path.iterdir()) == ["base.pdf", "link.pdf"]
    with pytest.raises(TypeError, match="path"):
        u.save(5)
    with pytest.raises(quorvel.PdfError, match="^i/o error: "):
        u.save(tmp_path / "missing" / "x.pdf")


def test_failed_update_save_leaves_the_file(three, tmp_path):
    target = tmp_path / "keep.pdf"
    target.write_bytes(three)
    prog = (
        "import resource, signal, sys\n"
        "import quorvel\n"
        "from quorvel._quorvel import write as w\n"
        "u = w.Update(quorvel.Document(sys.argv[1]))\n"
        "u.set_metadata(title='x' * 100000)\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        f"resource.setrlimit(resource.RLIMIT_FSIZE, ({len(three) + 100}, {len(three) + 100}))\n"
        "try:\n"
        "    u.save(sys.argv[1])\n"
        "except quorvel.PdfError as e:\n"
        "    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", prog, str(target)], capture_output=True, text=True)
    assert r.stdout.startswith("i/o error: "), r.stdout + r.stderr
    assert target.read_bytes() == three
    assert [p.name for p in tmp_path.iterdir()] == ["keep.pdf"]


# PartBuilder

def builder(data, every, chunks=1, **kw):
    b = w.PartBuilder(every, **kw)
    step = max(1, -(-len(data) // chunks))
    for i in range(0, len(data), step):
        b.push(data[i:i + step])
    return b


def test_part_builder_by_next_part():
    five = composed(5)
    b = builder(five, 2, chunks=3)
    parts = [b.next_part() for _ in range(3)]
    assert [marks(p) for p in parts] == [["P1", "P2"], ["P3", "P4"], ["P5"]]
    assert parts == w.split(five, 2)
    assert b.next_part() is None and b.next_part() is None and b.take() is None
    with pytest.raises(RuntimeError, match="^cannot add input after the first part has been built$"):
        b.push(b"more")


def test_part_builder_failures(tmp_path):
    empty = w.PartBuilder(1)
    with pytest.raises(quorvel.PdfError):
        empty.next_part()
    assert empty.next_part() is None
    with pytest.raises(RuntimeError, match="cannot add input"):
        empty.push(b"%PDF")
    # A document without pages gives no part.
    with pikepdf.new() as p:
        out = io.BytesIO()
        p.save(out)
    assert builder(out.getvalue(), 1).next_part() is None
    locked = w.encrypt(composed(2), user_password="u")
    with pytest.raises(quorvel.PdfError, match="^encrypted documents are not supported$"):
        builder(locked, 1, password="wrong").next_part()
    # With its password the file opens, and a new file from it is refused.
    with pytest.raises(quorvel.PdfError, match="^cannot write a new file from an encrypted document; decrypt it first$"):
        builder(locked, 1, password="u").next_part()
    assert w.PartBuilder(1).take() is None


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_chunks_give_the_split(seed):
    data = composed(7)
    rng = random.Random(seed)
    every = rng.randint(1, 4)
    b = w.PartBuilder(every)
    at = 0
    while at < len(data):
        n = rng.randint(1, 3000)
        b.push(memoryview(data)[at:at + n])
        at += n
    parts = []
    while (p := b.next_part()) is not None:
        parts.append(p)
    assert parts == w.split(data, every)


def test_build_needs_a_running_loop():
    b = builder(composed(1), 1)
    with pytest.raises(RuntimeError):
        b.build()
    assert marks(b.next_part()) == ["P1"]  # nothing was built or lost


def test_awaited_builds_and_next_part_in_order():
    data = composed(9)
    b = builder(data, 1)

    async def main():
        got = []
        await b.build()
        await b.build()  # the slot is full: nothing more is built
        got.append(b.take())
        assert b.take() is None
        got.append(b.next_part())
        await b.build()
        got.append(b.take())
        # Cancelled at once: built or not, nothing is lost or doubled.
        f = b.build()
        f.cancel()
        with pytest.raises(asyncio.CancelledError):
            await f
        got.append(b.next_part())
        while True:
            await b.build()
            p = b.take()
            if p is None:
                return got
            got.append(p)

    parts = asyncio.run(main())
    assert [marks(p) for p in parts] == [[f"P{i}"] for i in range(1, 10)]


def test_build_cancelled_while_running_leaves_its_part():
    data = composed(3000)
    b = builder(data, 3000)

    async def main():
        task = asyncio.ensure_future(b.build())
        await asyncio.sleep(0.02)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # next_part waits for a running job and hands out its part, or
        # builds the part when the job never started.
        return b.next_part(), b.next_part()

    part, rest = asyncio.run(main())
    assert rest is None and len(quorvel.Document(data=part)) == 3000


@pytest.mark.parametrize("body", [
    # Never awaited, the loop still open at exit.
    "loop = asyncio.new_event_loop()\n"
    "f = loop.run_until_complete(run())\n",
    # The loop closed before the job delivers.
    "loop = asyncio.new_event_loop()\n"
    "f = loop.run_until_complete(run())\n"
    "loop.close()\n",
    # Interpreter exit while a job runs.
    "async def start():\n"
    "    b.build()\n"
    "asyncio.run(start())\n",
])
def test_unawaited_builds_end_cleanly(body):
    prog = (
        "import asyncio\n"
        "from quorvel._quorvel import write as w\n"
        "pdf = w.Pdf()\n"
        "for i in range(2000):\n"
        "    pdf = pdf | (w.Page() | w.Text('x', (72, 720)))\n"
        "b = w.PartBuilder(2000)\n"
        "b.push(pdf.to_bytes())\n"
        "async def run():\n"
        "    return b.build()\n"
    ) + body
    r = subprocess.run([sys.executable, "-c", prog], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "Fatal" not in r.stderr and "Traceback" not in r.stderr, r.stderr
