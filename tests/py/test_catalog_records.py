"""Viewer preferences, extensions, requirements, output intents, legal
attestation, page pieces, threads, language and metadata, against pikepdf's
raw objects, pypdf and pdfinfo on corpus files and pdfTeX fixtures."""

import re
import subprocess
import warnings

import pytest

import quorvel
from catalog_fixtures import catalog_pdf, first_extra, libreoffice_pdf, pdflatex
from conftest import CORPUS, QPDF, SAMPLES, need, needs_corpus, oracle



def sample_files():
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in SAMPLES.rglob("*.pdf") if b"/Encrypt" not in p.read_bytes()[-4096:])


@pytest.fixture(scope="module")
def latex_catalog(tmp_path_factory):
    need("pdflatex")
    options = ("pdftoolbar=false,pdfmenubar=false,pdfwindowui=false,pdffitwindow=true,pdfcenterwindow=true,"
               "pdfdisplaydoctitle=true,pdfnonfullscreenpagemode=UseOutlines,pdfdirection=R2L,pdfviewarea=MediaBox,"
               "pdfviewclip=TrimBox,pdfprintarea=BleedBox,pdfprintclip=ArtBox,pdfprintscaling=None,"
               "pdfduplex=DuplexFlipLongEdge,pdfpicktraybypdfsize=true,pdfprintpagerange={1 2 4 4},pdfnumcopies=3,"
               "pdflang=de-CH")
    preamble = (r"\usepackage[" + options + r"]{hyperref}" "\n"
                r"\pdfcatalog{/Requirements [<< /Type /Requirement /S /EnableJavaScripts /RH [<< /S /JS /Script (init)"
                r" >> << /S /NoOp >>] >>] /Legal << /JavaScriptActions 2 /TrueTypeFonts 1 /Attestation (checked) >>"
                r" /PieceInfo << /alpha << /LastModified (yesterday) >> /Zeta << /LastModified (D:20240102030405Z)"
                r" /Private << /k 1 >> >> >>}" "\n"
                r"\pdfpageattr{/PieceInfo << /Tool << /LastModified (D:20230101000000+01'00') /Private (p) >> >>}")
    body = r"""
\pdfthread width 5cm height 2cm attr {/I << /Title (Story) /Author (Me) >>} name {story}
First bead text.
\newpage
\pdfthread width 5cm height 2cm name {story}
Second bead text.
\pdfthread width 3cm height 1cm name {other}
"""
    return pdflatex(tmp_path_factory.mktemp("tex"), "records", body, preamble)


BOX = {"/MediaBox": "media-box", "/CropBox": "crop-box", "/BleedBox": "bleed-box", "/TrimBox": "trim-box",
       "/ArtBox": "art-box"}


def expected_preferences(raw):
    """A raw /ViewerPreferences dictionary read through the defaults."""
    def flag(key):
        v = raw.get(key)
        return v if isinstance(v, bool) else False

    def name(key, table, default):
        return table.get(str(raw.get(key)), default)

    ranges = [int(v) for v in raw.get("/PrintPageRange", [])]
    count = raw.get("/NumCopies")
    tray = raw.get("/PickTrayByPDFSize")
    return {
        "hide_toolbar": flag("/HideToolbar"), "hide_menubar": flag("/HideMenubar"),
        "hide_window_ui": flag("/HideWindowUI"), "fit_window": flag("/FitWindow"),
        "center_window": flag("/CenterWindow"), "display_doc_title": flag("/DisplayDocTitle"),
        "non_full_screen_page_mode": name("/NonFullScreenPageMode", {"/UseOutlines": "use-outlines",
                                          "/UseThumbs": "use-thumbs", "/UseOC": "use-oc"}, "use-none"),
        "direction": name("/Direction", {"/R2L": "right-to-left"}, "left-to-right"),
        "view_area": name("/ViewArea", BOX, "crop-box"), "view_clip": name("/ViewClip", BOX, "crop-box"),
        "print_area": name("/PrintArea", BOX, "crop-box"), "print_clip": name("/PrintClip", BOX, "crop-box"),
        "print_scaling": name("/PrintScaling", {"/None": "none"}, "app-default"),
        "duplex": name("/Duplex", {"/Simplex": "simplex", "/DuplexFlipShortEdge": "duplex-flip-short-edge",
                                   "/DuplexFlipLongEdge": "duplex-flip-long-edge"}, None),
        "pick_tray_by_pdf_size": tray if isinstance(tray, bool) else None,
        "print_page_range": [(ranges[i], ranges[i + 1]) for i in range(0, len(ranges) - 1, 2)],
        "num_copies": int(count) if isinstance(count, int) and count >= 1 else None,
    }


