"""Small hand-written PDFs for the catalogue readers and record classes."""

from conftest import build_pdf


def catalog_pdf(catalog_extra=b"", objects=(), pages=3, page_extra=b""):
    """Catalogue 1, page tree 2, pages 3..3+pages-1 (each with `page_extra`), then `objects` numbered after the
    pages."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(pages))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
              b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    bodies += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + b" >>"] * pages
    bodies += list(objects)
    return build_pdf(bodies)


def first_extra(pages=3):
    """The object number the first of `objects` gets."""
    return 3 + pages


def outline_pdf():
    """Three top-level items; the second has two children; a named destination and labels."""
    n = first_extra()
    objs = [
        b"<< /First %d 0 R /Count 3 >>" % (n + 1),                                                   # n: outline root
        b"<< /Title (One) /Dest [3 0 R /XYZ null 700 0] /Next %d 0 R /C [1 0 0] /F 2 >>" % (n + 2),  # n+1
        b"<< /Title <FEFF0054007700F6> /A << /S /GoTo /D (chap) >> /Next %d 0 R /First %d 0 R /Count 2 >>"
        % (n + 3, n + 4),                                                                          # n+2
        b"<< /Title (Three) /Dest [4 /Fit] /Count -1 /SE 99 0 R >>",                                 # n+3
        b"<< /Title (Kid A) /Dest [%d 0 R /FitR 10 20 300 400] /Next %d 0 R >>" % (n, n + 5),        # n+4
        b"<< /Title (Kid B) /A << /S /URI /URI (http://example.com) >> >>",                          # n+5
    ]
    extra = (b"/Outlines %d 0 R /Dests << /chap [4 0 R /FitH 500] /old [5 0 R /Fit] >> "
             b"/Names << /Dests << /Names [(chap) [5 0 R /Fit] (tree) [3 0 R /FitB]] >> >> "
             b"/PageLabels << /Nums [0 << /S /r >> 2 << /S /D /P (A-) /St 3 >>] >>" % n)
    return catalog_pdf(extra, objs)


def outline_chain(count, loop_to=None, depth=False):
    """An outline of `count` items chained by /Next (or by /First when `depth`)."""
    n = first_extra(1)
    link = b"/First" if depth else b"/Next"
    objs = [b"<< /First %d 0 R >>" % (n + 1)]
    for i in range(count):
        target = n + 2 + i if i + 1 < count else loop_to
        tail = link + b" %d 0 R" % target if target else b""
        objs.append(b"<< /Title (i%d) %s >>" % (i, tail))
    return catalog_pdf(b"/Outlines %d 0 R" % n, objs, pages=1)


def hostile_catalogues():
    """Name -> bytes: catalogues and pages that probe the readers' caps, cycles and odd values, each with a
    correct cross-reference table."""
    import zlib

    n = first_extra(1)
    out = {"outline": outline_pdf(), "outline-70000": outline_chain(70000),
           "outline-loop": outline_chain(5, loop_to=n + 1), "outline-deep": outline_chain(100, depth=True),
           "outline-cycle": outline_chain(3, loop_to=n + 1, depth=True)}
    deep = [b"<< /T (f) /Kids [%d 0 R] >>" % (n + i + 1) for i in range(100)]
    out["fields-deep"] = catalog_pdf(b"/AcroForm << /Fields [%d 0 R] >>" % n, deep, pages=1)
    out["fields-loop"] = catalog_pdf(b"/AcroForm << /Fields %d 0 R >>" % n, [b"[%d 0 R]" % n], pages=1)
    twice = [b"<< /T (a) /FT /Tx /Kids [%d 0 R %d 0 R] >>" % (n + 1, n), b"<< /T (b) /Parent %d 0 R >>" % n]
    out["fields-twice"] = catalog_pdf(b"/AcroForm << /Fields [%d 0 R %d 0 R] /DA (/Helv 0 Tf) >>" % (n, n), twice,
                                      pages=1)
    big = b"<< /T (big) /FT /Sig /V << /Contents <" + b"ab" * 500_000 + b"> /ByteRange [0 -1 2 3 4] >> >>"
    out["fields-signature"] = catalog_pdf(b"/AcroForm << /Fields [%d 0 R] >>" % n, [big], pages=1)
    chain = [b"<< /S /Named /N /N%d /Next %d 0 R >>" % (i, 6 + i) for i in range(300)]
    out["actions-chain"] = annotated_pdf(b"[<< /Subtype /Link /A 5 0 R >>]", [b"null"] + chain)
    loop = [b"<< /S /URI /URI (a) /Next [6 0 R 5 0 R 6 0 R] >>", b"<< /S /URI /URI (b) /Next 5 0 R >>"]
    out["actions-loop"] = annotated_pdf(b"[<< /Subtype /Link /A 5 0 R >>]", [b"null"] + loop)
    target = b"<< /R /C >>"
    for _ in range(40):
        target = b"<< /R /C /T " + target + b" >>"
    out["goto-embedded"] = annotated_pdf(b"[<< /Subtype /Link /A << /S /GoToE /T " + target + b" >> >>]")
    out["annotations-20000"] = annotated_pdf(b"[" + b"<< /Subtype /Square >> " * 20000 + b"]")
    odd = [b"<< /Subtype /Text >>", b"42", b"<< /Subtype 8 0 R >>", b"/Circle"]
    out["annotations-odd"] = annotated_pdf(b"[4 0 R 5 0 R 6 0 R 7 0 R << /Subtype /Ink /Rect [9 9 1 1] >>]", odd)
    page_aa = b"/AA << /C << /S /URI /URI (c) >> /O << /S /URI /URI (o) >> /E << /S /URI >> >>"
    out["triggers"] = catalog_pdf(b"/AA << /WP << /S /Named /N /Print >> /DP << /S /URI /URI (p) >> "
                                  b"/WC << /S /GoTo /D [3 0 R /Fit] >> /O << /S /URI >> >>", pages=1,
                                  page_extra=page_aa)
    beads = [b"<< /N %d 0 R /P 3 0 R /R [0 0 10 10] >>" % (n + 1 + i) for i in range(100001)]
    extra = (b"/Threads [<< /F %d 0 R /I << /Title (T) >> >> << /F %d 0 R >> %d 0 R << /F << >> >>] "
             b"/Extensions << /ADBE [<< /BaseVersion /1.7 /ExtensionLevel 3 >>] /Type /Extensions "
             b"/XYZ << /BaseVersion /2.0 /ExtensionLevel 1 >> /ABC << /BaseVersion (1.7) /ExtensionLevel 1 >> >> "
             b"/OutputIntents [<< /S /GTS_PDFX /OutputCondition (c) >> << /OutputCondition (no S) >>] "
             b"/Requirements [<< /S /X /RH << /S /Simple /Script (s) >> >> << /S (str) >>] "
             b"/ViewerPreferences << /NumCopies 0 /PrintPageRange [1 5 9] /Duplex /Simplex >> "
             b"/Legal << /JavaScriptActions -1 /LaunchActions 4294967296 /URIActions 3.0 /MovieActions 4294967295 >> "
             b"/Perms << >> /Lang /en /PieceInfo << /Zeta << /LastModified (D:20240101) >> /Alpha << /Private 7 >> "
             b"/Bad 3 >>" % (n, n + 99990, n + 100001))
    out["threads"] = catalog_pdf(extra, beads + [b"[%d 0 R]" % (n + 100001)], pages=1)
    loop = [b"<< /N %d 0 R >>" % (n + 1), b"<< /N %d 0 R /P << >> >>" % (n + 2), b"<< /N %d 0 R >>" % (n + 1)]
    out["bead-loop"] = catalog_pdf(b"/Threads [<< /F %d 0 R >>]" % n, loop, pages=1,
                                   page_extra=b"/B [%d 0 R %d 0 R << >> 5]" % (n, n + 1))
    vps = b"[" + b"<< /BBox [100 200 0 0] /Measure %d 0 R /Name (v) >> " % (n + 1) * 300 + \
        b"<< /BBox [0 0 1] >> 7 0 R << /BBox [0 0 1 1] /Measure << /CYX /N >> >>]"
    formats = b"[" + b"<< /U (u) /C 1 >> " * 40 + b"42 << /U 1 /C 1 >>]"
    objs = [b"<< /Width 4294967295 /Height 4294967295 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Length 3 >>\n"
            b"stream\nabc\nendstream",
            b"<< /X " + formats + b" /D %d 0 R /O [1 2] /R (1 in = 1 ft) >>" % (n + 2), b"%d 0 R" % (n + 2)]
    page = (b"/Thumb %d 0 R /VP " % n + vps + b" /Trans %d 0 R /Dur 1 /SeparationInfo << /Pages [2 0 R 3 0 R] "
            b"/DeviceColorant (Spot) /ColorSpace [/Separation /Spot /DeviceCMYK 9 0 R] >> "
            b"/PieceInfo << /Zeta << /Private [1 (two)] >> /Alpha << /LastModified (D:2024) >> >>" % (n + 2))
    out["page-records"] = catalog_pdf(b"", objs, pages=1, page_extra=page)
    trans = b"/Trans << /S /Fly /Di /None /D 2 /Dm /V /M /O /SS 0.5 /B true >> /SeparationInfo << /Pages [3 0 R] >>"
    out["transition"] = catalog_pdf(b"", [], pages=1, page_extra=trans)
    out["direction"] = catalog_pdf(b"", [], pages=1,
                                   page_extra=b"/Trans << /Di 1" + b"0" * 300 + b".0 /S /Replace >>")
    data = zlib.compress(b"%PDF-1.4 attached")
    objs = [b"<< /Type /Filespec /F (r.pdf) /UF <FEFF0072002E007000640066> /Desc (Report) /EF << /F 7 0 R >> >>",
            b"<< /Type /Filespec /F (ext.txt) >>",
            b"<< /Params << /Size 17 /CheckSum <0011> >> /Subtype /application#2Fpdf /Filter /FlateDecode "
            b"/Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
            b"<< /Type /Filespec /F (d.txt) /EF << /F 9 0 R >> >>", b"<< /Not /AStream >>",
            b"<< /Type /Filespec /F (bad.bin) /EF << /F 11 0 R >> >>",
            b"<< /Filter /FlateDecode /Length 5 >>\nstream\nnot z\nendstream"]
    extra = b"/Names << /EmbeddedFiles << /Names [(z) 5 0 R (a) 6 0 R (n) 42 (d) 8 0 R (b) 10 0 R] >> >>"
    annots = b"[<< /Subtype /FileAttachment /FS 5 0 R >> << /Subtype /FileAttachment /FS 8 0 R >> " \
             b"<< /Subtype /FileAttachment /FS 6 0 R >>]"
    out["attachments"] = annotated_pdf(annots, [b"null"] + objs, extra)
    objs = [b"<< /Type /OCG /Name (Print only) /Intent [/View /Design] /Usage << /View << /ViewState /OFF >> "
            b"/Print << /PrintState /ON /Subtype /Watermark >> /Language << /Lang (es-MX) /Preferred /ON >> "
            b"/User << /Type /Ind /Name [(Ann) (Bob)] >> /Zoom << /min 1.5 >> >> >>",
            b"<< /Type /OCG /Name (Off) >>", b"(not a group)"]
    extra = b"/OCProperties << /OCGs [%d 0 R 7 %d 0 R %d 0 R] /D << /OFF [%d 0 R] /AS [<< /Event /View " \
            b"/OCGs [%d 0 R] /Category [/View] >>] >> >>" % (n, n + 1, n + 2, n + 1, n)
    out["optional-content"] = catalog_pdf(extra, objs, pages=1)
    return out


def pdflatex(tmp_path, name, body, preamble=""):
    """Runs pdflatex twice (outline and labels need the second run); the PDF's path."""
    import subprocess

    tex = tmp_path / (name + ".tex")
    tex.write_text("\\documentclass{article}\n" + preamble + "\n\\begin{document}\n" + body + "\n\\end{document}\n")
    for _ in range(2):
        subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", tex.name], cwd=tmp_path,
                       capture_output=True, check=True, timeout=120)
    return tmp_path / (name + ".pdf")


def annotated_pdf(annots, objects=(), catalog_extra=b""):
    """Page 3 (of one page) carries /Annots `annots`; `objects` are numbered from 4."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
              b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + b" >>"]
    return build_pdf(bodies + list(objects))


def libreoffice_pdf(tmp_path, name, fodt, **options):
    """Exports the flat ODF text `fodt` with LibreOffice's PDF filter and `options` (booleans and integers); the path.
    Skips the test where LibreOffice is not installed."""
    import json
    import subprocess

    from conftest import need

    need("soffice")
    src = tmp_path / (name + ".fodt")
    src.write_text(fodt)
    typed = {k: {"type": "boolean" if isinstance(v, bool) else "long", "value": str(v).lower()}
             for k, v in options.items()}
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp_path}/lo-profile", "--convert-to",
                    "pdf:writer_pdf_Export:" + json.dumps(typed), "--outdir", str(tmp_path), str(src)],
                   check=True, capture_output=True, timeout=180)
    return tmp_path / (name + ".pdf")
