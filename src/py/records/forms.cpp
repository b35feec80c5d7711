/*
 * Makes a document's interactive form readable from Python by binding C++ record structs as
 * classes whose attributes are small getter functions. A getter converts its part of the wrapped
 * core value when Python reads the attribute, so absent parts become None and nested parts become
 * further record objects. A form hands out references to its root fields, while a field hands out
 * its flags, widgets, options and signature as objects of the other classes bound here. One table
 * of flag names and masks drives the boolean attributes, the list of names and the repr of the
 * flag class, so the three agree. Control enters through register_classes, which must have run in
 * full before such nested objects are read.
 */
#include "py/records/forms.h"

#include <nanobind/stl/string.h>

#include "py/convert.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// One row of the flag table. A row produces a boolean attribute on FieldFlags and also an entry in
// the result of flag_names, so adding a flag takes a new row and no other code.
struct Flag {
  // Must point to text that lives as long as the program, because flag_names returns views of it
  // without copying. The rows use string literals, which meet this.
  const char* name;
  // Holds a single bit in each row. The tests ask whether the word and the mask share a bit, so a
  // mask of two bits would count as set when just one of them was.
  uint32_t mask;
  const char* doc;
};
// In attribute order; bit 26 means rich text for text fields and radios in
// unison for buttons, so it is listed twice.
constexpr Flag kFlags[] = {
    {"read_only", 0x1, "The user may not change the value (every field)."},
    {"required", 0x2, "A value is required before the form is submitted (every field)."},
    {"no_export", 0x4, "The field is not exported by a submit-form action (every field)."},
    {"multiline", 0x1000, "Text: may hold several lines."},
    {"password", 0x2000, "Text: a password, not echoed."},
    {"file_select", 0x100000, "Text: the value is a file path."},
    {"do_not_spell_check", 0x400000, "Text and choice: not spell-checked."},
    {"do_not_scroll", 0x800000, "Text: does not scroll past its box."},
    {"comb", 0x1000000, "Text: divided into `max_len` equal cells."},
    {"rich_text", 0x2000000, "Text: the value is rich text."},
    {"combo", 0x20000, "Choice: a combo box rather than a list box."},
    {"edit", 0x40000, "Choice: a combo box that takes typed text."},
    {"sort", 0x80000, "Choice: the options are sorted."},
    {"multi_select", 0x200000, "Choice: several options may be selected."},
    {"commit_on_sel_change", 0x4000000, "Choice: the value is committed on each selection."},
    {"no_toggle_to_off", 0x4000, "Button: one radio button is always on."},
    {"radio", 0x8000, "Button: radio buttons."},
    {"pushbutton", 0x10000, "Button: a push button that keeps no value."},
    {"radios_in_unison", 0x2000000, "Button: radio buttons with the same on state turn on together."},
};

// Walks the table rather than the bits, so the order of the result is that of the rows and not of
// the bit values. The field's type is not known here, so a shared bit yields both of its names:
// 0x2008000 gives rich_text, radio and radios_in_unison. Bits without a row add nothing, which
// means the word cannot always be rebuilt from the names.
std::vector<std::string_view> flag_names(uint32_t bits) {
  std::vector<std::string_view> out;
  for (const Flag& f : kFlags)
    if (bits & f.mask) out.push_back(f.name);
  return out;
}

// The test is on the optional and not on the value inside it, so a present value such as 0 or an
// empty string is still converted and does not turn into None.
nb::object value_or_none(const std::optional<core::Object>& v) { return v ? object_to_py(*v) : nb::none(); }

// Builds a new list at each call, so a caller who changes the list leaves the record as it was. No
// references gives an empty list, not None.
nb::list ref_list(const std::vector<core::ObjRef>& refs) {
  nb::list out;
  for (core::ObjRef r : refs) out.append(ref_to_py(r));
  return out;
}

