"""Every public name of the module: its text signature and docstring, as the
Python surface fixes them. A method, attribute or class added without a row
here fails, so the table stays complete."""
import inspect

import pytest

import quorvel._quorvel as q

# class: (docstring, text signature of the class), then its members:
# name -> (text signature or None for attributes, docstring)
SURFACE = {
    "PdfError": ("Raised for any PDF processing error (bad data, encryption, decode failures, I/O).",
        None, {}),
    "Document": ("A loaded PDF document.",
        "(path=None, *, data=None, password=\"\")", {
        "page_count": (None, "Number of pages in the document."),
        "version": (None, "The PDF version from the file header, such as \"1.7\"."),
        "is_linearized": ("($self)",
                          "Whether the file is linearized and its parameter dictionary still describes it\n"
                          "(an update appended after linearization makes it ordinary PDF)."),
        "linearization": ("($self)",
                          "The linearization parameter dictionary, the first object of a linearized\n"
                          "file, as written; None when the file has none."),
        "elements": ("($self, *, physical=True, logical=True, pages=None, content_ops=False)",
                     "A lazy walk of the physical file structure in file order, then the logical\n"
                     "document structure in document order; nothing is parsed or decoded before\nit is yielded."),
        "render_pages": ("($self, pages=None, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", quality=90)",
                         "Render many pages at once and return one encoded image per page: every page\n"
                         "in order when `pages` is None, else the 0-based indexes given, in their order\n"
                         "(an index may repeat). The arguments are those of `Page.render`. This is the\n"
                         "convenient fast path for a multi-page document: the pages are spread over\n"
                         "all processors, which separate `Page.render` calls only reach from threads of\n"
                         "the caller's own, and every worker shares the document's fonts and colour\n"
                         "profiles. A page that cannot be rendered raises PdfError once all pages are done."),
        "spans": ("($self, pages=None, *, reading_order=\"content\")",
                  "A lazy walk of the styled text spans of the pages (all, or the 0-based indexes\n"
                  "given, in their order), page by page. Each step releases the GIL and runs on a\n"
                  "private materialization of the document; one font cache is shared across the\n"
                  "walk, so a font is loaded once for the document."),
        "outline": ("($self)",
                    "The outline, the bookmark panel: the top-level items with their\n"
                    "children in panel order, each destination's page resolved to its\n"
                    "0-based index. Empty without one. Releases the GIL."),
        "named_destinations": ("($self)",
                               "The named destinations from the catalog's `/Dests` dictionary and\n"
                               "its `/Names` tree, as a dict from the decoded name to its\n"
                               "destination. Releases the GIL while they are read."),
        "page_labels": ("($self)", "The page-numbering ranges, sorted by first page; `None` when the\ndocument defines none."),
        "page_label": ("($self, index)",
                       "The label the page at 0-based `index` shows, such as `\"iv\"` or\n"
                       "`\"A-3\"`; `None` when the document defines no page labels or has no\nsuch page."),
        "embedded_files": ("($self)",
                           "The files embedded at document level, the attachments, in the\n"
                           "order of the catalog's name tree; `embedded_file_data` reads one."),
        "embedded_file_data": ("($self, file)",
                               "The decoded bytes of an embedded file. Releases the GIL. Raises\n"
                               "`PdfError` when the specification embeds no stream or the stream\nwill not decode."),
        "file_spec_data": ("($self, spec)",
                           "The decoded bytes of the stream a file specification embeds, such\n"
                           "as a file attachment annotation's `file`. Releases the GIL. Raises\n"
                           "`PdfError` when the specification embeds no stream or the stream\nwill not decode."),
        "interactive_form": ("($self)",
                             "The interactive form dictionary: the root fields and the defaults\n"
                             "their widgets are drawn with. `None` for a document without a form."),
        "form_fields": ("($self)",
                        "Every field of the interactive form, depth first from the root\n"
                        "fields in the order written, each with the inheritable entries\n"
                        "taken from the nearest ancestor that has them. Empty without a\n"
                        "form. Releases the GIL while the field tree is read."),
        "permission_handlers": ("($self)",
                                "The catalog's permission handlers, the certifying and usage\n"
                                "rights signatures read as data; `None` without the dictionary."),
        "viewer_preferences": ("($self)", "The viewer preferences the catalog declares; `None` without the\ndictionary."),
        "extensions": ("($self)", "The developer extensions the catalog declares, sorted by prefix."),
        "output_intents": ("($self)", "The output intents the catalog declares, in array order. Releases\n"
                           "the GIL while they are read."),
        "piece_info": ("($self)",
                       "The page-piece data the catalog carries, one entry per product\n"
                       "sorted by product name; `Page.piece_info` reads a page's. Releases\n"
                       "the GIL while it is read."),
        "articles": ("($self)",
                     "The article threads the catalog declares, each with its beads in\n"
                     "reading order and their pages resolved to 0-based indices.\n"
                     "Releases the GIL while they are read."),
        "requirements": ("($self)",
                         "The requirements the catalog lists, in order: the features a reader\n"
                         "needs to show the document as intended, each with the handlers for\n"
                         "a reader that lacks it. Releases the GIL while they are read."),
        "legal_attestation": ("($self)",
                              "The catalog's legal attestation: the counts of content a certifying\n"
                              "signature cannot vouch for and the signer's statement about it;\n"
                              "`None` without the dictionary. Releases the GIL."),
        "optional_content_groups": ("($self, event=\"view\")",
                                    "The optional content groups (PDF layers) the catalog declares, in\n"
                                    "`/OCGs` order, each with its state under `event`: `\"view\"` (the\n"
                                    "default, what a viewer shows on screen and what text extraction and\n"
                                    "rendering use), `\"print\"`, `\"export\"`, or `None` for the default\n"
                                    "configuration alone, without any usage application. Releases the\n"
                                    "GIL while they are read."),
        "language": (None,
                     "The language the catalog declares for the document's text (ISO\n"
                     "32000-1 14.9.2), e.g. \"en-US\"; None when it declares none."),
        "metadata": (None, "Document metadata; only keys present in the file are included."),
        "additional_actions": ("($self)",
                               "The actions the catalog's `/AA` dictionary fires around closing,\n"
                               "saving and printing the document, in table order; empty without\n"
                               "one. Releases the GIL while they are read."),
        "extract_text": ("($self, *, reading_order=\"content\", invisible_text=False)",
                         "The text of all pages joined by form feeds. The GIL is released and the pages\n"
                         "are spread over the machine's cores: each worker thread holds its own copy of\n"
                         "the document (shared bytes and cross-reference table, private caches) and pulls\n"
                         "page indexes from a shared counter. Lenient per page like rendering: a page\n"
                         "whose content will not fetch, decode or parse contributes an empty string; an\n"
                         "error means the document itself cannot be read. `reading_order` is \"content\",\n"
                         "\"structure-tree\" or \"geometric\"; `invisible_text=True` keeps text outside the\n"
                         "page box, such as pasteboard text a cropped export left behind."),
        "extract_markdown": ("($self, *, reading_order=\"content\", invisible_text=False)",
                             "The document as Markdown: headings, lists and tables inferred from the layout,\n"
                             "with font sizes judged across the whole document and running headers and\n"
                             "footers left out. Same fan-out over the cores, leniency and `reading_order`\n"
                             "as `extract_text`."),
        "layout": ("($self, pages=None, *, reading_order=\"content\", invisible_text=False, **knobs)",
                   "Per page, the headings, paragraphs, lists and tables that `extract_markdown`\n"
                   "renders, each a LayoutBlock with its box. Heading sizes and running headers\n"
                   "and footers are judged across the whole document; `pages` (0-based indexes,\n"
                   "negative from the end, in the order given) only picks which pages are\n"
                   "returned. Further keywords tune the layout thresholds."),
    }),
    "AsyncDocument": ("A PDF opened for asynchronous access: opened with `open`, `from_bytes`\n"
                      "or `open_url` (by HTTP range requests), each an awaitable, read in\n"
                      "ranges as its coroutines need objects.",
        None, {
        "open": ("(path, *, password=...)",
                 "An awaitable of the running event loop giving the document at `path`, read in\n"
                 "64 KiB chunks as it is needed."),
        "from_bytes": ("(data, *, password=...)",
                       "An awaitable of the running event loop giving the document held in `data`."),
        "open_url": ("(url, *, password=..., headers=None)",
                     "An awaitable of the running event loop giving the document at `url`, read by\n"
                     "HTTP range requests; `headers` (a dict of str) go with every request."),
        "page_count": (None, "Number of pages in the document."),
        "version": (None, "The PDF version from the file header, such as \"1.7\"."),
        "page": ("($self, index)", "The page at 0-based `index`; PdfError past the last page."),
        "is_linearized": ("($self)",
                          "Whether the file is linearized and its parameter dictionary still describes it\n"
                          "(its file length is the file's)."),
        "linearization": ("($self)",
                          "The linearization parameter dictionary found at the head of the file, as\n"
                          "written; None when the file has none."),
        "get_object": ("($self, num, gen=0)",
                       "An awaitable giving object `num` `gen` as plain Python data, references kept\n"
                       "as {\"ref\": (num, gen)} and a stream as its dictionary and stored length."),
        "spans": ("($self, pages=None, *, reading_order=\"content\")",
                 "An asynchronous walk of the styled text spans of the pages (all, or the\n"
                 "0-based indexes given, in their order, repeats included), page by page.\n"
                 "A page that does not exist raises PdfError at its turn and the walk goes\n"
                 "on; nothing is read before the first `__anext__` is awaited."),
        "elements": ("($self, *, physical=True, logical=True, pages=None, content_ops=False)",
                 "An asynchronous walk of the physical file structure in file order, then the\n"
                 "logical document structure in document order, as `Document.elements()`\n"
                 "gives it. An element that cannot be read raises PdfError at its turn and\n"
                 "the walk goes on."),
        "extract_text": ("($self, *, reading_order=\"content\", invisible_text=False)",
                 "An awaitable giving the text of all pages joined by form feeds, as\n"
                 "`Document.extract_text` gives it. The pages are fetched and extracted one\n"
                 "after another on the worker pool; content that cannot be read is skipped."),
        "extract_markdown": ("($self, *, reading_order=\"content\", invisible_text=False)",
                 "An awaitable giving the document as Markdown, as `Document.extract_markdown`\n"
                 "gives it: font sizes and running headers and footers judged across all pages."),
        "layout": ("($self, pages=None, *, reading_order=\"content\", invisible_text=False, **knobs)",
                 "An awaitable giving, per page, the LayoutBlocks `Document.layout` gives. Every\n"
                 "page is laid out whatever `pages` selects; an index outside the document\n"
                 "raises IndexError from the awaitable."),
        "render_pages": ("($self, pages=None, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", quality=90)",
                 "An awaitable giving one encoded image per position, as `Document.render_pages`\n"
                 "gives them: every page when `pages` is None, else the 0-based indexes given,\n"
                 "in their order. The positions are spread over the worker pool, each worker\n"
                 "fetching only what its pages need; once a page fails or the call is\n"
                 "cancelled no further page starts, and the failure raises PdfError."),
        "metadata": ("($self)",
                     "The document information as a dict holding only the keys present;\n"
                     "the asynchronous twin of `Document.metadata`."),
        "language": ("($self)",
                     "The language the catalog declares, or None; the asynchronous twin\n"
                     "of `Document.language`."),
        "outline": ("($self)",
                    "The outline's top-level items with their children in panel order;\n"
                    "the asynchronous twin of `Document.outline`."),
        "named_destinations": ("($self)",
                               "The named destinations as a dict from name to destination; the\n"
                               "asynchronous twin of `Document.named_destinations`."),
        "page_labels": ("($self)",
                        "The page-numbering ranges sorted by first page, or None; the\n"
                        "asynchronous twin of `Document.page_labels`."),
        "page_label": ("($self, index)",
                       "The label of the page at 0-based `index`, or None; the asynchronous\n"
                       "twin of `Document.page_label`."),
        "articles": ("($self)",
                     "The article threads with their beads in reading order; the\n"
                     "asynchronous twin of `Document.articles`."),
        "viewer_preferences": ("($self)",
                               "The viewer preferences, or None; the asynchronous twin of\n"
                               "`Document.viewer_preferences`."),
        "extensions": ("($self)",
                       "The developer extensions sorted by prefix; the asynchronous twin of\n"
                       "`Document.extensions`."),
        "form_fields": ("($self)",
                        "Every form field, depth first in the order written; the\n"
                        "asynchronous twin of `Document.form_fields`."),
        "interactive_form": ("($self)",
                             "The interactive form, or None; the asynchronous twin of\n"
                             "`Document.interactive_form`."),
        "embedded_files": ("($self)",
                           "The attachments in the order of the catalog's name tree; the\n"
                           "asynchronous twin of `Document.embedded_files`."),
        "embedded_file_data": ("($self, file)",
                               "The decoded bytes of an embedded file; the asynchronous twin of\n"
                               "`Document.embedded_file_data`, whose errors read \"parse: \" first."),
        "file_spec_data": ("($self, spec)",
                           "The decoded bytes of the stream a file specification embeds; the\n"
                           "asynchronous twin of `Document.file_spec_data`, whose errors read\n"
                           "\"parse: \" first."),
        "output_intents": ("($self)",
                           "The output intents in array order; the asynchronous twin of\n"
                           "`Document.output_intents`."),
        "requirements": ("($self)",
                         "The requirements in order, each with its handlers; the\n"
                         "asynchronous twin of `Document.requirements`."),
        "legal_attestation": ("($self)",
                              "The legal attestation, or None; the asynchronous twin of\n"
                              "`Document.legal_attestation`."),
        "additional_actions": ("($self)",
                               "The actions the catalog fires around closing, saving and printing;\n"
                               "the asynchronous twin of `Document.additional_actions`."),
        "permission_handlers": ("($self)",
                                "The permission handlers, or None; the asynchronous twin of\n"
                                "`Document.permission_handlers`."),
        "optional_content_groups": ("($self, event=\"view\")",
                                    "The optional content groups in `/OCGs` order with their states under\n"
                                    "`event`; the asynchronous twin of `Document.optional_content_groups`."),
        "piece_info": ("($self)",
                       "The catalog's page-piece data sorted by product name; the\n"
                       "asynchronous twin of `Document.piece_info`."),
    }),
    "AsyncElementIter": ("Asynchronous iterator over a document's elements, returned by\n"
        "`AsyncDocument.elements()`, for `async for`. Each refill reads the next\n"
        "element on the worker pool and takes up to 255 more that are ready\n"
        "without a read; the steps that hand those over do not suspend.",
        None, {}),
    "AsyncSpanIter": ("Asynchronous iterator over a document's styled spans, returned by\n"
        "`AsyncDocument.spans()`, for `async for`. Each refill extracts the next\n"
        "page that has text on the worker pool, with one font cache for the walk;\n"
        "the steps that hand its spans over do not suspend.",
        None, {}),
    "AsyncPage": ("A single page of an `AsyncDocument`; its methods return awaitables.",
        None, {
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
        "render": ("($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", quality=90)",
                   "Awaitable: the page rasterised and encoded as `Page.render` does it, with the\n"
                   "same arguments, checked at the call. The fonts and colour profiles it needs\n"
                   "are read for this call alone."),
        "render_reporting": ("($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", "
                             "quality=90)",
                             "Awaitable: as `render`, a tuple of the encoded image and the warnings, one\n"
                             "line per distinct piece of content the render had to drop."),
        "thumbnail": ("($self)", "Awaitable: the page's thumbnail image as written; None for a page without one."),
        "thumbnail_image": ("($self, compression=\"default\")",
                            "Awaitable: the page's thumbnail decoded at its own size and PNG-encoded; None\n"
                            "for a page without one or whose thumbnail will not decode."),
        "extract_images": ("($self, compression=\"default\")",
                           "Awaitable: every image the page draws, decoded at its native size and\n"
                           "PNG-encoded, in drawing order, as `Page.extract_images` gives them."),
        "images": ("($self)",
                   "Awaitable: where the page draws each image, in drawing order, without\n"
                   "decoding any; images that optional content turns off are left out."),
        "extract_text": ("($self, *, reading_order=\"content\", invisible_text=False)",
                         "Awaitable: the page's plain text, as `Page.extract_text` gives it; unreadable\n"
                         "content gives empty text."),
        "extract_markdown": ("($self, *, reading_order=\"content\", invisible_text=False)",
                             "Awaitable: the page as Markdown, heading sizes ranked against this page alone."),
        "layout": ("($self, *, reading_order=\"content\", invisible_text=False, **knobs)",
                   "Awaitable: the page's headings, paragraphs, lists and tables in reading order,\n"
                   "each a LayoutBlock, heading sizes ranked against this page alone. Further\n"
                   "keywords tune the layout thresholds."),
        "spans": ("($self, *, reading_order=\"content\")",
                  "Awaitable: the page's styled text spans in the reading order given, spans\n"
                  "outside the page box included."),
        "content_items": ("($self)",
                          "Awaitable: the page's content items in structure-tree order; empty for a page\n"
                          "the tree does not reach."),
        "annotations": ("($self)", "The asynchronous twin of `Page.annotations`, resolving to a list."),
        "additional_actions": ("($self)",
                               "The asynchronous twin of `Page.additional_actions`, resolving to a\n"
                               "list."),
        "beads": ("($self)", None),
        "piece_info": ("($self)", None),
        "presentation": ("($self)", None),
        "separation_info": ("($self)", None),
        "viewports": ("($self)", None),
    }),
    "Page": ("A single page of a document.",
        None, {
        "number": (None, "0-based page index."),
        "width": (None, "Page width in points (after rotation)."),
        "height": (None, "Page height in points (after rotation)."),
        "rotation": (None, "Page rotation in degrees: 0, 90, 180 or 270."),
        "media_box": (None,
                      "The media box `(x0, y0, x1, y1)` in unrotated PDF user space;\n"
                      "US Letter (0, 0, 612, 792) when the file declares none."),
        "crop_box": (None, "The crop box, clipped to the media box; defaults to the media box."),
        "bleed_box": (None, "The bleed box, clipped to the media box; defaults to the crop box."),
        "trim_box": (None, "The trim box, clipped to the media box; defaults to the crop box."),
        "art_box": (None, "The art box, clipped to the media box; defaults to the crop box."),
        "render": ("($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", quality=90)",
                   "Rasterise the page at `scale` pixels per point and return the encoded image:\n"
                   "PNG unless `format` is \"ppm\", \"bmp\" or \"jpeg\" (\"jpg\" too). PPM is binary P6 RGB\n"
                   "and BMP 24-bit, both dropping alpha; `compression` shapes only PNG and\n"
                   "`quality` (1 to 100) only JPEG; apart from JPEG every choice gives the same\n"
                   "pixels. `fonts=\"full\"` substitutes replacement faces for fonts that are not\n"
                   "embedded, found in `font_dir` or in the quorvel_fonts package installed with quorvel.\n"
                   "Each side of the image is at most 16384 pixels: a page larger than that at\n"
                   "`scale` is cut to its top-left 16384-pixel part, and `render_reporting` says so.\n"
                   "Content quorvel cannot read is skipped, so a page can come out blank without\n"
                   "raising; `render_reporting` shows what was dropped."),
        "render_reporting": ("($self, scale=1.0, fonts=None, font_dir=None, compression=\"default\", format=\"png\", quality=90)",
                             "As `render`, and also the warnings: one human-readable line per distinct\n"
                             "piece of content the render had to drop or approximate, such as\n"
                             "*1 image skipped: the data could not be interpreted*. The list is empty when\n"
                             "the page rasterised exactly as it describes itself."),
        "extract_images": ("($self, compression=\"default\")",
                           "Every image the page draws, decoded at its native pixel size and re-encoded\n"
                           "as PNG, in drawing order: an image drawn twice is listed twice; stencil masks\n"
                           "(`/ImageMask true`) are not images and are skipped; undecodable content\n"
                           "contributes nothing."),
        "thumbnail_image": ("($self, compression=\"default\")",
                            "The page's thumbnail decoded at its own size and PNG-encoded; None for a page\n"
                            "without one or whose thumbnail will not decode."),
        "spans": ("($self, *, reading_order=\"content\")",
                  "The page's styled text spans in the reading order given (the content stream's\n"
                  "order by default). Lenient like extract_text: unreadable content yields no spans\n"
                  "rather than raising."),
        "images": ("($self)",
                   "Where the page draws each image, in drawing order, without decoding any: one\n"
                   "PlacedImage per draw; images that optional content turns off are left out,\n"
                   "stencil masks are included."),
        "annotations": ("($self)",
                        "The page's annotations in the order of its /Annots array; empty for\n"
                        "a page without any. Releases the GIL while the records are read."),
        "additional_actions": ("($self)",
                               "The actions the page's /AA dictionary fires when the page opens and\n"
                               "closes, in that order; empty without one. Releases the GIL while\n"
                               "the records are read."),
        "beads": ("($self)", "The beads of article threads on the page, as `(num, gen)` in the\n"
                  "order its /B lists them. Releases the GIL."),
        "piece_info": ("($self)", "The page's page-piece data, one entry per product sorted by\n"
                       "product name. Releases the GIL."),
        "viewports": ("($self)",
                      "The page's measurement viewports in order, each a rectangle with the\n"
                      "scale that maps it to real-world units; empty for a page without\nany. Releases the GIL."),
        "presentation": ("($self)",
                         "How the page is shown in a presentation, its display duration and\n"
                         "transition; None when the page sets neither. Releases the GIL."),
        "thumbnail": ("($self)",
                      "The page's thumbnail image as written (size, bit depth, colour\n"
                      "space, decode array); None for a page without one. Releases the GIL."),
        "separation_info": ("($self)",
                            "The colorant a pre-separated page prints and the pages of its\n"
                            "separation set as 0-based indices; None for a page without one.\nReleases the GIL."),
        "content_items": ("($self)", "The page's content items in structure-tree order; empty for a page\n"
                          "the tree does not reach. Releases the GIL."),
        "extract_text": ("($self, *, reading_order=\"content\", invisible_text=False)",
                         "The page's plain text. Runs with the GIL released on a private materialization\n"
                         "of the document, so extractions of different pages proceed in parallel when\n"
                         "called from several Python threads. Unreadable content gives empty text."),
        "extract_markdown": ("($self, *, reading_order=\"content\", invisible_text=False)",
                             "The page as Markdown, heading sizes ranked against this page alone;\n"
                             "`Document.extract_markdown` is the better answer whenever the whole document\n"
                             "is at hand."),
        "layout": ("($self, *, reading_order=\"content\", invisible_text=False, **knobs)",
                   "The page's headings, paragraphs, lists and tables in reading order, each a\n"
                   "LayoutBlock with its box, heading sizes ranked against this page alone\n"
                   "(`Document.layout` judges them across the document). Further keywords tune\n"
                   "the layout thresholds."),
    }),
    "Element": ("One element of a PDF: physical file structure (header, indirect\n"
                "objects, xref sections, trailer, startxref, eof — always with byte\n"
                "spans) or logical document structure (pages, fonts, images,\nannotations, content ops).",
        None, {
        "kind": (None,
                 "The element kind: \"header\", \"object\", \"xref\", \"trailer\", \"startxref\", \"eof\",\n"
                 "\"page\", \"font\", \"image\", \"annotation\" or \"content_op\"."),
        "span": (None,
                 "`(start, end)`: for physical elements the range in the file, for content\n"
                 "operations the range within the page's decoded, concatenated content;\n"
                 "None for other logical elements."),
        "ref": (None, "The `(num, gen)` object reference, where applicable."),
        "page": (None, "The 0-based page index for logical elements, None otherwise."),
        "value": ("($self)", "The element's payload as plain Python data, converted on each call."),
    }),
    "ElementIter": ("Sync iterator over a document's elements, returned by\n`Document.elements()`.",
        None, {}),
    "Span": ("One styled text span: a positioned run of text with everything the\n"
             "file states about how it is shown: font, size, weight and slant, box\n"
             "metrics, drawn or annotated underline/strikethrough/highlight, fill\ncolor, visibility, writing mode.",
        None, {
        "text": (None,
                 "The decoded text in drawing order: right-to-left text comes out leftmost glyph\n"
                 "first, unless `logical` is true (the text is then already in reading order)."),
        "logical": (None,
                    "`text` is already in reading order: it came from a /ReversedChars sequence or\n"
                    "an /ActualText replacement and must not be reversed again."),
        "x": (None, "x of the span origin."),
        "y": (None, "y of the span baseline (raised by the text rise)."),
        "end_x": (None, "x after the last glyph's advance."),
        "end_y": (None, "y after the last glyph's advance: `y` for upright text, the far end of the run\n"
                  "for text turned a quarter."),
        "rotation": (None,
                     "The page rotation (0, 90, 180 or 270, clockwise) under which the span reads\n"
                     "upright; text running bottom to top is 90."),
        "glyph_x": (None,
                    "x where each character's glyph starts, one entry per character of `text`;\n"
                    "empty when the text has no character at U+0300 or above."),
        "size": (None, "The effective font size."),
        "font": (None, "The font resource name, such as F1."),
        "font_name": (None,
                      "The font's /BaseFont as written, subset prefix included, else the font\n"
                      "descriptor's /FontName; empty when the file names the font nowhere."),
        "page": (None, "0-based index of the page the span came from."),
        "bbox": (None, "`(x0, y0, x1, y1)`: origin to advance along the run, the font's descent to its\nascent across it."),
        "ascent": (None, "Height of the box above the baseline."),
        "descent": (None, "Depth of the box below the baseline, zero or negative."),
        "bold": (None, "Bold, from font-descriptor evidence with a /BaseFont-name fallback."),
        "italic": (None, "Italic, by the same rule."),
        "monospace": (None, "The font descriptor's FixedPitch flag."),
        "serif": (None, "The font descriptor's Serif flag."),
        "font_family": (None, "The family the font descriptor's /FontFamily states; empty when it states none."),
        "font_stretch": (None,
                         "The width the font descriptor's /FontStretch states (\"ultra-condensed\" to\n"
                         "\"ultra-expanded\"); None when it states none or an unknown name."),
        "font_weight": (None, "The weight the font descriptor's /FontWeight states, such as 700.0; None when\n"
                        "it states none."),
        "underline": (None, "A drawn ruling just below the baseline, or an /Underline or /Squiggly\n"
                      "annotation, underlines the span."),
        "strikethrough": (None, "A drawn ruling or a /StrikeOut annotation crosses the span."),
        "highlight": (None, "A filled, coloured rectangle behind most of the span, or a /Highlight\n"
                      "annotation, highlights it."),
        "highlight_color": (None, "The highlight's colour as RGB in [0, 1]; None without a highlight and for an\n"
                            "annotation without a colour."),
        "rise": (None, "The text rise the span was shown under; positive above the baseline."),
        "vertical": (None, "Writing mode 1: the text advances downward."),
        "invisible": (None, "Shown under text render mode 3 or 7, which paint nothing."),
        "color": (None, "The fill colour as RGB in [0, 1]; None for pattern fills."),
        "artifact": (None,
                     "The class of the /Artifact sequence the span was shown inside (\"Pagination\",\n"
                     "\"Layout\", \"Page\", \"Background\" or \"Artifact\"); None for real content."),
        "artifact_subtype": (None, "The artifact's /Subtype, such as Header, Footer or Watermark; None without one."),
        "alt": (None,
                "The alternate description that applies: the marked-content sequence's /Alt, else\n"
                "under structure-tree order the nearest structure element's."),
        "lang": (None, "The language of the text, found the same way; None leaves the document's own."),
        "expansion": (None, "The expansion of an abbreviation or acronym, found the same way."),
    }),
    "SpanIter": ("Lazy sync iterator over a document's styled spans, returned by\n"
                 "`Document.spans()`. Buffers one page's spans at a time; each page is\n"
                 "extracted with the GIL released on a private materialization of the\n"
                 "document, with one font cache shared across the walk.",
        None, {}),
    "PageImage": ("One embedded image extracted from a page: PNG-encoded pixels at the\n"
                  "image's own native dimensions, straight alpha, `/SMask` applied.",
        None, {
        "width": (None, "Native pixel width of the embedded image."),
        "height": (None, "Native pixel height of the embedded image."),
        "data": (None, "The image re-encoded as PNG (RGBA8)."),
    }),
    "PlacedImage": ("Where a page draws one image.",
        None, {
        "page": (None, "0-based index of the page the image is drawn on."),
        "bbox": (None, "`(x0, y0, x1, y1)`: the box around the image's outline on the page, y up, not\n"
                 "clipped to the page."),
        "width": (None, "Native width in pixels; 0 when unknown."),
        "height": (None, "Native height in pixels; 0 when unknown."),
        "stencil": (None, "A 1-bit stencil mask that paints the fill colour (/ImageMask true)."),
        "inline": (None, "Drawn by an inline image (BI ... ID ... EI) rather than by Do."),
    }),
    "InteractiveForm": ("The document's interactive form dictionary: the root fields and the\n"
                        "defaults their widgets are drawn with.",
        None, {
        "fields": (None, "The root fields (/Fields) as `(num, gen)` references, in order."),
        "need_appearances": (None, "/NeedAppearances: a reader should build the widgets' appearances itself."),
        "signatures_exist": (None, "/SigFlags bit 1: the document holds at least one signed signature field."),
        "append_only": (None, "/SigFlags bit 2: the document may only be saved as incremental updates."),
        "calculation_order": (None, "/CO: the fields with calculation actions, in recalculation order."),
        "default_resources": (None, "/DR as plain Python data, a new dict at every read; None without one."),
        "default_appearance": (None, "/DA, the document-wide default appearance string, as written."),
        "quadding": (None, "/Q: \"left\", \"centered\" or \"right\"; None when the form sets none."),
        "xfa": (None, "Whether the form carries an XFA form (/XFA is an array or a stream)."),
    }),
    "DefaultAppearance": ("The parts of a default appearance string that matter for drawing\n"
                          "variable text: the font resource name and size from `Tf` and the\n"
                          "fill colour from `g`, `rg` or `k`.",
        None, {
        "font": (None, "The font resource name `Tf` selects, without the slash."),
        "font_size": (None, "The size `Tf` sets; 0 asks the viewer to fit the text to the field."),
        "fill_color": (None, "The fill colour: one component for `g`, three for `rg`, four for `k`."),
        "parse": ("(da)",
                  "Reads a default appearance string such as `/Helv 12 Tf 0 g`;\n"
                  "every part the string leaves out or fails to parse is `None`."),
    }),
    "FormField": ("One field of the interactive form with the inheritable entries taken\n"
                  "from the nearest ancestor that has them.",
        None, {
        "ref": (None, "The field dictionary's `(num, gen)`."),
        "parent": (None, "The field whose /Kids listed this one; None for a root field."),
        "kids": (None, "The child fields, in the order written."),
        "widgets": (None, "The widget annotations that draw the field; new instances at every read."),
        "field_type": (None, "\"button\", \"text\", \"choice\" or \"signature\"; None for a field of no type."),
        "partial_name": (None, "/T, the field's own name."),
        "name": (None, "The fully qualified name: the partial names from the root down, joined by periods."),
        "alternate_name": (None, "/TU, the name shown to the user."),
        "mapping_name": (None, "/TM, the name used when the field's data is exported."),
        "flags": (None, "The flag word (/Ff) as a new `FieldFlags` at every read."),
        "value": (None, "/V as plain Python data."),
        "default_value": (None, "/DV as plain Python data."),
        "default_appearance": (None,
                               "The default appearance string: the field's own, its nearest ancestor's or the form's."),
        "quadding": (None, "\"left\", \"centered\" or \"right\", inherited like `default_appearance`."),
        "default_style": (None, "/DS, the default style string of a rich text field."),
        "rich_text": (None, "/RV, the rich text value."),
        "max_len": (None, "/MaxLen, the most characters a text field may hold."),
        "options": (None, "/Opt as `ChoiceOption`s; new instances at every read."),
        "top_index": (None, "/TI, the first option a scrollable list box shows."),
        "selected_indices": (None, "/I, the indices of a multi-select field's selected options."),
        "additional_actions": (None, "/AA as plain Python data, a new dict at every read; no action is read or run."),
        "lock": (None, "/Lock, the signature field lock, as a reference."),
        "seed_value": (None, "/SV, the seed value dictionary, as a reference."),
        "text": (None, "A text field's string value, decoded."),
        "button_kind": (None, "A button's kind: \"push-button\", \"radio-buttons\" or \"check-box\"."),
        "state": (None, "A check box's or radio button's state name; \"Off\" without a value."),
        "checked": (None, "Whether a check box is on; None for other fields."),
        "on_widgets": (None, "The indices of the widgets whose on state is the field's state."),
        "signature": (None, "A signature field's signature dictionary as data; nothing is verified."),
        "selected": (None, "A choice field's selected values, decoded."),
    }),
    "FieldFlags": ("A field's flag word with one boolean per flag the standard defines;\n"
                   "which flags mean anything depends on the field's type.",
        None, {
        "bits": (None, "The raw flag word."),
        "names": (None, "The names of the set flags, in attribute order."),
        "read_only": (None, "The user may not change the value (every field)."),
        "required": (None, "A value is required before the form is submitted (every field)."),
        "no_export": (None, "The field is not exported by a submit-form action (every field)."),
        "multiline": (None, "Text: may hold several lines."),
        "password": (None, "Text: a password, not echoed."),
        "file_select": (None, "Text: the value is a file path."),
        "do_not_spell_check": (None, "Text and choice: not spell-checked."),
        "do_not_scroll": (None, "Text: does not scroll past its box."),
        "comb": (None, "Text: divided into `max_len` equal cells."),
        "rich_text": (None, "Text: the value is rich text."),
        "combo": (None, "Choice: a combo box rather than a list box."),
        "edit": (None, "Choice: a combo box that takes typed text."),
        "sort": (None, "Choice: the options are sorted."),
        "multi_select": (None, "Choice: several options may be selected."),
        "commit_on_sel_change": (None, "Choice: the value is committed on each selection."),
        "no_toggle_to_off": (None, "Button: one radio button is always on."),
        "radio": (None, "Button: radio buttons."),
        "pushbutton": (None, "Button: a push button that keeps no value."),
        "radios_in_unison": (None, "Button: radio buttons with the same on state turn on together."),
    }),
    "Widget": ("A widget annotation that draws a field, as far as the field's state\nneeds it.",
        None, {
        "ref": (None, "The annotation's `(num, gen)`; the field's own for a field merged with its widget."),
        "appearance_state": (None, "/AS, the appearance state the widget shows."),
        "on_state": (None, "The one state of the normal appearance other than Off; None when there is\nnone or several."),
        "characteristics": (None, "/MK as a new `AppearanceCharacteristics`; None without one."),
    }),
    "AppearanceCharacteristics": ("The captions and icons a button widget is drawn with.",
        None, {
        "caption": (None, "/CA, the caption at rest."),
        "rollover_caption": (None, "/RC, the caption while the cursor is over the button."),
        "alternate_caption": (None, "/AC, the caption while the mouse button is down."),
        "icon": (None, "/I, the normal icon."),
        "rollover_icon": (None, "/RI, the rollover icon."),
        "alternate_icon": (None, "/IX, the alternate icon."),
        "caption_position": (None, "/TP: \"caption-only\", \"icon-only\", \"below\", \"above\", \"right\", \"left\"\n"
                             "or \"overlaid\"."),
    }),
    "ChoiceOption": ("One option of a choice field, or one export value of a check box or\nradio button.",
        None, {
        "export_value": (None, "The value exported for the option."),
        "name": (None, "The text shown; what the field's value names when the option is selected."),
    }),
    "Signature": ("A signature dictionary as the value of a signature field, read as\n"
                  "data: nothing here is verified.",
        None, {
        "filter": (None, "/Filter, the preferred signature handler's name."),
        "sub_filter": (None, "/SubFilter, the encoding of the signature value."),
        "byte_range": (None, "/ByteRange as `(offset, length)` pairs of the bytes the signature says it covers."),
        "contents": (None, "/Contents, the signature value as stored."),
        "name": (None, "/Name, the person or authority signing."),
        "signing_time": (None, "/M, the time of signing as written, not parsed."),
        "location": (None, "/Location."),
        "reason": (None, "/Reason."),
        "contact_info": (None, "/ContactInfo."),
    }),
    "Destination": ("One explicit destination: a page and how the viewer shows it.",
        None, {
        "page": (None,
                 "The 0-based index of the page; for a destination into another document, the\n"
                 "page number as written. None when the page object is no page of this document."),
        "page_ref": (None, "The page object's `(num, gen)` reference; None when the destination\ngives a page number."),
        "fit": (None,
                "How the viewer fits the page: \"xyz\", \"fit\", \"fit-h\", \"fit-v\", \"fit-r\",\n"
                "\"fit-b\", \"fit-bh\" or \"fit-bv\"."),
        "left": (None, "The left edge (xyz, fit-v, fit-bv, fit-r); None when the viewer keeps its own."),
        "top": (None, "The top edge (xyz, fit-h, fit-bh, fit-r); None when the viewer keeps its own."),
        "right": (None, "The right edge of a fit-r rectangle; None for the other kinds."),
        "bottom": (None, "The bottom edge of a fit-r rectangle; None for the other kinds."),
        "zoom": (None, "The zoom factor of an xyz destination; None when the viewer keeps its own."),
    }),
    "OutlineItem": ("One entry of the outline (the bookmark panel) with its children.",
        None, {
        "title": (None, "The title shown in the panel; empty when the item has none."),
        "destination": (None,
                        "Where activating the item goes, a new `Destination` at every read; None\n"
                        "without a destination or for an action other than a go-to in this document."),
        "page": (None, "The destination's 0-based page index; None without one."),
        "open": (None, "Whether the item shows its children."),
        "color": (None, "The title's `(r, g, b)` colour, each 0 to 1; black when the item gives none."),
        "italic": (None, "Whether the title is set in italic."),
        "bold": (None, "Whether the title is set in bold."),
        "structure_element": (None, "The `(num, gen)` reference of the structure element the item refers to."),
        "children": (None, "The item's children in panel order, new instances at every read."),
    }),
    "PageLabel": ("One page-numbering range: how the pages from `first_page` on are\n"
                  "labelled until the next range starts.",
        None, {
        "first_page": (None, "The 0-based index of the first page the range labels."),
        "style": (None,
                  "The numbering style: \"decimal\", \"roman-upper\", \"roman-lower\",\n"
                  "\"letters-upper\" or \"letters-lower\"; None for labels that are the prefix alone."),
        "prefix": (None, "The text put before each label's number."),
        "start_at": (None, "The number the range's first page gets."),
        "label": ("($self, index)", "The label of the page at 0-based `index`, which must be in the\nrange."),
    }),
    "EmbeddedFile": ("One file embedded at document level, an attachment.",
        None, {
        "name": (None, "The name the document files the attachment under."),
        "file_name": (None, "The file name the specification gives: /UF, else /F decoded, else ''."),
        "description": (None, "The specification's /Desc."),
        "file_system": (None, "The specification's /FS; \"URL\" is the one the standard defines."),
        "volatile": (None, "The specification's /V: the file changes often."),
        "ref": (None, "The embedded file stream's `(num, gen)`; None when nothing is embedded."),
        "mime": (None, "The embedded file's MIME type, its /Subtype."),
        "size": (None, "The declared uncompressed size in bytes, /Params /Size."),
        "created": (None, "The creation date as ISO 8601 text; None without one."),
        "modified": (None, "The modification date as ISO 8601 text; None without one."),
        "checksum": (None, "The stored /CheckSum bytes (an MD5 digest by the standard), never verified."),
    }),
    "ViewerPreferences": ("The viewer preferences the catalog declares; every entry a missing\n"
                          "one defaults holds its default.",
        None, {
        "hide_toolbar": (None, "/HideToolbar: hide the viewer's tool bars."),
        "hide_menubar": (None, "/HideMenubar: hide the viewer's menu bar."),
        "hide_window_ui": (None, "/HideWindowUI: hide the window's controls."),
        "fit_window": (None, "/FitWindow: size the window to the first page."),
        "center_window": (None, "/CenterWindow: centre the window on screen."),
        "display_doc_title": (None, "/DisplayDocTitle: the window title shows the document's title rather than\n"
                              "its file name."),
        "non_full_screen_page_mode": (None,
                                      "/NonFullScreenPageMode: \"use-none\", \"use-outlines\", \"use-thumbs\" or \"use-oc\"."),
        "direction": (None, "/Direction: \"left-to-right\" or \"right-to-left\"."),
        "view_area": (None, "/ViewArea: the page box shown, such as \"crop-box\"."),
        "view_clip": (None, "/ViewClip: the page box the view is clipped to."),
        "print_area": (None, "/PrintArea: the page box printed."),
        "print_clip": (None, "/PrintClip: the page box printing is clipped to."),
        "print_scaling": (None, "/PrintScaling: \"none\" or \"app-default\"."),
        "duplex": (None, "/Duplex: \"simplex\", \"duplex-flip-short-edge\" or \"duplex-flip-long-edge\";\n"
                   "None when left to the viewer."),
        "pick_tray_by_pdf_size": (None, "/PickTrayByPDFSize; None when absent."),
        "print_page_range": (None, "/PrintPageRange as `(first, last)` ranges, 1-based as written."),
        "num_copies": (None, "/NumCopies."),
    }),
    "DeveloperExtension": ("One developer extension the catalog declares.",
        None, {
        "prefix": (None, "The developer's registered prefix, such as ADBE."),
        "base_version": (None, "The PDF version the extension builds on, such as 1.7."),
        "extension_level": (None, "The developer's extension level."),
    }),
    "Annotation": ("One annotation of a page (ISO 32000-1 12.5.2, Table 164) with the\n"
                   "entries of the subtypes quorvel reads beyond the common ones; returned\nby `Page.annotations`.",
        None, {
        "ref": (None, "The annotation dictionary's `(num, gen)`; None for a direct dictionary in /Annots."),
        "subtype": (None, "The /Subtype name as written, such as \"Link\" or \"Text\"."),
        "rect": (None, "The normalized rectangle `(x0, y0, x1, y1)`; None when missing or malformed."),
        "contents": (None, "/Contents, the text shown."),
        "page_ref": (None, "/P, the page the annotation says it is on, as `(num, gen)`."),
        "name": (None, "/NM, the name unique among the page's annotations."),
        "modified": (None, "/M as written."),
        "modified_date": (None, "/M parsed as a date, as ISO 8601 text; None when absent or not a date."),
        "flags": (None, "The /F flag word as `AnnotationFlags`, a new instance at every read."),
        "has_appearance": (None, "Whether /AP holds a normal appearance /N."),
        "appearance_state": (None, "/AS, the appearance state the annotation shows."),
        "border": (None, "/Border as a new `Border`; None when absent or malformed."),
        "color": (None, "/C, every component as written, whatever their number."),
        "struct_parent": (None, "/StructParent, the annotation's key in the structure parent tree."),
        "optional_content": (None, "/OC, the optional content the annotation belongs to, as `(num, gen)`."),
        "markup": (None, "The markup entries as a new `Markup`; None for a subtype that is not a\nmarkup annotation."),
        "state": (None, "The state a text annotation sets on the one it replies to, such as\n"
                  "\"Accepted\" or \"Unmarked\"."),
        "state_model": (None, "The state model, \"Marked\" or \"Review\" as written; None whenever `state` is None."),
        "open": (None, "/Open; None when absent."),
        "icon": (None, "/Name, the icon shown without an appearance stream."),
        "parent": (None, "/Parent as `(num, gen)`: a popup's markup annotation, a widget's field."),
        "file": (None, "/FS of a file attachment annotation, a new `FileSpec` at every read."),
        "destination": (None, "A link's /Dest as a new `Destination` with its page resolved."),
        "action": (None, "/A with its /Next chain, the same `Action` at every read; None without one."),
        "additional_actions": (None, "/AA as `TriggeredAction`s in trigger order; empty without one."),
    }),
    "AnnotationFlags": ("The `/F` flag word of an annotation (ISO 32000-1 12.5.3, Table 165),\n"
                        "one boolean per flag.",
        None, {
        "value": (None, "The word as written, 0 when absent."),
        "invisible": (None, "Not shown when no handler for the subtype is available."),
        "hidden": (None, "Neither shown nor printed."),
        "print": (None, "Printed when the page is printed."),
        "no_zoom": (None, "Its appearance does not scale with the page's zoom."),
        "no_rotate": (None, "Its appearance does not rotate with the page."),
        "no_view": (None, "Not shown on screen (it may still print)."),
        "read_only": (None, "Does not interact with the user."),
        "locked": (None, "Cannot be deleted or its properties changed."),
        "toggle_no_view": (None, "Inverts `no_view` on certain events."),
        "locked_contents": (None, "Its contents cannot be changed."),
    }),
    "Border": ("An annotation's `/Border` array (ISO 32000-1 12.5.2): the corner radii\n"
               "and width of the border, with its dash array.",
        None, {
        "horizontal_radius": (None, "The horizontal corner radius."),
        "vertical_radius": (None, "The vertical corner radius."),
        "width": (None, "The border width."),
        "dash": (None, "The dash array in the graphics state's form; None for a solid border."),
    }),
    "Markup": ("The entries every markup annotation may carry (ISO 32000-1 12.5.6.2,\nTable 170).",
        None, {
        "title": (None, "/T, by convention the author."),
        "popup": (None, "/Popup as `(num, gen)`."),
        "opacity": (None, "/CA, the opacity; 1.0 by default."),
        "rich_contents": (None, "/RC, the rich text, decoded."),
        "created": (None, "/CreationDate as ISO 8601 text; None when absent or not a date."),
        "in_reply_to": (None, "/IRT, the annotation this one replies to, as `(num, gen)`."),
        "subject": (None, "/Subj."),
        "reply_type": (None, "\"group\" when /RT is Group, otherwise \"reply\"."),
        "intent": (None, "/IT as written."),
    }),
    "FileSpec": ("A file specification (ISO 32000-1 7.11.3): the file an action or a\n"
                 "file attachment annotation names, embedded or external.",
        None, {
        "name": (None, "The name to show: /UF, else /F decoded, else the empty string."),
        "file": (None, "/F as written, or the whole specification when it was a string."),
        "unicode_file": (None, "/UF."),
        "description": (None, "/Desc."),
        "file_system": (None, "/FS as written; \"URL\" is the one the standard defines."),
        "url": (None, "The URL when `file_system` is \"URL\"; None otherwise."),
        "volatile": (None, "/V: the file changes often, so a viewer should not cache it."),
        "ref": (None, "The embedded file stream's `(num, gen)`; None when nothing is embedded."),
    }),
    "Action": ("One action dictionary (ISO 32000-1 12.6.2) with the actions its `/Next`\n"
               "entry chains after it. `kind` is the `/S` name as written; the go-to\n"
               "family, launch, URI, named and JavaScript actions fill their own\n"
               "attributes, every other kind keeps its dictionary in `entries`. No\naction is ever executed.",
        None, {
        "ref": (None, "The action dictionary's `(num, gen)`; None for a direct dictionary."),
        "kind": (None, "The /S name as written."),
        "destination": (None, "The go-to family's destination, a new `Destination` at every read."),
        "named_destination": (None, "The go-to family's /D when it is a name or string, as bytes."),
        "file": (None, "GoToR, GoToE and Launch: /F as a new `FileSpec`."),
        "new_window": (None, "GoToR, GoToE and Launch: /NewWindow; None when absent."),
        "target": (None, "GoToE: the first step of /T, a `Target`."),
        "windows": (None, "Launch: /Win as a new `WindowsLaunch`."),
        "uri": (None, "URI: /URI, empty when absent; None for other kinds."),
        "is_map": (None, "URI: /IsMap; False for other kinds."),
        "name": (None, "Named: /N, empty when absent; None for other kinds."),
        "script": (None, "JavaScript: the script, decoded and never run."),
        "entries": (None, "Other kinds: the whole action dictionary as plain Python data, a new\ndict at every read."),
        "next": (None, "The actions of /Next in order, each with its own chain."),
    }),
    "Target": ("One step of the path an embedded go-to action follows to its target\n"
               "document (ISO 32000-1 12.6.4.4, Table 202).",
        None, {
        "relationship": (None, "\"parent\" or \"child\"."),
        "name": (None, "/N, the child's name in the embedded files name tree."),
        "page": (None, "/P: a 0-based page number, or the bytes of a named destination."),
        "annotation": (None, "/A: the index of the annotation on the page, or its name."),
        "next": (None, "/T, the next step; None at the target document."),
    }),
    "WindowsLaunch": ("The Windows launch parameters of a launch action (ISO 32000-1\n12.6.4.5, Table 204).",
        None, {
        "file": (None, "/F, the application or document as a Windows path."),
        "directory": (None, "/D."),
        "operation": (None, "/O, \"open\" (the default) or \"print\" as written."),
        "parameters": (None, "/P."),
    }),
    "TriggeredAction": ("One entry of an additional-actions dictionary (ISO 32000-1 12.6.3):\n"
                        "the trigger event and the action it fires.",
        None, {
        "trigger": (None, "The trigger event, such as \"mouse-up\" or \"will-print\"."),
        "action": (None, "The `Action` the event fires."),
    }),
    "Linearization": ("The linearization parameter dictionary, the first object of a\nlinearized file, as written.",
        None, {
        "version": (None, "/Linearized, the version of the linearization format."),
        "file_length": (None,
                        "/L, the file length in bytes the dictionary declares. A file whose real length\n"
                        "differs has been updated since and is ordinary PDF."),
        "hint_streams": (None, "/H, the `(offset, length)` of each hint stream, in array order."),
        "first_page_object": (None, "/O, the object number of the first page's page object."),
        "first_page_end": (None, "/E, the offset of the end of the first page."),
        "page_count": (None, "/N, the number of pages the dictionary declares."),
        "main_xref_offset": (None,
                             "/T, the offset of the main cross-reference table, as written; an updated\n"
                             "file keeps the value of its linearized form."),
        "first_page": (None, "/P, the 0-based index of the page a viewer opens first; 0 when absent."),
    }),
    "OutputIntent": ("One output intent: the colour characteristics of the device the\ndocument was prepared for.",
        None, {
        "subtype": (None, "/S as written, such as GTS_PDFA1."),
        "output_condition": (None, "/OutputCondition, the human-readable name of the condition."),
        "output_condition_identifier": (None, "/OutputConditionIdentifier, the registry's identifier, or Custom."),
        "registry_name": (None, "/RegistryName, the URI of the registry."),
        "info": (None, "/Info, a description of the device the document was prepared for."),
        "destination_profile": (None, "The `(num, gen)` of /DestOutputProfile, the ICC profile stream; not read."),
    }),
    "OptionalContentGroup": ("One optional content group (a PDF layer) with its state under the\n"
                             "usage application event it was read for.",
        None, {
        "ref": (None, "The group dictionary's `(num, gen)`."),
        "name": (None, "/Name, the group's name for a user interface."),
        "intent": (None, "/Intent; [\"View\"] when absent."),
        "usage": (None, "/Usage as a new `OptionalContentUsage` at every read."),
        "visible": (None, "Whether the group is on under the state computed for the event read for."),
    }),
    "OptionalContentUsage": ("An optional content usage dictionary: what a group's content is for.",
        None, {
        "view": (None, "/View /ViewState."),
        "print": (None, "/Print /PrintState."),
        "print_subtype": (None, "/Print /Subtype, such as Watermark or Trapping."),
        "export": (None, "/Export /ExportState."),
        "zoom_min": (None, "/Zoom /min."),
        "zoom_max": (None, "/Zoom /max."),
        "language": (None, "/Language /Lang."),
        "language_preferred": (None, "/Language /Preferred is ON."),
        "page_element": (None, "/PageElement /Subtype."),
        "creator": (None, "/CreatorInfo /Creator."),
        "creator_subtype": (None, "/CreatorInfo /Subtype."),
        "user_type": (None, "/User /Type: Ind, Ttl or Org."),
        "user_names": (None, "/User /Name: the individuals, titles or organisations named."),
    }),
    "PagePiece": ("One product's private data in a page-piece dictionary.",
        None, {
        "product": (None, "The product's key in /PieceInfo."),
        "last_modified": (None, "/LastModified as ISO 8601 text; None when absent or not a date."),
        "private": (None, "/Private as plain Python data, new at every read; None when absent."),
    }),
    "Thumbnail": ("A page's thumbnail image as written; `Page.thumbnail_image` decodes it.",
        None, {
        "width": (None, "/Width, in samples."),
        "height": (None, "/Height, in samples."),
        "bits_per_component": (None, "/BitsPerComponent; None when absent or unusable."),
        "color_space": (None, "/ColorSpace as written, as plain Python data (a reference stays {\"ref\": ...})."),
        "decode": (None, "/Decode, the numbers mapping samples to colour components; None when absent."),
    }),
    "Bead": ("One bead of an article thread: a rectangle on a page.",
        None, {
        "ref": (None, "The bead dictionary's `(num, gen)`."),
        "page": (None, "The 0-based index of the bead's page; None when /P names no page of the document."),
        "page_ref": (None, "/P as written, a reference."),
        "rect": (None, "/R, the normalized rectangle."),
    }),
    "ArticleThread": ("One article thread: its information dictionary and its beads in\nreading order.",
        None, {
        "ref": (None, "The thread dictionary's `(num, gen)`; None for a thread written into /Threads."),
        "info": (None, "/I as a dict of the entries present (the keys of `Document.metadata`)."),
        "beads": (None, "The beads in reading order; new instances at every read."),
    }),
    "Transition": ("A page's transition in a presentation, with the standard's defaults\n"
                   "filled in for the entries the page leaves out.",
        None, {
        "style": (None,
                  "/S: \"split\", \"blinds\", \"box\", \"wipe\", \"dissolve\", \"glitter\", \"replace\",\n"
                  "\"fly\", \"push\", \"cover\", \"uncover\" or \"fade\"."),
        "duration": (None, "/D, the effect's duration in seconds."),
        "dimension": (None, "/Dm: the dimension a split or blinds effect moves in."),
        "motion": (None, "/M: the direction of motion of a split or box effect."),
        "direction": (None, "/Di in degrees counterclockwise from left to right; None for /None."),
        "scale": (None, "/SS, the starting or ending scale of a fly effect."),
        "opaque": (None, "/B: whether a fly effect's area is rectangular and opaque."),
    }),
    "Presentation": ("How a page is shown in a presentation: its display duration and its\ntransition.",
        None, {
        "duration": (None, "/Dur, the seconds the page is shown before the presentation advances."),
        "transition": (None, "/Trans as a new `Transition` at every read; None when the page sets none."),
    }),
    "PermissionHandlers": ("The catalog's permission handlers: the signatures that certify the\n"
                           "document and grant usage rights, read as data and not verified.",
        None, {
        "doc_mdp": (None, "The certifying signature, /DocMDP, as a new `Signature`; None without one."),
        "usage_rights": (None, "The usage rights signature, /UR3, as a new `Signature`; None without one."),
    }),
    "Requirement": ("One requirement the catalog lists: a feature a reader needs to show\n"
                    "the document as intended, with the handlers for a reader that lacks it.",
        None, {
        "kind": (None, "/S as written; EnableJavaScripts is the one the standard defines."),
        "handlers": (None, "/RH, the handlers in order; new instances at every read."),
    }),
    "RequirementHandler": ("One requirement handler, read as data: quorvel runs no JavaScript, so\n"
                           "the handler is reported, not invoked.",
        None, {
        "kind": (None, "/S as written: JS or NoOp by the standard."),
        "script": (None, "/Script, the name of the document-level JavaScript a JS handler runs."),
    }),
    "LegalAttestation": ("The catalog's legal attestation: how much content of each kind that a\n"
                         "certifying signature cannot vouch for the document holds, and the\n"
                         "signer's statement about it. Every count is read as written, an absent\n"
                         "one as 0; nothing is recounted.",
        None, {
        "java_script_actions": (None, "/JavaScriptActions, as written; 0 when absent."),
        "launch_actions": (None, "/LaunchActions, as written; 0 when absent."),
        "uri_actions": (None, "/URIActions, as written; 0 when absent."),
        "movie_actions": (None, "/MovieActions, as written; 0 when absent."),
        "sound_actions": (None, "/SoundActions, as written; 0 when absent."),
        "hide_annotation_actions": (None, "/HideAnnotationActions, as written; 0 when absent."),
        "go_to_remote_actions": (None, "/GoToRemoteActions, as written; 0 when absent."),
        "alternate_images": (None, "/AlternateImages, as written; 0 when absent."),
        "external_streams": (None, "/ExternalStreams, as written; 0 when absent."),
        "true_type_fonts": (None, "/TrueTypeFonts, as written; 0 when absent."),
        "external_ref_xobjects": (None, "/ExternalRefXobjects, as written; 0 when absent."),
        "external_opi_dicts": (None, "/ExternalOPIdicts, as written; 0 when absent."),
        "non_embedded_fonts": (None, "/NonEmbeddedFonts, as written; 0 when absent."),
        "dev_dep_gs_op": (None, "/DevDepGS_OP, as written; 0 when absent."),
        "dev_dep_gs_ht": (None, "/DevDepGS_HT, as written; 0 when absent."),
        "dev_dep_gs_tr": (None, "/DevDepGS_TR, as written; 0 when absent."),
        "dev_dep_gs_ucr": (None, "/DevDepGS_UCR, as written; 0 when absent."),
        "dev_dep_gs_bg": (None, "/DevDepGS_BG, as written; 0 when absent."),
        "dev_dep_gs_fl": (None, "/DevDepGS_FL, as written; 0 when absent."),
        "annotations": (None, "/Annotations, as written; 0 when absent."),
        "optional_content": (None, "/OptionalContent, as written; 0 when absent."),
        "attestation": (None, "/Attestation, the signer's statement about the counted content."),
        "counts": ("($self)", "Every count keyed by its Python attribute name, for callers that\nwant the whole table at once."),
    }),
    "Viewport": ("A viewport: a page rectangle with its own measurement scale. Where\n"
                 "viewports overlap, the last one in the array whose box contains a\npoint applies to it.",
        None, {
        "bbox": (None, "/BBox in default user space."),
        "name": (None, "/Name, a descriptive title."),
        "measure": (None, "/Measure as a new `Measure` at every read; None without one."),
    }),
    "Measure": ("A measure dictionary: how distances, areas and angles in a viewport\n"
                "convert to real-world units. Each axis is a chain of number formats\n"
                "from the coarsest unit to the finest.",
        None, {
        "subtype": (None, "/Subtype: RL (rectilinear) by default."),
        "scale_ratio": (None, "/R, the scale ratio as text, such as 1in = 0.1 mi."),
        "x": (None, "/X, the formats for x distances."),
        "y": (None, "/Y, the formats for y distances; empty when they share those of `x`."),
        "distance": (None, "/D, the formats for distances."),
        "area": (None, "/A, the formats for areas."),
        "angle": (None, "/T, the formats for angles."),
        "slope": (None, "/S, the formats for slopes."),
        "origin": (None, "/O, the origin of the measurement coordinates in default user space."),
        "y_to_x": (None, "/CYX, the factor converting y units to x units when they differ."),
    }),
    "NumberFormat": ("One unit of a measurement chain and how its value is shown.",
        None, {
        "unit": (None, "/U, the unit label."),
        "conversion": (None, "/C, the factor converting the previous unit in the chain to this one."),
        "fraction": (None, "/F: \"decimal\", \"fraction\", \"round\" or \"truncate\"."),
        "precision": (None, "/D, the precision or denominator as `fraction` reads it."),
        "fixed_denominator": (None, "/FD: a fraction keeps its denominator instead of reducing it."),
        "thousands": (None, "/RT, the thousands separator."),
        "radix": (None, "/RD, the decimal point."),
        "prefix_spacing": (None, "/PS, the text between a leading label and the value."),
        "suffix_spacing": (None, "/SS, the text between the value and a trailing label."),
        "label": (None, "/O: \"suffix\" or \"prefix\", where the label goes."),
    }),
    "SeparationInfo": ("A page's separation dictionary: what a page that is one colour\n"
                       "separation of a composite page prints, and the other pages of the same\nseparation set.",
        None, {
        "pages": (None, "The 0-based index of each page of `page_refs`; None for one that names no page."),
        "page_refs": (None, "/Pages, the pages of the separation set, as written."),
        "device_colorant": (None, "/DeviceColorant, the colorant this page prints."),
        "color_space": (None, "/ColorSpace, the Separation or DeviceN array, as plain Python data."),
    }),
    "ContentItem": ("One content item of a page placed in the structure tree (ISO 32000-1\n"
                    "14.7.4): a marked-content sequence of the page's content stream, or an\n"
                    "annotation the tree holds through an object reference (14.7.4.3), with\n"
                    "its rank in the tree's depth-first order and the element holding it.",
        None, {
        "kind": (None, "\"sequence\" for marked content, \"object\" for a whole object."),
        "mcid": (None, "A sequence's /MCID; None for an object."),
        "struct_parents": (None, "The /StructParents of the content stream a sequence sits in; None for an object."),
        "ref": (None, "An object item's reference; None for a sequence."),
        "rank": (None, "The item's position among the page's items in the tree's depth-first order."),
        "structure_type": (None, "The holding element's /S as written."),
        "mapped_type": (None, "`structure_type` followed through the role map."),
        "standard_type": (None, "The standard structure type `mapped_type` names; None when it names none."),
        "path": (None, "The standard-typed elements enclosing the item, outermost first, as\n(type name, (num, gen))."),
        "alt": (None, "/Alt of the holding element or its nearest ancestor."),
        "lang": (None, "/Lang of the holding element or its nearest ancestor."),
        "expansion": (None, "/E, the expansion of an abbreviation."),
    }),
    "LayoutBlock": ("One block of a page's layout, in reading order: a \"heading\" (its\n"
                    "`level`), a \"paragraph\" (its `role`: \"body\", \"quote\", \"page_header\" or\n"
                    "\"page_footer\"), a \"list\" (its `items`) or a \"table\" (its `rows`).",
        None, {
        "kind": (None, "\"heading\", \"paragraph\", \"list\" or \"table\"."),
        "level": (None, "A heading's level, 1 to 6; None for other blocks."),
        "role": (None, "A paragraph's role: \"body\", \"quote\", \"page_header\" or \"page_footer\"; None for\n"
                 "other blocks."),
        "bbox": (None, "`(x0, y0, x1, y1)` in user space, y up, as `Span.bbox` gives boxes."),
        "text": (None, "The block as plain text, as `extract_text` writes it, without trailing white\nspace."),
        "items": (None, "A list's items in order, as new `LayoutListItem` objects; empty for other blocks."),
        "rows": (None, "A table's rows of `LayoutCell`, top to bottom and left to right; empty for\nother blocks."),
    }),
    "LayoutListItem": ("One item of a layout list: the marker as written (such as - or 1.),\n"
                       "the item's text after it, and the box of the item's lines.",
        None, {
        "marker": (None, "The marker as the page writes it."),
        "text": (None, "The item's text without the marker, its lines joined by \"\\n\"."),
        "bbox": (None, "The box of the item's lines."),
    }),
    "LayoutCell": ("One cell of a layout table: its text and how many columns and rows it\n"
                   "spans. A covered or empty cell has empty text.",
        None, {
        "text": (None, "The cell's text."),
        "colspan": (None, "Columns the cell spans."),
        "rowspan": (None, "Rows the cell spans."),
    }),
}


