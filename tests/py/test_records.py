"""What every record class shares: no constructor, read-only attributes with
docstrings, identity equality, no instance dictionary or weak references,
str() as repr(); and the repr writer's escapes and number rule."""

import math
import random
import re
import struct
import sys
import unicodedata
import weakref

import pytest

import quorvel
import quorvel._quorvel as q
from catalog_fixtures import annotated_pdf, catalog_pdf, first_extra, outline_pdf
from conftest import build_pdf


def linearization():
    body = b"<< /Linearized 1 /L 10 /H [1 2] /O 7 /E 8 /N 2 /T 9 >>"
    doc = quorvel.Document(data=build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"],
                                          header=b"%PDF-1.7\n9 0 obj\n" + body + b"\nendobj\n"))
    return doc.linearization()


def navigation():
    doc = quorvel.Document(data=outline_pdf())
    item = doc.outline()[1]
    return {"OutlineItem": item, "Destination": item.destination, "PageLabel": doc.page_labels()[1]}


def annotation_records():
    annots = (b"[<< /Subtype /Text /Border [0 0 1] /FS (x) /A << /S /GoToE /T << /R /P >> /Next << /S /URI >> >> "
              b"/AA << /U << /S /Launch /Win << /F (a) >> >> >> >> "
              b"<< /Subtype /FileAttachment /FS << /F (f) /EF << /F 4 0 R >> >> >>]")
    extra = b"/Names << /EmbeddedFiles << /Names [(f) << /F (f) /EF << /F 4 0 R >> >>] >> >>"
    doc = quorvel.Document(data=annotated_pdf(annots, [b"<< /Length 0 >>\nstream\n\nendstream"], extra))
    text, clip = doc[0].annotations()
    return {"Annotation": text, "AnnotationFlags": text.flags, "Border": text.border, "Markup": text.markup,
            "FileSpec": clip.file, "Action": text.action, "Target": text.action.target,
            "WindowsLaunch": text.additional_actions[0].action.windows, "TriggeredAction": text.additional_actions[0],
            "EmbeddedFile": doc.embedded_files()[0]}


def form_records():
    n = first_extra(1)
    objs = [b"<< /T (cb) /FT /Btn /Opt [(a)] /Kids [%d 0 R] >>" % (n + 1),
            b"<< /Subtype /Widget /MK << /CA (4) >> >>",
            b"<< /T (sig) /FT /Sig /V << /Type /Sig >> >>"]
    extra = b"/AcroForm << /Fields [%d 0 R %d 0 R] >> /Perms << /UR3 << /Type /Sig >> >>" % (n, n + 2)
    doc = quorvel.Document(data=catalog_pdf(extra, objs, pages=1))
    cb, sig = doc.form_fields()
    return {"InteractiveForm": doc.interactive_form(), "DefaultAppearance": quorvel.DefaultAppearance.parse("0 g"),
            "FormField": cb, "FieldFlags": cb.flags, "Widget": cb.widgets[0],
            "AppearanceCharacteristics": cb.widgets[0].characteristics, "ChoiceOption": cb.options[0],
            "Signature": sig.signature, "PermissionHandlers": doc.permission_handlers()}


FORM_CLASSES = {
    "InteractiveForm": ("The document's interactive form dictionary: the root fields and the\ndefaults their widgets "
                        "are drawn with.", ["fields", "need_appearances", "signatures_exist", "append_only",
                                            "calculation_order", "default_resources", "default_appearance",
                                            "quadding", "xfa"]),
    "DefaultAppearance": ("The parts of a default appearance string that matter for drawing\nvariable text: the font "
                          "resource name and size from `Tf` and the\nfill colour from `g`, `rg` or `k`.",
                          ["font", "font_size", "fill_color", "parse"]),
    "FormField": ("One field of the interactive form with the inheritable entries taken\nfrom the nearest ancestor "
                  "that has them.",
                  ["ref", "parent", "kids", "widgets", "field_type", "partial_name", "name", "alternate_name",
                   "mapping_name", "flags", "value", "default_value", "default_appearance", "quadding",
                   "default_style", "rich_text", "max_len", "options", "top_index", "selected_indices",
                   "additional_actions", "lock", "seed_value", "text", "button_kind", "state", "checked",
                   "on_widgets", "signature", "selected"]),
    "FieldFlags": ("A field's flag word with one boolean per flag the standard defines;\nwhich flags mean anything "
                   "depends on the field's type.",
                   ["bits", "names", "read_only", "required", "no_export", "multiline", "password", "file_select",
                    "do_not_spell_check", "do_not_scroll", "comb", "rich_text", "combo", "edit", "sort",
                    "multi_select", "commit_on_sel_change", "no_toggle_to_off", "radio", "pushbutton",
                    "radios_in_unison"]),
    "Widget": ("A widget annotation that draws a field, as far as the field's state\nneeds it.",
               ["ref", "appearance_state", "on_state", "characteristics"]),
    "AppearanceCharacteristics": ("The captions and icons a button widget is drawn with.",
                                  ["caption", "rollover_caption", "alternate_caption", "icon", "rollover_icon",
                                   "alternate_icon", "caption_position"]),
    "ChoiceOption": ("One option of a choice field, or one export value of a check box or\nradio button.",
                     ["export_value", "name"]),
    "Signature": ("A signature dictionary as the value of a signature field, read as\ndata: nothing here is verified.",
                  ["filter", "sub_filter", "byte_range", "contents", "name", "signing_time", "location", "reason",
                   "contact_info"]),
    "PermissionHandlers": ("The catalog's permission handlers: the signatures that certify the\ndocument and grant "
                           "usage rights, read as data and not verified.", ["doc_mdp", "usage_rights"]),
}