// For the form's own /Q, which may be absent. A field's quadding is already resolved to a plain
// value, so register_form_field names it directly and has no None case.
nb::object quadding_or_none(const std::optional<core::Quadding>& q) {
  return q ? nb::object(text(core::quadding_name(*q))) : nb::none();
}

// Binds the form as a whole. Root fields and the calculation order are given as references and not
// as FormField objects, so reading them builds no field records.
void register_interactive_form(nb::module_& m) {
  RecordClass<PyInteractiveForm>(m, "InteractiveForm",
                                 "The document's interactive form dictionary: the root fields and the\n"
                                 "defaults their widgets are drawn with.")
      .attr("fields", [](const PyInteractiveForm& f) { return ref_list(f.form.fields); },
            "The root fields (/Fields) as `(num, gen)` references, in order.")
      .attr("need_appearances", [](const PyInteractiveForm& f) { return f.form.need_appearances; },
            "/NeedAppearances: a reader should build the widgets' appearances itself.")
      .attr("signatures_exist", [](const PyInteractiveForm& f) { return f.form.signatures_exist; },
            "/SigFlags bit 1: the document holds at least one signed signature field.")
      .attr("append_only", [](const PyInteractiveForm& f) { return f.form.append_only; },
            "/SigFlags bit 2: the document may only be saved as incremental updates.")
      .attr("calculation_order", [](const PyInteractiveForm& f) { return ref_list(f.form.calculation_order); },
            "/CO: the fields with calculation actions, in recalculation order.")
      .attr("default_resources",
            [](const PyInteractiveForm& f) {
              // The nb::object around the dict gives both branches of the conditional the same
              // type, and the same is done for names and for /AA further down.
              return f.form.default_resources ? nb::object(dict_to_py(*f.form.default_resources)) : nb::none();
            },
            "/DR as plain Python data, a new dict at every read; None without one.")
      .attr("default_appearance", [](const PyInteractiveForm& f) { return none_or(f.form.default_appearance); },
            "/DA, the document-wide default appearance string, as written.")
      .attr("quadding", [](const PyInteractiveForm& f) { return quadding_or_none(f.form.quadding); },
            "/Q: \"left\", \"centered\" or \"right\"; None when the form sets none.")
      .attr("xfa", [](const PyInteractiveForm& f) { return f.form.xfa; },
            "Whether the form carries an XFA form (/XFA is an array or a stream).")
      .repr([](const PyInteractiveForm& f) {
        // Passes the size of the field list instead of the references, so the repr stays short
        // however many fields the form has.
        return Repr("InteractiveForm")
            .field("fields", Count{f.form.fields.size()})
            .field("need_appearances", f.form.need_appearances)
            .field("xfa", f.form.xfa);
      });
}

// Binds the parsed parts and then the parse function that creates them from Python. The call to
// cls() leaves the record builder for the underlying class object, where def_static is found, so
// attributes and the repr have to be added before it in the chain.
void register_default_appearance(nb::module_& m) {
  RecordClass<PyDefaultAppearance>(m, "DefaultAppearance",
                                   "The parts of a default appearance string that matter for drawing\n"
                                   "variable text: the font resource name and size from `Tf` and the\n"
                                   "fill colour from `g`, `rg` or `k`.")
      .attr("font", [](const PyDefaultAppearance& d) { return none_or(d.da.font); },
            "The font resource name `Tf` selects, without the slash.")
      .attr("font_size", [](const PyDefaultAppearance& d) { return none_or(d.da.font_size); },
            "The size `Tf` sets; 0 asks the viewer to fit the text to the field.")
      .attr("fill_color", [](const PyDefaultAppearance& d) { return none_or(d.da.fill_color); },
            "The fill colour: one component for `g`, three for `rg`, four for `k`.")
      .repr([](const PyDefaultAppearance& d) {
        return Repr("DefaultAppearance")
            .field("font", d.da.font)
            .field("font_size", d.da.font_size)
            .field("fill_color", d.da.fill_color);
      })
      .cls()
      .def_static(
          "parse",
          [](nb::handle da) {
            // The parameter is a bare handle so that this check, and not the binding layer's
            // overload matching, reports a wrong type by argument name. Calling parse(5) gives
            // "argument 'da': expected str, got 'int'". Subclasses of str pass the check.
            if (!PyUnicode_Check(da.ptr())) {
              std::string msg = std::string("argument 'da': expected str, got '") + Py_TYPE(da.ptr())->tp_name + "'";
              // The exception keeps its own copy of the message, so the local string may be
              // destroyed while the exception travels up.
              throw nb::type_error(msg.c_str());
            }
            // The cast passes the text on as UTF-8. For "/Helv 12 Tf 0 g" the result has font
            // "Helv", font_size 12 and a fill_color of one component, 0.
            return PyDefaultAppearance{core::DefaultAppearance::parse(nb::cast<std::string>(da))};
          },
          "da"_a,
          "parse(da)\n--\n\n"
          "Reads a default appearance string such as `/Helv 12 Tf 0 g`;\n"
          "every part the string leaves out or fails to parse is `None`.");
}

