"""The interactive form: fields, widgets, flags and signatures against qpdf's
JSON, PyMuPDF's widgets, pypdf and pdfsig, and the form classes' views."""

import datetime
import json
import os
import re
import subprocess
import warnings

import pytest

import quorvel
from catalog_fixtures import catalog_pdf, first_extra, libreoffice_pdf, pdflatex
from conftest import QPDF, SAMPLES, need, needs_corpus, oracle

TYPES = {"/Tx": "text", "/Btn": "button", "/Ch": "choice", "/Sig": "signature"}
PYMUPDF_KINDS = {"Text": ("text", None), "CheckBox": ("button", "check-box"), "RadioButton": ("button", "radio-buttons"),
                 "Button": ("button", "push-button"), "ListBox": ("choice", None), "ComboBox": ("choice", None),
                 "Signature": ("signature", None)}


def ref(text):
    num, gen, _ = text.split()
    return (int(num), int(gen))


def by_widget(doc):
    out = {}
    for f in doc.form_fields():
        for w in f.widgets:
            out[w.ref] = (f, w)
    return out


def value_text(v):
    """A field value as the peers print it: a name's text, a string decoded (UTF-16 with its mark, an odd last
    byte dropped, else Latin-1)."""
    if isinstance(v, bytes):
        return v[2:].decode("utf-16-be", "ignore") if v.startswith(b"\xfe\xff") else v.decode("latin-1")
    return v


def qpdf_value(v):
    return v[2:] if isinstance(v, str) and v.startswith(("u:", "b:")) else v.lstrip("/") if isinstance(v, str) else v