def test_viewer_preferences_agree_with_pikepdf_and_pypdf(latex_catalog):
    pikepdf = oracle("pikepdf")
    prefs = quorvel.Document(latex_catalog).viewer_preferences()
    ours = {k: getattr(prefs, k) for k in expected_preferences({})}
    with pikepdf.open(latex_catalog) as pdf:
        assert ours == expected_preferences(pdf.Root.ViewerPreferences)
    assert ours["print_page_range"] == [(1, 2), (4, 4)] and ours["duplex"] == "duplex-flip-long-edge"
    theirs = oracle("pypdf").PdfReader(latex_catalog).viewer_preferences
    assert prefs.hide_toolbar == theirs["/HideToolbar"] and prefs.num_copies == theirs["/NumCopies"]
    assert repr(prefs) == "ViewerPreferences(direction='right-to-left', print_scaling='none', duplex='duplex-flip-long-edge')"
    assert quorvel.Document(latex_catalog).language == "de-CH"


def test_pdftex_requirements_legal_pieces_and_threads(latex_catalog):
    pikepdf = oracle("pikepdf")
    doc = quorvel.Document(latex_catalog)
    req, = doc.requirements()
    assert (req.kind, [(h.kind, h.script) for h in req.handlers]) == ("EnableJavaScripts", [("JS", "init"), ("NoOp", None)])
    assert repr(req) == "Requirement(kind='EnableJavaScripts', handlers=2)" and req.handlers[0] is not req.handlers[0]
    legal = doc.legal_attestation()
    counts = legal.counts()
    assert list(counts)[0] == "java_script_actions" and list(counts)[-1] == "optional_content" and len(counts) == 21
    assert (counts["java_script_actions"], counts["true_type_fonts"], sum(counts.values())) == (2, 1, 3)
    assert repr(legal) == "LegalAttestation(attestation='checked')"
    pieces = doc.piece_info()
    assert [(p.product, p.last_modified, p.private) for p in pieces] == \
        [("Zeta", "2024-01-02T03:04:05Z", {"k": 1}), ("alpha", None, None)]
    assert repr(pieces[0]) == "PagePiece(product='Zeta', last_modified='2024-01-02T03:04:05Z')"
    assert [(p.product, p.last_modified, p.private) for p in doc[0].piece_info()] == \
        [("Tool", "2023-01-01T00:00:00+01:00", "p")]
    threads = doc.articles()
    with pikepdf.open(latex_catalog) as pdf:
        pages = {p.objgen: i for i, p in enumerate(pdf.pages)}
        want = []
        for t in pdf.Root.Threads:
            beads, bead = [], t.F
            while True:
                beads.append((bead.objgen, pages.get(bead.P.objgen)))
                bead = bead.N
                if bead.objgen == t.F.objgen:
                    break
            want.append(beads)
        assert [[(b.ref, b.page) for b in t.beads] for t in threads] == want
        for i, page in enumerate(pdf.pages):
            assert doc[i].beads() == [b.objgen for b in page.obj.get("/B", [])]
    by_title = {t.info.get("title"): t for t in threads}
    story = by_title["Story"]
    assert story.info == {"title": "Story", "author": "Me"} and repr(story) == "ArticleThread(title='Story', beads=2)"
    assert [b.page for b in story.beads] == [0, 1] and story.beads[0].rect is not None
    assert repr(story.beads[0]) == f"Bead(ref={story.beads[0].ref}, page=0)".replace(" ", " ")
    assert repr(by_title["other"]) == "ArticleThread(title='other', beads=1)"


def pdfinfo_fields(path):
    out = subprocess.run(["pdfinfo", "-rawdates", str(path)], capture_output=True, text=True, errors="replace").stdout
    fields = dict(re.findall(r"^(Title|Subject|Keywords|Author|Creator|Producer|CreationDate|ModDate):[ \t]*(.*)$", out, re.M))
    return fields


