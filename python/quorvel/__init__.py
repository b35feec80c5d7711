"""quorvel: read, render, extract and write PDF files."""

import sys as _sys

from . import _quorvel
from ._quorvel import *  # noqa: F401,F403  (names in the module's own order)
from ._quorvel import PdfError, __version__, write  # noqa: F401

# The writer is a submodule of the extension; entered under its public dotted
# name too, so `import quorvel.write` and `from quorvel.write import Pdf` find
# this same module object.
_sys.modules[__name__ + ".write"] = write

__all__ = [name for name in _quorvel.__all__ if name != "__version__"]