def check_form(path, complete=True):
    """complete: every widget qpdf finds on the pages is reached from /Fields."""
    doc = quorvel.Document(path)
    widgets = by_widget(doc)
    need("qpdf")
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
        assert (value_text(f.value), value_text(f.default_value)) == \
            (qpdf_value(e["value"]), qpdf_value(e["defaultvalue"]))
    fitz = oracle("pymupdf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        m = fitz.open(path)
        seen = 0
        for page in m:
            for w in page.widgets():
                if (w.xref, 0) not in widgets:
                    continue
                f, ours = widgets[(w.xref, 0)]
                # PyMuPDF names a widget through /Parent; a kid without one gets ''.
                assert (f.name if w.field_name else "", f.flags.bits) == (w.field_name, w.field_flags)
                if w.field_name:  # without /Parent, PyMuPDF sees no inherited type or value
                    assert (f.field_type, f.button_kind) == PYMUPDF_KINDS[w.field_type_string]
                    # PyMuPDF gives a radio widget its own appearance state where it has one, else the
                    # field's value ('' where there is none).
                    want = value_text(f.value)
                    if f.button_kind == "radio-buttons" and ours.appearance_state is not None:
                        want = ours.appearance_state
                    assert w.field_value == (want if want is not None else ""), f.name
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
    need("pdflatex")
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
    # The click runs through the widget's own action, not the field's additional actions.
    assert go.additional_actions is None and len(go.widgets) == 1
    widget, = [a for page in doc for a in page.annotations() if a.ref == go.widgets[0].ref]
    assert (widget.subtype, widget.action.kind, widget.action.script) == ("Widget", "JavaScript", "app.alert('hi')")


FORM_FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:ooo="http://openoffice.org/2004/office"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="gr1" style:family="graphic"><style:graphic-properties
 style:vertical-pos="middle" style:vertical-rel="line"/></style:style></office:automatic-styles>
<office:body><office:text>
<office:forms form:automatic-focus="false" form:apply-design-mode="false">
 <form:form form:name="Form" form:control-implementation="ooo:com.sun.star.form.component.Form">
  <form:text form:name="name" form:control-implementation="ooo:com.sun.star.form.component.TextField"
   xml:id="control1" form:id="control1" form:current-value="Ann"/>
  <form:checkbox form:name="agree" form:control-implementation="ooo:com.sun.star.form.component.CheckBox"
   xml:id="control2" form:id="control2" form:current-state="checked" form:value="yes" form:label="Agree"/>
  <form:listbox form:name="colour" form:control-implementation="ooo:com.sun.star.form.component.ListBox"
   xml:id="control3" form:id="control3" form:size="3" form:dropdown="false">
   <form:option form:label="Red"/><form:option form:label="Green" form:current-selected="true"/>
   <form:option form:label="Blue"/></form:listbox>
  <form:listbox form:name="size" form:control-implementation="ooo:com.sun.star.form.component.ListBox"
   xml:id="control4" form:id="control4" form:dropdown="true">
   <form:option form:label="S"/><form:option form:label="M"/><form:option form:label="L"/></form:listbox>
  <form:radio form:name="pet" form:control-implementation="ooo:com.sun.star.form.component.RadioButton"
   xml:id="control5" form:id="control5" form:value="cat" form:label="Cat" form:current-selected="true"/>
  <form:radio form:name="pet" form:control-implementation="ooo:com.sun.star.form.component.RadioButton"
   xml:id="control6" form:id="control6" form:value="dog" form:label="Dog"/>
 </form:form>
</office:forms>
<text:p>Name <draw:control draw:control="control1" draw:style-name="gr1" text:anchor-type="as-char" svg:width="4cm"
 svg:height="0.6cm"/></text:p>
<text:p><draw:control draw:control="control2" draw:style-name="gr1" text:anchor-type="as-char" svg:width="3cm"
 svg:height="0.6cm"/></text:p>
<text:p><draw:control draw:control="control3" draw:style-name="gr1" text:anchor-type="as-char" svg:width="3cm"
 svg:height="1.6cm"/></text:p>
<text:p><draw:control draw:control="control4" draw:style-name="gr1" text:anchor-type="as-char" svg:width="3cm"
 svg:height="0.6cm"/></text:p>
<text:p><draw:control draw:control="control5" draw:style-name="gr1" text:anchor-type="as-char" svg:width="3cm"
 svg:height="0.6cm"/> <draw:control draw:control="control6" draw:style-name="gr1" text:anchor-type="as-char"
 svg:width="3cm" svg:height="0.6cm"/></text:p>
</office:text></office:body></office:document>
"""


@pytest.fixture(scope="module")
def libreoffice_form(tmp_path_factory):
    return libreoffice_pdf(tmp_path_factory.mktemp("lo"), "form", FORM_FODT, ExportFormFields=True)


def test_libreoffice_form_agrees_with_qpdf_and_pymupdf(libreoffice_form):
    doc = check_form(libreoffice_form)
    fields = doc.form_fields()
    assert [(f.name, f.field_type) for f in fields] == \
        [("name", "text"), ("agree", "button"), ("colour", "choice"), ("size", "choice"), ("pet", "button")]
    by_name = {f.name: f for f in fields}
    assert by_name["name"].text == "Ann" and by_name["colour"].selected == ["Green"]
    assert by_name["size"].flags.combo and not by_name["colour"].flags.combo
    pet = by_name["pet"]
    assert (pet.button_kind, pet.state, pet.on_widgets, [w.on_state for w in pet.widgets]) == \
        ("radio-buttons", "cat", [0], ["cat", "dog"])
    # LibreOffice 7.4 names the check box's "on" appearance /yes but writes /V and /AS /Yes: the
    # value still reads as checked, and a widget is on only where its appearance name matches.
    agree = by_name["agree"]
    assert (agree.checked, agree.state) == (True, "Yes")
    assert agree.on_widgets == ([0] if agree.widgets[0].on_state == "Yes" else [])
    assert [(value_text(f.value), value_text(f.default_value)) for f in fields] == \
        [("Ann", "Ann"), ("Yes", "Yes"), ("Green", "Green"), ("", ""), ("cat", "cat")]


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
    need("pdfsig")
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


def self_signed(common_name):
    """A throwaway RSA key and a self-signed certificate for it, as pyHanko takes them."""
    from asn1crypto import keys, x509 as ax509
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30)).sign(key, hashes.SHA256()))
    der_key = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                serialization.NoEncryption())
    return ax509.Certificate.load(cert.public_bytes(serialization.Encoding.DER)), keys.PrivateKeyInfo.load(der_key)


@pytest.fixture(scope="module")
def signed_twice(tmp_path_factory):
    """A one-page file certified by Ann (/DocMDP, form filling allowed), then approved by Bob in an update."""
    oracle("pyhanko")
    pikepdf = oracle("pikepdf")
    import io

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pyHanko imports DSA support, which cryptography deprecates
        from pyhanko.pdf_utils.incremental_writer import IncrementalPdfFileWriter
        from pyhanko.sign import signers
        from pyhanko.sign.fields import MDPPerm

    pdf = pikepdf.new()
    pdf.add_blank_page()
    data = io.BytesIO()
    pdf.save(data)
    steps = [dict(field_name="Certify", certify=True, docmdp_permissions=MDPPerm.FILL_FORMS, reason="Issued",
                  location="Zurich", name="Ann Signer", contact_info="ann@example.com"),
             dict(field_name="Approve", reason="Checked", name="Bob Checker")]
    for step in steps:
        cert, key = self_signed(step["name"])
        signer = signers.SimpleSigner(signing_cert=cert, signing_key=key, cert_registry=None)
        out = signers.sign_pdf(IncrementalPdfFileWriter(io.BytesIO(data.getvalue())),
                               signers.PdfSignatureMetadata(**step), signer=signer)
        data = io.BytesIO(out.getvalue())
    path = tmp_path_factory.mktemp("signed") / "signed.pdf"
    path.write_bytes(data.getvalue())
    return path


def pdfsig_report(path):
    """Per signature: field name, type, signed ranges, whole file or not, validity, signer's common name, time."""
    env = dict(os.environ, TZ="UTC")  # pdfsig shows the signing time in local time
    out = subprocess.run(["pdfsig", "-nocert", "-no-ocsp", str(path)], capture_output=True, text=True, env=env).stdout
    found = []
    for block in out.split("Signature #")[1:]:
        get = lambda key: (re.search(rf"- {key}: (.*)", block) or [None, None])[1]
        ranges = [(int(a), int(b)) for a, b in re.findall(r"\[(\d+) - (\d+)\]", get("Signed Ranges") or "")]
        found.append((get("Signature Field Name"), get("Signature Type"), ranges, "Total document signed" in block,
                      get("Signature Validation"), get("Signer Certificate Common Name"), get("Signing Time")))
    return found


def test_signatures_made_by_pyhanko_agree_with_pdfsig_pikepdf_and_pyhanko(signed_twice, tmp_path):
    from asn1crypto import cms

    doc = quorvel.Document(signed_twice)
    fields = [f for f in doc.form_fields() if f.field_type == "signature"]
    assert [f.name for f in fields] == ["Certify", "Approve"]
    sigs = [f.signature for f in fields]
    size = signed_twice.stat().st_size
    # The certification covers the first revision only; the approval, the whole file.
    assert sigs[0].byte_range[-1][0] + sigs[0].byte_range[-1][1] < size
    assert sigs[1].byte_range[-1][0] + sigs[1].byte_range[-1][1] == size
    pikepdf = oracle("pikepdf")
    with pikepdf.open(signed_twice) as pdf:
        raw = {str(f.T): f.V for f in pdf.Root.AcroForm.Fields}
        for f, sig in zip(fields, sigs):
            v = raw[f.name]
            assert (sig.filter, sig.sub_filter, sig.name, sig.signing_time, sig.reason, sig.location, sig.contact_info) == \
                tuple(str(v[k]).lstrip("/") if k in v else None
                      for k in ("/Filter", "/SubFilter", "/Name", "/M", "/Reason", "/Location", "/ContactInfo"))
            br = [int(x) for x in v.ByteRange]
            assert sig.byte_range == list(zip(br[0::2], br[1::2])) and sig.contents == bytes(v.Contents)
        # /Perms /DocMDP is the certifying signature's own dictionary.
        assert pdf.Root.Perms.DocMDP.objgen == pdf.Root.AcroForm.Fields[0].V.objgen
        permission = int(pdf.Root.Perms.DocMDP.Reference[0].TransformParams.P)
    handlers = doc.permission_handlers()
    assert handlers.usage_rights is None and handlers.doc_mdp.contents == sigs[0].contents
    assert (handlers.doc_mdp.byte_range, handlers.doc_mdp.name) == (sigs[0].byte_range, "Ann Signer")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from pyhanko.pdf_utils.reader import PdfFileReader
        with open(signed_twice, "rb") as fh:
            theirs = PdfFileReader(fh).embedded_signatures
            assert [(s.field_name, list(s.byte_range)) for s in theirs] == \
                [(f.name, [x for pair in sig.byte_range for x in pair]) for f, sig in zip(fields, sigs)]
            assert (theirs[0].docmdp_level.value, theirs[1].docmdp_level) == (permission, None)
            signers = [s.signer_cert.subject.native["common_name"] for s in theirs]
    # The signer facts the records carry: the CMS blob in /Contents names the certificate.
    # The blob is padded with zeros; a lenient load ignores them (stripping them would also
    # cut a DER value that really ends in a zero byte).
    ours = [cms.ContentInfo.load(sig.contents, strict=False)["content"]["certificates"][0]
            .chosen.subject.native["common_name"] for sig in sigs]
    assert ours == signers == ["Ann Signer", "Bob Checker"]
    need("pdfsig")
    report = pdfsig_report(signed_twice)
    assert [r[:4] for r in report] == \
        [(f.name, sig.sub_filter, [(o, o + n) for o, n in sig.byte_range], i == 1)
         for i, (f, sig) in enumerate(zip(fields, sigs))]
    assert [(r[4], r[5]) for r in report] == [("Signature is Valid.", n) for n in ours]
    assert [r[6] for r in report] == [datetime.datetime.strptime(s.signing_time, "D:%Y%m%d%H%M%SZ")
                                      .strftime("%b %d %Y %H:%M:%S") for s in sigs]
    subprocess.run(["pdfsig", "-nocert", "-no-ocsp", "-dump", str(signed_twice)], cwd=tmp_path, capture_output=True)
    for i, sig in enumerate(sigs):
        dumped = (tmp_path / f"{signed_twice.name}.sig{i}").read_bytes()
        assert sig.contents.rstrip(b"\0") == dumped.rstrip(b"\0")
    # Nothing is verified: a byte changed inside both signed ranges breaks both for pdfsig, not for us.
    data = bytearray(signed_twice.read_bytes())
    at = data.index(b"/MediaBox")
    data[at + 1] ^= 0x20
    changed = tmp_path / "changed.pdf"
    changed.write_bytes(bytes(data))
    assert all(r[4] != "Signature is Valid." for r in pdfsig_report(changed))
    again = quorvel.Document(changed)
    assert [f.signature.contents for f in again.form_fields()] == [s.contents for s in sigs]
    assert again.permission_handlers().doc_mdp.byte_range == sigs[0].byte_range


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


def test_field_additional_actions_are_the_raw_dictionary():
    n = first_extra(1)
    objs = [b"<< /T (amount) /FT /Tx /V (12.50) /AA << /K << /S /JavaScript /JS (AFNumber_Keystroke\\(2\\)) >> "
            b"/F << /S /JavaScript /JS (AFNumber_Format\\(2\\)) >> /C %d 0 R >> >>" % (n + 1),
            b"<< /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\"\\)) >>",
            b"<< /T (plain) /FT /Tx >>"]
    data = catalog_pdf(b"/AcroForm << /Fields [%d 0 R %d 0 R] >>" % (n, n + 2), objs, pages=1)
    doc = quorvel.Document(data=data)
    amount, plain = doc.form_fields()
    raw = {e.ref: e.value() for e in doc.elements(logical=False) if e.kind == "object"}
    assert amount.additional_actions == raw[(n, 0)]["AA"] == {
        "K": {"S": "JavaScript", "JS": "AFNumber_Keystroke(2)"},
        "F": {"S": "JavaScript", "JS": "AFNumber_Format(2)"},
        "C": {"ref": (n + 1, 0)}}
    assert amount.additional_actions is not amount.additional_actions
    assert plain.additional_actions is None


def test_form_entries_present():
    # Each entry below is read by its own attribute; the plain files of the
    # other tests leave all of them out.
    n = first_extra(1)
    objs = [b"<< /T (rich) /FT /Tx /DS (font: 12pt Helvetica) /RV (<p>Bold</p>) >>",
            b"<< /T (list) /FT /Ch /Opt [(a) (b) (c) (d)] /TI 2 >>",
            b"<< /T (sig) /FT /Sig /Lock %d 0 R /SV %d 0 R >>" % (n + 5, n + 6),
            b"<< /T (button) /FT /Btn /Ff 65536 /Kids [%d 0 R] >>" % (n + 4),
            b"<< /Subtype /Widget /Rect [0 0 10 10] /MK << /CA (rest) /RC (over) /AC (down) "
            b"/I %d 0 R /RI %d 0 R /IX %d 0 R >> >>" % (n + 7, n + 8, n + 9),
            b"<< /Type /SigFieldLock /Action /All >>", b"<< /Type /SV /Ff 1 >>",
            b"<< /Length 0 >>\nstream\n\nendstream", b"<< /Length 0 >>\nstream\n\nendstream",
            b"<< /Length 0 >>\nstream\n\nendstream"]
    form = b"/AcroForm << /Fields [%d 0 R %d 0 R %d 0 R %d 0 R] /CO [%d 0 R %d 0 R] /XFA [(template) %d 0 R] >>" % (
        n, n + 1, n + 2, n + 3, n + 1, n, n + 7)
    doc = quorvel.Document(data=catalog_pdf(form, objs, pages=1))
    interactive = doc.interactive_form()
    assert interactive.calculation_order == [(n + 1, 0), (n, 0)]
    assert interactive.xfa is True
    rich, choice, sig, button = doc.form_fields()
    assert (rich.default_style, rich.rich_text) == ("font: 12pt Helvetica", "<p>Bold</p>")
    assert choice.top_index == 2
    assert (sig.lock, sig.seed_value) == ((n + 5, 0), (n + 6, 0))
    mk = button.widgets[0].characteristics
    assert (mk.caption, mk.rollover_caption, mk.alternate_caption) == ("rest", "over", "down")
    assert (mk.icon, mk.rollover_icon, mk.alternate_icon) == ((n + 7, 0), (n + 8, 0), (n + 9, 0))
    da = quorvel.DefaultAppearance.parse("/Helv 9.5 Tf 0 0 1 rg")
    assert (da.font, da.font_size, da.fill_color) == ("Helv", 9.5, [0.0, 0.0, 1.0])