// Binds a field in two kinds of attribute. Some read a stored member, while those written as
// calls, such as state() and selected(), ask the core field for an answer at each read, so a
// caller that needs one repeatedly does well to keep it. Getters here create FieldFlags, Widget,
// ChoiceOption and Signature objects although those classes are registered later. That works
// because a getter runs at attribute access and not during registration.
void register_form_field(nb::module_& m) {
  using F = PyFormField;
  RecordClass<F>(m, "FormField",
                 "One field of the interactive form with the inheritable entries taken\n"
                 "from the nearest ancestor that has them.")
      .attr("ref", [](const F& f) { return ref_to_py(f.field.ref); }, "The field dictionary's `(num, gen)`.")
      .attr("parent", [](const F& f) { return none_or(f.field.parent); },
            "The field whose /Kids listed this one; None for a root field.")
      .attr("kids", [](const F& f) { return ref_list(f.field.kids); }, "The child fields, in the order written.")
      .attr("widgets", [](const F& f) { return wrapped<PyWidget>(f.field.widgets); },
            "The widget annotations that draw the field; new instances at every read.")
      .attr("field_type",
            [](const F& f) {
              return f.field.field_type ? nb::object(text(core::field_type_name(*f.field.field_type))) : nb::none();
            },
            "\"button\", \"text\", \"choice\" or \"signature\"; None for a field of no type.")
      .attr("partial_name", [](const F& f) { return none_or(f.field.partial_name); }, "/T, the field's own name.")
      .attr("name", [](const F& f) { return text(f.field.name); },
            "The fully qualified name: the partial names from the root down, joined by periods.")
      .attr("alternate_name", [](const F& f) { return none_or(f.field.alternate_name); },
            "/TU, the name shown to the user.")
      .attr("mapping_name", [](const F& f) { return none_or(f.field.mapping_name); },
            "/TM, the name used when the field's data is exported.")
      .attr("flags", [](const F& f) { return instance(PyFieldFlags{f.field.flags}); },
            "The flag word (/Ff) as a new `FieldFlags` at every read.")
      .attr("value", [](const F& f) { return value_or_none(f.field.value); }, "/V as plain Python data.")
      .attr("default_value", [](const F& f) { return value_or_none(f.field.default_value); },
            "/DV as plain Python data.")
      .attr("default_appearance", [](const F& f) { return none_or(f.field.default_appearance); },
            "The default appearance string: the field's own, its nearest ancestor's or the form's.")
      .attr("quadding", [](const F& f) { return text(core::quadding_name(f.field.quadding)); },
            "\"left\", \"centered\" or \"right\", inherited like `default_appearance`.")
      .attr("default_style", [](const F& f) { return none_or(f.field.default_style); },
            "/DS, the default style string of a rich text field.")
      .attr("rich_text", [](const F& f) { return none_or(f.field.rich_text); }, "/RV, the rich text value.")
      .attr("max_len", [](const F& f) { return none_or(f.field.max_len); },
            "/MaxLen, the most characters a text field may hold.")
      .attr("options", [](const F& f) { return wrapped<PyChoiceOption>(f.field.options); },
            "/Opt as `ChoiceOption`s; new instances at every read.")
      .attr("top_index", [](const F& f) { return f.field.top_index; },
            "/TI, the first option a scrollable list box shows.")
      .attr("selected_indices",
            [](const F& f) {
              // Copies the stored indices in their order and does not compare them with the number
              // of options, so a caller should check an index before using it on the options list.
              // A field without selected indices gives an empty list.
              nb::list out;
              for (uint32_t i : f.field.selected_indices) out.append(nb::int_(i));
              return out;
            },
            "/I, the indices of a multi-select field's selected options.")
      .attr("additional_actions",
            [](const F& f) {
              return f.field.additional_actions ? nb::object(dict_to_py(*f.field.additional_actions)) : nb::none();
            },
            "/AA as plain Python data, a new dict at every read; no action is read or run.")
      .attr("lock", [](const F& f) { return none_or(f.field.lock); }, "/Lock, the signature field lock, as a reference.")
      .attr("seed_value", [](const F& f) { return none_or(f.field.seed_value); },
            "/SV, the seed value dictionary, as a reference.")
      .attr("text", [](const F& f) { return none_or(f.field.text()); }, "A text field's string value, decoded.")
      .attr("button_kind",
            [](const F& f) {
              // Kept in a local so that the kind is worked out once, then tested and named from
              // the same answer. Fields for which the core gives no kind read as None.
              auto k = f.field.button_kind();
              return k ? nb::object(text(*k)) : nb::none();
            },
            "A button's kind: \"push-button\", \"radio-buttons\" or \"check-box\".")
      .attr("state", [](const F& f) { return none_or(f.field.state()); },
            "A check box's or radio button's state name; \"Off\" without a value.")
      .attr("checked", [](const F& f) { return none_or(f.field.checked()); },
            "Whether a check box is on; None for other fields.")
      .attr("on_widgets",
            [](const F& f) {
              // More than one index can come back, since radio buttons that share an on state may
              // be on together. An empty list means that no widget matches the state.
              nb::list out;
              for (uint32_t i : f.field.on_widgets()) out.append(nb::int_(i));
              return out;
            },
            "The indices of the widgets whose on state is the field's state.")
      .attr("signature",
            [](const F& f) {
              // The optional is a local of this getter, so its content can be moved into the new
              // Python object, which spares a copy of the signature bytes. It must not be used
              // after the move.
              auto s = f.field.signature();
              return s ? instance(PySignature{std::move(*s)}) : nb::none();
            },
            "A signature field's signature dictionary as data; nothing is verified.")
      .attr("selected",
            [](const F& f) {
              // The strings from selected() are values, not positions; positions are what
              // selected_indices gives. With nothing selected the list is empty.
              nb::list out;
              for (const std::string& s : f.field.selected()) out.append(text(s));
              return out;
            },
            "A choice field's selected values, decoded.")
      .repr([](const F& f) {
        // Stays empty for a field without a type, so the repr is given an absent value just as the
        // field_type attribute gives None. Testing before the dereference is required, because
        // reading an empty optional is undefined.
        std::optional<std::string_view> type;
        if (f.field.field_type) type = core::field_type_name(*f.field.field_type);
        return Repr("FormField").field("name", f.field.name).field("field_type", type).field("widgets", Count{f.field.widgets.size()});
      });
}

