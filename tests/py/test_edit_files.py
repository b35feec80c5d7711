"""Edited files read by qpdf, pikepdf, PyMuPDF and pypdf: incremental updates
that keep the base bytes, fresh files that pass qpdf --check without
warnings, the encryption matrix, watermark pixels, and the mended faults:
direct /Info merged, XMP edited in place, page selections that stay inside,
encrypted sources refused, random owner passwords, SASLprep, raw metadata,
rebuilt bases refused."""
import io
import re
import subprocess

import pytest

import quorvel
from conftest import CORPUS, need
from quorvel._quorvel import write as w

pikepdf = pytest.importorskip("pikepdf")
pypdf = pytest.importorskip("pypdf")
pymupdf = pytest.importorskip("pymupdf")
reportlab_canvas = pytest.importorskip("reportlab.pdfgen.canvas")

NAMES = ["print", "modify", "copy", "annotate", "fill-forms", "accessibility", "assemble", "print-hires"]
needs_qpdf = pytest.mark.tools("qpdf")


def qpdf(*args):
    return subprocess.run(["qpdf", *args], capture_output=True, text=True)


def qpdf_clean(tmp_path, data, name="out.pdf", password=None):
    path = tmp_path / name
    path.write_bytes(data)
    r = qpdf("--check", *([f"--password={password}"] if password is not None else []), str(path))
    out = r.stdout + r.stderr
    assert r.returncode == 0 and "WARNING" not in out, out
    return path


def reportlab_pdf(pages, compress=1):
    buf = io.BytesIO()
    c = reportlab_canvas.Canvas(buf, pageCompression=compress)
    c.setTitle("Report")
    c.setAuthor("Ann")
    for i in range(pages):
        c.drawString(72, 720, f"Page {i + 1}")
        c.rect(72, 72, 100, 50, fill=1)
        c.showPage()
    c.save()
    return buf.getvalue()


def marks(data, password=""):
    with pymupdf.open(stream=data, filetype="pdf") as d:
        if password:
            d.authenticate(password)
        return [re.search(r"Page \d+", p.get_text()).group(0) for p in d]


def qpdf_encrypted(tmp_path, data, user, owner, bits, *extra):
    src = tmp_path / "plain.pdf"
    out = tmp_path / f"enc{bits}.pdf"
    src.write_bytes(data)
    r = qpdf("--encrypt", user, owner, str(bits), *extra, "--", str(src), str(out))
    assert r.returncode == 0, r.stderr
    return out.read_bytes()


@needs_qpdf
def test_updates_keep_the_base_and_chain(tmp_path):
    base = reportlab_pdf(3)
    d = quorvel.Document(data=base)
    u = w.Update(d)
    u.set_metadata(title="Neu \u00e9", keywords="k")
    once = u.to_bytes()
    assert once.startswith(base)
    qpdf_clean(tmp_path, once, "once.pdf")
    turned = w.rotate(once, 90, pages=[1])
    marked = w.watermark(turned, reportlab_pdf(1), under=True)
    assert marked.startswith(turned) and turned.startswith(once)
    qpdf_clean(tmp_path, marked, "thrice.pdf")
    with pymupdf.open(stream=marked, filetype="pdf") as doc:
        assert not doc.is_repaired
        assert doc.metadata["title"] == "Neu \u00e9" and doc.metadata["author"] == "Ann"
        assert [p.rotation for p in doc] == [0, 90, 0]
    with pikepdf.open(io.BytesIO(marked)) as p:
        assert str(p.docinfo.Title) == "Neu \u00e9" and str(p.docinfo.Keywords) == "k"
        assert [int(pg.obj.get("/Rotate", 0)) for pg in p.pages] == [0, 90, 0]
    reader = pypdf.PdfReader(io.BytesIO(marked), strict=True)
    assert reader.metadata.title == "Neu \u00e9"
    assert [pg.rotation for pg in reader.pages] == [0, 90, 0]
    # Every offset of every section starts its object.
    for start in [m.start() for m in re.finditer(rb"startxref\n(\d+)", marked)]:
        offset = int(re.match(rb"startxref\n(\d+)", marked[start:]).group(1))
        assert offset < len(marked) and (marked[offset:offset + 4] == b"xref" or re.match(rb"\d+ \d+ obj", marked[offset:]))


