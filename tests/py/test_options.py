"""The shared option parsers, through the test-only hooks module."""

import pytest

hooks = pytest.importorskip("_quorvel_test_hooks", reason="the test hooks module is built with QUORVEL_TESTS=ON")

COMPRESSION = "expected 'none', 'fast', 'default' or 'best'"
FORMAT = "expected 'png', 'ppm', 'bmp' or 'jpeg'"


def test_png_compression_names():
    assert [hooks.png_compression_from_str(n) for n in ("none", "fast", "default", "best")] == [0, 1, 2, 3]
    for bad, shown in [("Best", '"Best"'), ("", '""'), ("fast ", '"fast "'), ('a"b\\c', r'"a\"b\\c"'),
                       ("t\tr\rn\n", r'"t\tr\rn\n"'), ("\x00", r'"\0"')]:
        with pytest.raises(ValueError) as e:
            hooks.png_compression_from_str(bad)
        assert str(e.value) == f"unknown compression {shown}: {COMPRESSION}"


@pytest.mark.parametrize(
    "fmt, compression, quality, want",
    [
        ("png", "best", 90, ("png", 3)),
        ("PNG", "none", 1, ("png", 0)),
        ("Jpg", "default", 100, ("jpeg", 100)),
        ("jpeg", "fast", 37, ("jpeg", 37)),
        ("ppm", "default", 90, ("ppm",)),
        ("BMP", "default", 90, ("bmp",)),
    ],
)
def test_image_formats(fmt, compression, quality, want):
    assert hooks.image_format_from_str(fmt, compression, quality) == want


@pytest.mark.parametrize(
    "fmt, compression, quality, message",
    [
        # The compression is checked first, whatever the format; then the quality; then the name.
        ("jpeg", "zip", 90, f'unknown compression "zip": {COMPRESSION}'),
        ("gif", "zip", 0, f'unknown compression "zip": {COMPRESSION}'),
        ("gif", "none", 0, "quality must be between 1 and 100, got 0"),
        ("png", "best", 101, "quality must be between 1 and 100, got 101"),
        ("png", "best", -9223372036854775808, "quality must be between 1 and 100, got -9223372036854775808"),
        ("gif", "none", 50, f'unknown format "gif": {FORMAT}'),
        ("jpe g", "none", 50, f'unknown format "jpe g": {FORMAT}'),
        ("", "none", 50, f'unknown format "": {FORMAT}'),
    ],
)
def test_image_format_errors(fmt, compression, quality, message):
    with pytest.raises(ValueError) as e:
        hooks.image_format_from_str(fmt, compression, quality)
    assert str(e.value) == message


PAGE_SIZE_HINT = "a name (a0 to a10, b0 to b10, letter, legal, tabloid) or <width>x<height> in pt, mm, cm or in"


@pytest.mark.parametrize(
    "text,want",
    [
        ("A4", (595.28, 841.89)),
        (" letter ", (612.0, 792.0)),
        ("a04", (595.27557, 841.88977)),
        ("210mmx297mm", (595.27563, 841.88977)),
        ("8.5in x 11in", (612.0, 792.0)),
        ("tabloid", (792.0, 1224.0)),
    ],
)
def test_page_size_from_str(text, want):
    w, h = hooks.page_size_from_str(text)
    assert w == pytest.approx(want[0], abs=1e-4) and h == pytest.approx(want[1], abs=1e-4)


@pytest.mark.parametrize("text", ["ledger", "", "5x5x5", "a\"4\n", "0x10"])
def test_page_size_from_str_refusals(text):
    with pytest.raises(ValueError) as e:
        hooks.page_size_from_str(text)
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    assert str(e.value) == f'unknown page size "{escaped}": {PAGE_SIZE_HINT}'


@pytest.fixture
def fonts_package(monkeypatch):
    """Replaces the quorvel_fonts module: None makes the import fail."""
    import sys
    import types

    def install(font_dir):
        if font_dir is None:
            monkeypatch.setitem(sys.modules, "quorvel_fonts", None)
            return
        module = types.ModuleType("quorvel_fonts")
        module.font_dir = font_dir
        monkeypatch.setitem(sys.modules, "quorvel_fonts", module)

    return install


FULL_MISSING = ('fonts="full" requires the quorvel_fonts package; install it with `pip install .` from the '
                "quorvel source tree, which builds it into the same install, or pass an explicit font_dir=...")


def test_render_options_by_fonts_mode(fonts_package):
    fonts_package(lambda: "/pkg/fonts")
    resolve = hooks.resolve_render_options
    assert resolve(None, None, 1.0) == (2, "/pkg/fonts")
    assert resolve("full", None, 1.0) == (2, "/pkg/fonts")
    assert resolve(None, "/mine", 1.0) == (2, "/mine")
    assert resolve("full", "/mine", 1.0) == (2, "/mine")
    assert resolve("all-embedded", "/mine", 1.0) == (1, None)  # the directory is ignored
    assert resolve("embedded-only", "/mine", 1.0) == (0, None)
    fonts_package(None)
    assert resolve(None, None, 1.0) == (1, None)
    with pytest.raises(ValueError) as e:
        resolve("full", None, 1.0)
    assert str(e.value) == FULL_MISSING
    assert resolve("full", "/mine", 1.0) == (2, "/mine")


def test_render_options_errors(fonts_package):
    resolve = hooks.resolve_render_options
    for scale in (0.0, -1.0, float("inf"), float("nan")):
        with pytest.raises(ValueError, match="^scale must be a positive, finite number$"):
            resolve("bogus", None, scale)  # the scale is checked first
    assert resolve("full", "/d", 1e-45)[0] == 2  # a positive subnormal passes
    with pytest.raises(ValueError) as e:
        resolve("Full", None, 1.0)
    assert str(e.value) == "unknown fonts mode \"Full\": expected 'embedded-only', 'all-embedded' or 'full'"

    def broken():
        raise RuntimeError("no fonts here")

    fonts_package(broken)
    with pytest.raises(RuntimeError, match="no fonts here"):
        resolve(None, None, 1.0)
    fonts_package(lambda: 42)
    with pytest.raises(TypeError):
        resolve("full", None, 1.0)


def test_font_dir_is_asked_once_per_function(fonts_package):
    resolve = hooks.resolve_render_options
    calls = []

    def first():
        calls.append("first")
        return "/first"

    def second():
        calls.append("second")
        return "/second"

    fonts_package(first)
    assert [resolve(None, None, 1.0) for _ in range(3)] == [(2, "/first")] * 3
    fonts_package(second)
    assert [resolve("full", None, 1.0) for _ in range(2)] == [(2, "/second")] * 2
    fonts_package(first)
    assert resolve(None, None, 1.0) == (2, "/first")
    assert calls == ["first", "second", "first"]
    fonts_package(None)
    assert resolve(None, None, 1.0) == (1, None)