@pytest.mark.tools("pdfinfo")
@needs_corpus
@pytest.mark.parametrize("path", sample_files(), ids=lambda p: p.name)
def test_metadata_agrees_with_pdfinfo(path):
    meta = quorvel.Document(path).metadata
    theirs = pdfinfo_fields(path)
    keys = {"Title": "title", "Author": "author", "Subject": "subject", "Keywords": "keywords", "Creator": "creator",
            "Producer": "producer", "CreationDate": "creation_date", "ModDate": "mod_date"}
    for key, ours in keys.items():
        # pdfinfo shows an absent entry and an empty one alike.
        assert meta.get(ours, "").strip() == theirs.get(key, "").strip(), key
    assert list(meta) == [k for k in keys.values() if k in meta]


@needs_corpus
def test_language_output_intents_and_pieces_agree_with_pikepdf():
    pikepdf = oracle("pikepdf")
    checked = 0
    for path in sample_files():
        doc = quorvel.Document(path)
        try:
            pdf = pikepdf.open(path)
        except pikepdf.PdfError:
            continue  # 017's page tree is beyond pikepdf
        checked += 1
        with pdf:
            lang = pdf.Root.get("/Lang")
            assert doc.language == (str(lang) if isinstance(lang, pikepdf.String) else None), path.name
            intents = pdf.Root.get("/OutputIntents", [])
            assert [(o.subtype, o.output_condition_identifier, o.destination_profile) for o in doc.output_intents()] == \
                [(str(i.S)[1:], str(i.OutputConditionIdentifier) if "/OutputConditionIdentifier" in i else None,
                  i.DestOutputProfile.objgen if "/DestOutputProfile" in i else None) for i in intents]
            for page, raw in zip(doc, pdf.pages):
                info = raw.obj.get("/PieceInfo")
                want = sorted(str(k)[1:] for k in info.keys()) if isinstance(info, pikepdf.Dictionary) else []
                assert [p.product for p in page.piece_info()] == want
    assert checked > 20
    pdfa = quorvel.Document(next(SAMPLES.glob("021-*/*.pdf"))).output_intents()
    assert [repr(o) for o in pdfa] == ["OutputIntent(subtype='GTS_PDFA1', output_condition_identifier='AdobeRGB1998')"]


