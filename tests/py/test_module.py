import os
import subprocess
import sys

import pytest

import quorvel
import quorvel._quorvel as q


def test_version_is_first_export():
    assert q.__version__ == "2.15.1"
    assert q.__all__[0] == "__version__"
    assert q.__all__[1] == "PdfError"


def test_exports_are_in_order_and_present():
    # Every listed name exists; nothing listed twice.
    assert len(set(q.__all__)) == len(q.__all__)
    for name in q.__all__:
        assert hasattr(q, name), name


def test_module_docstring_is_empty():
    assert q.__doc__ == ""


def test_pdf_error_class():
    err = q.PdfError
    assert err.__module__ == "quorvel"
    assert err.__name__ == "PdfError"
    assert err.__qualname__ == "PdfError"
    assert err.__bases__ == (Exception,)
    assert err.__doc__ == "Raised for any PDF processing error (bad data, encryption, decode failures, I/O)."
    e = err("object 3 0 not found")
    assert str(e) == "object 3 0 not found"
    assert e.args == ("object 3 0 not found",)


def test_package_reexports_module_names():
    assert quorvel.PdfError is q.PdfError
    assert quorvel.__version__ == q.__version__
    assert quorvel.__all__[0] == "PdfError"
    assert "quorvel._quorvel" in sys.modules


def test_initialisation_returns_the_one_module():
    import ctypes
    import importlib

    # The entry point hands out the module object itself, every time.
    init = ctypes.PyDLL(q.__file__).PyInit__quorvel
    init.restype = ctypes.py_object
    assert init() is q
    # A new import after the module left sys.modules initialises again and
    # gets the same object, its body not run twice.
    saved = sys.modules.pop("quorvel._quorvel")
    try:
        again = importlib.import_module("quorvel._quorvel")
    finally:
        sys.modules["quorvel._quorvel"] = saved
    assert again is q
    assert again.PdfError is q.PdfError and again.Document is q.Document
    assert again.__all__ == q.__all__ and len(set(q.__all__)) == len(q.__all__)


def test_engine_failures_raise_pdf_error_with_the_engine_text():
    # Caught as the exported class itself, not merely as some Exception.
    with pytest.raises(q.PdfError) as info:
        q.Document(data=b"no pdf here")
    assert type(info.value) is q.PdfError
    assert type(info.value).__bases__ == (Exception,)
    assert info.value.args == ("invalid or unrecoverable cross-reference data",)
    assert str(info.value) == "invalid or unrecoverable cross-reference data"


def test_classes_keep_their_relative_order():
    names = ["Document", "Page", "Element", "ElementIter", "Linearization"]
    positions = [q.__all__.index(n) for n in names]
    assert positions == sorted(positions)


OUT_OF_MEMORY = """
import asyncio, resource, sys
import quorvel
from quorvel._quorvel import md_to_pdf, write as w
data = (w.Pdf() | w.Page("letter")).to_bytes()
doc = quorvel.Document(data=data)
text = "word " * 8_000_000  # past the limit in the parser, whose tree holds the whole text

async def aio_render():
    d = await quorvel.AsyncDocument.from_bytes(data)
    return await d.page(0).render(scale=30)

calls = {"md_to_pdf": lambda: md_to_pdf(text), "render": lambda: doc[0].render(scale=30),
         "aio_render": lambda: asyncio.run(aio_render()), "aio_render_cold": lambda: asyncio.run(aio_render()),
         # On worker threads: one for the one entry, then the pool's for two.
         "render_pages": lambda: doc.render_pages(pages=[0], scale=30),
         "render_pages_twice": lambda: doc.render_pages(pages=[0, 0], scale=30)}
call = calls[sys.argv[1]]
async def start_runtime():
    await quorvel.AsyncDocument.from_bytes(data)

# The asynchronous runtime starts its threads (one a processor) before the limit is set,
# unless the call is to start it under the limit.
if sys.argv[1] != "aio_render_cold":
    asyncio.run(start_runtime())
# Room for what the call needs besides its big allocation (small buffers), not for that.
size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 200 * 2**20, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    call()
    print("no error")
except BaseException as e:
    print(type(e).__name__)
"""


@pytest.mark.parametrize("call", ["md_to_pdf", "render", "aio_render", "aio_render_cold", "render_pages",
                                  "render_pages_twice"])
def test_an_exhausted_allocation_is_memory_error(call):
    # The Markdown typesetter and the asynchronous calls leave through their own
    # conversions, not the binding layer's. A runtime first started under the
    # limit, with more processors than the limit has room for threads, runs
    # on the threads it could start.
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    if call == "aio_render_cold":
        env["QUORVEL_TEST_WORKERS"] = "1000"
    r = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, call], capture_output=True, text=True, timeout=300,
                       env=env)
    assert r.stdout.strip() == "MemoryError", r.stdout + r.stderr