@needs_qpdf
@pytest.mark.parametrize("compress", [0, 1])
def test_fresh_files_pass_qpdf_and_agree(tmp_path, compress):
    base = reportlab_pdf(10, compress)
    outputs = {
        "rewrite": w.rewrite(base),
        "merge": w.merge([(base, [9, 0]), base]),
        "split": w.split(base, 4)[2],
        "rotate": w.rotate(base, 270, pages=[0, 3], rewrite=True),
        "watermark": w.watermark(base, reportlab_pdf(1), rewrite=True),
    }
    want_pages = {"rewrite": 10, "merge": 12, "split": 2, "rotate": 10, "watermark": 10}
    for name, data in outputs.items():
        qpdf_clean(tmp_path, data, f"{name}.pdf")
        assert len(quorvel.Document(data=data)) == want_pages[name]
        with pikepdf.open(io.BytesIO(data)) as p:
            assert len(p.pages) == want_pages[name]
        assert len(pypdf.PdfReader(io.BytesIO(data), strict=True).pages) == want_pages[name]
    assert marks(outputs["merge"])[:3] == ["Page 10", "Page 1", "Page 1"]
    assert marks(outputs["split"]) == ["Page 9", "Page 10"]
    with pymupdf.open(stream=outputs["rotate"], filetype="pdf") as d:
        assert [p.rotation for p in d][:4] == [270, 0, 0, 270]
    with pikepdf.open(io.BytesIO(outputs["rewrite"])) as p:
        assert str(p.docinfo.Title) == "Report"
    # Reruns give the same bytes.
    assert w.rewrite(base) == outputs["rewrite"] and w.merge([(base, [9, 0]), base]) == outputs["merge"]


def encryption_cases():
    for user, owner in [("u", "o"), ("u", ""), ("", "o")]:
        for allow in [None, []] + [[n] for n in NAMES]:
            yield user, owner, allow


@needs_qpdf
def test_encryption_matrix(tmp_path):
    base = reportlab_pdf(1)
    src = tmp_path / "e.pdf"
    for user, owner, allow in encryption_cases():
        data = w.encrypt(base, user_password=user, owner_password=owner, allow=allow)
        src.write_bytes(data)
        granted = set(NAMES if allow is None else allow)
        if "print-hires" in granted:
            granted.add("print")  # high-quality printing brings printing with it
        # qpdf: both passwords, the rights they give, and a wrong one.
        for password, role in [(user, "user"), (owner, "owner")]:
            if role == "owner" and not owner:
                continue
            r = qpdf(f"--password={password}", "--show-encryption", str(src))
            assert r.returncode == 0, r.stderr
            assert f"Supplied password is {role} password" in r.stdout or (
                role == "user" and not user and "user password" in r.stdout), r.stdout
            p_value = int(re.search(r"P = (-?\d+)", r.stdout).group(1))
            expected_p = -4 if allow is None else -3904 + sum(
                {"print": 4, "modify": 8, "copy": 16, "annotate": 32, "fill-forms": 256, "accessibility": 512,
                 "assemble": 1024, "print-hires": 2048}[n] for n in granted)
            assert p_value == expected_p, (allow, r.stdout)
            assert "R = 6" in r.stdout
        assert qpdf("--password=wrong", "--check", str(src)).returncode != 0 or not user
        # pikepdf, PyMuPDF and pypdf open it with each password.
        with pikepdf.open(io.BytesIO(data), password=user) as p:
            assert p.user_password_matched and not p.owner_password_matched
            assert p.allow.print_lowres == ("print" in granted) and p.allow.modify_other == ("modify" in granted)
        if owner:
            with pikepdf.open(io.BytesIO(data), password=owner) as p:
                assert p.owner_password_matched
        if user:
            with pytest.raises(pikepdf.PasswordError):
                pikepdf.open(io.BytesIO(data), password="wrong")
        with pymupdf.open(stream=data, filetype="pdf") as d:
            assert d.needs_pass == bool(user)
            assert d.authenticate(user) in (1, 2) if user else True
            assert d.page_count == 1
        reader = pypdf.PdfReader(io.BytesIO(data))
        assert reader.is_encrypted and reader.decrypt(user) != 0
        assert len(reader.pages) == 1
        if owner:
            assert pypdf.PdfReader(io.BytesIO(data)).decrypt(owner) == pypdf.PasswordType.OWNER_PASSWORD


