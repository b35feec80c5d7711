import array
import os
import pathlib
import re
import subprocess
import threading

import pytest

import quorvel
from conftest import CORPUS, build_pdf, need, pages_pdf


def test_open_from_path_str_pathlike_and_bytes(sample_pdf):
    data = sample_pdf.read_bytes()
    for doc in (
        quorvel.Document(str(sample_pdf)),
        quorvel.Document(sample_pdf),
        quorvel.Document(path=sample_pdf),
        quorvel.Document(data=data),
        quorvel.Document(None, data=bytearray(data)),
        quorvel.Document(data=memoryview(data)),
    ):
        assert len(doc) == 1 and doc.page_count == 1
        assert doc.version == "1.7"


def test_constructor_argument_errors(sample_pdf):
    for kwargs in ({}, {"path": str(sample_pdf), "data": b"x"}):
        with pytest.raises(ValueError, match=r"^Document\(\) takes exactly one of `path` or `data`$"):
            quorvel.Document(**kwargs)
    with pytest.raises(TypeError, match="path"):
        quorvel.Document(12)
    with pytest.raises(TypeError, match="password"):
        quorvel.Document(sample_pdf, password=5)
    with pytest.raises(TypeError):
        quorvel.Document(sample_pdf, b"positional data")


def test_open_failures_raise_pdf_error(tmp_path):
    with pytest.raises(quorvel.PdfError) as err:
        quorvel.Document(tmp_path / "missing.pdf")
    assert str(err.value).startswith("i/o error: ")
    with pytest.raises(quorvel.PdfError) as err:
        quorvel.Document(data=b"this is not a pdf")
    assert err.value.args == ("invalid or unrecoverable cross-reference data",)
    assert str(err.value) == "invalid or unrecoverable cross-reference data"


def test_byte_arguments():
    pdf = pages_pdf([b""])
    assert len(quorvel.Document(data=list(pdf))) == 1
    assert len(quorvel.Document(data=array.array("B", pdf))) == 1
    with pytest.raises(TypeError, match=r"^Can't extract `str` to `Vec`$"):
        quorvel.Document(data="text")
    with pytest.raises(TypeError, match=r"^'int' object cannot be converted to 'Sequence'$"):
        quorvel.Document(data=5)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        quorvel.Document(data=[37, 80, 256])


def test_subscript_and_iteration():
    doc = quorvel.Document(data=pages_pdf([b"/MediaBox [0 0 %d 10]" % (100 + i) for i in range(5)]))
    assert doc[-1].number == 4
    assert doc[4].width == 104.0
    assert [p.number for p in doc] == [0, 1, 2, 3, 4]
    assert doc[1] is not doc[1]
    for bad, shown in ((5, "5"), (-6, "-6"), ("a", "a"), (slice(1, 3), "slice(1, 3, None)"), (2**70, str(2**70)),
                       (None, "None"), (1.0, "1.0")):
        with pytest.raises(IndexError) as err:
            doc[bad]
        assert str(err.value) == f"page index {shown} out of range (5 pages)"


def test_empty_document():
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
    doc = quorvel.Document(data=build_pdf(bodies))
    assert len(doc) == 0
    assert list(doc) == []
    with pytest.raises(IndexError, match=r"^page index 0 out of range \(0 pages\)$"):
        doc[0]


def test_header_without_version_is_1_4():
    doc = quorvel.Document(data=pages_pdf([b""]).replace(b"%PDF-1.7", b"%PDF-", 1))
    assert doc.version == "1.4"


def test_page_attributes():
    doc = quorvel.Document(
        data=pages_pdf([b"", b"/MediaBox [0 0 612 792] /Rotate 90", b"/MediaBox [10 20 110 220] /Rotate 180 "
                        b"/CropBox [0 0 50 60]"])
    )
    p0, p1, p2 = doc
    assert p0.media_box == (0.0, 0.0, 612.0, 792.0)
    assert p0.crop_box == p0.bleed_box == p0.trim_box == p0.art_box == p0.media_box
    assert (p1.width, p1.height, p1.rotation) == (792.0, 612.0, 90)
    assert p1.media_box == p1.crop_box == (0.0, 0.0, 612.0, 792.0)
    assert p2.rotation == 180
    assert (p2.width, p2.height) == (p2.crop_box[2] - p2.crop_box[0], p2.crop_box[3] - p2.crop_box[1])
    with pytest.raises(TypeError):
        quorvel.Page()


