"""Every public name of the module: its text signature and docstring, as the
Python surface fixes them. A method, attribute or class added without a row
here fails, so the table stays complete."""
import inspect

import pytest

import quorvel._quorvel as q

# class: (docstring, text signature of the class), then its members:
# name -> (text signature or None for attributes, docstring)
SURFACE = {
    "PdfError": ("Raised for any PDF processing error (bad data, encryption, decode failures, I/O).", None, {}),
    "Document": ("A loaded PDF document.", '(path=None, *, data=None, password="")', {
        "elements": ("($self, *, physical=True, logical=True, pages=None, content_ops=False)",
                     "A lazy walk of the physical file structure in file order, then the logical\n"
                     "document structure in document order; nothing is parsed or decoded before\nit is yielded."),
        "is_linearized": ("($self)",
                          "Whether the file is linearized and its parameter dictionary still describes it\n"
                          "(an update appended after linearization makes it ordinary PDF)."),
        "linearization": ("($self)", "The linearization parameter dictionary, the first object of a linearized\n"
                                     "file, as written; None when the file has none."),
        "page_count": (None, "Number of pages in the document."),
        "version": (None, 'The PDF version from the file header, such as "1.7".'),
    }),
    "Page": ("A single page of a document.", None, {
        "number": (None, "0-based page index."),
        "width": (None, "Page width in points (after rotation)."),
        "height": (None, "Page height in points (after rotation)."),
        "rotation": (None, "Page rotation in degrees: 0, 90, 180 or 270."),
        "media_box": (None, "The media box `(x0, y0, x1, y1)` in unrotated PDF user space;\n"
                            "US Letter (0, 0, 612, 792) when the file declares none."),
        "crop_box": (None, "The crop box, clipped to the media box; defaults to the media box."),
        "bleed_box": (None, "The bleed box, clipped to the media box; defaults to the crop box."),
        "trim_box": (None, "The trim box, clipped to the media box; defaults to the crop box."),
        "art_box": (None, "The art box, clipped to the media box; defaults to the crop box."),
    }),
    "Element": ("One element of a PDF: physical file structure (header, indirect\nobjects, xref sections, trailer, "
                "startxref, eof \u2014 always with byte\nspans) or logical document structure (pages, fonts, "
                "images,\nannotations, content ops).", None, {
        "kind": (None, 'The element kind: "header", "object", "xref", "trailer", "startxref", "eof",\n'
                       '"page", "font", "image", "annotation" or "content_op".'),
        "page": (None, "The 0-based page index for logical elements, None otherwise."),
        "ref": (None, "The `(num, gen)` object reference, where applicable."),
        "span": (None, "`(start, end)`: for physical elements the range in the file, for content\noperations the "
                       "range within the page's decoded, concatenated content;\nNone for other logical elements."),
        "value": ("($self)", "The element's payload as plain Python data, converted on each call."),
    }),
    "ElementIter": ("Sync iterator over a document's elements, returned by\n`Document.elements()`.", None, {}),
    "Linearization": ("The linearization parameter dictionary, the first object of a\nlinearized file, as written.",
                      None, {
        "version": (None, "The /Linearized value."),
        "file_length": (None, "/L: the file's length in bytes when it was linearized; a file whose real\n"
                              "length differs has been updated since and is ordinary PDF."),
        "hint_streams": (None, "/H: `(offset, length)` of each hint stream."),
        "first_page_object": (None, "/O: the object number of the first page's page object."),
        "first_page_end": (None, "/E: the offset just past the end of the first page."),
        "page_count": (None, "/N: the number of pages."),
        "main_xref_offset": (None, "/T: the offset of the main cross-reference table's first entry."),
        "first_page": (None, "/P: the 0-based index of the first page; 0 when absent."),
    }),
}


W = q.write
S14 = "One of the fourteen standard fonts every PDF consumer provides."
CANVAS = ("The page's canvas while a draw object paints. The page's in-progress canvas is moved into this shim for "
          "the duration of the draw call and moved back afterwards, so painting lands in the page's canvas in "
          "content order; every method locks the interior and raises PdfError once the canvas has been taken "
          "back, so the value must not outlive its draw call.")