def test_empty_owner_password_becomes_random(tmp_path):
    data = w.encrypt(reportlab_pdf(1), user_password="u")
    with pikepdf.open(io.BytesIO(data), password="u") as p:
        assert p.user_password_matched and not p.owner_password_matched
    need("qpdf")
    src = tmp_path / "e.pdf"
    src.write_bytes(data)
    r = qpdf("--password=u", "--show-encryption", str(src))
    assert "Supplied password is user password" in r.stdout, r.stdout
    assert "P = -4" in r.stdout  # the rights the user was given


@needs_qpdf
@pytest.mark.parametrize("typed", ["I\u00adX", "\u2168"])
def test_passwords_are_prepared(tmp_path, typed):
    data = w.encrypt(reportlab_pdf(1), user_password=typed, owner_password="o")
    path = tmp_path / "e.pdf"
    path.write_bytes(data)
    assert qpdf("--password=IX", "--check", str(path)).returncode == 0
    assert len(quorvel.Document(data=data, password=typed)) == 1
    assert len(quorvel.Document(data=data, password="IX")) == 1
    # A file whose password was set from the raw text still opens with it.
    raw = qpdf_encrypted(tmp_path, reportlab_pdf(1), typed, "o", 256)
    assert len(quorvel.Document(data=raw, password=typed)) == 1
    assert len(quorvel.Document(data=w.decrypt(raw, password=typed))) == 1


@needs_qpdf
@pytest.mark.parametrize("bits", [128, 256])
def test_encrypted_sources_are_refused(tmp_path, bits):
    enc = qpdf_encrypted(tmp_path, reportlab_pdf(2), "", "o", bits, *(["--use-aes=y"] if bits == 128 else []))
    msg = "cannot write a new file from an encrypted document; decrypt it first"
    overlay = reportlab_pdf(1)
    for make in [lambda: w.merge([enc]), lambda: w.split(enc, 1), lambda: w.rewrite(enc),
                 lambda: w.rotate(enc, 90, rewrite=True), lambda: w.watermark(enc, overlay, rewrite=True),
                 lambda: w.watermark(overlay, enc, rewrite=True), lambda: w.encrypt(enc, user_password="x")]:
        with pytest.raises(quorvel.PdfError, match=msg):
            make()
    b = w.PartBuilder(1)
    b.push(enc)
    with pytest.raises(quorvel.PdfError, match=msg):
        b.next_part()
    clear = w.decrypt(enc)
    assert "/Encrypt" not in str(pikepdf.open(io.BytesIO(clear)).trailer.keys())
    assert marks(clear) == ["Page 1", "Page 2"]
    assert marks(w.decrypt(enc, password="o")) == ["Page 1", "Page 2"]


def test_direct_info_merges(tmp_path):
    base = reportlab_pdf(1)
    with pikepdf.open(io.BytesIO(base)) as p:
        info = pikepdf.Dictionary(Author="Ann", CreationDate="D:20200102030405Z", Custom="kept")
        p.trailer.Info = info  # direct in the trailer
        out = io.BytesIO()
        p.save(out, static_id=True)
    d = quorvel.Document(data=out.getvalue())
    u = w.Update(d)
    u.set_metadata(title="T")
    with pikepdf.open(io.BytesIO(u.to_bytes())) as p:
        assert str(p.docinfo.Title) == "T" and str(p.docinfo.Author) == "Ann"
        assert str(p.docinfo.CreationDate) == "D:20200102030405Z" and str(p.docinfo.Custom) == "kept"


@pytest.fixture(scope="module")
def pdfa(tmp_path_factory):
    need("soffice")
    d = tmp_path_factory.mktemp("pdfa")
    (d / "note.txt").write_text("Hello PDF/A\n")
    r = subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{d}/profile", "--convert-to",
                        'pdf:writer_pdf_Export:{"SelectPdfVersion":{"type":"long","value":"2"}}', "--outdir", str(d),
                        str(d / "note.txt")], capture_output=True, text=True, timeout=120)
    path = d / "note.pdf"
    assert path.exists(), r.stdout + r.stderr
    return path.read_bytes()


