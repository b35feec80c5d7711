"""The substitute faces of quorvel's renderer: twelve TrueType files of the
Tinos, Arimo and Cousine families (fonts-croscore, Apache-2.0), copied in
when quorvel is built and installed beside it."""

from pathlib import Path

__all__ = ["font_dir", "FONT_FILES"]

FONT_FILES = (
    "Tinos-Regular.ttf", "Tinos-Italic.ttf", "Tinos-Bold.ttf", "Tinos-BoldItalic.ttf",
    "Arimo[wght].ttf", "Arimo-Italic[wght].ttf", "Arimo-Bold.ttf", "Arimo-BoldItalic.ttf",
    "Cousine-Regular.ttf", "Cousine-Italic.ttf", "Cousine-Bold.ttf", "Cousine-BoldItalic.ttf",
)


def font_dir() -> str:
    """The directory that holds the twelve face files."""
    return str(Path(__file__).resolve().parent / "fonts")
