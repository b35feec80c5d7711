"""The whole-file edits over damaged or hostile input: attachments encrypted
alone are never written out as plain ciphertext, every written file has a
catalogue dictionary with a page tree, reals keep their point, and what the
reader takes as null or as the catalogue is copied so. Each output is checked
with qpdf --check."""
import decimal
import hashlib
import io
import subprocess

import pytest

import quorvel
from conftest import build_pdf, need
from quorvel._quorvel import write as w

pikepdf = pytest.importorskip("pikepdf")
ciphers = pytest.importorskip("cryptography.hazmat.primitives.ciphers")

SEALED = "stream is encrypted and the document was opened without its password"
PAYLOAD = b"attached in clear, sealed in the file\n" * 3
USER = b"secret"
OWNER = b"owner"
FILE_ID = bytes(range(16))
PAD = bytes.fromhex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A")


def qpdf_check(data, tmp_path, name="out.pdf"):
    need("qpdf")
    path = tmp_path / name
    path.write_bytes(data)
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


# ---- a file whose attachment alone is encrypted (ISO 32000-1 7.6.5, /EFF)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        out.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(out)


def aes(key, data, iv=None, cbc=True):
    mode = ciphers.modes.CBC(iv) if cbc else ciphers.modes.ECB()
    enc = ciphers.Cipher(ciphers.algorithms.AES(key), mode).encryptor()
    return enc.update(data) + enc.finalize()


def aes_stream(key, data):
    n = 16 - len(data) % 16
    iv = bytes(range(100, 116))
    return iv + aes(key, data + bytes([n]) * n, iv)


def hash_2b(password, salt, udata=b""):
    k = hashlib.sha256(password + salt + udata).digest()
    rounds = 0
    while True:
        e = aes(k[:16], (password + k + udata) * 64, k[16:32])
        k = (hashlib.sha256, hashlib.sha384, hashlib.sha512)[sum(e[:16]) % 3](e).digest()
        rounds += 1
        if rounds >= 64 and e[-1] <= rounds - 32:
            return k[:32]


def hexs(b):
    return b"<" + b.hex().encode() + b">"


def efopen_aesv2(num):
    """/V 4 /R 4: AES-128 for attachments only, keys from RC4 and MD5."""
    padded = lambda pw: (pw + PAD)[:32]
    okey = hashlib.md5(padded(OWNER)).digest()
    for _ in range(50):
        okey = hashlib.md5(okey).digest()
    o = padded(USER)
    for i in range(20):
        o = rc4(bytes(b ^ i for b in okey), o)
    p = (-4).to_bytes(4, "little", signed=True)
    key = hashlib.md5(padded(USER) + o + p + FILE_ID).digest()
    for _ in range(50):
        key = hashlib.md5(key).digest()
    u = hashlib.md5(PAD + FILE_ID).digest()
    for i in range(20):
        u = rc4(bytes(b ^ i for b in key), u)
    enc = (b"<< /Filter /Standard /V 4 /R 4 /Length 128 /CF << /StdCF << /CFM /AESV2 /AuthEvent /EFOpen "
           b"/Length 16 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /P -4 /O " + hexs(o) +
           b" /U " + hexs(u + bytes(16)) + b" >>")
    obj_key = hashlib.md5(key + num.to_bytes(3, "little") + b"\0\0" + b"sAlT").digest()
    return enc, aes_stream(obj_key, PAYLOAD)


def efopen_aesv3(num):
    """/V 5 /R 6: AES-256 for attachments only (ISO 32000-2 Algorithms 8 to 10)."""
    key = bytes(range(32, 64))
    uvs, uks, ovs, oks = (bytes([c]) * 8 for c in b"uUoO")
    u = hash_2b(USER, uvs) + uvs + uks
    ue = aes(hash_2b(USER, uks), key, bytes(16))
    o = hash_2b(OWNER, ovs, u) + ovs + oks
    oe = aes(hash_2b(OWNER, oks, u), key, bytes(16))
    perms = aes(key, (-4).to_bytes(4, "little", signed=True) + b"\xff" * 4 + b"Tadb" + b"\0" * 4, cbc=False)
    enc = (b"<< /Filter /Standard /V 5 /R 6 /Length 256 /CF << /StdCF << /CFM /AESV3 /AuthEvent /EFOpen "
           b"/Length 32 >> >> /StmF /Identity /StrF /Identity /EFF /StdCF /P -4 /O " + hexs(o) + b" /U " +
           hexs(u) + b" /OE " + hexs(oe) + b" /UE " + hexs(ue) + b" /Perms " + hexs(perms) + b" >>")
    return enc, aes_stream(key, PAYLOAD)


