"""The write submodule: its registration and write.Standard14."""
import subprocess
import sys

import pytest

import quorvel._quorvel as q
from quorvel._quorvel.write import Standard14

MEMBERS = ["HELVETICA", "HELVETICA_BOLD", "HELVETICA_OBLIQUE", "HELVETICA_BOLD_OBLIQUE", "TIMES_ROMAN", "TIMES_BOLD",
           "TIMES_ITALIC", "TIMES_BOLD_ITALIC", "COURIER", "COURIER_BOLD", "COURIER_OBLIQUE",
           "COURIER_BOLD_OBLIQUE", "SYMBOL", "ZAPF_DINGBATS"]


def test_registration():
    assert q.__all__[-1] == "write"
    assert sys.modules["quorvel._quorvel.write"] is q.write
    assert Standard14.__module__ == "quorvel.write"
    assert Standard14.__doc__ == "One of the fourteen standard fonts every PDF consumer provides."


@pytest.mark.parametrize("value,name", list(enumerate(MEMBERS)))
def test_members(value, name):
    member = getattr(Standard14, name)
    assert int(member) == value
    assert repr(member) == f"Standard14.{name}"
    assert member is getattr(Standard14, name)
    assert member == getattr(Standard14, name) and not (member != getattr(Standard14, name))
    assert member != value and not (member == value)
    other = getattr(Standard14, MEMBERS[(value + 1) % 14])
    assert member != other and not (member == other)


def test_no_order_hash_or_constructor():
    with pytest.raises(TypeError):
        Standard14.SYMBOL < Standard14.COURIER
    with pytest.raises(TypeError):
        Standard14.SYMBOL >= Standard14.COURIER
    with pytest.raises(TypeError):
        hash(Standard14.COURIER)
    with pytest.raises(TypeError):
        Standard14()


def test_clean_exit():
    r = subprocess.run([sys.executable, "-c", "from quorvel._quorvel.write import Standard14; Standard14.SYMBOL"],
                       capture_output=True, text=True)
    assert r.returncode == 0 and "leaked" not in r.stderr, r.stderr


def test_submodule_order_and_names():
    from quorvel._quorvel import write as w

    names = [k for k in w.__dict__ if not k.startswith("__")]
    assert names == ["watermark", "merge", "split", "PartBuilder", "rotate", "rewrite", "encrypt", "decrypt",
                     "Standard14", "Text", "Image", "Link", "Paragraph", "Bookmark", "Outline", "Attachment",
                     "PageLabel", "Viewer", "Canvas", "Metadata", "Page", "Pdf", "Update"]
    for name in names:
        assert getattr(w, name).__module__ == "quorvel.write", name


def test_public_dotted_name():
    code = """
import sys
import quorvel.write
from quorvel.write import Pdf, merge
import quorvel
import quorvel._quorvel.write
assert quorvel.write is quorvel._quorvel.write is sys.modules["quorvel._quorvel.write"] is sys.modules["quorvel.write"]
assert Pdf is quorvel._quorvel.write.Pdf and merge is quorvel._quorvel.write.merge
print(quorvel.write.__doc__)
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    doc = r.stdout
    assert doc.startswith("Writing PDF files.\n")
    for name in ("Pdf", "Page", "Text", "Standard14", "merge", "split", "encrypt", "watermark", "Update"):
        assert name in doc, name
