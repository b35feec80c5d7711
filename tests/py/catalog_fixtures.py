"""Small hand-written PDFs for the catalogue readers and record classes."""

from conftest import build_pdf


def catalog_pdf(catalog_extra=b"", objects=(), pages=3):
    """Catalogue 1, page tree 2, pages 3..3+pages-1, then `objects` numbered after the pages."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(pages))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
              b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    bodies += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"] * pages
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

    import pytest

    from conftest import have

    if not have("soffice"):
        pytest.skip("LibreOffice is not installed")
    src = tmp_path / (name + ".fodt")
    src.write_text(fodt)
    typed = {k: {"type": "boolean" if isinstance(v, bool) else "long", "value": str(v).lower()}
             for k, v in options.items()}
    subprocess.run(["soffice", "--headless", f"-env:UserInstallation=file://{tmp_path}/lo-profile", "--convert-to",
                    "pdf:writer_pdf_Export:" + json.dumps(typed), "--outdir", str(tmp_path), str(src)],
                   check=True, capture_output=True, timeout=180)
    return tmp_path / (name + ".pdf")
