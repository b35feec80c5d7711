"""Page records (viewports, presentations, thumbnails, separation info),
structure and optional-content classes against pikepdf and PyMuPDF, and the
place of every record class in the module."""

import warnings

import pytest

import quorvel
import quorvel._quorvel as q
from catalog_fixtures import catalog_pdf, first_extra, libreoffice_pdf, pdflatex
from conftest import QPDF, SAMPLES, need, needs_corpus, oracle



# The record groups in registration order, each group's classes in order.
GROUPS = {
    "forms": ["InteractiveForm", "DefaultAppearance", "FormField", "FieldFlags", "Widget", "AppearanceCharacteristics",
              "ChoiceOption", "Signature"],
    "catalog": ["Destination", "OutlineItem", "PageLabel", "EmbeddedFile", "ViewerPreferences", "DeveloperExtension"],
    "annotations": ["Annotation", "AnnotationFlags", "Border", "Markup", "FileSpec", "Action", "Target",
                    "WindowsLaunch", "TriggeredAction"],
    "layout": ["LayoutBlock", "LayoutListItem", "LayoutCell"],
    "document": ["Linearization", "OutputIntent", "OptionalContentGroup", "OptionalContentUsage", "PagePiece",
                 "Thumbnail", "Bead", "ArticleThread", "Transition", "Presentation", "PermissionHandlers",
                 "Requirement", "RequirementHandler", "LegalAttestation", "Viewport", "Measure", "NumberFormat",
                 "SeparationInfo", "ContentItem"],
}
# The layout group comes with the layout entry points; until then its rows are absent.
ABSENT = {name for name in GROUPS["layout"] if not hasattr(q, name)}

ATTRIBUTES = {
    "Thumbnail": ["width", "height", "bits_per_component", "color_space", "decode"],
    "Transition": ["style", "duration", "dimension", "motion", "direction", "scale", "opaque"],
    "Presentation": ["duration", "transition"],
    "Viewport": ["bbox", "name", "measure"],
    "Measure": ["subtype", "scale_ratio", "x", "y", "distance", "area", "angle", "slope", "origin", "y_to_x"],
    "NumberFormat": ["unit", "conversion", "fraction", "precision", "fixed_denominator", "thousands", "radix",
                     "prefix_spacing", "suffix_spacing", "label"],
    "SeparationInfo": ["pages", "page_refs", "device_colorant", "color_space"],
    "ContentItem": ["kind", "mcid", "struct_parents", "ref", "rank", "structure_type", "mapped_type", "standard_type",
                    "path", "alt", "lang", "expansion"],
    "OptionalContentGroup": ["ref", "name", "intent", "usage", "visible"],
    "OptionalContentUsage": ["view", "print", "print_subtype", "export", "zoom_min", "zoom_max", "language",
                             "language_preferred", "page_element", "creator", "creator_subtype", "user_type",
                             "user_names"],
}


def test_record_classes_stand_in_group_order_after_the_module_classes():
    expected = [name for group in GROUPS.values() for name in group if name not in ABSENT]
    names = q.__all__
    assert [n for n in names if n in expected] == expected
    first = names.index(expected[0])
    assert names[first:first + len(expected)] == expected
    assert all(names.index(n) < first for n in ("Document", "Page", "Element", "ElementIter"))
    for name in expected:
        cls = getattr(q, name)
        assert cls.__name__ == name and getattr(quorvel, name) is cls
    for name, members in ATTRIBUTES.items():
        assert [k for k in vars(getattr(q, name)) if not k.startswith("_")] == members, name