def test_pdfa_packet_keeps_its_schemas(tmp_path, pdfa):
    d = quorvel.Document(data=pdfa)
    u = w.Update(d)
    u.set_metadata(title="Titel & <more>", author="Ann")
    out = u.to_bytes()
    with pikepdf.open(io.BytesIO(out)) as p:
        meta = p.open_metadata()
        assert meta["pdfaid:part"] == "2" and meta["pdfaid:conformance"] == "B"
        assert meta["dc:title"] == "Titel & <more>"
        assert meta["pdf:Producer"].startswith("LibreOffice")
        assert meta["xmp:CreatorTool"] == "Writer"
        packet = p.Root.Metadata.read_bytes()
        assert "/Filter" not in p.Root.Metadata.stream_dict
    need("xmllint")
    path = tmp_path / "packet.xml"
    path.write_bytes(packet)
    r = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    # Rewriting keeps the packet raw.
    with pikepdf.open(io.BytesIO(w.rewrite(out))) as p:
        assert "/Filter" not in p.Root.Metadata.stream_dict
        assert p.Root.Metadata.read_raw_bytes() == packet


@needs_qpdf
def test_selections_stay_inside(tmp_path):
    # Page 1 links to pages 2 and 3 and starts a bead thread ending on page 3;
    # a text field has widgets on pages 1 and 3.
    src = pikepdf.new()
    for i in range(3):
        src.add_blank_page()
        src.pages[i].Contents = src.make_stream(f"BT /F1 12 Tf 72 720 Td (Page {i + 1}) Tj ET".encode())
    pages = src.pages
    links = [src.make_indirect(pikepdf.Dictionary(Type="/Annot", Subtype="/Link", Rect=[0, 0, 10, 10],
                                                  Dest=[pages[k].obj, pikepdf.Name.Fit])) for k in (1, 2)]
    field = src.make_indirect(pikepdf.Dictionary(FT="/Tx", T="f", Kids=[]))
    widgets = [src.make_indirect(pikepdf.Dictionary(Type="/Annot", Subtype="/Widget", Rect=[0, 0, 5, 5],
                                                    Parent=field, P=pages[k].obj)) for k in (0, 2)]
    field.Kids = pikepdf.Array(widgets)
    src.Root.AcroForm = pikepdf.Dictionary(Fields=[field])
    b1 = src.make_indirect(pikepdf.Dictionary(Type="/Bead", P=pages[0].obj))
    b2 = src.make_indirect(pikepdf.Dictionary(Type="/Bead", P=pages[2].obj))
    thread = src.make_indirect(pikepdf.Dictionary(Type="/Thread", F=b1))
    b1.N, b1.V, b1.T = b2, b2, thread
    b2.N, b2.V, b2.T = b1, b1, thread
    src.Root.Threads = pikepdf.Array([thread])
    pages[0].Annots = pikepdf.Array(links + [widgets[0]])
    pages[0].B = pikepdf.Array([b1])
    pages[2].Annots = pikepdf.Array([widgets[1]])
    pages[2].B = pikepdf.Array([b2])
    buf = io.BytesIO()
    src.save(buf)
    data = buf.getvalue()
    ours = {"merge": w.merge([(data, [0, 1])]), "split": w.split(data, 2)[0]}
    path = tmp_path / "src.pdf"
    path.write_bytes(data)
    ref = tmp_path / "ref.pdf"
    assert qpdf("--empty", "--object-streams=generate", "--pages", str(path), "1-2", "--", str(ref)).returncode in (0, 3)
    for name, out in ours.items():
        qpdf_clean(tmp_path, out, f"{name}.pdf")
        with pikepdf.open(io.BytesIO(out)) as p:
            kinds = [o.get("/Type") for o in p.objects if isinstance(o, pikepdf.Dictionary)]
            assert kinds.count(pikepdf.Name.Page) == 2 and kinds.count(pikepdf.Name.Pages) == 1, name
            inside = {pg.objgen for pg in p.pages}
            dests = [a.Dest[0] for a in p.pages[0].Annots if a.Subtype == "/Link"]
            assert dests[0].objgen == p.pages[1].objgen
            assert dests[1] is None  # page 3 was left out
            for d in dests:
                assert d is None or d.objgen in inside
        assert len(out) <= 1.05 * ref.stat().st_size, (name, len(out), ref.stat().st_size)