# The module's functions: text signature and docstring.
FUNCTIONS = {
    "md_to_pdf": ("(markdown, theme=None, size=\"a4\", landscape=False, base_dir=None)",
                  "Composes CommonMark+GFM `markdown` into a themed PDF and returns the\n"
                  "file bytes. `theme` is CSS source text (not a path); omitted, the\n"
                  "built-in default theme applies. `size` is a page size name (`a0` to\n"
                  "`a10`, `b0` to `b10`, `letter`, `legal`, `tabloid`, case-insensitively)\n"
                  "or `<width>x<height>` in pt, mm, cm or in. `base_dir` anchors relative\n"
                  "image paths and defaults to the current directory.\n\n"
                  "Deterministic: the same arguments always produce the same bytes.\n\n"
                  "Unencodable characters and skipped raw HTML fragments are replaced and\n"
                  "reported through a single `UserWarning` naming what changed; a clean\n"
                  "document warns about nothing."),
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
    "Update": ("A metadata edit staged over a Document and written as an incremental update: the base file's\n"
               "bytes stay as they are and one section is appended. The Document's seed is taken when the Update\n"
               "is made; every save or to_bytes builds a fresh update from it with the metadata staged then.",
        "(doc)", {
        "set_metadata": ("($self, title=None, author=None, subject=None, keywords=None, creator=None, producer=None)",
                         "Stages document information: each field given replaces what earlier calls staged; None leaves\n"
                         "it as staged, and a field never staged keeps the base's own value."),
        "save": ("($self, path)",
                 "Writes what to_bytes returns to `path` through a temporary file in the same directory renamed over\n"
                 "it, so a failed save leaves an existing file, the Document's own included, as it was."),
        "to_bytes": ("($self)",
                     "The complete new file: the base bytes followed by one update section with the staged metadata."),
    }),
    "PartBuilder": ("Builds the parts of a split, `every` pages each, one at a time from input pushed in chunks: push\n"
                    "the whole file, then take parts with next_part(), or await build() and then call take(). A built\n"
                    "part waits until it is taken, so a cancelled await loses nothing.",
        "(every, *, password=...)", {
        "push": ("($self, chunk)", "Appends a chunk (bytes-like) of the input; only before the first part is built."),
        "next_part": ("($self)",
                      "Builds the next part and returns it as bytes, or None once every part is out. A failure is raised\n"
                      "once; every later call returns None."),
        "build": ("($self)",
                  "An awaitable of the running event loop that builds the next part on a worker thread and resolves\n"
                  "to None; take() then hands the part out. Cancelled before it starts, nothing is built; once\n"
                  "started, the part is built and waits for take()."),
        "take": ("($self)", "The part waiting after an awaited build() as bytes, or None."),
    }),
}


