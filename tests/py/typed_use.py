"""Typed use of every class of the package, checked by `mypy --strict` in test_type_stubs.py and never
run: each annotation states what the stubs must give, so a member that falls back to `object` or
`Any`, a wrong literal or a coroutine typed as its result fails the check."""

import asyncio
from collections.abc import Awaitable

import quorvel
from quorvel import write


def document(path: str, data: bytes) -> quorvel.Document:
    doc = quorvel.Document(path)
    doc = quorvel.Document(data=data, password="secret")
    count: int = len(doc) + doc.page_count
    version: str = doc.version
    meta: dict[str, str] = doc.metadata
    lang: str | None = doc.language
    linear: bool = doc.is_linearized()
    lin: quorvel.Linearization | None = doc.linearization()
    if lin is not None:
        length: int = lin.file_length
    print(count, version, meta, lang, linear)
    return doc


def whole_document(doc: quorvel.Document) -> None:
    text: str = doc.extract_text(reading_order="structure-tree", invisible_text=True)
    markdown: str = doc.extract_markdown(reading_order="geometric")
    pages: list[list[quorvel.LayoutBlock]] = doc.layout([0, 1], paragraph_gap=2.0, paragraph_pitch="median")
    images: list[bytes] = doc.render_pages([0], scale=2.0, fonts="full", compression="best", format="jpeg",
                                           quality=80)
    for block in pages[0]:
        kind: str = block.kind
        level: int | None = block.level
        bbox: tuple[float, float, float, float] = block.bbox
        items: list[quorvel.LayoutListItem] = block.items
        rows: list[list[quorvel.LayoutCell]] = block.rows
        marker: str = items[0].marker
        span: int = rows[0][0].colspan
    spans: quorvel.SpanIter = doc.spans([0], reading_order="content")
    for s in spans:
        use_span(s)
    elements: quorvel.ElementIter = doc.elements(physical=True, logical=False, pages=[0], content_ops=True)
    for e in elements:
        use_element(e)
    print(text, markdown, images)


def use_span(s: quorvel.Span) -> None:
    text: str = s.text
    x: float = s.x + s.size + s.end_x
    page: int = s.page
    bbox: tuple[float, float, float, float] = s.bbox
    color: tuple[float, float, float] | None = s.color
    weight: float | None = s.font_weight
    flags: bool = s.bold or s.italic or s.invisible
    glyphs: list[float] = s.glyph_x
    artifact: str | None = s.artifact
    print(text, x, page, bbox, color, weight, flags, glyphs, artifact, s.font_name)


def use_element(e: quorvel.Element) -> None:
    kind: str = e.kind
    span: tuple[int, int] | None = e.span
    ref: tuple[int, int] | None = e.ref
    page: int | None = e.page
    print(kind, span, ref, page, e.value())


def page(doc: quorvel.Document) -> None:
    p: quorvel.Page = doc[0]
    for q in doc:
        number: int = q.number
    size: float = p.width * p.height
    rotation: int = p.rotation
    box: tuple[float, float, float, float] = p.media_box
    png: bytes = p.render(scale=1.5, format="png", compression="fast")
    png, warnings = p.render_reporting(fonts="embedded-only")
    lines: list[str] = warnings
    text: str = p.extract_text()
    blocks: list[quorvel.LayoutBlock] = p.layout(reading_order="content")
    spans: list[quorvel.Span] = p.spans()
    placed: list[quorvel.PlacedImage] = p.images()
    for image in placed:
        where: tuple[float, float, float, float] = image.bbox
        stencil: bool = image.stencil
    extracted: list[quorvel.PageImage] = p.extract_images(compression="none")
    for e in extracted:
        data: bytes = e.data
        width: int = e.width
    thumb: quorvel.PageImage | None = p.thumbnail_image()
    print(size, rotation, box, png, lines, text, blocks, spans, thumb)


def catalogue(doc: quorvel.Document, p: quorvel.Page) -> None:
    for item in doc.outline():
        title: str = item.title
        target: int | None = item.page
        children: list[quorvel.OutlineItem] = item.children
        dest: quorvel.Destination | None = item.destination
        if dest is not None:
            fit: str = dest.fit
            zoom: float | None = dest.zoom
    named: dict[str, quorvel.Destination] = doc.named_destinations()
    labels: list[quorvel.PageLabel] | None = doc.page_labels()
    label: str | None = doc.page_label(0)
    for f in doc.embedded_files():
        name: str = f.name
        size: int | None = f.size
        content: bytes = doc.embedded_file_data(f)
    form: quorvel.InteractiveForm | None = doc.interactive_form()
    if form is not None:
        refs: list[tuple[int, int]] = form.fields
        da: quorvel.DefaultAppearance = quorvel.DefaultAppearance.parse("/Helv 12 Tf 0 g")
        font_size: float | None = da.font_size
    for field in doc.form_fields():
        field_name: str = field.name
        field_type: str | None = field.field_type
        flags: quorvel.FieldFlags = field.flags
        widgets: list[quorvel.Widget] = field.widgets
        options: list[quorvel.ChoiceOption] = field.options
        sig: quorvel.Signature | None = field.signature
        if widgets:
            mk: quorvel.AppearanceCharacteristics | None = widgets[0].characteristics
    handlers: quorvel.PermissionHandlers | None = doc.permission_handlers()
    prefs: quorvel.ViewerPreferences | None = doc.viewer_preferences()
    extensions: list[quorvel.DeveloperExtension] = doc.extensions()
    intents: list[quorvel.OutputIntent] = doc.output_intents()
    pieces: list[quorvel.PagePiece] = doc.piece_info() + p.piece_info()
    for thread in doc.articles():
        beads: list[quorvel.Bead] = thread.beads
    for req in doc.requirements():
        req_handlers: list[quorvel.RequirementHandler] = req.handlers
    legal: quorvel.LegalAttestation | None = doc.legal_attestation()
    if legal is not None:
        counts: dict[str, int] = legal.counts()
    for group in doc.optional_content_groups(event="print"):
        usage: quorvel.OptionalContentUsage = group.usage
        visible: bool = group.visible
    for action in doc.additional_actions() + p.additional_actions():
        trigger: str = action.trigger
        act: quorvel.Action = action.action
        step: quorvel.Target | None = act.target
        launch: quorvel.WindowsLaunch | None = act.windows
    for annot in p.annotations():
        rect: tuple[float, float, float, float] | None = annot.rect
        annot_flags: quorvel.AnnotationFlags = annot.flags
        border: quorvel.Border | None = annot.border
        markup: quorvel.Markup | None = annot.markup
        spec: quorvel.FileSpec | None = annot.file
        if spec is not None:
            attached: bytes = doc.file_spec_data(spec)
    bead_refs: list[tuple[int, int]] = p.beads()
    viewports: list[quorvel.Viewport] = p.viewports()
    for v in viewports:
        measure: quorvel.Measure | None = v.measure
        if measure is not None:
            formats: list[quorvel.NumberFormat] = measure.x
    presentation: quorvel.Presentation | None = p.presentation()
    if presentation is not None:
        transition: quorvel.Transition | None = presentation.transition
    thumbnail: quorvel.Thumbnail | None = p.thumbnail()
    separation: quorvel.SeparationInfo | None = p.separation_info()
    items: list[quorvel.ContentItem] = p.content_items()
    print(named, labels, label, handlers, prefs, extensions, intents, pieces, thumbnail, separation, items)