def page_records():
    n = first_extra(2)
    thumb = b"<< /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 0 >>\nstream\n\nendstream"
    page0 = (b"/Dur 5 /Trans << /S /Split >> /Thumb %d 0 R /VP [<< /BBox [0 0 612 792] /Measure << /X [<< /U (mi) "
             b"/C 0.1 >>] >> >>] /SeparationInfo << /Pages [3 0 R 99 0 R] /DeviceColorant /Cyan >>" % n)
    data = catalog_pdf(b"/OCProperties << /OCGs [%d 0 R] /D << >> >>" % (n + 1),
                       [thumb, b"<< /Type /OCG /Name (Layer) >>"], pages=2)
    data = data.replace(b"/MediaBox [0 0 612 792]", b"/MediaBox [0 0 612 792] " + page0, 1)
    doc = quorvel.Document(data=data)
    page = doc[0]
    vp = page.viewports()[0]
    group = doc.optional_content_groups()[0]
    return doc, {"Thumbnail": page.thumbnail(), "Presentation": page.presentation(),
                 "Transition": page.presentation().transition, "Viewport": vp, "Measure": vp.measure,
                 "NumberFormat": vp.measure.x[0], "SeparationInfo": page.separation_info(),
                 "OptionalContentGroup": group, "OptionalContentUsage": group.usage}


def test_page_record_values_reprs_and_contract():
    doc, recs = page_records()
    assert repr(recs["Thumbnail"]) == "Thumbnail(width=4, height=2)" and recs["Thumbnail"].color_space == "DeviceRGB"
    assert recs["Thumbnail"].decode is None and recs["Thumbnail"].bits_per_component == 8
    assert repr(recs["Presentation"]) == "Presentation(duration=5.0, transition='split')"
    assert recs["Presentation"].transition is not recs["Presentation"].transition
    t = recs["Transition"]
    assert repr(t) == "Transition(style='split', duration=1.0)"
    assert (t.dimension, t.motion, t.direction, t.scale, t.opaque) == ("horizontal", "inward", 0, 1.0, False)
    assert repr(recs["Viewport"]) == "Viewport(bbox=(0.0, 0.0, 612.0, 792.0), name=None)"
    m = recs["Measure"]
    assert repr(m) == "Measure(subtype='RL', scale_ratio=None)" and m.origin == (0.0, 0.0) and m.y == []
    f = recs["NumberFormat"]
    assert repr(f) == "NumberFormat(unit='mi', conversion=0.1)"
    assert (f.fraction, f.label, f.precision, f.thousands, f.radix, f.prefix_spacing) == ("decimal", "suffix", 100, ",", ".", " ")
    s = recs["SeparationInfo"]
    assert (s.pages, s.page_refs, repr(s)) == ([0, None], [(3, 0), (99, 0)], "SeparationInfo(device_colorant='Cyan', pages=2)")
    g = recs["OptionalContentGroup"]
    assert repr(g) == "OptionalContentGroup(name='Layer', visible=True)" and g.intent == ["View"]
    assert repr(recs["OptionalContentUsage"]) == "OptionalContentUsage(view=None, print=None, export=None)"
    assert recs["OptionalContentUsage"].user_names == [] and recs["OptionalContentUsage"].language_preferred is False
    assert doc[1].presentation() is None and doc[1].thumbnail() is None and doc[1].separation_info() is None
    assert doc[1].viewports() == [] and doc[1].content_items() == []
    for name, value in recs.items():
        cls = getattr(q, name)
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            cls()
        with pytest.raises(AttributeError):
            setattr(value, ATTRIBUTES[name][0], None)
        assert str(value) == repr(value) and not hasattr(value, "__dict__")


def test_optional_content_event_argument():
    doc, _ = page_records()
    assert [g.visible for g in doc.optional_content_groups()] == [g.visible for g in doc.optional_content_groups("view")]
    doc.optional_content_groups(None), doc.optional_content_groups(event="print"), doc.optional_content_groups("export")
    for bad, shown in (("View", '"View"'), ("", '""'), ("pr\u0301int", '"pr\\u{301}int"'), ("it's", '"it\'s"')):
        with pytest.raises(ValueError) as e:
            doc.optional_content_groups(bad)
        assert str(e.value) == 'event must be "view", "print", "export" or None, not ' + shown
    with pytest.raises(TypeError, match="event"):
        doc.optional_content_groups(1)