def record_group_42():
    n = first_extra(1)
    extra = (b"/ViewerPreferences << >> /Extensions << /ADBE << /BaseVersion /1.7 /ExtensionLevel 3 >> >> "
             b"/OutputIntents [<< /S /GTS_PDFA1 >>] /PieceInfo << /P << /Private 1 >> >> "
             b"/Threads [<< /F %d 0 R >>] /Requirements [<< /S /X /RH << /S /JS >> >>] /Legal << >>" % n)
    doc = quorvel.Document(data=catalog_pdf(extra, [b"<< /P 3 0 R >>"], pages=1))
    thread = doc.articles()[0]
    req = doc.requirements()[0]
    return {"ViewerPreferences": doc.viewer_preferences(), "DeveloperExtension": doc.extensions()[0],
            "OutputIntent": doc.output_intents()[0], "PagePiece": doc.piece_info()[0], "Bead": thread.beads[0],
            "ArticleThread": thread, "Requirement": req, "RequirementHandler": req.handlers[0],
            "LegalAttestation": doc.legal_attestation()}


LEGAL = ["java_script_actions", "launch_actions", "uri_actions", "movie_actions", "sound_actions",
         "hide_annotation_actions", "go_to_remote_actions", "alternate_images", "external_streams", "true_type_fonts",
         "external_ref_xobjects", "external_opi_dicts", "non_embedded_fonts", "dev_dep_gs_op", "dev_dep_gs_ht",
         "dev_dep_gs_tr", "dev_dep_gs_ucr", "dev_dep_gs_bg", "dev_dep_gs_fl", "annotations", "optional_content"]
GROUP_42 = {
    "ViewerPreferences": ("The viewer preferences the catalog declares; every entry a missing\none defaults holds its "
                          "default.",
                          ["hide_toolbar", "hide_menubar", "hide_window_ui", "fit_window", "center_window",
                           "display_doc_title", "non_full_screen_page_mode", "direction", "view_area", "view_clip",
                           "print_area", "print_clip", "print_scaling", "duplex", "pick_tray_by_pdf_size",
                           "print_page_range", "num_copies"]),
    "DeveloperExtension": ("One developer extension the catalog declares.", ["prefix", "base_version", "extension_level"]),
    "OutputIntent": ("One output intent: the colour characteristics of the device the\ndocument was prepared for.",
                     ["subtype", "output_condition", "output_condition_identifier", "registry_name", "info",
                      "destination_profile"]),
    "PagePiece": ("One product's private data in a page-piece dictionary.", ["product", "last_modified", "private"]),
    "Bead": ("One bead of an article thread: a rectangle on a page.", ["ref", "page", "page_ref", "rect"]),
    "ArticleThread": ("One article thread: its information dictionary and its beads in\nreading order.",
                      ["ref", "info", "beads"]),
    "Requirement": ("One requirement the catalog lists: a feature a reader needs to show\nthe document as intended, "
                    "with the handlers for a reader that lacks it.", ["kind", "handlers"]),
    "RequirementHandler": ("One requirement handler, read as data: quorvel runs no JavaScript, so\nthe handler is "
                           "reported, not invoked.", ["kind", "script"]),
    "LegalAttestation": ("The catalog's legal attestation: how much content of each kind that a\ncertifying signature "
                         "cannot vouch for the document holds, and the\nsigner's statement about it. Every count is "
                         "read as written, an absent\none as 0; nothing is recounted.",
                         LEGAL + ["attestation", "counts"]),
}


FLAG_BITS = ["invisible", "hidden", "print", "no_zoom", "no_rotate", "no_view", "read_only", "locked",
             "toggle_no_view", "locked_contents"]
