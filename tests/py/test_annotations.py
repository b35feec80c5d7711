"""Annotations, actions, file specifications and attachments, on hand-written
files: classes, linked and copied values, reprs, data, and hostile input."""

import zlib

import pytest

import quorvel
from catalog_fixtures import annotated_pdf, catalog_pdf


def test_link_with_action_chain_and_triggers():
    link = (b"<< /Subtype /Link /Rect [200 712 72 700] /F 4 /Border [0 0 1 [3 2]] /C [0 0 1] "
            b"/A 4 0 R /AA << /U << /S /URI /URI (http://u) >> /E << /S /Named /N /NextPage >> >> >>")
    objs = [b"<< /S /GoTo /D [3 0 R /XYZ null 700 0] /Next [5 0 R << /S /SubmitForm /F (http://x) >>] >>",
            b"<< /S /GoTo /D [99 0 R /Fit] /Next << /S /JavaScript /JS (app.alert(1)) >> >>"]
    page = quorvel.Document(data=annotated_pdf(b"[" + link + b"]", objs))[0]
    a, = page.annotations()
    assert repr(a) == "Annotation(subtype='Link', rect=(72.0, 700.0, 200.0, 712.0), contents=None)"
    assert repr(a.flags) == "AnnotationFlags(4)" and a.flags.print and not a.flags.hidden and a.flags.value == 4
    assert (a.border.width, a.border.dash, repr(a.border)) == (1.0, [3.0, 2.0], "Border(width=1.0, dash=[3.0, 2.0])")
    assert a.color == [0.0, 0.0, 1.0] and a.markup is None and a.ref is None
    act = a.action
    assert act is a.action  # linked
    assert a.flags is not a.flags and a.border is not a.border  # copied
    assert repr(act) == "Action(kind='GoTo', next=2)" and act.ref == (4, 0)
    assert (act.destination.page, act.destination.top, act.named_destination, act.is_map, act.uri) == (0, 700.0, None, False, None)
    first, submit = act.next
    assert first.destination.page is None and first.destination.page_ref == (99, 0)
    assert first.next[0].script == "app.alert(1)" and first.next[0].kind == "JavaScript"
    assert submit.kind == "SubmitForm" and submit.entries == {"S": "SubmitForm", "F": "http://x"}
    assert submit.entries is not submit.entries
    assert (submit.destination, submit.file, submit.name, submit.script, submit.is_map, submit.next) == \
        (None, None, None, None, False, [])
    triggers = a.additional_actions
    assert [t.trigger for t in triggers] == ["cursor-enter", "mouse-up"]
    assert repr(triggers[1]) == "TriggeredAction(trigger='mouse-up', action=Action(kind='URI', next=0))"
    assert triggers[0].action is triggers[0].action and triggers[0].action.name == "NextPage"


def test_remote_launch_and_embedded_go_to():
    acts = [b"<< /S /GoToR /F (other.pdf) /D [5 /Fit] /NewWindow true >>",
            b"<< /S /GoToR /F (other.pdf) /D (chapter) >>",
            b"<< /S /Launch /F << /F (run.sh) /UF (run.sh) >> /Win << /F (c:\\\\a.exe) /O (print) >> >>",
            b"<< /S /GoToE /T << /R /C /N (inner.pdf) /P 2 /A 0 /T << /R /P /P (dest) /A (note) >> >> >>"]
    annots = b"[" + b" ".join(b"<< /Subtype /Link /A %s >>" % a for a in acts) + b"]"
    remote, named, launch, embedded = [a.action for a in quorvel.Document(data=annotated_pdf(annots))[0].annotations()]
    assert (remote.destination.page, remote.destination.page_ref, remote.new_window, remote.file.name) == (5, None, True, "other.pdf")
    assert named.named_destination == b"chapter" and named.destination is None
    assert (launch.file.name, launch.windows.file, launch.windows.operation, launch.new_window) == \
        ("run.sh", b"c:\\a.exe", "print", None)
    assert repr(launch.windows) == "WindowsLaunch(file='c:\\\\a.exe', operation='print')"
    assert (launch.destination, launch.named_destination, launch.uri, launch.name, launch.script, launch.entries,
            launch.is_map) == (None, None, None, None, None, None, False)
    t = embedded.target
    assert embedded.target is t and repr(t) == "Target(relationship='child', next=True)"
    assert (t.name, t.page, t.annotation) == (b"inner.pdf", 2, 0)
    assert (t.next.relationship, t.next.page, t.next.annotation, t.next.next) == ("parent", b"dest", "note", None)