@pytest.fixture(scope="module")
def latex_pages(tmp_path_factory):
    need("pdflatex")
    attrs = (r"/Dur 5 /Trans << /S /Split /Dm /V /M /O /D 2 /Di 315 >> /VP [<< /Type /Viewport /BBox [300 400 0 0]"
             r" /Name (Plan) /Measure << /Type /Measure /Subtype /RL /R (1in = 0.1 mi) /X [<< /U (mi) /C 0.1 /D 100 >>"
             r" << /U (ft) /C 5280 /F /F /D 8 >>] /D [<< /U (mi) /C 0.1 >>] /A [<< /U (sq mi) /C 0.01 >>] /O [10 20]"
             r" >> >>] /SeparationInfo << /Pages [999 0 R] /DeviceColorant /Cyan /ColorSpace [/Separation /Cyan"
             r" /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>] >>")
    return pdflatex(tmp_path_factory.mktemp("tex"), "pages", "one\n\\newpage\ntwo", "\\pdfpageattr{" + attrs + "}")


def test_pdftex_page_attributes_agree_with_pikepdf(latex_pages):
    pikepdf = oracle("pikepdf")
    doc = quorvel.Document(latex_pages)
    with pikepdf.open(latex_pages) as pdf:
        for page, raw in zip(doc, pdf.pages):
            p = page.presentation()
            trans = raw.obj.Trans
            assert p.duration == float(raw.obj.Dur)
            t = p.transition
            assert (t.style, t.dimension, t.motion, t.duration, t.direction) == \
                ("split", "vertical", "outward", float(trans.D), int(trans.Di))
            vp, = page.viewports()
            rvp = raw.obj.VP[0]
            x0, y0, x1, y1 = (float(v) for v in rvp.BBox)
            assert vp.bbox == (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)) and vp.name == str(rvp.Name)
            m = vp.measure
            assert (m.scale_ratio, m.origin) == (str(rvp.Measure.R), (10.0, 20.0))
            assert [(f.unit, f.conversion, f.precision, f.fraction) for f in m.x] == \
                [(str(x.U), float(x.C), int(x.get("/D", 100)), {"/F": "fraction"}.get(str(x.get("/F")), "decimal"))
                 for x in rvp.Measure.X]
            assert [f.unit for f in m.distance] == ["mi"] and [f.unit for f in m.area] == ["sq mi"]
            s = page.separation_info()
            assert (s.device_colorant, s.page_refs, s.pages) == ("Cyan", [(999, 0)], [None])
            assert s.color_space[:3] == ["Separation", "Cyan", "DeviceCMYK"]


TRANSITIONS = [  # one page each: /Trans entries, the page's /Dur
    ("/S /Split /Dm /H /M /I /D 0.5", 2), ("/S /Blinds /Dm /V", 3), ("/S /Box /M /O /D 4", None),
    ("/S /Wipe /Di 180", 1.5), ("/S /Dissolve", None), ("/S /Glitter /Di 315", 7), ("/S /R", None),
    ("/S /Fly /Di /None /SS 0.25 /B true", 2), ("/S /Push /Di 270", None), ("/S /Cover /Di 90 /D 3", 9),
    ("/S /Uncover /Di 0", None), ("/S /Fade /D 2.5", 4), ("/S /Nonsense", None)]


@pytest.fixture(scope="module")
def latex_transitions(tmp_path_factory):
    need("pdflatex")
    pages = []
    for i, (trans, dur) in enumerate(TRANSITIONS):
        attr = f"/Trans << {trans} >>" + (f" /Dur {dur}" if dur is not None else "")
        pages.append("\\pdfpageattr{" + attr + "}page " + str(i) + "\\newpage")
    return pdflatex(tmp_path_factory.mktemp("tex"), "transitions", "\n".join(pages))