def ppm_pixel(path, x, y):
    data = path.read_bytes()
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width = int(header.group(1))
    at = header.end() + 3 * (y * width + x)
    return tuple(data[at:at + 3])


@pytest.mark.tools("pdftoppm")
@pytest.mark.parametrize("rewrite", [False, True])
def test_watermark_pixels(tmp_path, rewrite):
    base = (w.Pdf() | (w.Page((200, 200)) | BlackSquare())).to_bytes()
    overlay = (w.Pdf() | (w.Page((200, 200)) | RedSquare())).to_bytes()
    for under, expected in [(False, (255, 0, 0)), (True, (0, 0, 0))]:
        out = w.watermark(base, overlay, rewrite=rewrite, under=under)
        path = tmp_path / "wm.pdf"
        path.write_bytes(out)
        subprocess.run(["pdftoppm", "-r", "72", str(path), str(tmp_path / "wm")], check=True)
        ppm = next(tmp_path.glob("wm*.ppm"))
        assert ppm_pixel(ppm, 100, 100) == expected  # both squares cover the middle
        assert ppm_pixel(ppm, 20, 100) == (0, 0, 0)  # only the page's own square
        assert ppm_pixel(ppm, 180, 100) == (255, 0, 0)  # only the watermark
        assert ppm_pixel(ppm, 100, 20) == (255, 255, 255)
        ppm.unlink()
    twice = w.watermark(w.watermark(base, overlay), overlay)
    with pikepdf.open(io.BytesIO(twice)) as p:
        assert set(p.pages[0].Resources.XObject.keys()) == {"/QuorvelWatermark", "/QuorvelWatermark2"}


class BlackSquare:
    def draw(self, c):
        c.set_fill((0, 0, 0))
        c.rect(0, 50, 150, 100)
        c.fill()


class RedSquare:
    def draw(self, c):
        c.set_fill((1, 0, 0))
        c.rect(50, 50, 150, 100)
        c.fill()


@pytest.mark.skipif(not (CORPUS / "qpdf-qtest").is_dir(), reason="shared corpus not present")
def test_rebuilt_bases_are_refused():
    data = (CORPUS / "qpdf-qtest" / "bad-xref.pdf").read_bytes()
    d = quorvel.Document(data=data)
    assert len(d) >= 1
    msg = "cannot append an update to a file whose cross-reference data was rebuilt; rewrite it first"
    with pytest.raises(quorvel.PdfError, match=msg):
        w.rotate(data, 90)
    u = w.Update(d)
    u.set_metadata(title="x")
    with pytest.raises(quorvel.PdfError, match=msg):
        u.to_bytes()
    # Rewritten first, it updates.
    fixed = w.rewrite(data)
    assert w.rotate(fixed, 90).startswith(fixed)


def layered_pdf(groups, pages, base_off=False, order=True, names_tree=None):
    """Pages drawing one word per optional-content group. `groups`: (name, on);
    `pages`: for each page the names of the groups it uses."""
    src = pikepdf.new()
    font = src.make_indirect(pikepdf.Dictionary(Type="/Font", Subtype="/Type1", BaseFont="/Helvetica"))
    ocg = {name: src.make_indirect(pikepdf.Dictionary(Type="/OCG", Name=name)) for name, _ in groups}
    for used in pages:
        src.add_blank_page()
        page = src.pages[-1]
        props = {f"/oc{i}": ocg[n] for i, n in enumerate(used)}
        page.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=font), Properties=pikepdf.Dictionary(props))
        body = b"".join(b"/OC /oc%d BDC BT /F1 20 Tf 72 %d Td (%s) Tj ET EMC\n" % (i, 700 - 40 * i, n.encode())
                        for i, n in enumerate(used))
        page.Contents = src.make_stream(body)
    d = pikepdf.Dictionary()
    if base_off:
        d.BaseState = pikepdf.Name.OFF
        d.ON = pikepdf.Array([ocg[n] for n, on in groups if on])
    else:
        d.OFF = pikepdf.Array([ocg[n] for n, on in groups if not on])
    if order:
        d.Order = pikepdf.Array([ocg[groups[0][0]], pikepdf.Array([pikepdf.String("More")] + [ocg[n] for n, _ in groups[1:]])])
    src.Root.OCProperties = pikepdf.Dictionary(OCGs=pikepdf.Array(list(ocg.values())), D=d)
    buf = io.BytesIO()
    src.save(buf)
    return buf.getvalue()