// Binds the flag word. The class builder is held in a variable here, unlike in the other
// functions, because a loop has to add attributes to it between the fixed ones.
void register_field_flags(nb::module_& m) {
  RecordClass<PyFieldFlags> cls(m, "FieldFlags",
                                "A field's flag word with one boolean per flag the standard defines;\n"
                                "which flags mean anything depends on the field's type.");
  // Keeps the bits that no table row names. A word of 0x8 reads as 8 here, while names is empty
  // and every flag attribute is False.
  cls.attr("bits", [](const PyFieldFlags& f) { return f.bits; }, "The raw flag word.");
  cls.attr("names",
           [](const PyFieldFlags& f) {
             nb::list out;
             for (std::string_view n : flag_names(f.bits)) out.append(text(n));
             return out;
           },
           "The names of the set flags, in attribute order.");
  // Adds one boolean attribute per row. Each getter captures its own copy of the mask, so all of
  // them share this code yet test different bits: for the word 0x3, read_only and required are
  // True and no_export is False. A row must not be called "bits" or "names", as those attributes
  // are already taken.
  for (const Flag& fl : kFlags)
    cls.attr(fl.name, [mask = fl.mask](const PyFieldFlags& f) { return (f.bits & mask) != 0; }, fl.doc);
  // Lets int(flags) return the same raw word as the bits attribute, unnamed bits included, for
  // callers that do their own masking.
  cls.method("__int__", [](const PyFieldFlags& f) { return f.bits; });
  // Written by hand because it lists bare names instead of name and value pairs. The word 0x3
  // prints as FieldFlags(read_only, required) and a word of 0 as FieldFlags().
  cls.repr([](const PyFieldFlags& f) {
    std::string out = "FieldFlags(";
    // True until one name has been written, which keeps the separator out of the front of the
    // list.
    bool first = true;
    for (std::string_view n : flag_names(f.bits)) {
      if (!first) out += ", ";
      first = false;
      out += n;
    }
    return out + ")";
  });
}