# The write submodule: every class (no __all__ there), same shape as SURFACE.
WRITE_SURFACE = {
    "Standard14": (S14, None, {name: (None, S14) for name in (
        "HELVETICA", "HELVETICA_BOLD", "HELVETICA_OBLIQUE", "HELVETICA_BOLD_OBLIQUE", "TIMES_ROMAN", "TIMES_BOLD",
        "TIMES_ITALIC", "TIMES_BOLD_ITALIC", "COURIER", "COURIER_BOLD", "COURIER_OBLIQUE", "COURIER_BOLD_OBLIQUE",
        "SYMBOL", "ZAPF_DINGBATS")}),
    "Text": ("One line of text at a baseline origin.", "(value, at, font=..., size=12.0, color=None)", {}),
    "Image": ("A PNG or JPEG placed at a point, from a path or bytes.", "(data, at, width=None, height=None)", {}),
    "Link": ("A clickable rectangle to a URI or a page.", "(rect, url=None, page=None)", {}),
    "Paragraph": ("Text wrapped greedily into a rectangle.",
                  '(text, rect, font=..., size=11.0, leading=None, align="left", color=None)', {}),
    "Bookmark": ("An outline entry with its target page and children.", "(title, page, *, children=...)", {}),
    "Outline": ("The bookmark tree: the top-level bookmarks in order.", "(*bookmarks)", {}),
    "Attachment": ("A file embedded in the document.", "(name, data, mime=None, description=None)", {}),
    "PageLabel": ("A page-numbering range from its first page.", "(first_page, style=None, prefix=None, start_at=1)",
                  {}),
    "Viewer": ("Initial page layout, page mode and page to open at.", "(layout=None, mode=None, open_to=None)", {}),
    "Canvas": (CANVAS, None, {
        "text": ("($self, value, at, font=..., size=12.0)", "Shows one line of text with its baseline origin at `at`."),
        "line": ("($self, x1, y1, x2, y2, width=1.0)",
                 "Strokes a straight line from `(x1, y1)` to `(x2, y2)` at `width`."),
        "rect": ("($self, x, y, w, h)", "Appends a rectangle subpath."),
        "move_to": ("($self, x, y)", "Begins a new subpath at `(x, y)`."),
        "line_to": ("($self, x, y)", "Straight segment to `(x, y)`."),
        "curve_to": ("($self, x1, y1, x2, y2, x3, y3)", "Cubic B\u00e9zier with two control points."),
        "close": ("($self)", "Closes the current subpath."),
        "stroke": ("($self)", "Strokes the current path."),
        "fill": ("($self)", "Fills the current path, nonzero winding."),
        "set_fill": ("($self, rgb)", "Sets the fill color from an `(r, g, b)` tuple."),
        "set_stroke": ("($self, rgb)", "Sets the stroke color from an `(r, g, b)` tuple."),
        "set_line_width": ("($self, width)", "Sets the stroke line width."),
    }),
    "Metadata": ("Document information: title, author and the rest.",
                 "(title=None, author=None, subject=None, keywords=None, creator=None, producer=None)", {}),
    "Page": ("A page of a new document; compose content onto it with |.", "(size=None, landscape=False)", {}),
    "Pdf": ("A new document: compose pages and document parts onto it with |.", "()", {
        "to_bytes": ("($self)", "The whole file as bytes; every call lowers the document afresh."),
        "save": ("($self, path)", "Writes the file to `path` (str or path-like) through a temporary file in the same\n"
                                  "directory renamed over it, so a failed save leaves an existing file as it was."),
    }),
}


def public_members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def test_every_public_class_is_in_the_table():
    classes = [n for n in q.__all__ if isinstance(getattr(q, n), type)]
    assert sorted(classes) == sorted(SURFACE)
    classes = [n for n, v in vars(W).items() if isinstance(v, type)]
    assert sorted(classes) == sorted(WRITE_SURFACE)


TABLES = [(q, SURFACE), (W, WRITE_SURFACE)]


def test_classes_docstrings_and_signatures():
    for module, table in TABLES:
        for name, (doc, sig, _) in table.items():
            check_class(getattr(module, name), name, doc, sig)


def check_class(cls, name, doc, sig):
    assert cls.__doc__ == doc, name
    assert getattr(cls, "__text_signature__", None) == sig, name


def test_members_signatures_and_docstrings():
    for module, table in TABLES:
        for name, (_, _, members) in table.items():
            check_members(getattr(module, name), name, members)


def check_members(cls, name, members):
    assert sorted(public_members(cls)) == sorted(members), name
    for member, (sig, doc) in members.items():
        value = vars(cls)[member]
        where = f"{name}.{member}"
        assert value.__doc__ == doc, where
        if sig is None:
            assert not callable(value) or isinstance(value, property) or hasattr(value, "__get__"), where
            assert getattr(value, "__text_signature__", None) is None, where
            continue
        assert value.__text_signature__ == sig, where
        # inspect reads it: self first, then the documented parameters.
        params = list(inspect.signature(value).parameters)
        assert params[0] == "self", where
        assert str(inspect.signature(getattr(cls, member))).startswith("(self"), where


def test_bound_methods_show_their_parameters():
    sig = inspect.signature(q.Document.elements)
    assert [p.kind for p in sig.parameters.values()][1:] == [inspect.Parameter.KEYWORD_ONLY] * 4
    assert {n: p.default for n, p in sig.parameters.items() if n != "self"} == {
        "physical": True, "logical": True, "pages": None, "content_ops": False}


def test_constructors_show_their_parameters():
    # inspect.signature(cls) reads __init__, which takes the class's own text
    # signature; classes without a constructor have none.
    for module, table in TABLES:
        for name, (_, sig, _) in table.items():
            cls = getattr(module, name)
            if sig is None:
                continue
            expected = sig.replace("...", "Ellipsis").replace('"', "'")
            assert str(inspect.signature(cls)) == expected, name
    P = inspect.Parameter
    kinds = {n: p.kind for n, p in inspect.signature(W.Bookmark).parameters.items()}
    assert kinds == {"title": P.POSITIONAL_OR_KEYWORD, "page": P.POSITIONAL_OR_KEYWORD, "children": P.KEYWORD_ONLY}
    assert [p.kind for p in inspect.signature(W.Outline).parameters.values()] == [P.VAR_POSITIONAL]
    assert inspect.signature(W.Paragraph).parameters["align"].default == "left"
    # The constructors behind the signatures still convert and refuse.
    assert W.Bookmark("t", 0, children=[W.Bookmark("u", 1)]) is not None
    with pytest.raises(TypeError, match="argument 'value'"):
        W.Text(1, (1, 2))