def test_pdftex_transitions_of_every_style_agree_with_pikepdf(latex_transitions):
    pikepdf = oracle("pikepdf")
    doc = quorvel.Document(latex_transitions)
    styles = {"/Split": "split", "/Blinds": "blinds", "/Box": "box", "/Wipe": "wipe", "/Dissolve": "dissolve",
              "/Glitter": "glitter", "/R": "replace", "/Fly": "fly", "/Push": "push", "/Cover": "cover",
              "/Uncover": "uncover", "/Fade": "fade"}
    with pikepdf.open(latex_transitions) as pdf:
        assert len(pdf.pages) == len(TRANSITIONS)
        seen = set()
        for page, raw in zip(doc, pdf.pages):
            t, p = raw.obj.Trans, page.presentation()
            di = t.get("/Di", 0)
            want = (styles.get(str(t.S), "replace"), float(t.get("/D", 1)),
                    "vertical" if t.get("/Dm") == "/V" else "horizontal",
                    "outward" if t.get("/M") == "/O" else "inward", None if di == "/None" else int(di),
                    float(t.get("/SS", 1)), bool(t.get("/B", False)))
            got = p.transition
            assert (got.style, got.duration, got.dimension, got.motion, got.direction, got.scale, got.opaque) == want
            assert p.duration == (float(raw.obj.Dur) if "/Dur" in raw.obj else None)
            seen.add(got.style)
    assert seen == set(styles.values())


@needs_corpus
def test_thumbnails_of_imagemagick_agree_with_pikepdf():
    pikepdf = oracle("pikepdf")
    path = next(SAMPLES.glob("007-*/imagemagick-images.pdf"))
    doc = quorvel.Document(path)
    with pikepdf.open(path) as pdf:
        for page, raw in zip(doc, pdf.pages):
            thumb = raw.obj.get("/Thumb")
            t = page.thumbnail()
            if thumb is None:
                assert t is None
                continue
            assert (t.width, t.height, t.bits_per_component) == (int(thumb.Width), int(thumb.Height),
                                                                 int(thumb.BitsPerComponent))
            cs = thumb.get("/ColorSpace")
            assert t.color_space == ({"ref": cs.objgen} if cs.is_indirect else str(cs)[1:])


def structure_walk(pikepdf, pdf):
    """(page index, MCID or object reference, /S mapped through /RoleMap) in tree order, as pikepdf sees them."""
    root = pdf.Root.StructTreeRoot
    roles = {str(k): str(v) for k, v in root.get("/RoleMap", {}).items()}
    pages = {p.objgen: i for i, p in enumerate(pdf.pages)}
    out, seen = [], set()

    def mapped(s):
        for _ in range(20):
            if s not in roles:
                break
            s = roles[s]
        return s[1:]

    def walk(node, page):
        if isinstance(node, pikepdf.Dictionary) and node.is_indirect:
            if node.objgen in seen:
                return
            seen.add(node.objgen)
        if isinstance(node, int):
            out.append((page, node, None))
            return
        if not isinstance(node, pikepdf.Dictionary):
            return
        if node.get("/Type") == "/MCR":
            out.append((pages.get(node.get("/Pg", {}).objgen if "/Pg" in node else None) if "/Pg" in node else page,
                        int(node.MCID), None))
            return
        if node.get("/Type") == "/OBJR":
            out.append((pages.get(node.Pg.objgen) if "/Pg" in node else page, node.Obj.objgen, None))
            return
        pg = pages.get(node.Pg.objgen) if "/Pg" in node else page
        kids = node.get("/K")
        before = len(out)
        for kid in (kids if isinstance(kids, pikepdf.Array) else [kids] if kids is not None else []):
            walk(kid, pg)
        for i in range(before, len(out)):
            if out[i][2] is None and "/S" in node:
                out[i] = (out[i][0], out[i][1], mapped(str(node.S)))

    walk(root, None)
    return out


