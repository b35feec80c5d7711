import re
import subprocess

import pytest

import quorvel
from conftest import CORPUS

BOX = re.compile(r"^Page\s+(\d+)\s+(MediaBox|CropBox|BleedBox|TrimBox|ArtBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)")
ROT = re.compile(r"^Page\s+(\d+)\s+rot:\s+(-?\d+)")
ATTR = {"MediaBox": "media_box", "CropBox": "crop_box", "BleedBox": "bleed_box", "TrimBox": "trim_box",
        "ArtBox": "art_box"}


@pytest.mark.tools("pdfinfo")
@pytest.mark.skipif(not (CORPUS / "sample-files").is_dir(), reason="shared corpus not present")
def test_boxes_and_rotation_agree_with_pdfinfo():
    checked = 0
    for path in sorted((CORPUS / "sample-files").rglob("*.pdf")):
        try:
            doc = quorvel.Document(path)
            pages = list(doc)
        except quorvel.PdfError:
            continue
        if not pages:
            continue
        out = subprocess.run(["pdfinfo", "-box", "-f", "1", "-l", str(len(pages)), str(path)],
                             capture_output=True, text=True)
        if out.returncode != 0:
            continue
        for line in out.stdout.splitlines():
            if m := BOX.match(line):
                page = pages[int(m.group(1)) - 1]
                got = getattr(page, ATTR[m.group(2)])
                want = tuple(float(v) for v in m.group(3, 4, 5, 6))
                assert all(abs(g - w) < 0.01 for g, w in zip(got, want)), (path.name, line, got)
                checked += 1
            elif m := ROT.match(line):
                assert pages[int(m.group(1)) - 1].rotation % 360 == int(m.group(2)) % 360, (path.name, line)
    assert checked > 0
