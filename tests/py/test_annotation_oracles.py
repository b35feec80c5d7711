"""Annotations and attachments against pikepdf's raw objects, PyMuPDF,
pdfdetach and qpdf on corpus files and on files made by pdflatex and qpdf."""

import json
import struct
import subprocess
import warnings

import pytest

import quorvel
from catalog_fixtures import pdflatex
from conftest import CORPUS, QPDF, SAMPLES, need, needs_corpus, oracle



def f32(v):
    return struct.unpack("f", struct.pack("f", float(v)))[0]


def raw_annotations(pikepdf, page):
    """What the reader keeps of /Annots, read from pikepdf's raw objects."""
    out = []
    annots = page.obj.get("/Annots")
    if not isinstance(annots, pikepdf.Array):
        return out
    for a in annots:
        if not isinstance(a, pikepdf.Dictionary) or not isinstance(a.get("/Subtype"), pikepdf.Name):
            continue
        rect = a.get("/Rect")
        if isinstance(rect, pikepdf.Array) and len(rect) == 4:
            x0, y0, x1, y1 = (f32(v) for v in rect)
            rect = (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
        else:
            rect = None
        flags = a.get("/F")
        color = a.get("/C")
        border = a.get("/Border")
        out.append({
            "subtype": str(a.Subtype)[1:],
            "rect": rect,
            "flags": int(flags) if isinstance(flags, int) and 0 <= flags < 2**32 else 0,
            "color": [f32(c) for c in color] if isinstance(color, pikepdf.Array) else None,
            "border": (f32(border[2]), [f32(d) for d in border[3]] if len(border) > 3 else None)
            if isinstance(border, pikepdf.Array) and len(border) >= 3 else None,
            "modified": str(a.M) if "/M" in a else None,
        })
    return out


def ours(annotation):
    b = annotation.border
    return {"subtype": annotation.subtype, "rect": annotation.rect, "flags": annotation.flags.value,
            "color": annotation.color, "border": (b.width, b.dash) if b else None, "modified": annotation.modified}


def annotation_files():
    if not CORPUS.is_dir():
        return []
    return sorted([SAMPLES / "024-annotations/annotated_pdf.pdf", *SAMPLES.glob("016-*/*.pdf"),
                   *QPDF.glob("annotations-*.pdf"), *QPDF.glob("comment-annotation*.pdf"), QPDF / "link-annots.pdf"])


def check_against_peers(path):
    pikepdf, fitz = oracle("pikepdf"), oracle("pymupdf")
    doc = quorvel.Document(path)
    with pikepdf.open(path) as pdf:
        for page, raw in zip(doc, pdf.pages):
            assert [ours(a) for a in page.annotations()] == raw_annotations(pikepdf, raw)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m = fitz.open(path)
        for page in doc:
            links = [a for a in page.annotations() if a.subtype == "Link"]
            theirs = m[page.number].get_links()
            uris = [l["uri"] for l in theirs if l["kind"] == fitz.LINK_URI]
            assert [a.action.uri for a in links if a.action and a.action.kind == "URI"] == uris
            gotos = [l["page"] for l in theirs if l["kind"] == fitz.LINK_GOTO]
            ours_goto = [(a.destination or a.action.destination).page for a in links
                         if a.destination or (a.action and a.action.kind == "GoTo" and a.action.destination)]
            assert ours_goto == gotos


@needs_corpus
@pytest.mark.parametrize("path", annotation_files(), ids=lambda p: p.name)
def test_corpus_annotations_agree_with_pikepdf_and_pymupdf(path):
    check_against_peers(path)


@needs_corpus
def test_annotation_counts_match_files_json():
    listed = json.loads((SAMPLES / "files.json").read_text())["data"]
    checked = 0
    for entry in listed:
        path = SAMPLES / entry["path"]
        if not path.exists() or entry["encrypted"]:
            continue
        counts = {}
        for page in quorvel.Document(path):
            for a in page.annotations():
                counts[a.subtype] = counts.get(a.subtype, 0) + 1
        assert counts == entry["annotations"], entry["path"]
        checked += 1
    assert checked > 20


@pytest.fixture(scope="module")
def latex_links(tmp_path_factory):
    need("pdflatex")
    body = r"""
\section{Start}\label{start}
\href{http://example.com/a}{uri}
\hyperlink{there}{goto}
\href{run:./script.sh}{launch}
\href{other.pdf#chapter}{remote}
\Acrobatmenu{NextPage}{named}
\newpage
\hypertarget{there}{text}
"""
    return pdflatex(tmp_path_factory.mktemp("tex"), "links", body,
                    "\\usepackage[pdfborderstyle={/S/D/D[3 2]},pdfborder={0 0 1 [3 2]}]{hyperref}")


def test_latex_links(latex_links):
    check_against_peers(latex_links)
    links = quorvel.Document(latex_links)[0].annotations()
    kinds = [(a.action.kind if a.action else "dest") for a in links]
    assert kinds == ["URI", "GoTo", "Launch", "GoToR", "Named"]
    uri, goto, launch, remote, named = links
    assert uri.action.uri == "http://example.com/a"
    assert goto.action.destination.page == 1 and goto.action.named_destination == b"there"
    assert launch.action.file.name == "./script.sh"
    assert (remote.action.file.name, remote.action.named_destination, remote.action.destination) == \
        ("other.pdf", b"chapter", None)
    assert named.action.name == "NextPage"
    assert uri.border.dash == [3.0, 2.0] and uri.border.width == 1.0


def attachment_files():
    if not CORPUS.is_dir():
        return []
    return sorted([SAMPLES / "025-attachment/with-attachment.pdf", *QPDF.glob("add-attachments-*.pdf")])


def check_attachments(path):
    doc = quorvel.Document(path)
    files = doc.embedded_files()
    need("pdfdetach")
    out = subprocess.run(["pdfdetach", "-list", str(path)], capture_output=True, text=True, check=True).stdout
    assert [line.split(": ", 1)[1] for line in out.splitlines()[1:]] == [f.file_name for f in files]
    need("qpdf")
    want = qpdf_attachments(path)
    assert sorted(want) == sorted(f.name for f in files)
    for f in files:
        w = want[f.name]
        assert (f.description, f.file_name) == (w["description"], w["preferredname"])
        stream = next(iter(w["streams"].values()), {})
        assert f.mime == (stream.get("mimetype") or None)
        assert f.checksum == (bytes.fromhex(stream["checksum"]) if stream.get("checksum") else None)
        assert f.created == (stream.get("creationdate") or None)
    fitz = oracle("pymupdf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m = fitz.open(path)
        assert sorted(m.embfile_names()) == sorted(f.name for f in files)
        for f in files:
            info = m.embfile_info(f.name)
            assert f.size == (info["size"] if info["size"] >= 0 and f.size is not None else None)
            assert doc.embedded_file_data(f) == m.embfile_get(f.name)
    return files


def qpdf_attachments(path):
    out = subprocess.run(["qpdf", "--json", "--json-key=attachments", str(path)], capture_output=True, text=True)
    return json.loads(out.stdout)["attachments"]


@needs_corpus
@pytest.mark.parametrize("path", attachment_files(), ids=lambda p: p.name)
def test_corpus_attachments_agree_with_peers(path):
    check_attachments(path)


@pytest.mark.tools("qpdf")
def test_attachments_added_by_qpdf(tmp_path, sample_pdf):
    payload = tmp_path / "notes.txt"
    payload.write_bytes(b"attached by qpdf\n" * 50)
    out = tmp_path / "with.pdf"
    subprocess.run(["qpdf", str(sample_pdf), "--add-attachment", str(payload), "--key=notes", "--mimetype=text/plain",
                    "--description=Some notes", "--creationdate=D:20240102030405+01'30'",
                    "--moddate=D:20240203040506Z", "--", str(out)], check=True)
    f, = check_attachments(out)
    assert (f.name, f.file_name, f.mime, f.description) == ("notes", "notes.txt", "text/plain", "Some notes")
    assert (f.created, f.modified, f.size) == ("2024-01-02T03:04:05+01:30", "2024-02-03T04:05:06Z", 850)
    assert quorvel.Document(out).embedded_file_data(f) == payload.read_bytes()


def test_attachments_made_by_pdftex(tmp_path):
    need("pdflatex")
    body = r"""
\immediate\pdfobj stream attr {/Type /EmbeddedFile /Subtype /text\string#2Fplain
  /Params << /Size 5 /CreationDate (D:20230405060708Z) /CheckSum <0102> >>} {hello}
\immediate\pdfobj {<< /Type /Filespec /F (hello.txt) /Desc (greeting) /EF << /F \the\pdflastobj\space 0 R >> >>}
\pdfnames{/EmbeddedFiles << /Names [(hello) \the\pdflastobj\space 0 R] >>}
text
"""
    path = pdflatex(tmp_path, "attach", body)
    f, = check_attachments(path)
    assert (f.name, f.file_name, f.description, f.mime, f.size, f.created, f.checksum) == \
        ("hello", "hello.txt", "greeting", "text/plain", 5, "2023-04-05T06:07:08Z", b"\x01\x02")
    assert quorvel.Document(path).embedded_file_data(f) == b"hello"


COMMENT_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>Hello <office:annotation><dc:creator>Ann Author</dc:creator>
<dc:date>2024-01-02T03:04:05</dc:date><text:p>A review comment</text:p></office:annotation>world.</text:p>
</office:text></office:body></office:document>
"""


def test_libreoffice_comments_are_text_annotations_with_popups(tmp_path):
    need("soffice")
    src = tmp_path / "comment.fodt"
    src.write_text(COMMENT_FODT)
    export = 'pdf:writer_pdf_Export:{"ExportNotes":{"type":"boolean","value":"true"}}'
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp_path}/profile", "--convert-to",
                    export, "--outdir", str(tmp_path), str(src)], check=True, capture_output=True, timeout=180)
    path = tmp_path / "comment.pdf"
    check_against_peers(path)
    text, popup = quorvel.Document(path)[0].annotations()
    assert (text.subtype, text.contents, popup.subtype) == ("Text", "A review comment", "Popup")
    assert text.markup.title.startswith("Ann Author")
    assert text.markup.popup == popup.ref and popup.parent == text.ref and popup.markup is None