ANNOTATION_CLASSES = {
    "Annotation": ("One annotation of a page (ISO 32000-1 12.5.2, Table 164) with the\nentries of the subtypes quorvel "
                   "reads beyond the common ones; returned\nby `Page.annotations`.",
                   ["ref", "subtype", "rect", "contents", "page_ref", "name", "modified", "modified_date", "flags",
                    "has_appearance", "appearance_state", "border", "color", "struct_parent", "optional_content",
                    "markup", "state", "state_model", "open", "icon", "parent", "file", "destination", "action",
                    "additional_actions"]),
    "AnnotationFlags": ("The `/F` flag word of an annotation (ISO 32000-1 12.5.3, Table 165),\none boolean per flag.",
                        ["value"] + FLAG_BITS),
    "Border": ("An annotation's `/Border` array (ISO 32000-1 12.5.2): the corner radii\nand width of the border, with "
               "its dash array.", ["horizontal_radius", "vertical_radius", "width", "dash"]),
    "Markup": ("The entries every markup annotation may carry (ISO 32000-1 12.5.6.2,\nTable 170).",
               ["title", "popup", "opacity", "rich_contents", "created", "in_reply_to", "subject", "reply_type",
                "intent"]),
    "FileSpec": ("A file specification (ISO 32000-1 7.11.3): the file an action or a\nfile attachment annotation "
                 "names, embedded or external.",
                 ["name", "file", "unicode_file", "description", "file_system", "url", "volatile", "ref"]),
    "Action": ("One action dictionary (ISO 32000-1 12.6.2) with the actions its `/Next`\nentry chains after it. `kind` "
               "is the `/S` name as written; the go-to\nfamily, launch, URI, named and JavaScript actions fill their "
               "own\nattributes, every other kind keeps its dictionary in `entries`. No\naction is ever executed.",
               ["ref", "kind", "destination", "named_destination", "file", "new_window", "target", "windows", "uri",
                "is_map", "name", "script", "entries", "next"]),
    "Target": ("One step of the path an embedded go-to action follows to its target\ndocument (ISO 32000-1 12.6.4.4, "
               "Table 202).", ["relationship", "name", "page", "annotation", "next"]),
    "WindowsLaunch": ("The Windows launch parameters of a launch action (ISO 32000-1\n12.6.4.5, Table 204).",
                      ["file", "directory", "operation", "parameters"]),
    "TriggeredAction": ("One entry of an additional-actions dictionary (ISO 32000-1 12.6.3):\nthe trigger event and "
                        "the action it fires.", ["trigger", "action"]),
    "EmbeddedFile": ("One file embedded at document level, an attachment.",
                     ["name", "file_name", "description", "file_system", "volatile", "ref", "mime", "size", "created",
                      "modified", "checksum"]),
}


# Class name -> (factory of one instance, class docstring, attribute names in order).
CLASSES = {
    "Destination": (lambda: navigation()["Destination"],
                    "One explicit destination: a page and how the viewer shows it.",
                    ["page", "page_ref", "fit", "left", "top", "right", "bottom", "zoom"]),
    "OutlineItem": (lambda: navigation()["OutlineItem"],
                    "One entry of the outline (the bookmark panel) with its children.",
                    ["title", "destination", "page", "open", "color", "italic", "bold", "structure_element", "children"]),
    "PageLabel": (lambda: navigation()["PageLabel"],
                  "One page-numbering range: how the pages from `first_page` on are\nlabelled until the next range starts.",
                  ["first_page", "style", "prefix", "start_at", "label"]),
    "Linearization": (linearization,
                      "The linearization parameter dictionary, the first object of a\nlinearized file, as written.",
                      ["version", "file_length", "hint_streams", "first_page_object", "first_page_end", "page_count",
                       "main_xref_offset", "first_page"]),
}
for _name, (_doc, _members) in ANNOTATION_CLASSES.items():
    CLASSES[_name] = (lambda n=_name: annotation_records()[n], _doc, _members)
for _name, (_doc, _members) in GROUP_42.items():
    CLASSES[_name] = (lambda n=_name: record_group_42()[n], _doc, _members)