def efopen_pdf(cfm):
    enc, sealed = {"AESV2": efopen_aesv2, "AESV3": efopen_aesv3}[cfm](6)
    content = b"BT /F1 12 Tf 20 20 Td (page) Tj ET"
    return build_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 "
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
            b"<< /Type /EmbeddedFile /Length %d >>\nstream\n" % len(sealed) + sealed + b"\nendstream",
            enc,
        ],
        "/Root 1 0 R /Encrypt 7 0 R /ID [%s %s]" % (hexs(FILE_ID).decode(), hexs(FILE_ID).decode()),
    )


def overlay_pdf():
    return (w.Pdf() | (w.Page() | w.Text("WM", (100, 100), size=40))).to_bytes()


def attachment(data):
    """The attachment's bytes as pikepdf reads them, or None without one."""
    with pikepdf.open(io.BytesIO(data)) as pdf:
        if "a.txt" not in pdf.attachments:
            return None
        return pdf.attachments["a.txt"].get_file().read_bytes()


@pytest.mark.parametrize("cfm", ["AESV2", "AESV3"])
def test_attachments_alone_encrypted(cfm, tmp_path):
    data = efopen_pdf(cfm)
    # The fixture is sound: either password opens it and the attachment
    # reads back. (qpdf, MuPDF and pypdf accept the passwords but apply no
    # /EFF filter to an attachment without a /Crypt filter of its own.)
    for password in (USER, OWNER):
        doc = quorvel.Document(data=data, password=password.decode())
        assert bytes(doc.embedded_file_data(doc.embedded_files()[0])) == PAYLOAD
    doc = quorvel.Document(data=data)
    assert len(doc) == 1
    with pytest.raises(quorvel.PdfError, match=SEALED):
        doc.embedded_file_data(doc.embedded_files()[0])

    # Without the password the attachment cannot be decrypted: refused,
    # never written as plain data.
    with pytest.raises(quorvel.PdfError, match=f"^{SEALED}$"):
        w.decrypt(data)
    for password in (USER, OWNER):
        out = w.decrypt(data, password=password.decode())
        assert attachment(out) == PAYLOAD
        assert b"/Encrypt" not in out
        qpdf_check(out, tmp_path)

    # Every other fresh file either refuses or holds the attachment in clear
    # (or not at all: a copy of pages leaves the names behind).
    overlay = overlay_pdf()
    ops = {
        "rewrite": lambda: w.rewrite(data),
        "encrypt": lambda: w.encrypt(data, owner_password="o"),
        "merge": lambda: w.merge([data, data]),
        "split": lambda: w.split(data, 1)[0],
        "rotate": lambda: w.rotate(data, 90, rewrite=True),
        "watermark": lambda: w.watermark(data, overlay, rewrite=True),
    }
    for name, op in ops.items():
        try:
            out = op()
        except quorvel.PdfError:
            continue
        assert attachment(out) in (PAYLOAD, None), name
        qpdf_check(out, tmp_path)


# ---- catalogues that are no dictionary, or have no page tree


PAGE = b"<< /Type /Page /MediaBox [0 0 200 200] >>"


def catalogue_cases():
    s = b"<< /Length 0 /Type /Catalog /Pages 2 0 R >>\nstream\n\nendstream"
    tree = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"
    return {
        # "< /Type /Catalog >>" reads as a hex string.
        "string, a page in the file": (build_pdf([b"< /Type /Catalog >>", PAGE]), 1),
        "string, no page": (build_pdf([b"< /Type /Catalog >>", b"(nothing)"]), 0),
        "stream": (build_pdf([s, tree, page]), 1),
        "empty dictionary": (build_pdf([b"<< >>"]), 0),
        "forms, no /Pages": (build_pdf([b"<< /AcroForm << /Fields [] >> >>"]), 0),
        "/Pages names null": (build_pdf([b"<< /Type /Catalog /Pages 9 0 R >>"]), 0),
        "/Pages a number": (build_pdf([b"<< /Type /Catalog /Pages 12 >>"]), 0),
        "direct /Root": (build_pdf([tree, b"<< /Type /Page /Parent 1 0 R /MediaBox [0 0 200 200] >>"],
                                   "/Root << /Type /Catalog /Pages 1 0 R >>"), 1),
    }