def test_page_outlives_document():
    doc = quorvel.Document(data=pages_pdf([b"/MediaBox [0 0 300 400]"]))
    page = doc[0]
    del doc
    assert page.width == 300.0 and page.number == 0


def test_classes_are_final():
    for cls in (quorvel.Document, quorvel.Page, quorvel.Element, quorvel.ElementIter):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    doc = quorvel.Document(data=pages_pdf([b""]))
    with pytest.raises(AttributeError):
        doc.extra = 1


def test_exports_in_order():
    assert quorvel._quorvel.__all__[:8] == ["__version__", "PdfError", "Document", "AsyncPage", "Page", "Element",
                                            "ElementIter", "AsyncDocument"]


@pytest.mark.tools("qpdf")
def test_linearized_file(tmp_path, sample_pdf):
    lin = tmp_path / "lin.pdf"
    subprocess.run(["qpdf", "--linearize", str(sample_pdf), str(lin)], check=True)
    assert quorvel.Document(lin).is_linearized()
    assert not quorvel.Document(sample_pdf).is_linearized()
    appended = lin.read_bytes() + b"\n% an appended comment changes the length\n"
    assert not quorvel.Document(data=appended).is_linearized()


def qpdf_linearization(path):
    """qpdf's own reading of the parameter dictionary, as name -> int."""
    out = subprocess.run(["qpdf", "--show-linearization", str(path)], check=True, capture_output=True, text=True)
    return {k: int(v) for k, v in re.findall(r"^(\w+): (\d+)$", out.stdout, re.M)}


@pytest.mark.tools("qpdf")
@pytest.mark.parametrize("pages", [1, 4])
def test_linearization_record_matches_qpdf(tmp_path, pages):
    src, lin = tmp_path / "in.pdf", tmp_path / "lin.pdf"
    src.write_bytes(pages_pdf([b"/MediaBox [0 0 %d 100]" % (100 + i) for i in range(pages)]))
    subprocess.run(["qpdf", "--linearize", str(src), str(lin)], check=True)
    want = qpdf_linearization(lin)
    rec = quorvel.Document(lin).linearization()
    assert isinstance(rec, quorvel.Linearization)
    assert rec.version == 1.0 and isinstance(rec.version, float)
    assert (rec.file_length, rec.first_page_object, rec.first_page_end, rec.page_count, rec.main_xref_offset,
            rec.first_page) == (want["file_size"], want["first_page_object"], want["first_page_end"],
                                want["npages"], want["xref_zero_offset"], want["first_page"])
    assert rec.hint_streams == [(want["H_offset"], want["H_length"])]
    # Still the dictionary as written after an appended update; only is_linearized() compares /L.
    later = quorvel.Document(data=lin.read_bytes() + b"\n% appended\n").linearization()
    assert later.file_length == rec.file_length == lin.stat().st_size
    assert quorvel.Document(src).linearization() is None
    with pytest.raises(AttributeError):
        rec.page_count = 2
    for args in ((), (1,), ({"version": 1.0},)):
        with pytest.raises(TypeError, match="^No constructor defined for Linearization$"):
            quorvel.Linearization(*args)
    assert repr(rec) == str(rec) == f"Linearization(version=1.0, file_length={rec.file_length}, page_count={pages})"


def test_linearization_hand_written_dictionaries():
    def first_object(body):
        return quorvel.Document(data=build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>",
                                                b"<< /Type /Pages /Kids [] /Count 0 >>"],
                                               header=b"%PDF-1.7\n9 0 obj\n" + body + b"\nendobj\n"))

    rec = first_object(b"<< /Linearized 1.5 /L 10 /H [1 2 3 4] /O 7 /E 8 /N 2 /T 9 /P 1 >>").linearization()
    assert (rec.version, rec.hint_streams, rec.first_page) == (1.5, [(1, 2), (3, 4)], 1)
    assert repr(rec) == "Linearization(version=1.5, file_length=10, page_count=2)"
    tiny = first_object(b"<< /Linearized 0.00001 /L 10 /H [1 2] /O 7 /E 8 /N 2 /T 9 >>").linearization()
    assert repr(tiny) == "Linearization(version=1e-5, file_length=10, page_count=2)"
    assert first_object(b"<< /Linearized 1 /L 10 /H [1 2 3] /O 7 /E 8 /N 2 /T 9 >>").linearization() is None
    assert first_object(b"<< /Linearized 1 /L 10 /H [1 2] /O 7 /E 8 /N 2 /T 9 /P -1 >>").linearization() is None
    assert first_object(b"<< /Linearized 1 /L 10 /H [1 2] /O 7 /E 8 /N 2 /T 9 >>").linearization().first_page == 0