def test_markup_state_and_file_attachment():
    text = (b"<< /Subtype /Text /Contents (O'Brien) /T (Ann) /StateModel /Review /Popup 5 0 R /RT /Group "
            b"/CreationDate (D:20240102030405-05'00') /M (D:20240102) /Open true /Name /Comment >>")
    attach = b"<< /Subtype /FileAttachment /FS 4 0 R >>"
    data = zlib.compress(b"hello attachment")
    objs = [b"<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
            b"<< /Subtype /Popup /Parent 7 0 R >>",
            b"<< /Type /EmbeddedFile /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"]
    doc = quorvel.Document(data=annotated_pdf(b"[" + text + b" " + attach + b"]", objs))
    note, clip = doc[0].annotations()
    assert repr(note) == "Annotation(subtype='Text', rect=None, contents='O\\'Brien')"
    assert (note.state, note.state_model, note.open, note.icon, note.modified_date) == \
        ("None", "Review", True, "Comment", "2024-01-02T00:00:00Z")
    m = note.markup
    assert repr(m) == "Markup(title='Ann', subject=None, reply_type='group')"
    assert (m.popup, m.opacity, m.created) == ((5, 0), 1.0, "2024-01-02T03:04:05-05:00")
    assert note.markup is not note.markup
    assert repr(clip.file) == "FileSpec(name='a.txt', embedded=True)" and clip.file.ref == (6, 0)
    assert doc.file_spec_data(clip.file) == b"hello attachment"
    assert doc.file_spec_data(spec=clip.file) == b"hello attachment"
    with pytest.raises(TypeError, match="spec"):
        doc.file_spec_data(clip)
    with pytest.raises(TypeError, match="file"):
        doc.embedded_file_data(clip.file)


def test_embedded_files_and_their_data():
    data = zlib.compress(b"%PDF-1.4 attached")
    objs = [b"<< /Type /Filespec /F (r.pdf) /UF <FEFF0072002E007000640066> /Desc (Report) /EF << /F 7 0 R >> >>",
            b"<< /Type /Filespec /F (ext.txt) >>",
            b"<< /Params << /Size 17 /CreationDate (D:20240102030405+01'30') /ModDate (D:20240102030405Z) "
            b"/CheckSum <0011> >> /Subtype /application#2Fpdf /Filter /FlateDecode /Length %d >>\nstream\n"
            % len(data) + data + b"\nendstream"]
    extra = b"/Names << /EmbeddedFiles << /Names [(z) 5 0 R (a) 6 0 R] >> >>"
    doc = quorvel.Document(data=annotated_pdf(b"[]", [b"null"] + objs, extra))
    files = doc.embedded_files()
    assert [f.name for f in files] == ["z", "a"]  # tree order, not sorted
    z, a = files
    assert repr(z) == "EmbeddedFile(name='z', mime='application/pdf', size=17)"
    assert (z.file_name, z.description, z.created, z.modified, z.checksum, z.ref, z.volatile) == \
        ("r.pdf", "Report", "2024-01-02T03:04:05+01:30", "2024-01-02T03:04:05Z", b"\x00\x11", (7, 0), False)
    assert doc.embedded_file_data(z) == b"%PDF-1.4 attached"
    with pytest.raises(quorvel.PdfError, match="^missing required key /EF$"):
        doc.embedded_file_data(a)
    assert repr(a) == "EmbeddedFile(name='a', mime=None, size=None)"


def test_nothing_read_is_executed(tmp_path):
    target = tmp_path / "victim.txt"
    path = str(target).encode()
    acts = [b"<< /S /Launch /Win << /F (/bin/sh) /P (-c 'touch %s') >> /F (%s) >>" % (path, path),
            b"<< /S /GoToR /F (%s) /D [0 /Fit] >>" % path,
            b"<< /S /JavaScript /JS (this.exportDataObject({cName: 'x', nLaunch: 2})) >>",
            b"<< /S /Launch /F << /F (%s) /FS /URL >> >>" % path]
    annots = b"[" + b" ".join(b"<< /Subtype /Link /A %s /AA << /U %s >> >>" % (a, a) for a in acts)
    annots += b" << /Subtype /FileAttachment /FS << /F (%s) >> >>]" % path
    catalog = b"/AA << /WC << /S /JavaScript /JS (app.launchURL('http://x')) >> >> " \
              b"/Names << /EmbeddedFiles << /Names [(ext) << /F (%s) >>] >> >>" % path
    doc = quorvel.Document(data=annotated_pdf(annots, (), catalog))
    before = sorted(tmp_path.iterdir())
    annotations = doc[0].annotations()
    doc.additional_actions()
    ext = doc.embedded_files()
    with pytest.raises(quorvel.PdfError, match="^missing required key /EF$"):
        doc.file_spec_data(annotations[-1].file)
    with pytest.raises(quorvel.PdfError, match="^missing required key /EF$"):
        doc.embedded_file_data(ext[0])
    assert sorted(tmp_path.iterdir()) == before and not target.exists()