CATALOGUE = catalogue_cases()


def fresh_files(data):
    overlay = overlay_pdf()
    return {
        "rewrite": lambda: w.rewrite(data),
        "decrypt": lambda: w.decrypt(data),
        "encrypt": lambda: w.encrypt(data, owner_password="o"),
        "rotate": lambda: w.rotate(data, 90, pages=[], rewrite=True),
        "watermark": lambda: w.watermark(data, overlay, rewrite=True),
    }


@pytest.mark.parametrize("case", list(CATALOGUE))
def test_written_catalogue_is_a_dictionary_with_pages(case, tmp_path):
    data, pages = CATALOGUE[case]
    assert len(quorvel.Document(data=data)) == pages
    for name, op in fresh_files(data).items():
        if name == "watermark" and pages == 0:
            continue  # nothing to draw on
        out = op()
        qpdf_check(out, tmp_path)
        with pikepdf.open(io.BytesIO(out)) as pdf:
            assert isinstance(pdf.Root, pikepdf.Dictionary), name
            assert pdf.Root.Type == "/Catalog", name
            assert len(pdf.pages) == pages, name
        assert len(quorvel.Document(data=out)) == pages, name


def test_catalogue_keeps_its_other_entries(tmp_path):
    data = build_pdf([b"<< /AcroForm << /Fields [] /NeedAppearances true >> /Lang (de) >>"])
    out = w.rewrite(data)
    qpdf_check(out, tmp_path)
    with pikepdf.open(io.BytesIO(out)) as pdf:
        assert str(pdf.Root.Lang) == "de"
        assert bool(pdf.Root.AcroForm.NeedAppearances)
        assert len(pdf.pages) == 0


# ---- reals


def test_reals_keep_their_point(tmp_path):
    # A single's largest value as one writer spelled it, 10^300, and 2^53.
    reals = [b"-340282346600000016151267322115014000640.000000", b"1" + b"0" * 300 + b".0", b"9007199254740992.0"]
    data = build_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R /X [%s 3.0 0.5] >>" % b" ".join(reals),
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        ]
    )
    out = w.rewrite(data)
    qpdf_check(out, tmp_path)
    with pikepdf.open(io.BytesIO(out)) as pdf:
        got = list(pdf.Root.X)
    # Those from 2^53 up read back as reals of the same value; integral
    # values below it are written as integers, as before.
    for g, v in zip(got[:3], reals):
        want = decimal.Decimal(v.decode())
        assert isinstance(g, decimal.Decimal), g
        assert abs(g - want) <= abs(want) * decimal.Decimal("1e-15"), g
    assert got[3] == 3 and got[4] == decimal.Decimal("0.5")


# ---- what the reader reads as null or takes as the catalogue


def test_unparsable_object_copied_as_null(tmp_path):
    data = build_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
            b"74191",  # patched to "74191endobj" below: no object parses
        ]
    )
    data = data.replace(b"74191\nendobj", b"74191endobj\n")
    assert len(quorvel.Document(data=data)) == 1
    outs = {
        "rewrite": w.rewrite(data),
        "merge": w.merge([data]),
        "split": w.split(data, 1)[0],
        "rotate": w.rotate(data, 90, rewrite=True),
    }
    for name, out in outs.items():
        qpdf_check(out, tmp_path)
        with pikepdf.open(io.BytesIO(out)) as pdf:
            assert len(pdf.pages) == 1, name
            annots = pdf.pages[0].obj.get("/Annots")
            assert annots is not None and len(annots) == 1 and annots[0] is None, name


def test_page_whose_contents_are_missing_is_watermarked(tmp_path):
    # /Contents names an object the file does not hold: the page reads as
    # having no content, and gets the watermark alone.
    data = build_pdf(
        [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>",
        ]
    )
    for rewrite in (False, True):
        out = w.watermark(data, overlay_pdf(), rewrite=rewrite)
        qpdf_check(out, tmp_path)
        doc = quorvel.Document(data=out)
        assert "WM" in doc[0].extract_text(), rewrite