// Binds one of the annotations reached through a field's widgets attribute. Comparing
// appearance_state with on_state tells whether this widget is drawn as on, but both may be None,
// so two equal values alone do not prove it.
void register_widget(nb::module_& m) {
  RecordClass<PyWidget>(m, "Widget", "A widget annotation that draws a field, as far as the field's state\nneeds it.")
      .attr("ref", [](const PyWidget& w) { return ref_to_py(w.widget.ref); },
            "The annotation's `(num, gen)`; the field's own for a field merged with its widget.")
      .attr("appearance_state", [](const PyWidget& w) { return none_or(w.widget.appearance_state); },
            "/AS, the appearance state the widget shows.")
      .attr("on_state", [](const PyWidget& w) { return none_or(w.widget.on_state); },
            "The one state of the normal appearance other than Off; None when there is\nnone or several.")
      .attr("characteristics",
            [](const PyWidget& w) {
              // Tested first because the dereference needs a value. The nested record is created
              // on access, so an unread /MK costs no Python object.
              return w.widget.characteristics ? instance(PyAppearanceCharacteristics{*w.widget.characteristics})
                                              : nb::none();
            },
            "/MK as a new `AppearanceCharacteristics`; None without one.")
      .repr([](const PyWidget& w) {
        return Repr("Widget")
            .field("ref", w.widget.ref)
            .field("appearance_state", w.widget.appearance_state)
            .field("on_state", w.widget.on_state);
      });
}

// Binds what a widget's characteristics attribute returns. Captions and icons are optional one by
// one and read as None when absent, but caption_position goes straight to its name without a None
// case.
void register_characteristics(nb::module_& m) {
  using A = PyAppearanceCharacteristics;
  RecordClass<A>(m, "AppearanceCharacteristics", "The captions and icons a button widget is drawn with.")
      .attr("caption", [](const A& a) { return none_or(a.mk.caption); }, "/CA, the caption at rest.")
      .attr("rollover_caption", [](const A& a) { return none_or(a.mk.rollover_caption); },
            "/RC, the caption while the cursor is over the button.")
      .attr("alternate_caption", [](const A& a) { return none_or(a.mk.alternate_caption); },
            "/AC, the caption while the mouse button is down.")
      .attr("icon", [](const A& a) { return none_or(a.mk.icon); }, "/I, the normal icon.")
      .attr("rollover_icon", [](const A& a) { return none_or(a.mk.rollover_icon); }, "/RI, the rollover icon.")
      .attr("alternate_icon", [](const A& a) { return none_or(a.mk.alternate_icon); }, "/IX, the alternate icon.")
      .attr("caption_position", [](const A& a) { return text(core::caption_position_name(a.mk.caption_position)); },
            "/TP: \"caption-only\", \"icon-only\", \"below\", \"above\", \"right\", \"left\"\nor \"overlaid\".")
      .repr([](const A& a) {
        return Repr("AppearanceCharacteristics")
            .field("caption", a.mk.caption)
            .field("caption_position", core::caption_position_name(a.mk.caption_position));
      });
}