# The write submodule's functions: text signature and docstring.
WRITE_FUNCTIONS = {
    "watermark": ("(data, overlay, *, rewrite=False, under=False)",
                  "Draws the first page of `overlay` over every page of `data`, or beneath each page's own content\n"
                  "with `under`. By default the result is `data` followed by an incremental update; with `rewrite`\n"
                  "it is a file written afresh. Pages placed directly inside /Kids are left as they are."),
    "merge": ("(inputs)",
              "A new file of the pages of several files, in order. Each item of `inputs` is a file as bytes\n"
              "(every page) or a tuple (bytes, list of 0-based page indices). Only the selected pages and what\n"
              "they use are copied; links to pages left out point nowhere. An encrypted input is refused:\n"
              "decrypt it first."),
    "split": ("(data, every)",
              "The file cut into new files of `every` pages each (the last one holds the rest), in page order;\n"
              "an empty list for a file without pages. An encrypted file is refused: decrypt it first."),
    "rotate": ("(data, by, pages=None, rewrite=False)",
               "Turns the given 0-based pages (every page when None) clockwise by 90, 180 or 270 degrees.\n"
               "By default /Rotate is set in an incremental update appended to `data`; with `rewrite` the file\n"
               "is written afresh (an encrypted file is then refused: decrypt it first)."),
    "rewrite": ("(data)",
                "The file written afresh, recompressed, with object streams, keeping only what its catalog and\n"
                "document information reach (and, when the page tree leads to no page, the pages found by\n"
                "scanning the file, under a new page tree) and leaving earlier updates behind. An encrypted\n"
                "file is refused: decrypt it first."),
    "encrypt": ("(data, *, user_password=..., owner_password=..., allow=None)",
                "The file written afresh with AES-256 (standard security handler, revision 6; ISO 32000-2\n"
                "7.6.4.3). Passwords are prepared with SASLprep. An empty user password lets anyone open the file\n"
                "with the permissions of `allow` (None: every permission; else a list of \"print\", \"modify\",\n"
                "\"copy\", \"annotate\", \"fill-forms\", \"accessibility\", \"assemble\", \"print-hires\"; \"print-hires\"\n"
                "implies \"print\"). An empty owner password becomes a random one nobody knows, so no one\n"
                "opens the file as its owner. An encrypted file is refused: decrypt it first."),
    "decrypt": ("(data, *, password=...)",
                "The file opened with `password` (its user or owner password) and written afresh without\n"
                "encryption; a file that is not encrypted is simply rewritten."),
}


