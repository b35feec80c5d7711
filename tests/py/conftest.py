import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "corpus"

sys.path.insert(0, str(ROOT / "examples"))

from make_sample import build_pdf  # noqa: E402  (the tests' small PDF writer)


def pages_pdf(page_dicts):
    """A document whose pages have the given extra page-dictionary entries."""
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(len(page_dicts)))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(page_dicts))]
    bodies += [b"<< /Type /Page /Parent 2 0 R " + extra + b" >>" for extra in page_dicts]
    return build_pdf(bodies)


@pytest.fixture
def sample_pdf(tmp_path):
    import make_sample

    path = tmp_path / "sample.pdf"
    path.write_bytes(make_sample.build())
    return path


def have(tool):
    return subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode == 0


def html_to_pdf(directory, html, convert_to="pdf"):
    """`html` written to doc.html in `directory` and exported by LibreOffice (a profile of its own there);
    the path of doc.pdf, which exists only when the export worked."""
    (directory / "doc.html").write_text(html)
    subprocess.run(["soffice", f"-env:UserInstallation=file://{directory}/lo-profile", "--headless",
                    "--infilter=HTML (StarWriter)", "--convert-to", convert_to, "doc.html"],
                   cwd=directory, capture_output=True, timeout=180)
    return directory / "doc.pdf"