def page_words(data):
    return [set(p.extract_text().split()) for p in quorvel.Document(data=data)]


def layer_state(data):
    """Group names in /OCGs order, the names in /D /OFF, and /D /Order with names for groups."""
    with pikepdf.open(io.BytesIO(data)) as p:
        ocp = p.Root.get("/OCProperties")
        if ocp is None:
            return None
        name = lambda g: str(g.Name)
        order = lambda a: [order(e) if isinstance(e, pikepdf.Array) else (str(e) if isinstance(e, pikepdf.String) else name(e))
                           for e in a]
        d = ocp.D
        return ([name(g) for g in ocp.OCGs], sorted(name(g) for g in d.get("/OFF", [])),
                order(d.Order) if "/Order" in d else None)


def test_copied_pages_keep_their_layers(tmp_path):
    a = layered_pdf([("BodyA", True), ("NotesA", False), ("ExtraA", True)], [["BodyA", "NotesA"], ["ExtraA"]])
    b = layered_pdf([("BodyA", True), ("NotesB", True)], [["BodyA", "NotesB"]], base_off=True, order=False)
    b_base_off_hidden = layered_pdf([("Shown", True), ("Gone", False)], [["Shown", "Gone"]], base_off=True)
    assert page_words(a) == [{"BodyA"}, {"ExtraA"}]
    cases = [
        # What a copy of page 1 of `a` needs: its two groups, Notes off, Extra left out.
        (w.merge([(a, [0])]), [{"BodyA"}], (["BodyA", "NotesA"], ["NotesA"], ["BodyA", ["More", "NotesA"]])),
        (w.split(a, 1)[0], [{"BodyA"}], (["BodyA", "NotesA"], ["NotesA"], ["BodyA", ["More", "NotesA"]])),
        (w.split(a, 1)[1], [{"ExtraA"}], (["ExtraA"], [], [["More", "ExtraA"]])),
        # Two inputs: b's groups are off unless listed on, and its BodyA is another group with the same name.
        (w.merge([a, b]), [{"BodyA"}, {"ExtraA"}, {"BodyA", "NotesB"}],
         (["BodyA", "NotesA", "ExtraA", "BodyA (2)", "NotesB"], ["NotesA"], ["BodyA", ["More", "NotesA", "ExtraA"]])),
        (w.merge([b_base_off_hidden]), [{"Shown"}], (["Shown", "Gone"], ["Gone"], ["Shown", ["More", "Gone"]])),
    ]
    for i, (out, words, state) in enumerate(cases):
        qpdf_clean(tmp_path, out, f"layers{i}.pdf")
        assert page_words(out) == words, i
        assert layer_state(out) == state, i
    # A page that uses no group brings no optional content along.
    mixed = layered_pdf([("G", False)], [["G"], []])
    assert layer_state(w.split(mixed, 1)[1]) is None
    assert layer_state(w.split(mixed, 1)[0]) == (["G"], ["G"], ["G"])


