"""quorvel: read, render, extract and write PDF files."""

from . import _quorvel
from ._quorvel import *  # noqa: F401,F403  (names in the module's own order)
from ._quorvel import PdfError, __version__  # noqa: F401

__all__ = [name for name in _quorvel.__all__ if name != "__version__"]