// Binds one entry of a field's options. Both strings are required members, so neither attribute
// has a None case. The place of an option in that list is what selected_indices refers to.
void register_choice_option(nb::module_& m) {
  RecordClass<PyChoiceOption>(m, "ChoiceOption",
                              "One option of a choice field, or one export value of a check box or\nradio button.")
      .attr("export_value", [](const PyChoiceOption& o) { return text(o.option.export_value); },
            "The value exported for the option.")
      .attr("name", [](const PyChoiceOption& o) { return text(o.option.name); },
            "The text shown; what the field's value names when the option is selected.")
      .repr([](const PyChoiceOption& o) {
        return Repr("ChoiceOption").field("export_value", o.option.export_value).field("name", o.option.name);
      });
}

// Binds a signature as stored data. The contents attribute returns bytes and not str, because the
// signature value is binary and has no text encoding.
void register_signature(nb::module_& m) {
  using S = PySignature;
  RecordClass<S>(m, "Signature",
                 "A signature dictionary as the value of a signature field, read as\ndata: nothing here is verified.")
      .attr("filter", [](const S& s) { return none_or(s.signature.filter); },
            "/Filter, the preferred signature handler's name.")
      .attr("sub_filter", [](const S& s) { return none_or(s.signature.sub_filter); },
            "/SubFilter, the encoding of the signature value.")
      .attr("byte_range", [](const S& s) {
              // Pairs keep their stored order and are not checked against the file's size here.
              // For example, (0, 840) and (960, 240) cover bytes 0 to 839 and 960 to 1199; the gap
              // of 120 bytes between them is where /Contents usually sits.
              nb::list out;
              for (auto [off, len] : s.signature.byte_range) out.append(nb::make_tuple(off, len));
              return out;
            },
            "/ByteRange as `(offset, length)` pairs of the bytes the signature says it covers.")
      .attr("contents", [](const S& s) { return bytes_of(s.signature.contents); },
            "/Contents, the signature value as stored.")
      .attr("name", [](const S& s) { return none_or(s.signature.name); }, "/Name, the person or authority signing.")
      .attr("signing_time", [](const S& s) { return none_or(s.signature.signing_time); },
            "/M, the time of signing as written, not parsed.")
      .attr("location", [](const S& s) { return none_or(s.signature.location); }, "/Location.")
      .attr("reason", [](const S& s) { return none_or(s.signature.reason); }, "/Reason.")
      .attr("contact_info", [](const S& s) { return none_or(s.signature.contact_info); }, "/ContactInfo.")
      .repr([](const S& s) {
        // Leaves out contents and byte_range, so printing a signature does not dump its binary
        // value.
        return Repr("Signature")
            .field("sub_filter", s.signature.sub_filter)
            .field("name", s.signature.name)
            .field("signing_time", s.signature.signing_time);
      });
}

}  // namespace

namespace forms {

// The entry point for the module's set-up code. The functions above are local to this source file,
// so a new class reaches Python only once its function is called here. The order of the calls is
// free as far as the getters go, since they create their objects later, on access.
void register_classes(nb::module_& m) {
  register_interactive_form(m);
  register_default_appearance(m);
  register_form_field(m);
  register_field_flags(m);
  register_widget(m);
  register_characteristics(m);
  register_choice_option(m);
  register_signature(m);
}

}  // namespace forms

}  // namespace quorvel::py
