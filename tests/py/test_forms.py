"""The interactive form: fields, widgets, flags and signatures against qpdf's
JSON, PyMuPDF's widgets, pypdf and pdfsig, and the form classes' views."""

import json
import subprocess
import warnings

import pytest

import quorvel
from catalog_fixtures import catalog_pdf, first_extra, pdflatex
from conftest import CORPUS, have

QPDF = CORPUS / "qpdf-qtest"
SAMPLES = CORPUS / "sample-files"
needs_corpus = pytest.mark.skipif(not CORPUS.is_dir(), reason="../shared/corpus is absent")
TYPES = {"/Tx": "text", "/Btn": "button", "/Ch": "choice", "/Sig": "signature"}


def oracle(module):
    return pytest.importorskip(module, reason=f"{module} is not installed in the project environment")


def ref(text):
    num, gen, _ = text.split()
    return (int(num), int(gen))


def by_widget(doc):
    out = {}
    for f in doc.form_fields():
        for w in f.widgets:
            out[w.ref] = (f, w)
    return out


def check_form(path, complete=True):
    """complete: every widget qpdf finds on the pages is reached from /Fields."""
    doc = quorvel.Document(path)
    widgets = by_widget(doc)
    if have("qpdf"):
        out = subprocess.run(["qpdf", "--json", "--json-key=acroform", str(path)], capture_output=True, text=True)
        entries = json.loads(out.stdout)["acroform"]["fields"]
        found = {ref(e["annotation"]["object"]) for e in entries}
        assert found == set(widgets) if complete else set(widgets) <= found
        for e in entries:
            if ref(e["annotation"]["object"]) not in widgets:
                continue
            f, w = widgets[ref(e["annotation"]["object"])]
            # qpdf names a widget kid itself, with its field as the parent.
            assert f.ref in (ref(e["object"]), e["parent"] and ref(e["parent"]))
            assert (f.name, f.field_type, f.flags.bits, f.quadding) == \
                (e["fullname"], TYPES.get(e["fieldtype"]), e["fieldflags"], ["left", "centered", "right"][e["quadding"]])
            assert (w.appearance_state or "") == e["annotation"]["appearancestate"].lstrip("/")
            assert [o.name for o in f.options] == [c[2:] if c.startswith(("u:", "b:")) else c for c in e["choices"]] \
                or not e["choices"]
            if f.field_type == "text" and isinstance(e["value"], str) and e["value"].startswith("u:"):
                assert (f.text or "") == e["value"][2:]
    fitz = oracle("pymupdf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m = fitz.open(path)
        seen = 0
        for page in m:
            for w in page.widgets():
                if (w.xref, 0) not in widgets:
                    continue
                f, _ = widgets[(w.xref, 0)]
                # PyMuPDF names a widget through /Parent; a kid without one gets ''.
                assert (f.name if w.field_name else "", f.flags.bits) == (w.field_name, w.field_flags)
                if f.field_type == "choice" and w.choice_values:
                    assert [o.name for o in f.options] == [c if isinstance(c, str) else c[1] for c in w.choice_values]
                seen += 1
        assert seen == len(widgets) or not complete
    return doc


@needs_corpus
@pytest.mark.parametrize("name", ["010-pdflatex-forms", "012-libreoffice-form", "field-types.pdf",
                                  "fields-two-pages.pdf", "form-document-defaults.pdf", "form-filled-by-acrobat.pdf",
                                  "form-mod1.pdf", "form-no-need-appearances-filled.pdf"])
def test_corpus_forms_agree_with_qpdf_and_pymupdf(name):
    path = next(SAMPLES.glob(name + "/*.pdf")) if name[0].isdigit() else QPDF / name
    check_form(path)


@needs_corpus
def test_libreoffice_form_values_and_choices():
    doc = check_form(next(SAMPLES.glob("012-*/*.pdf")))
    fields = {f.name: f for f in doc.form_fields()}
    assert fields["First Name"].text == "Alice" and fields["First Name_2"].text == "Bob"
    assert fields["female"].button_kind == "radio-buttons" and fields["female"].state == "Off"
    assert [w.on_state for w in fields["female"].widgets] == ["1", "2"]
    assert fields["gdpr"].checked is False and fields["Nationality"].flags.combo
    pypdf = oracle("pypdf")
    theirs = pypdf.PdfReader(next(SAMPLES.glob("012-*/*.pdf"))).get_fields()
    assert sorted(theirs) == sorted(fields)


@pytest.fixture(scope="module")
def latex_form(tmp_path_factory):
    if not have("pdflatex"):
        pytest.skip("pdflatex is not installed")
    body = r"""
\begin{Form}
\TextField[name=name,value=Ann,width=4cm]{Name}
\CheckBox[name=agree,checked]{Agree}
\ChoiceMenu[name=colour,default=Green]{Colour}{Red,Green,Blue}
\ChoiceMenu[name=size,radio,default=M]{Size}{S,M,L}
\PushButton[name=go,onclick={app.alert('hi')}]{Go}
\end{Form}
"""
    return pdflatex(tmp_path_factory.mktemp("tex"), "form", body, "\\usepackage{hyperref}")


def test_latex_form_fields(latex_form):
    # hyperref lists only the first radio button of a \ChoiceMenu in /Fields;
    # qpdf and PyMuPDF also find the others on the page.
    doc = check_form(latex_form, complete=False)
    fields = {f.name: f for f in doc.form_fields()}
    assert fields["name"].text == "Ann" and fields["name"].field_type == "text"
    assert fields["agree"].checked is True and fields["agree"].on_widgets == [0]
    colour = fields["colour"]
    assert colour.field_type == "choice" and [o.name for o in colour.options] == ["Red", "Green", "Blue"]
    # This hyperref writes the value UTF-16 encoded twice over; one string is selected.
    assert len(colour.selected) == 1 and not colour.flags.combo  # a list box
    size = fields["size"]
    assert size.button_kind == "radio-buttons" and size.state is not None and len(size.widgets) == 1
    go = fields["go"]
    assert go.button_kind == "push-button" and go.flags.pushbutton and go.state is None
    assert go.additional_actions is not None or go.widgets


@needs_corpus
def test_signature_agrees_with_pdfsig_and_pikepdf(tmp_path):
    path = QPDF / "digitally-signed.pdf"
    doc = quorvel.Document(path)
    field, = [f for f in doc.form_fields() if f.field_type == "signature"]
    sig = field.signature
    assert field.signature is not sig  # a new instance at every read
    pikepdf = oracle("pikepdf")
    with pikepdf.open(path) as pdf:
        v = pdf.Root.AcroForm.Fields[0].V
        assert sig.name == str(v.Name) and sig.signing_time == str(v.M)
        assert sig.byte_range == [(int(v.ByteRange[i]), int(v.ByteRange[i + 1])) for i in range(0, len(v.ByteRange), 2)]
        assert sig.contents == bytes(v.Contents) and sig.sub_filter == str(v.SubFilter)[1:]
    if have("pdfsig"):
        out = subprocess.run(["pdfsig", str(path)], capture_output=True, text=True).stdout
        assert f"Signer full Distinguished Name" in out or "Signature #1" in out
        assert "adbe.pkcs7.detached" in out
        rng = ", ".join(f"[{o} - {o + n}]" for o, n in sig.byte_range)
        assert rng in out
    # Nothing is verified: a changed byte inside a signed range reads the same.
    data = bytearray(path.read_bytes())
    data[100] ^= 0x20
    changed = quorvel.Document(data=bytes(data))
    again, = [f for f in changed.form_fields() if f.field_type == "signature"]
    assert (again.signature.byte_range, again.signature.contents, again.signature.name) == \
        (sig.byte_range, sig.contents, sig.name)


def test_form_classes_views_and_reprs():
    n = first_extra(1)
    objs = [b"<< /T (cb) /FT /Btn /V /Yes /Ff 33554432 /Kids [%d 0 R] >>" % (n + 1),
            b"<< /Subtype /Widget /AS /Yes /AP << /N << /Yes 1 0 R /Off 1 0 R >> >> /MK << /CA (4) /TP 2 >> >>",
            b"<< /T (sig) /FT /Sig /V << /Type /Sig /SubFilter /adbe.pkcs7.detached /Name (Ann) /ByteRange [0 1 5 -1] "
            b"/Contents <00ff> /M (D:2024) >> >>"]
    extra = b"/AcroForm << /Fields [%d 0 R %d 0 R] /DA (/Helv 0 Tf 0 g) >> " \
            b"/Perms << /DocMDP << /Type /Sig /Name (cert) >> >>" % (n, n + 2)
    doc = quorvel.Document(data=catalog_pdf(extra, objs, pages=1))
    form = doc.interactive_form()
    assert repr(form) == "InteractiveForm(fields=2, need_appearances=False, xfa=False)"
    cb, sig = doc.form_fields()
    assert repr(cb) == "FormField(name='cb', field_type='button', widgets=1)"
    flags = cb.flags
    assert (flags.rich_text, flags.radios_in_unison, flags.names, int(flags)) == \
        (True, True, ["rich_text", "radios_in_unison"], 33554432)
    assert repr(flags) == "FieldFlags(rich_text, radios_in_unison)" and cb.flags is not flags
    w = cb.widgets[0]
    assert repr(w) == f"Widget(ref=({n + 1}, 0), appearance_state='Yes', on_state='Yes')"
    assert repr(w.characteristics) == "AppearanceCharacteristics(caption='4', caption_position='below')"
    assert cb.default_appearance == "/Helv 0 Tf 0 g" and cb.checked and cb.on_widgets == [0]
    s = sig.signature
    assert repr(s) == "Signature(sub_filter='adbe.pkcs7.detached', name='Ann', signing_time='D:2024')"
    assert (s.byte_range, s.contents) == ([(0, 1)], b"\x00\xff")
    handlers = doc.permission_handlers()
    assert repr(handlers) == "PermissionHandlers(doc_mdp=True, usage_rights=False)"
    assert handlers.usage_rights is None and handlers.doc_mdp.name == "cert" and handlers.doc_mdp is not handlers.doc_mdp
    da = quorvel.DefaultAppearance.parse("/Helv 12 Tf 0 g")
    assert repr(da) == "DefaultAppearance(font='Helv', font_size=12.0, fill_color=[0.0])"
    assert quorvel.DefaultAppearance.parse(da="/F1 0 Tf").font_size == 0.0
    empty = quorvel.DefaultAppearance.parse("")
    assert (empty.font, empty.font_size, empty.fill_color) == (None, None, None)
    with pytest.raises(TypeError, match="da"):
        quorvel.DefaultAppearance.parse(42)
    assert repr(quorvel.FieldFlags) and doc.form_fields()[0].options == []
    plain = quorvel.Document(data=catalog_pdf(pages=1))
    assert plain.interactive_form() is None and plain.form_fields() == [] and plain.permission_handlers() is None


def test_hostile_field_trees():
    n = first_extra(1)
    deep = [b"<< /T (f) /Kids [%d 0 R] >>" % (n + i + 1) for i in range(100)]
    doc = quorvel.Document(data=catalog_pdf(b"/AcroForm << /Fields [%d 0 R] >>" % n, deep, pages=1))
    assert len(doc.form_fields()) == 65
    loop = [b"[%d 0 R]" % n]  # /Fields through a reference to an array that is itself
    doc = quorvel.Document(data=catalog_pdf(b"/AcroForm << /Fields %d 0 R >>" % n, loop, pages=1))
    assert doc.form_fields() == []
    big = b"<< /T (big) /FT /Sig /V << /Contents <" + b"ab" * 5_000_000 + b"> /ByteRange [0 -1 2 3 4] >> >>"
    doc = quorvel.Document(data=catalog_pdf(b"/AcroForm << /Fields [%d 0 R] >>" % n, [big], pages=1))
    s = doc.form_fields()[0].signature
    assert len(s.contents) == 5_000_000 and s.byte_range == []
