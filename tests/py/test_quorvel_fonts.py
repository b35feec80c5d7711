"""The font data package that every build installs beside quorvel: twelve
TrueType faces under the names the renderer's substitute provider asks for."""

import os

import pytest
import quorvel_fonts

CROSCORE = "/usr/share/fonts/truetype/croscore"


def test_font_dir_holds_the_twelve_faces():
    d = quorvel_fonts.font_dir()
    assert os.path.isdir(d)
    assert sorted(os.listdir(d)) == sorted(quorvel_fonts.FONT_FILES)
    assert len(quorvel_fonts.FONT_FILES) == 12
    for name in quorvel_fonts.FONT_FILES:
        with open(os.path.join(d, name), "rb") as f:
            assert f.read(4) == b"\x00\x01\x00\x00", name


def test_faces_are_the_system_files():
    if not os.path.isdir(CROSCORE):
        pytest.skip("fonts-croscore is not installed")
    d = quorvel_fonts.font_dir()
    renamed = {"Arimo[wght].ttf": "Arimo-Regular.ttf", "Arimo-Italic[wght].ttf": "Arimo-Italic.ttf"}
    for name in quorvel_fonts.FONT_FILES:
        with open(os.path.join(d, name), "rb") as a, open(os.path.join(CROSCORE, renamed.get(name, name)), "rb") as b:
            assert a.read() == b.read(), name