PDFA_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Archived report</dc:title><dc:subject>Keeping files</dc:subject>
<meta:initial-creator>Ann Author</meta:initial-creator><meta:keyword>archive</meta:keyword></office:meta>
<office:body><office:text><text:p>Kept for a long time.</text:p></office:text></office:body></office:document>
"""


@pytest.fixture(scope="module")
def libreoffice_pdfa(tmp_path_factory):
    return libreoffice_pdf(tmp_path_factory.mktemp("lo"), "pdfa", PDFA_FODT, SelectPdfVersion=2)  # PDF/A-2b


def test_libreoffice_pdfa_export_agrees_with_pikepdf(libreoffice_pdfa):
    pikepdf = oracle("pikepdf")
    doc = quorvel.Document(libreoffice_pdfa)
    with pikepdf.open(libreoffice_pdfa) as pdf:
        xmp = pdf.open_metadata()
        assert (xmp.pdfa_status, doc.version) == ("2B", str(pdf.pdf_version))
        intents = doc.output_intents()
        raw = list(pdf.Root.OutputIntents)
        assert [(o.subtype, o.output_condition, o.output_condition_identifier, o.registry_name, o.info,
                 o.destination_profile) for o in intents] == \
            [(str(i.S)[1:], *(str(i[k]) if k in i else None for k in ("/OutputCondition", "/OutputConditionIdentifier",
                                                                      "/RegistryName", "/Info")),
              i.DestOutputProfile.objgen) for i in raw]
        assert intents[0].subtype == "GTS_PDFA1"
        profile = pdf.get_object(*intents[0].destination_profile)
        assert profile.read_bytes()[36:40] == b"acsp" and int(profile.N) == 3
        info = pdf.trailer.Info
        keys = {"title": "/Title", "author": "/Author", "subject": "/Subject", "keywords": "/Keywords",
                "creator": "/Creator", "producer": "/Producer", "creation_date": "/CreationDate", "mod_date": "/ModDate"}
        assert doc.metadata == {k: str(info[v]) for k, v in keys.items() if v in info}
        # PDF/A keeps the information dictionary and the XMP packet in step.
        assert (doc.metadata["title"], doc.metadata["author"], doc.metadata["subject"], doc.metadata["producer"]) == \
            (xmp["dc:title"], xmp["dc:creator"][0], xmp["dc:description"], xmp["pdf:Producer"])
        lang = pdf.Root.get("/Lang")
        assert doc.language == (str(lang) if lang is not None else None)


@needs_corpus
@pytest.mark.parametrize("name", ["extensions-adbe.pdf", "extensions-adbe-other.pdf", "extensions-other.pdf",
                                  "extensions-adbe-force-1.8.5.pdf"])
def test_extensions_agree_with_pikepdf(name):
    pikepdf = oracle("pikepdf")
    with pikepdf.open(QPDF / name) as pdf:
        ext = pdf.Root.get("/Extensions", {})
        want = sorted((str(k)[1:], str(v.BaseVersion)[1:], int(v.ExtensionLevel)) for k, v in ext.items()
                      if k != "/Type" and isinstance(v, pikepdf.Dictionary))
    ours = [(e.prefix, e.base_version, e.extension_level) for e in quorvel.Document(QPDF / name).extensions()]
    assert ours == want and ours


def test_records_from_hand_written_catalogues():
    n = first_extra(1)
    beads = [b"<< /N %d 0 R /P 3 0 R /R [0 0 10 10] >>" % (n + 1 + i) for i in range(100001)]
    extra = (b"/Threads [<< /F %d 0 R >> << /F %d 0 R >> %d 0 R] /Extensions << /ADBE [<< /BaseVersion /1.7 "
             b"/ExtensionLevel 3 >>] >> /OutputIntents << /S /GTS_PDFX >> /Requirements [<< /S /X /RH 5 >>] "
             b"/ViewerPreferences << >> /Legal << >>" % (n, n + 99990, n + 100001))
    objs = beads + [b"[%d 0 R]" % (n + 100001)]
    doc = quorvel.Document(data=catalog_pdf(extra, objs, pages=1))
    threads = doc.articles()
    assert [len(t.beads) for t in threads] == [100000, 11]
    assert threads[0].beads[0].page == 0 and threads[0].beads[0].page_ref == (3, 0)
    assert doc.extensions() == [] and doc.output_intents() == []
    assert [(r.kind, r.handlers) for r in doc.requirements()] == [("X", [])]
    prefs = doc.viewer_preferences()
    assert (prefs.duplex, prefs.pick_tray_by_pdf_size, prefs.num_copies, prefs.print_page_range) == (None, None, None, [])
    assert all(v == 0 for v in doc.legal_attestation().counts().values())
    loop = [b"<< /N %d 0 R >>" % (n + 1), b"<< /N %d 0 R /P << >> >>" % (n + 2), b"<< /N %d 0 R >>" % (n + 1)]
    doc = quorvel.Document(data=catalog_pdf(b"/Threads [<< /F %d 0 R >>]" % n, loop, pages=1))
    bead_list = doc.articles()[0].beads
    assert len(bead_list) == 3 and bead_list[1].page is None and bead_list[1].page_ref is None
    plain = quorvel.Document(data=catalog_pdf(pages=1))
    assert (plain.viewer_preferences(), plain.legal_attestation(), plain.language, plain.metadata) == (None, None, None, {})
    assert plain.articles() == [] and plain.requirements() == [] and plain.piece_info() == [] and plain[0].beads() == []


@needs_corpus
def test_piece_info_of_018_agrees_with_pikepdf():
    pikepdf = oracle("pikepdf")
    path = next(SAMPLES.glob("018-*/*.pdf"))
    doc = quorvel.Document(path)
    with pikepdf.open(path) as pdf:
        for ours, raw in ((doc.piece_info(), pdf.Root.get("/PieceInfo")), (doc[0].piece_info(), pdf.pages[0].obj.get("/PieceInfo"))):
            assert [p.product for p in ours] == sorted(str(k)[1:] for k in raw.keys())
            for p in ours:
                data = raw[f"/{p.product}"]
                stamp = str(data.LastModified)
                assert p.last_modified.replace("-", "").replace(":", "").replace("T", "")[:14] == stamp[2:16]
                assert (p.private is None) == ("/Private" not in data)