def public_members(cls):
    return {k: v for k, v in vars(cls).items() if not k.startswith("_")}


def test_every_public_class_is_in_the_table():
    classes = [n for n in q.__all__ if isinstance(getattr(q, n), type)]
    assert sorted(classes) == sorted(SURFACE)
    classes = [n for n, v in vars(W).items() if isinstance(v, type)]
    assert sorted(classes) == sorted(WRITE_SURFACE)
    functions = [n for n in q.__all__ if callable(getattr(q, n)) and not isinstance(getattr(q, n), type)]
    assert sorted(functions) == sorted(FUNCTIONS)
    functions = [n for n, v in vars(W).items() if callable(v) and not isinstance(v, type) and not n.startswith("_")]
    assert sorted(functions) == sorted(WRITE_FUNCTIONS)


def test_functions_signatures_and_docstrings():
    for module, table in [(q, FUNCTIONS), (W, WRITE_FUNCTIONS)]:
        for name, (sig, doc) in table.items():
            fn = getattr(module, name)
            assert (fn.__text_signature__, fn.__doc__) == (sig, doc), name
            assert str(inspect.signature(fn)) == sig.replace("...", "Ellipsis").replace('"', "'"), name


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
        if not sig.startswith("($self"):
            # A static method: called on the class, no instance first.
            assert str(inspect.signature(getattr(cls, member))) == sig.replace("...", "Ellipsis"), where
            continue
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