@needs_corpus
@pytest.mark.parametrize("name", ["annotation-no-resources-out.pdf", "form-fields-and-annotations.pdf"])
def test_content_items_agree_with_a_pikepdf_walk(name):
    pikepdf = oracle("pikepdf")
    path = QPDF / name
    doc = quorvel.Document(path)
    with pikepdf.open(path) as pdf:
        # Without a structure tree nothing on a page is a structure item.
        want = structure_walk(pikepdf, pdf) if "/StructTreeRoot" in pdf.Root else []
    ours = []
    for page in doc:
        for item in page.content_items():
            assert repr(item).startswith(f"ContentItem(kind='{item.kind}', ")
            ours.append((page.number, item.mcid if item.kind == "sequence" else item.ref, item.mapped_type))
    assert sorted(ours, key=repr) == sorted(want, key=repr)


TAGGED_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="P1" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>
<text:h text:outline-level="1">Heading</text:h>
<text:p>A paragraph with <text:a xlink:type="simple" xlink:href="https://example.com/">a link</text:a> in it.</text:p>
<text:list><text:list-item><text:p>first item</text:p></text:list-item>
<text:list-item><text:p>second item</text:p></text:list-item></text:list>
<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/><table:table-row>
<table:table-cell><text:p>a1</text:p></table:table-cell><table:table-cell><text:p>b1</text:p></table:table-cell>
</table:table-row></table:table>
<text:h text:style-name="P1" text:outline-level="2">Second page</text:h>
<text:p>Closing words.</text:p>
</office:text></office:body></office:document>
"""


@pytest.fixture(scope="module")
def libreoffice_tagged(tmp_path_factory):
    return libreoffice_pdf(tmp_path_factory.mktemp("lo"), "tagged", TAGGED_FODT, UseTaggedPDF=True)


def test_libreoffice_tagged_export_agrees_with_a_pikepdf_walk(libreoffice_tagged):
    pikepdf = oracle("pikepdf")
    doc = quorvel.Document(libreoffice_tagged)
    with pikepdf.open(libreoffice_tagged) as pdf:
        want = structure_walk(pikepdf, pdf)
        parents = pikepdf.NumberTree(pdf.Root.StructTreeRoot.ParentTree)
        ours = []
        for page, raw in zip(doc, pdf.pages):
            for item in page.content_items():
                ours.append((page.number, item.mcid if item.kind == "sequence" else item.ref, item.mapped_type))
                element = item.path[-1][1]  # the innermost structure element holding the item
                if item.kind == "sequence":
                    assert item.struct_parents == int(raw.obj.StructParents)
                    assert parents[item.struct_parents][item.mcid].objgen == element
                else:
                    assert item.struct_parents is None
                    assert parents[int(pdf.get_object(*item.ref).StructParent)].objgen == element
        roles = {str(k)[1:]: str(v)[1:] for k, v in pdf.Root.StructTreeRoot.RoleMap.items()}
    # Tree order within each page; LibreOffice's own paragraph type reaches /P through /RoleMap.
    assert sorted(ours, key=lambda x: x[0]) == sorted(want, key=lambda x: x[0])
    kinds = {(i.structure_type, i.mapped_type) for p in doc for i in p.content_items()}
    assert ("Standard", "P") in kinds and all(roles.get(a, a) == b for a, b in kinds)
    assert {x[2] for x in want} >= {"H1", "H2", "P", "Link"} and {x[0] for x in want} == {0, 1}
    assert any(isinstance(x[1], tuple) for x in want)  # the link annotation, as an object reference


@needs_corpus
def test_optional_content_groups_agree_with_pymupdf():
    fitz = oracle("pymupdf")
    path = next(SAMPLES.glob("018-*/*.pdf"))
    groups = quorvel.Document(path).optional_content_groups(None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = fitz.open(path).get_ocgs()
    # PyMuPDF gives no intent where /Intent is absent; the default is ["View"].
    assert sorted((g.ref[0], g.name, g.intent, g.visible) for g in groups) == \
        sorted((x, o["name"], ([o["intent"]] if isinstance(o["intent"], str) else o["intent"]) or ["View"], o["on"])
               for x, o in theirs.items())


def test_usage_entries_and_event_states(tmp_path):
    n = first_extra(1)
    objs = [b"<< /Type /OCG /Name (Print only) /Intent [/View /Design] /Usage << /View << /ViewState /OFF >> "
            b"/Print << /PrintState /ON /Subtype /Watermark >> /Language << /Lang (es-MX) /Preferred /ON >> "
            b"/User << /Type /Ind /Name [(Ann) (Bob)] >> /Zoom << /min 1.5 >> >> >>",
            b"<< /Type /OCG /Name (Off) >>"]
    extra = b"/OCProperties << /OCGs [%d 0 R %d 0 R] /D << /OFF [%d 0 R] /AS [<< /Event /View /OCGs [%d 0 R] " \
            b"/Category [/View] >>] >> >>" % (n, n + 1, n + 1, n)
    path = tmp_path / "ocg.pdf"
    path.write_bytes(catalog_pdf(extra, objs, pages=1))
    doc = quorvel.Document(path)
    first, off = doc.optional_content_groups(None)
    u = first.usage
    assert (u.view, u.print, u.print_subtype, u.language, u.language_preferred, u.user_type, u.user_names, u.zoom_min) == \
        (False, True, "Watermark", "es-MX", True, "Ind", ["Ann", "Bob"], 1.5)
    assert first.intent == ["View", "Design"] and (first.visible, off.visible) == (True, False)
    assert [g.visible for g in doc.optional_content_groups("view")] == [False, False]
    assert [g.visible for g in doc.optional_content_groups("print")] == [True, False]


def test_hostile_page_records():
    n = first_extra(1)
    vps = b"[" + b"<< /BBox [0 0 1 1] /Measure %d 0 R >> " % (n + 1) * 100000 + b"]"
    chain = b"[" + b"<< /U (u) /C 1 >> " * 5000 + b"]"
    objs = [b"<< /Width 4294967295 /Height 4294967295 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Length 3 >>\n"
            b"stream\nabc\nendstream",
            b"<< /X " + chain + b" /D %d 0 R >>" % (n + 2), b"%d 0 R" % (n + 2)]
    page = (b"/Thumb %d 0 R /VP " % n + vps + b" /Trans %d 0 R /Dur 1 /SeparationInfo << /Pages [2 0 R 1 0 R] "
            b"/DeviceColorant (Spot) >>" % (n + 2))
    data = catalog_pdf(b"", objs, pages=1).replace(b"/MediaBox [0 0 612 792]", b"/MediaBox [0 0 612 792] " + page)
    p = quorvel.Document(data=data)[0]
    t = p.thumbnail()
    assert (t.width, t.height) == (4294967295, 4294967295)
    vps = p.viewports()
    assert len(vps) == 100000 and len(vps[0].measure.x) == 5000 and vps[0].measure.distance == []
    assert p.presentation().transition is None and p.presentation().duration == 1.0
    assert p.separation_info().pages == [None, None]
    di = catalog_pdf(b"", [], pages=1).replace(b"/MediaBox [0 0 612 792]",
                                               b"/MediaBox [0 0 612 792] /Trans << /Di 1" + b"0" * 300 + b".0 >>")
    assert quorvel.Document(data=di)[0].presentation().transition.direction == 4294967295


def test_page_and_catalogue_entries_present():
    # Each entry below is read by its own attribute; page_records and the
    # other tests' files leave all of them out.
    n = first_extra(1)
    thumb = (b"<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0] /Length 1 >>\n"
             b"stream\n\x80\nendstream")
    fmt = b"<< /U (%s) /C %s >>"
    measure = (b"<< /X [" + fmt % (b"mi", b"0.1") + b"] /Y [" + fmt % (b"km", b"0.2") + b"] /T [" + fmt % (b"deg", b"1")
               + b"] /S [" + fmt % (b"pct", b"100") + b"] /D [<< /U (in) /C 1 /F /F /D 8 /FD true >>] /CYX 2.5 >>")
    usage = (b"<< /View << /ViewState /OFF >> /Export << /ExportState /ON >> /Zoom << /min 0.5 /max 4 >> "
             b"/PageElement << /Subtype /HF >> /CreatorInfo << /Creator (Drawer) /Subtype /Artwork >> >>")
    intent = (b"<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (FOGRA39) "
              b"/RegistryName (http://www.color.org) /Info (Coated offset) >>")
    spec = b"<< /Type /Filespec /FS /URL /F (http://example.com/x.txt) /V true >>"
    extra = (b"/OCProperties << /OCGs [%d 0 R] /D << >> >> /OutputIntents [%s] /Threads [%d 0 R] "
             b"/Names << /EmbeddedFiles << /Names [(remote) %d 0 R] >> >>" % (n + 1, intent, n + 2, n + 4))
    objs = [thumb, b"<< /Type /OCG /Name (Layer) /Usage %s >>" % usage, b"<< /Type /Thread /F %d 0 R >>" % (n + 3),
            b"<< /Type /Bead /T %d 0 R /N %d 0 R /V %d 0 R /P 3 0 R /R [0 0 10 10] >>" % (n + 2, n + 3, n + 3), spec]
    data = catalog_pdf(extra, objs, pages=1,
                       page_extra=b"/Thumb %d 0 R /VP [<< /BBox [0 0 612 792] /Measure %s >>]" % (n, measure))
    doc = quorvel.Document(data=data)
    page = doc[0]
    assert page.thumbnail().decode == [1.0, 0.0]
    m = page.viewports()[0].measure
    assert [f.unit for f in m.y] == ["km"] and [f.unit for f in m.angle] == ["deg"]
    assert [f.unit for f in m.slope] == ["pct"] and m.y_to_x == 2.5
    assert m.distance[0].fixed_denominator is True and m.x[0].fixed_denominator is False
    u = doc.optional_content_groups()[0].usage
    assert (u.view, u.export, u.zoom_min, u.zoom_max) == (False, True, 0.5, 4.0)
    assert (u.page_element, u.creator, u.creator_subtype) == ("HF", "Drawer", "Artwork")
    o, = doc.output_intents()
    assert (o.registry_name, o.info) == ("http://www.color.org", "Coated offset")
    assert doc.articles()[0].ref == (n + 2, 0)
    f, = doc.embedded_files()
    assert (f.file_system, f.volatile) == ("URL", True)


def test_content_item_entries_present():
    n = first_extra(1)
    content = b"/P << /MCID 0 >> BDC BT /F1 12 Tf 72 700 Td (one) Tj ET EMC /Span << /MCID 1 >> BDC BT ET EMC"
    objs = [b"<< /Type /StructTreeRoot /K [%d 0 R] /ParentTree << /Nums [0 [%d 0 R %d 0 R]] >> /RoleMap << /Para /P >> >>"
            % (n + 1, n + 2, n + 3),
            b"<< /Type /StructElem /S /Sect /P %d 0 R /K [%d 0 R %d 0 R] /Lang (de-DE) /Alt (Section) >>" % (n, n + 2, n + 3),
            b"<< /Type /StructElem /S /Para /P %d 0 R /Pg 3 0 R /K 0 >>" % (n + 1),
            b"<< /Type /StructElem /S /Span /P %d 0 R /Pg 3 0 R /K 1 /E (et cetera) /Lang (en) >>" % (n + 1),
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"]
    data = catalog_pdf(b"/StructTreeRoot %d 0 R /MarkInfo << /Marked true >>" % n, objs, pages=1,
                       page_extra=b"/StructParents 0 /Contents %d 0 R" % (n + 4))
    para, span = quorvel.Document(data=data)[0].content_items()
    assert (para.rank, para.structure_type, para.mapped_type, para.standard_type) == (0, "Para", "P", "P")
    assert (para.alt, para.lang, para.expansion) == ("Section", "de-DE", None)
    assert (span.rank, span.standard_type, span.lang, span.expansion) == (1, "Span", "en", "et cetera")