async def asynchronous(path: str, data: bytes) -> None:
    doc: quorvel.AsyncDocument = await quorvel.AsyncDocument.open(path, password="")
    doc = await quorvel.AsyncDocument.from_bytes(data)
    doc = await quorvel.AsyncDocument.open_url("https://example.org/a.pdf", headers={"Authorization": "x"})
    count: int = doc.page_count
    p: quorvel.AsyncPage = doc.page(0)
    pending: Awaitable[str] = p.extract_text()
    text, png = await asyncio.gather(pending, p.render(scale=0.5, format="bmp"))
    image: bytes = png
    spans: list[quorvel.Span] = await p.spans()
    blocks: list[list[quorvel.LayoutBlock]] = await doc.layout()
    rendered: list[bytes] = await doc.render_pages(format="ppm")
    outline: list[quorvel.OutlineItem] = await doc.outline()
    form: quorvel.InteractiveForm | None = await doc.interactive_form()
    annotations: list[quorvel.Annotation] = await p.annotations()
    obj = await doc.get_object(1)
    span_iter: quorvel.AsyncSpanIter = doc.spans()
    async for s in span_iter:
        use_span(s)
    element_iter: quorvel.AsyncElementIter = doc.elements(logical=False)
    async for e in element_iter:
        use_element(e)
    print(count, text, image, spans, blocks, rendered, outline, form, annotations, obj)


class Frame:
    def draw(self, canvas: write.Canvas) -> None:
        canvas.set_stroke((0.0, 0.0, 1.0))
        canvas.rect(10, 10, 100, 50)
        canvas.stroke()
        canvas.text("drawn", (20, 20), font=write.Standard14.COURIER, size=9)


def writing(data: bytes, doc: quorvel.Document) -> bytes:
    page = (write.Page("a4", landscape=True)
            | write.Text("Title", (72, 770), font=write.Standard14.HELVETICA_BOLD, size=20, color=(0.1, 0.2, 0.3))
            | write.Paragraph("Body", (72, 700, 523, 750), align="justify")
            | write.Image(data, (72, 380), width=300)
            | write.Link((72, 765, 330, 790), url="https://example.org/")
            | Frame())
    pdf = (write.Pdf() | page | write.Page((300.0, 400.0))
           | write.Metadata(title="T", author="A")
           | write.Outline(write.Bookmark("Start", 0, children=[write.Bookmark("Sub", 1)]))
           | write.Viewer(layout="two-page-left", mode="use-outlines", open_to=1)
           | write.Attachment("notes.txt", b"text", mime="text/plain")
           | write.PageLabel(0, style="roman-lower", prefix="p-"))
    pdf.save("out.pdf")
    out: bytes = pdf.to_bytes()
    merged: bytes = write.merge([data, (data, [1])])
    parts: list[bytes] = write.split(data, 1)
    turned: bytes = write.rotate(data, 90, pages=[0], rewrite=True)
    marked: bytes = write.watermark(data, parts[0], under=True)
    locked: bytes = write.encrypt(data, user_password="", owner_password="o", allow=["print", "fill-forms"])
    opened: bytes = write.decrypt(locked, password="o")
    fresh: bytes = write.rewrite(opened)
    update = write.Update(doc)
    update.set_metadata(title="Revised")
    revised: bytes = update.to_bytes()
    builder = write.PartBuilder(2, password="")
    builder.push(data)
    part: bytes | None = builder.next_part()
    markdown: bytes = quorvel.md_to_pdf("# Notes", theme="h1 { color: #123456 }", size="letter", landscape=False)
    print(merged, turned, marked, fresh, revised, part, markdown)
    return out


async def part_by_part(builder: write.PartBuilder) -> bytes | None:
    await builder.build()
    return builder.take()


def errors(data: bytes) -> str:
    try:
        quorvel.Document(data=data)
    except quorvel.PdfError as err:
        return str(err)
    return quorvel.__version__
