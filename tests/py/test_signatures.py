"""Every public name of the module: its text signature and docstring, as the
Python surface fixes them. A method, attribute or class added without a row
here fails, so the table stays complete."""
import inspect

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


def public_members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def test_every_public_class_is_in_the_table():
    classes = [n for n in q.__all__ if isinstance(getattr(q, n), type)]
    assert sorted(classes) == sorted(SURFACE)


def test_classes_docstrings_and_signatures():
    for name, (doc, sig, _) in SURFACE.items():
        cls = getattr(q, name)
        assert cls.__doc__ == doc, name
        assert getattr(cls, "__text_signature__", None) == sig, name


def test_members_signatures_and_docstrings():
    for name, (_, _, members) in SURFACE.items():
        cls = getattr(q, name)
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
            # inspect reads it: the parameters after self are the Part's.
            params = list(inspect.signature(value).parameters)
            assert params[0] == "self", where
            assert str(inspect.signature(getattr(cls, member))).startswith("(self"), where


def test_bound_methods_show_their_parameters():
    sig = inspect.signature(q.Document.elements)
    assert [p.kind for p in sig.parameters.values()][1:] == [inspect.Parameter.KEYWORD_ONLY] * 4
    assert {n: p.default for n, p in sig.parameters.items() if n != "self"} == {
        "physical": True, "logical": True, "pages": None, "content_ops": False}