def chain(n, step=b"<< /S /Named /N /N%d /Next %d 0 R >>"):
    return [step % (i, 6 + i) for i in range(n)]


def test_hostile_action_trees_and_annotation_counts():
    objs = chain(300)
    doc = quorvel.Document(data=annotated_pdf(b"[<< /Subtype /Link /A 5 0 R >>]", [b"null"] + objs))
    act, n = doc[0].annotations()[0].action, 1
    while act.next:
        act, n = act.next[0], n + 1
    assert n == 256
    loop = [b"<< /S /URI /URI (a) /Next [6 0 R 5 0 R 6 0 R] >>", b"<< /S /URI /URI (b) /Next 5 0 R >>"]
    a = quorvel.Document(data=annotated_pdf(b"[<< /Subtype /Link /A 5 0 R >>]", [b"null"] + loop))[0].annotations()[0]
    assert repr(a.action) == "Action(kind='URI', next=1)" and a.action.next[0].next == []
    target = b"<< /R /C >>"
    for _ in range(40):
        target = b"<< /R /C /T " + target + b" >>"
    a = quorvel.Document(data=annotated_pdf(b"[<< /Subtype /Link /A << /S /GoToE /T " + target + b" >> >>]"))
    t, steps = a[0].annotations()[0].action.target, 0
    while t is not None:
        t, steps = t.next, steps + 1
    assert steps == 32
    many = quorvel.Document(data=annotated_pdf(b"[" + b"<< /Subtype /Square >> " * 100000 + b"]"))
    assert len(many[0].annotations()) == 100000


def test_page_and_document_triggers():
    page_aa = b"/AA << /C << /S /URI /URI (c) >> /O << /S /URI /URI (o) >> /E << /S /URI >> >>"
    doc = quorvel.Document(data=catalog_pdf(b"/AA << /WP << /S /Named /N /Print >> /O << /S /URI >> >>", pages=1)
                           .replace(b"/MediaBox [0 0 612 792]", b"/MediaBox [0 0 612 792] " + page_aa))
    assert [(t.trigger, t.action.uri) for t in doc[0].additional_actions()] == [("open", "o"), ("close", "c")]
    assert [(t.trigger, t.action.name) for t in doc.additional_actions()] == [("will-print", "Print")]
    plain = quorvel.Document(data=catalog_pdf(pages=1))
    assert plain.additional_actions() == [] and plain[0].annotations() == [] and plain.embedded_files() == []


def test_annotation_entries_present():
    # Each entry below is read by its own attribute; the other tests' files
    # leave all of them out.
    note = (b"<< /Subtype /Text /StructParent 7 /OC 4 0 R /Border [2 3 1.5] /RC (<body>Hi</body>) /IRT 5 0 R "
            b"/Subj (Review) /IT /FreeTextCallout >>")
    link = b"<< /Subtype /Link /A << /S /URI /URI (http://example.com/map) /IsMap true >> >>"
    launch = (b"<< /Subtype /Link /A << /S /Launch /F << /FS /URL /F (http://example.com/a.pdf) /V true >> "
              b"/Win << /F (c:\\\\a.exe) /D (c:\\\\work) /P (-q) >> >> >>")
    objs = [b"<< /Type /OCG /Name (Notes) >>", b"<< /Subtype /Text >>"]
    doc = quorvel.Document(data=annotated_pdf(b"[" + b" ".join([note, link, launch]) + b"]", objs))
    n, l, a = doc[0].annotations()
    assert (n.struct_parent, n.optional_content) == (7, (4, 0))
    assert (n.border.horizontal_radius, n.border.vertical_radius, n.border.width) == (2.0, 3.0, 1.5)
    m = n.markup
    assert (m.rich_contents, m.in_reply_to, m.subject, m.intent) == ("<body>Hi</body>", (5, 0), "Review",
                                                                     "FreeTextCallout")
    assert (l.action.uri, l.action.is_map) == ("http://example.com/map", True)
    spec = a.action.file
    assert (spec.file_system, spec.url, spec.volatile) == ("URL", "http://example.com/a.pdf", True)
    assert (a.action.windows.directory, a.action.windows.parameters) == (b"c:\\work", b"-q")
