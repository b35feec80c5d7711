"""Files from the writer in every output mode, read by qpdf, pikepdf, pypdf
and PyMuPDF: structure checks, AES-256 with user and owner passwords, /P
values, XMP escaping and byte-identical reruns."""
import io
import itertools
import subprocess
import sys

import pytest


hooks = pytest.importorskip("_quorvel_test_hooks", reason="the test hooks module is built with QUORVEL_TESTS=ON")
pikepdf = pytest.importorskip("pikepdf")
pypdf = pytest.importorskip("pypdf")
pymupdf = pytest.importorskip("pymupdf")

MODES = list(itertools.product([True, False], repeat=3))
NAMES = ["print", "modify", "copy", "annotate", "fill-forms", "accessibility", "assemble", "print-hires"]


def qpdf(*args, data=None):
    return subprocess.run(["qpdf", *args], input=data, capture_output=True)


def qpdf_check(path, password=None):
    args = ["--check"] + ([f"--password={password}"] if password is not None else []) + [str(path)]
    r = qpdf(*args)
    out = r.stdout.decode() + r.stderr.decode()
    assert r.returncode == 0, out
    assert "WARNING" not in out, out
    return out


def read_all_pypdf(data, password=None):
    reader = pypdf.PdfReader(io.BytesIO(data), strict=True)
    if password is not None:
        assert reader.decrypt(password)
    for page in reader.pages:
        page.extract_text()
    for num in range(1, reader.trailer["/Size"]):
        reader.get_object(num)
    return reader


def pikepdf_clean(data, password=""):
    with pikepdf.open(io.BytesIO(data), password=password) as pdf:
        problems = pdf.check_pdf_syntax() if hasattr(pdf, "check_pdf_syntax") else pdf.check()
        assert list(problems) == []
        return [dict(o) for o in pdf.Root.get("/Extra", [])], str(pdf.docinfo.get("/Title"))


@pytest.mark.tools("qpdf")
@pytest.mark.parametrize("xref_stream,compress,object_streams", MODES)
@pytest.mark.parametrize("extra", [0, 201])
def test_every_mode_reads_everywhere(tmp_path, xref_stream, compress, object_streams, extra):
    data = hooks.writer_sample(xref_stream, compress, object_streams, extra)
    path = tmp_path / "out.pdf"
    path.write_bytes(data)
    qpdf_check(path)
    extras, title = pikepdf_clean(data)
    assert len(extras) == extra and title == "Sample (writer)"
    if extra:
        assert extras[200]["/S"] == "text 200" and float(extras[3]["/R"]) == 0.75
    read_all_pypdf(data)
    doc = pymupdf.open(stream=data, filetype="pdf")
    assert doc.page_count == 1 and "Hello from the writer" in doc[0].get_text()
    # qpdf sees object streams exactly when they were asked for.
    shown = qpdf("--show-xref", str(path)).stdout.decode()
    assert (": compressed;" in shown) == (xref_stream and object_streams)


@pytest.mark.tools("qpdf")
@pytest.mark.parametrize("xref_stream,compress,object_streams", MODES)
def test_encrypted_modes(tmp_path, xref_stream, compress, object_streams):
    clear = hooks.writer_sample(xref_stream, compress, object_streams, 30)
    data = hooks.writer_sample(xref_stream, compress, object_streams, 30, user="user", owner="owner", seed=5)
    path = tmp_path / "enc.pdf"
    path.write_bytes(data)
    for pw in ("user", "owner"):
        qpdf_check(path, pw)
    assert qpdf("--check", "--password=third", str(path)).returncode != 0
    with pikepdf.open(io.BytesIO(data), password="user") as pdf:
        assert pdf.user_password_matched and not pdf.owner_password_matched
    with pikepdf.open(io.BytesIO(data), password="owner") as pdf:
        assert pdf.owner_password_matched
    with pytest.raises(pikepdf.PasswordError):
        pikepdf.open(io.BytesIO(data), password="third")
    assert pikepdf_clean(data, "owner") == pikepdf_clean(clear)
    read_all_pypdf(data, "user")
    doc = pymupdf.open(stream=data, filetype="pdf")
    assert doc.needs_pass
    assert doc.authenticate("third") == 0
    assert doc.authenticate("user") == 2
    doc = pymupdf.open(stream=data, filetype="pdf")
    assert doc.authenticate("owner") == 4
    assert "Hello from the writer" in doc[0].get_text()
    shown = qpdf("--password=owner", "--show-encryption", str(path)).stdout.decode()
    assert "R = 6" in shown and "P = -4" in shown
    # Nothing of the clear text is visible in the file.
    assert b"Hello from" not in data and b"Sample (writer)" not in data


@pytest.mark.tools("qpdf")
def test_permission_values(tmp_path):
    cases = [([True] * 8, -4), ([False] * 8, -3904)]
    for i in range(8):
        flags = [True] * 8
        flags[i] = False
        bit = [3, 4, 5, 6, 9, 10, 11, 12][i]
        cases.append((flags, -4 & ~(1 << (bit - 1)) if -4 & (1 << (bit - 1)) else -4))
    for flags, p in cases:
        data = hooks.writer_sample(True, True, True, 0, user="", owner="o", perms=flags, seed=1)
        path = tmp_path / "p.pdf"
        path.write_bytes(data)
        shown = qpdf("--show-encryption", str(path)).stdout.decode()
        assert f"P = {p}" in shown, (flags, shown)
        with pikepdf.open(io.BytesIO(data)) as pdf:
            allow = pdf.allow
            assert allow.print_lowres == flags[0] and allow.modify_other == flags[1]
            assert allow.extract == flags[2] and allow.modify_annotation == flags[3]


def test_reruns_are_byte_identical():
    prog = (
        "import _quorvel_test_hooks as h, hashlib, sys\n"
        "for mode in [(True, True, True), (False, False, False), (True, True, False)]:\n"
        "    sys.stdout.write(hashlib.sha256(h.writer_sample(*mode, 250)).hexdigest())\n"
        "    sys.stdout.write(hashlib.sha256(h.writer_sample(*mode, 250, user='u', owner='o', seed=9)).hexdigest())\n"
    )
    runs = [subprocess.run([sys.executable, "-c", prog], capture_output=True, check=True).stdout for _ in range(2)]
    assert runs[0] == runs[1] and len(runs[0]) == 6 * 64
    assert hooks.writer_sample(True, True, True, 3, user="u", seed=1) != hooks.writer_sample(
        True, True, True, 3, user="u", seed=2
    )


@pytest.mark.tools("xmllint")
def test_xmp_title_with_forbidden_characters(tmp_path):
    title = "a\u0001b\u000bc\ufffed\tT\nL&<>\"'\uffffz"
    data = hooks.writer_sample(True, True, True, 0, xmp_title=title)
    with pikepdf.open(io.BytesIO(data)) as pdf:
        packet = bytes(pdf.Root.Metadata.read_bytes())
        with pdf.open_metadata() as meta:
            assert meta["dc:title"] == "abcd\tT\nL&<>\"'z"
    path = tmp_path / "x.xml"
    path.write_bytes(packet)
    r = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
    assert r.returncode == 0, r.stderr.decode()
    assert b"&amp;&lt;&gt;&quot;&apos;" in packet