def test_named_destinations_become_explicit(tmp_path):
    src = pikepdf.new()
    for i in range(3):
        src.add_blank_page()
    pg = [p.obj for p in src.pages]
    tree = pikepdf.Dictionary(Names=pikepdf.Array([pikepdf.String("second"), pikepdf.Array([pg[1], pikepdf.Name.Fit]),
                                                   pikepdf.String("third"),
                                                   pikepdf.Dictionary(D=pikepdf.Array([pg[2], pikepdf.Name.XYZ, 0, 792, 0]))]))
    src.Root.Names = pikepdf.Dictionary(Dests=src.make_indirect(tree))
    src.Root.Dests = pikepdf.Dictionary(old=pikepdf.Array([pg[1], pikepdf.Name.FitH, 500]))

    def link(**kw):
        return src.make_indirect(pikepdf.Dictionary(Type="/Annot", Subtype="/Link", Rect=[0, 0, 10, 10], **kw))

    goto = lambda d: pikepdf.Dictionary(S=pikepdf.Name.GoTo, D=d)
    src.pages[0].Annots = pikepdf.Array([
        link(Dest=pikepdf.String("second")), link(A=goto(pikepdf.String("third"))), link(Dest=pikepdf.Name("/old")),
        link(Dest=pikepdf.String("nowhere")), link(A=src.make_indirect(goto(pikepdf.String("second")))),
        link(Dest=pikepdf.Array([pg[1], pikepdf.Name.Fit]))])
    buf = io.BytesIO()
    src.save(buf)
    data = buf.getvalue()

    def targets(out):
        with pikepdf.open(io.BytesIO(out)) as p:
            index = {pg.objgen: i for i, pg in enumerate(p.pages)}
            assert "/Names" not in p.Root and "/Dests" not in p.Root

            def dest(d):
                return [index.get(d[0].objgen) if isinstance(d[0], pikepdf.Dictionary) else d[0]] + \
                       [str(x) if isinstance(x, pikepdf.Name) else int(x) for x in d[1:]]

            got = []
            for a in p.pages[0].Annots:
                if "/Dest" in a:
                    got.append(dest(a.Dest))
                elif "/A" in a:
                    got.append(("GoTo", dest(a.A.D)))
                else:
                    got.append(None)
            return got

    fit2, fith2 = [1, "/Fit"], [1, "/FitH", 500]
    both = w.merge([(data, [0, 1])])
    qpdf_clean(tmp_path, both)
    assert targets(both) == [fit2, None, fith2, None, ("GoTo", fit2), fit2]
    whole = w.split(data, 3)[0]
    assert targets(whole) == [fit2, ("GoTo", [2, "/XYZ", 0, 792, 0]), fith2, None, ("GoTo", fit2), fit2]
    alone = w.split(data, 1)[0]
    assert targets(alone) == [None, None, None, None, None, [None, "/Fit"]]


def boxed_pdf(origin, color):
    """One 200 x 200 pt page whose media box starts at `origin`, with a
    150 x 100 square in `color` at (0, 50) from the box's corner (black) or
    (50, 50) (red)."""
    x0, y0 = origin
    src = pikepdf.new()
    src.add_blank_page()
    page = src.pages[0]
    page.MediaBox = pikepdf.Array([x0, y0, x0 + 200, y0 + 200])
    dx = 50 if color == "red" else 0
    fill = b"1 0 0 rg" if color == "red" else b"0 g"
    page.Contents = src.make_stream(fill + b" %d %d 150 100 re f" % (x0 + dx, y0 + 50))
    buf = io.BytesIO()
    src.save(buf)
    return buf.getvalue()


@pytest.mark.tools("pdftoppm")
@pytest.mark.parametrize("rewrite", [False, True])
@pytest.mark.parametrize("base_at, overlay_at", [((100, 100), (0, 0)), ((0, 0), (-50, 30)), ((-20, 300), (70, -40))])
def test_watermark_follows_the_media_box(tmp_path, rewrite, base_at, overlay_at):
    base, overlay = boxed_pdf(base_at, "black"), boxed_pdf(overlay_at, "red")
    for under, middle in [(False, (255, 0, 0)), (True, (0, 0, 0))]:
        path = tmp_path / "wm.pdf"
        path.write_bytes(w.watermark(base, overlay, rewrite=rewrite, under=under))
        subprocess.run(["pdftoppm", "-r", "72", str(path), str(tmp_path / "wm")], check=True)
        ppm = next(tmp_path.glob("wm*.ppm"))
        assert [ppm_pixel(ppm, x, y) for x, y in [(100, 100), (20, 100), (180, 100), (100, 20)]] == \
            [middle, (0, 0, 0), (255, 0, 0), (255, 255, 255)]
        ppm.unlink()