for _name, (_doc, _members) in FORM_CLASSES.items():
    CLASSES[_name] = (lambda n=_name: form_records()[n], _doc, _members)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_record_class_contract(name):
    make, doc, members = CLASSES[name]
    cls = getattr(q, name)
    assert cls.__name__ == cls.__qualname__ == name and cls.__bases__ == (object,)
    assert cls.__doc__ == doc
    assert [k for k in vars(cls) if not k.startswith("_")] == members
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    a, b = make(), make()
    assert isinstance(a, cls)
    assert a == a and a != b and hash(a) == hash(a) and hash(a) != hash(b)
    assert str(a) == repr(a) and repr(a).startswith(name + "(") and repr(a).endswith(")")
    assert not hasattr(a, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(a)
    with pytest.raises(AttributeError):
        a.extra = 1
    for member in members:
        attr = vars(cls)[member]
        assert attr.__doc__, member
        if isinstance(attr, property) or hasattr(attr, "__set__"):
            getattr(a, member)
            with pytest.raises(AttributeError):
                setattr(a, member, None)
            with pytest.raises(AttributeError):
                delattr(a, member)


def test_catalog_and_document_groups_stand_in_order_after_the_module_classes():
    names = q.__all__
    order = ["Document", "Page", "Element", "ElementIter", "InteractiveForm", "DefaultAppearance", "FormField",
             "FieldFlags", "Widget", "AppearanceCharacteristics", "ChoiceOption", "Signature", "Destination", "OutlineItem", "PageLabel", "EmbeddedFile", "ViewerPreferences", "DeveloperExtension",
             "Annotation", "AnnotationFlags", "Border", "Markup", "FileSpec", "Action", "Target", "WindowsLaunch",
             "TriggeredAction", "Linearization", "OutputIntent", "PagePiece", "Bead", "ArticleThread",
             "PermissionHandlers", "Requirement", "RequirementHandler", "LegalAttestation"]
    assert [names.index(n) for n in order] == sorted(names.index(n) for n in order)
    assert all(getattr(quorvel, n) is getattr(q, n) for n in order)


hooks = pytest.importorskip("_quorvel_test_hooks", reason="the test hooks module is built with QUORVEL_TESTS=ON")

SPECIAL = {"\\": "\\\\", "'": "\\'", '"': '\\"', "\t": "\\t", "\r": "\\r", "\n": "\\n", "\0": "\\0"}


def test_repr_text_examples():
    assert hooks.repr_text("O'Brien") == "'O\\'Brien'"
    assert hooks.repr_text("") == "''"
    assert hooks.repr_text("a\nb") == "'a\\nb'"
    assert hooks.repr_text("\u0301e\u0301") == "'\\u{301}e\u0301'"
    assert hooks.repr_text("\u00a0 x") == "'\\u{a0} x'"
    assert hooks.message_text("it's \u0301") == '"it\'s \\u{301}"'


def test_repr_escapes_agree_with_isprintable():
    # Wherever Python's Unicode database assigns a character, a character
    # after the first is escaped exactly when Python would not print it.
    disagree = []
    for cp in range(sys.maxunicode + 1):
        ch = chr(cp)
        if 0xD800 <= cp <= 0xDFFF or ch in SPECIAL or unicodedata.category(ch) == "Cn":
            continue
        shown = hooks.repr_text("a" + ch)[2:-1]
        escaped = shown == "\\u{%x}" % cp
        if escaped == ch.isprintable():
            disagree.append(hex(cp))
        else:
            assert escaped or shown == ch
    assert disagree == []
    for ch, want in SPECIAL.items():
        assert hooks.repr_text(ch) == "'" + want + "'"


def test_repr_numbers_round_trip_at_their_own_width():
    rng = random.Random(7)
    values = [0.1, 1e16, 1e-5, 612.0, -0.0, 1e-4, 9999999999999998.0, 2.5e-7, 1.2345e20, 3.4028234663852886e38,
              1e-45, 5e-324, 1.7976931348623157e308]
    values += [rng.uniform(-1e6, 1e6) for _ in range(2000)] + [math.ldexp(rng.random(), rng.randint(-140, 120))
                                                                for _ in range(2000)]
    for v in values:
        text = hooks.repr_f64(v)
        assert float(text) == v and ("." in text or "e" in text or text in ("inf", "-inf", "NaN"))
        # The shortest digits and the same positional range as Python's repr.
        assert text == re.sub(r"e([+-])0*(\d)", lambda m: "e" + m.group(1).replace("+", "") + m.group(2), repr(v))
        f32 = struct.unpack("f", struct.pack("f", v))[0] if abs(v) < 3.4e38 else None
        if f32 is None:
            continue
        t32 = hooks.repr_f32(f32)
        assert struct.unpack("f", struct.pack("f", float(t32)))[0] == f32
        digits = t32.lstrip("-").split("e")[0].replace(".", "").strip("0")
        if len(digits) > 1:  # one digit fewer no longer reads back
            shorter = float("%.*e" % (len(digits) - 2, f32))
            assert struct.unpack("f", struct.pack("f", shorter))[0] != f32
    assert hooks.repr_f32(0.1) == "0.1" and hooks.repr_f64(0.1) == "0.1"
    assert hooks.repr_f64(1e16) == "1e16" and hooks.repr_f64(0.00001) == "1e-5"
    assert hooks.repr_f64(float("nan")) == "NaN" and hooks.repr_f64(float("-inf")) == "-inf"