@pytest.mark.tools("qpdf")
def test_encrypted_file_passwords(tmp_path, sample_pdf):
    enc = tmp_path / "enc.pdf"
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", str(sample_pdf), str(enc)], check=True)
    for pw in ("user", "owner"):
        assert len(quorvel.Document(enc, password=pw)) == 1
    for pw in ("", "wrong"):
        with pytest.raises(quorvel.PdfError, match="^encrypted documents are not supported$"):
            quorvel.Document(enc, password=pw)


def test_password_that_cannot_be_encoded(tmp_path, sample_pdf):
    enc = tmp_path / "enc.pdf"
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", str(sample_pdf), str(enc)], check=True)
    # A lone surrogate is refused as UTF-8 refuses it, encrypted file or not.
    for path in (sample_pdf, enc):
        with pytest.raises(UnicodeEncodeError) as err:
            quorvel.Document(path, password="user\udc80")
        assert err.value.__notes__ == ["argument 'password'"]


def test_path_that_is_not_utf8(tmp_path, sample_pdf):
    # A real file name that is not UTF-8 comes as a str with surrogate
    # escapes, as os.listdir gives it; it opens as open() would open it.
    raw = os.fsencode(tmp_path) + b"/caf\xe9.pdf"
    with open(raw, "wb") as f:
        f.write(sample_pdf.read_bytes())
    name = os.fsdecode(raw)
    assert "\udce9" in name
    for path in (name, pathlib.Path(name), raw):
        assert len(quorvel.Document(path)) == 1


def test_threads_share_a_document():
    doc = quorvel.Document(data=pages_pdf([b""] * 20))
    seen = []

    def work():
        seen.append(sum(p.number for p in doc))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [190] * 8


@pytest.mark.skipif(not (CORPUS / "sample-files" / "files.json").exists(), reason="shared corpus not present")
def test_page_counts_match_the_corpus_record():
    import json

    root = CORPUS / "sample-files"
    records = json.loads((root / "files.json").read_text())
    # Its page tree root was zeroed out: qpdf finds no page, our file scan
    # 3 of the 4 page objects the record counts.
    recovered = {"unreadablemetadata.pdf": 3}
    checked = 0
    for rec in records["data"]:
        path = root / rec.get("path", "")
        if not path.is_file() or rec.get("encrypted") or "pages" not in rec:
            continue
        got = len(quorvel.Document(path))
        if recovered.get(path.name) == got:
            continue
        if got != rec["pages"]:
            # Damaged files: the record's count came from a tool that repairs
            # differently; qpdf's reading is the second opinion.
            need("qpdf")
            shown = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True, text=True)
            if shown.stdout.strip() == str(got):
                continue
        assert got == rec["pages"], path.name
        checked += 1
    assert checked > 0


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no named pipes here")
@pytest.mark.parametrize("padding", [0, 4095, 65536, 300_000])
def test_open_from_a_pipe_reads_to_the_end(tmp_path, padding):
    # A pipe reports no length: the file is read on until its end, across growth of the buffer.
    data = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 123 45] >>"],
                     header=b"%PDF-1.6\n%" + b"x" * padding + b"\n")
    src, fifo = tmp_path / "src.pdf", tmp_path / "pipe.pdf"
    src.write_bytes(data)
    os.mkfifo(fifo)
    # A separate process writes in small pieces: opening a Document holds the interpreter lock.
    writer = subprocess.Popen(["dd", f"if={src}", f"of={fifo}", "bs=1000", "status=none"])
    try:
        doc = quorvel.Document(fifo)
    finally:
        writer.wait(timeout=30)
    assert doc.version == "1.6"
    assert doc[0].media_box == (0.0, 0.0, 123.0, 45.0)
    assert [e.span for e in doc.elements(logical=False)][-1][1] == len(data) - 1


# Page trees whose declared /Count is not what flattening finds: the count a
# caller reads first is the one that holds, every index below it gives a page
# and the first one past it raises IndexError, as for any other document.
PAGE = b"<< /Type /Page /Parent 2 0 R >>"
MISCOUNTED_TREES = {
    "count above the kids": ([b"/Kids [3 0 R 4 0 R] /Count 4", PAGE, PAGE], 2),
    "kids repeating a page": ([b"/Kids [3 0 R 3 0 R 4 0 R 4 0 R] /Count 4", PAGE, PAGE], 2),
    "a kid that is no page": ([b"/Kids [3 0 R 5 0 R 4 0 R 9 0 R] /Count 4", PAGE, PAGE, b"42"], 2),
    "every page failing": ([b"/Kids [3 0 R 4 0 R 9 0 R] /Count 3", b"<< /Type /Page /Parent 2 0 R", b"(x)"], 0),
}


def miscounted_pdf(tree):
    pages, *rest = tree
    return build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages " + pages + b" >>", *rest])


@pytest.mark.parametrize("shape", MISCOUNTED_TREES)
def test_page_count_is_final_from_the_first_read(shape):
    tree, pages = MISCOUNTED_TREES[shape]
    data = miscounted_pdf(tree)
    doc = quorvel.Document(data=data)
    assert (len(doc), doc.page_count) == (pages, pages)
    assert [doc[i].number for i in range(len(doc))] == list(range(pages))
    assert (len(doc), doc.page_count) == (pages, pages)
    with pytest.raises(IndexError, match=rf"^page index {pages} out of range \({pages} pages\)$"):
        doc[pages]
    fresh = quorvel.Document(data=data)
    with pytest.raises(IndexError, match=rf"^page index {pages} out of range \({pages} pages\)$"):
        fresh[pages]
    assert len(fresh) == pages and len(list(fresh)) == pages


@pytest.mark.parametrize("shape", MISCOUNTED_TREES)
def test_miscounted_trees_asynchronous_and_written_agree(shape):
    import asyncio

    from quorvel._quorvel import write as w

    tree, pages = MISCOUNTED_TREES[shape]
    data = miscounted_pdf(tree)

    async def opened():
        return await quorvel.AsyncDocument.from_bytes(data)

    if not pages:
        # No node of the tree reads: the asynchronous open refuses the file.
        with pytest.raises(quorvel.PdfError, match="no page of the page tree can be read$"):
            asyncio.run(opened())
        return
    adoc = asyncio.run(opened())
    assert (len(adoc), adoc.page_count) == (pages, pages)
    assert [adoc[i].number for i in range(pages)] == list(range(pages))
    if not pages:
        return
    assert len(quorvel.Document(data=w.rotate(data, 90))) == pages
    assert len(quorvel.Document(data=w.merge([data, data]))) == 2 * pages
    assert [len(quorvel.Document(data=part)) for part in w.split(data, 1)] == [1] * pages


def test_text_strings_drop_language_escapes_and_a_lone_byte(tmp_path):
    # A UTF-16 title tagged Japanese by a language escape, as producers write
    # it, and an outline title cut one byte short.
    import pikepdf

    pdf = pikepdf.new()
    pdf.add_blank_page()
    title = b"\xfe\xff\x00\x1bja\x00\x1b" + "Super 印刷".encode("utf-16-be")
    pdf.docinfo["/Title"] = pikepdf.String(title)
    item = pikepdf.Dictionary(Title=pikepdf.String(b"\xfe\xff\x00A\x00B\x00"), Dest=[pdf.pages[0].obj, pikepdf.Name.Fit])
    outlines = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.Outlines, Count=1))
    item.Parent = outlines
    outlines.First = outlines.Last = pdf.make_indirect(item)
    pdf.Root.Outlines = outlines
    path = tmp_path / "titles.pdf"
    pdf.save(path)
    doc = quorvel.Document(path)
    assert doc.metadata["title"] == "Super 印刷"
    assert [i.title for i in doc.outline()] == ["AB"]
