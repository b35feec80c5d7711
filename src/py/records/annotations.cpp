/*
 * Exposes annotations, their actions and file specifications to Python as small wrapper classes.
 * Conversion starts in annotation_instances, which moves each core record into a wrapper, resolves
 * its destination against the page index and passes its actions to action_instance, which recurs
 * through the chained ones. The registration functions define the attributes that read those
 * wrappers. Actions, their chains and target steps are built once during conversion and handed out
 * as the same objects, while flags, borders, markup, file specifications and destinations are made
 * anew at every read.
 */
#include "py/records/annotations.h"

#include "core/object.h"
#include "py/records/record.h"

namespace nb = nanobind;

namespace quorvel::py {
namespace {

using core::action::GoTo;
using core::action::GoToE;
using core::action::GoToR;
using core::action::JavaScript;
using core::action::Launch;
using core::action::Named;
using core::action::Other;
using core::action::Uri;

// Gives null when the action is of another kind, so the getters below can use the pointer as their
// kind test. The pointer refers into the action itself and is valid only while that action lives.
template <class T>
const T* kind_as(const PyAction& a) {
  return std::get_if<T>(&a.kind);
}

// The fields the go-to family shares, and the ones remote kinds add.
const GoTo* as_goto(const PyAction& a) { return kind_as<GoTo>(a); }
// A GoToE is returned through a GoToR pointer, which works because it derives from it. The variant
// lookup matches the exact alternative and ignores inheritance, so both kinds need a test of their
// own.
const GoToR* as_remote(const PyAction& a) {
  if (auto* r = kind_as<GoToR>(a)) return r;
  if (auto* e = kind_as<GoToE>(a)) return e;
  return nullptr;
}

// The local and remote kinds keep the name in separate structs, so each is asked in turn; an
// action holds one kind, and at most one branch applies.
nb::object named_destination_of(const PyAction& a) {
  if (auto* g = as_goto(a)) return none_or(g->named_destination);
  if (auto* r = as_remote(a)) return none_or(r->named_destination);
  return nb::none();
}

nb::object file_of(const PyAction& a) {
  // Points at the optional inside the action, which gives two levels of absence: null when the
  // kind has no file entry, an empty optional when the entry was not given.
  const std::optional<core::FileSpec>* f = nullptr;
  if (auto* r = as_remote(a)) f = &r->file;
  // Cannot override the line above, because an action is never both remote and a launch.
  if (auto* l = kind_as<Launch>(a)) f = &l->file;
  // The first test covers the kind and the second the entry; both must hold before the double
  // dereference. Each read makes a new instance.
  return f && *f ? instance(PyFileSpec{**f}) : nb::none();
}

// None stands both for a kind without this entry and for an entry that was not given, which keeps
// the latter distinct from an explicit false.
nb::object new_window_of(const PyAction& a) {
  if (auto* r = as_remote(a)) return none_or(r->new_window);
  if (auto* l = kind_as<Launch>(a)) return none_or(l->new_window);
  return nb::none();
}

// Takes the following step as a finished object, so a path has to be built from its last step back
// to its first.
nb::object target_step(const core::TargetStep& s, nb::object next) { return instance(PyTarget{s, std::move(next)}); }

// The choice depends on which alternative is held, not on its value, so page 0 comes out as the
// integer 0 and not as None. A named destination stays raw bytes.
nb::object page_of(const core::TargetStep& s) {
  if (auto* n = std::get_if<uint32_t>(&s.page)) return nb::int_(*n);
  if (auto* b = std::get_if<core::ByteVec>(&s.page)) return bytes_of(*b);
  return nb::none();
}

// Works like page_of, except that a name is handed out as str where page_of gives bytes.
nb::object annotation_of(const core::TargetStep& s) {
  if (auto* n = std::get_if<uint32_t>(&s.annotation)) return nb::int_(*n);
  if (auto* t = std::get_if<std::string>(&s.annotation)) return text(*t);
  return nb::none();
}

// Resolves while the wrapper is being built, when the page index is at hand; the attribute getters
// have no access to it. An absent destination stays absent.
std::optional<PyDestination> resolved(const std::optional<core::Destination>& d, const PageIndex& pages) {
  if (!d) return std::nullopt;
  return destination_value(*d, pages);
}

// Optional entries become None through none_or. Identity differs between attributes: `a.action is
// a.action` holds because the object is stored, but `a.flags is a.flags` does not, since the
// getter builds a new wrapper each time.
void register_annotation(nb::module_& m) {
  RecordClass<PyAnnotation>(m, "Annotation",
                            "One annotation of a page (ISO 32000-1 12.5.2, Table 164) with the\n"
                            "entries of the subtypes quorvel reads beyond the common ones; returned\n"
                            "by `Page.annotations`.")
      .attr("ref", [](const PyAnnotation& a) { return none_or(a.record.ref); },
            "The annotation dictionary's `(num, gen)`; None for a direct dictionary in /Annots.")
      .attr("subtype", [](const PyAnnotation& a) { return text(a.record.subtype); },
            "The /Subtype name as written, such as \"Link\" or \"Text\".")
      .attr("rect", [](const PyAnnotation& a) { return none_or(a.record.rect); },
            "The normalized rectangle `(x0, y0, x1, y1)`; None when missing or malformed.")
      .attr("contents", [](const PyAnnotation& a) { return none_or(a.record.contents); }, "/Contents, the text shown.")
      .attr("page_ref", [](const PyAnnotation& a) { return none_or(a.record.page_ref); },
            "/P, the page the annotation says it is on, as `(num, gen)`.")
      .attr("name", [](const PyAnnotation& a) { return none_or(a.record.name); },
            "/NM, the name unique among the page's annotations.")
      .attr("modified", [](const PyAnnotation& a) { return none_or(a.record.modified); }, "/M as written.")
      .attr("modified_date", [](const PyAnnotation& a) { return iso_or_none(a.record.modified_date); },
            "/M parsed as a date, as ISO 8601 text; None when absent or not a date.")
      .attr("flags", [](const PyAnnotation& a) { return instance(PyAnnotationFlags{a.record.flags}); },
            "The /F flag word as `AnnotationFlags`, a new instance at every read.")
      .attr("has_appearance", [](const PyAnnotation& a) { return a.record.has_appearance; },
            "Whether /AP holds a normal appearance /N.")
      .attr("appearance_state", [](const PyAnnotation& a) { return none_or(a.record.appearance_state); },
            "/AS, the appearance state the annotation shows.")
      .attr("border",
            [](const PyAnnotation& a) { return a.record.border ? instance(PyBorder{*a.record.border}) : nb::none(); },
            "/Border as a new `Border`; None when absent or malformed.")
      .attr("color", [](const PyAnnotation& a) { return none_or(a.record.color); },
            "/C, every component as written, whatever their number.")
      .attr("struct_parent", [](const PyAnnotation& a) { return none_or(a.record.struct_parent); },
            "/StructParent, the annotation's key in the structure parent tree.")
      .attr("optional_content", [](const PyAnnotation& a) { return none_or(a.record.optional_content); },
            "/OC, the optional content the annotation belongs to, as `(num, gen)`.")
      .attr("markup",
            [](const PyAnnotation& a) { return a.record.markup ? instance(PyMarkup{*a.record.markup}) : nb::none(); },
            "The markup entries as a new `Markup`; None for a subtype that is not a\nmarkup annotation.")
      .attr("state",
            [](const PyAnnotation& a) { return a.record.state ? nb::object(text(a.record.state->state)) : nb::none(); },
            "The state a text annotation sets on the one it replies to, such as\n\"Accepted\" or \"Unmarked\".")
      .attr("state_model",
            [](const PyAnnotation& a) { return a.record.state ? none_or(a.record.state->state_model) : nb::none(); },
            "The state model, \"Marked\" or \"Review\" as written; None whenever `state` is None.")
      .attr("open", [](const PyAnnotation& a) { return none_or(a.record.open); }, "/Open; None when absent.")
      .attr("icon", [](const PyAnnotation& a) { return none_or(a.record.icon); },
            "/Name, the icon shown without an appearance stream.")
      .attr("parent", [](const PyAnnotation& a) { return none_or(a.record.parent); },
            "/Parent as `(num, gen)`: a popup's markup annotation, a widget's field.")
      .attr("file", [](const PyAnnotation& a) { return a.record.file ? instance(PyFileSpec{*a.record.file}) : nb::none(); },
            "/FS of a file attachment annotation, a new `FileSpec` at every read.")
      .attr("destination", [](const PyAnnotation& a) { return a.destination ? instance(*a.destination) : nb::none(); },
            "A link's /Dest as a new `Destination` with its page resolved.")
      .attr("action", [](const PyAnnotation& a) { return a.action; },
            "/A with its /Next chain, the same `Action` at every read; None without one.")
      .attr("additional_actions",
            [](const PyAnnotation& a) {
              // The list is new at every read but holds the stored TriggeredAction objects, so
              // changing the list in Python leaves the annotation as it was.
              nb::list out;
              for (const nb::object& t : a.additional_actions) out.append(t);
              return out;
            },
            "/AA as `TriggeredAction`s in trigger order; empty without one.")
      .repr([](const PyAnnotation& a) {
        return Repr("Annotation").field("subtype", a.record.subtype).field("rect", a.record.rect).field("contents", a.record.contents);
      });
}

// Hands out the whole word as `value` and then one boolean per table row. Bits without a row are
// still visible in `value`.
void register_flags(nb::module_& m) {
  RecordClass<PyAnnotationFlags> cls(m, "AnnotationFlags",
                                     "The `/F` flag word of an annotation (ISO 32000-1 12.5.3, Table 165),\n"
                                     "one boolean per flag.");
  cls.attr("value", [](const PyAnnotationFlags& f) { return f.value; }, "The word as written, 0 when absent.");
  // One row: the Python attribute name, the mask it tests and its docstring.
  struct Bit {
    const char* name;
    uint32_t bit;
    const char* doc;
  };
  // Each mask is a single bit, double the one before it. A word of 132 is 128 + 4, so `locked` and
  // `print` read True and the others False. A new flag needs only a new row.
  static constexpr Bit kBits[] = {
      {"invisible", 1, "Not shown when no handler for the subtype is available."},
      {"hidden", 2, "Neither shown nor printed."},
      {"print", 4, "Printed when the page is printed."},
      {"no_zoom", 8, "Its appearance does not scale with the page's zoom."},
      {"no_rotate", 16, "Its appearance does not rotate with the page."},
      {"no_view", 32, "Not shown on screen (it may still print)."},
      {"read_only", 64, "Does not interact with the user."},
      {"locked", 128, "Cannot be deleted or its properties changed."},
      {"toggle_no_view", 256, "Inverts `no_view` on certain events."},
      {"locked_contents", 512, "Its contents cannot be changed."},
  };
  // The mask is copied into the getter, which is called long after the loop has ended.
  for (const Bit& b : kBits)
    cls.attr(b.name, [bit = b.bit](const PyAnnotationFlags& f) { return (f.value & bit) != 0; }, b.doc);
  // Shows the word in decimal, so a flag word with only the print bit set reads
  // AnnotationFlags(4).
  cls.repr([](const PyAnnotationFlags& f) { return "AnnotationFlags(" + std::to_string(f.value) + ")"; });
}

// The radii and the width are handed out as doubles, the type behind Python's float; the dash
// array goes through none_or, as it may be absent.
void register_border(nb::module_& m) {
  RecordClass<PyBorder>(m, "Border",
                        "An annotation's `/Border` array (ISO 32000-1 12.5.2): the corner radii\n"
                        "and width of the border, with its dash array.")
      .attr("horizontal_radius", [](const PyBorder& b) { return static_cast<double>(b.border.horizontal_radius); },
            "The horizontal corner radius.")
      .attr("vertical_radius", [](const PyBorder& b) { return static_cast<double>(b.border.vertical_radius); },
            "The vertical corner radius.")
      .attr("width", [](const PyBorder& b) { return static_cast<double>(b.border.width); }, "The border width.")
      .attr("dash", [](const PyBorder& b) { return none_or(b.border.dash); },
            "The dash array in the graphics state's form; None for a solid border.")
      .repr([](const PyBorder& b) { return Repr("Border").field("width", b.border.width).field("dash", b.border.dash); });
}

// Wraps the markup part of an annotation record; Annotation.markup makes an instance only when the
// record has that part, so the getters here need no test for it.
void register_markup(nb::module_& m) {
  RecordClass<PyMarkup>(m, "Markup",
                        "The entries every markup annotation may carry (ISO 32000-1 12.5.6.2,\nTable 170).")
      .attr("title", [](const PyMarkup& k) { return none_or(k.markup.title); }, "/T, by convention the author.")
      .attr("popup", [](const PyMarkup& k) { return none_or(k.markup.popup); }, "/Popup as `(num, gen)`.")
      .attr("opacity", [](const PyMarkup& k) { return static_cast<double>(k.markup.opacity); },
            "/CA, the opacity; 1.0 by default.")
      .attr("rich_contents", [](const PyMarkup& k) { return none_or(k.markup.rich_contents); },
            "/RC, the rich text, decoded.")
      .attr("created", [](const PyMarkup& k) { return iso_or_none(k.markup.created); },
            "/CreationDate as ISO 8601 text; None when absent or not a date.")
      .attr("in_reply_to", [](const PyMarkup& k) { return none_or(k.markup.in_reply_to); },
            "/IRT, the annotation this one replies to, as `(num, gen)`.")
      .attr("subject", [](const PyMarkup& k) { return none_or(k.markup.subject); }, "/Subj.")
      .attr("reply_type",
            [](const PyMarkup& k) { return text(k.markup.reply_type == core::ReplyType::Group ? "group" : "reply"); },
            "\"group\" when /RT is Group, otherwise \"reply\".")
      .attr("intent", [](const PyMarkup& k) { return none_or(k.markup.intent); }, "/IT as written.")
      .repr([](const PyMarkup& k) {
        // The reply type is mapped to its word here and again in the `reply_type` getter; the two
        // have to change together. Any value other than Group reads as "reply" in both.
        return Repr("Markup")
            .field("title", k.markup.title)
            .field("subject", k.markup.subject)
            .field("reply_type", k.markup.reply_type == core::ReplyType::Group ? "group" : "reply");
      });
}

// `file` keeps the entry as written, while `name` and `url` decode it to text, so the same
// specification can show bytes in one attribute and str in another.
void register_file_spec(nb::module_& m) {
  RecordClass<PyFileSpec>(m, "FileSpec",
                          "A file specification (ISO 32000-1 7.11.3): the file an action or a\n"
                          "file attachment annotation names, embedded or external.")
      .attr("name", [](const PyFileSpec& f) { return text(file_spec_name(f.spec)); },
            "The name to show: /UF, else /F decoded, else the empty string.")
      .attr("file", [](const PyFileSpec& f) { return none_or(f.spec.file); },
            "/F as written, or the whole specification when it was a string.")
      .attr("unicode_file", [](const PyFileSpec& f) { return none_or(f.spec.unicode_file); }, "/UF.")
      .attr("description", [](const PyFileSpec& f) { return none_or(f.spec.description); }, "/Desc.")
      .attr("file_system", [](const PyFileSpec& f) { return none_or(f.spec.file_system); },
            "/FS as written; \"URL\" is the one the standard defines.")
      .attr("url",
            [](const PyFileSpec& f) -> nb::object {
              // Both conditions are needed: the name must be exactly "URL", and there must be a /F
              // entry to decode, since the next line dereferences it.
              if (f.spec.file_system != "URL" || !f.spec.file) return nb::none();
              return text(core::decode_text_string(*f.spec.file));
            },
            "The URL when `file_system` is \"URL\"; None otherwise.")
      .attr("volatile", [](const PyFileSpec& f) { return f.spec.volatile_; },
            "/V: the file changes often, so a viewer should not cache it.")
      .attr("ref", [](const PyFileSpec& f) { return none_or(f.spec.ref); },
            "The embedded file stream's `(num, gen)`; None when nothing is embedded.")
      .repr([](const PyFileSpec& f) {
        // `embedded` is not stored anywhere; it is true exactly when the specification has a
        // reference to an embedded stream.
        return Repr("FileSpec").field("name", file_spec_name(f.spec)).field("embedded", f.spec.ref.has_value());
      });
}

// One Python class serves all the kinds, so the getters test the kind themselves and answer None,
// or False for `is_map`, when it does not match. `target` and `next` give stored objects;
// `destination`, `file` and `windows` build a new one at every read.
void register_action(nb::module_& m) {
  RecordClass<PyAction>(m, "Action",
                        "One action dictionary (ISO 32000-1 12.6.2) with the actions its `/Next`\n"
                        "entry chains after it. `kind` is the `/S` name as written; the go-to\n"
                        "family, launch, URI, named and JavaScript actions fill their own\n"
                        "attributes, every other kind keeps its dictionary in `entries`. No\n"
                        "action is ever executed.")
      .attr("ref", [](const PyAction& a) { return none_or(a.ref); },
            "The action dictionary's `(num, gen)`; None for a direct dictionary.")
      .attr("kind", [](const PyAction& a) { return text(core::action_kind_name(a.kind)); }, "The /S name as written.")
      .attr("destination", [](const PyAction& a) { return a.destination ? instance(*a.destination) : nb::none(); },
            "The go-to family's destination, a new `Destination` at every read.")
      .attr("named_destination", [](const PyAction& a) { return named_destination_of(a); },
            "The go-to family's /D when it is a name or string, as bytes.")
      .attr("file", [](const PyAction& a) { return file_of(a); },
            "GoToR, GoToE and Launch: /F as a new `FileSpec`.")
      .attr("new_window", [](const PyAction& a) { return new_window_of(a); },
            "GoToR, GoToE and Launch: /NewWindow; None when absent.")
      .attr("target", [](const PyAction& a) { return a.target; }, "GoToE: the first step of /T, a `Target`.")
      .attr("windows",
            [](const PyAction& a) {
              auto* l = kind_as<Launch>(a);
              // The kind is tested before the entry, because `l` is null for an action that is not
              // a launch.
              return l && l->windows ? instance(PyWindowsLaunch{*l->windows}) : nb::none();
            },
            "Launch: /Win as a new `WindowsLaunch`.")
      .attr("uri",
            [](const PyAction& a) {
              auto* u = kind_as<Uri>(a);
              // The str is wrapped as a plain object so that both arms of the conditional have the
              // same type. An empty URI gives an empty str, so None here means another kind.
              return u ? nb::object(text(u->uri)) : nb::none();
            },
            "URI: /URI, empty when absent; None for other kinds.")
      .attr("is_map",
            [](const PyAction& a) {
              auto* u = kind_as<Uri>(a);
              // False covers two cases, another kind and a URI action without the flag; `kind`
              // tells them apart.
              return u && u->is_map;
            },
            "URI: /IsMap; False for other kinds.")
      .attr("name",
            [](const PyAction& a) {
              auto* n = kind_as<Named>(a);
              // As with `uri`, an empty name gives an empty str and None is left for the other
              // kinds.
              return n ? nb::object(text(n->name)) : nb::none();
            },
            "Named: /N, empty when absent; None for other kinds.")
      .attr("script",
            [](const PyAction& a) {
              auto* j = kind_as<JavaScript>(a);
              // Unlike `uri` and `name`, None can also come from a JavaScript action whose script
              // is absent, so it does not prove that the action is of another kind.
              return j ? none_or(j->script) : nb::none();
            },
            "JavaScript: the script, decoded and never run.")
      .attr("entries",
            [](const PyAction& a) {
              // Filled only for kinds without a struct of their own. A kind that gains one would
              // stop giving its dictionary here and would need attributes of its own.
              auto* o = kind_as<Other>(a);
              return o ? nb::object(dict_to_py(o->entries)) : nb::none();
            },
            "Other kinds: the whole action dictionary as plain Python data, a new\ndict at every read.")
      .attr("next",
            [](const PyAction& a) {
              // A fresh list around the stored actions: its elements keep their identity between
              // reads, and edits to the list do not reach the action.
              nb::list out;
              for (const nb::object& n : a.next) out.append(n);
              return out;
            },
            "The actions of /Next in order, each with its own chain.")
      .repr([](const PyAction& a) {
        // Shows the number of direct successors and not the actions themselves, so the text stays
        // short however long the chain is.
        return Repr("Action").field("kind", core::action_kind_name(a.kind)).field("next", Count{a.next.size()});
      });
}

void register_target(nb::module_& m) {
  RecordClass<PyTarget>(m, "Target",
                        "One step of the path an embedded go-to action follows to its target\n"
                        "document (ISO 32000-1 12.6.4.4, Table 202).")
      .attr("relationship",
            [](const PyTarget& t) {
              // A two-way choice: whatever is not Parent reads as "child". The repr below repeats
              // the mapping and has to follow any change.
              return text(t.step.relationship == core::TargetStep::Relationship::Parent ? "parent" : "child");
            },
            "\"parent\" or \"child\".")
      .attr("name", [](const PyTarget& t) { return none_or(t.step.name); },
            "/N, the child's name in the embedded files name tree.")
      .attr("page", [](const PyTarget& t) { return page_of(t.step); },
            "/P: a 0-based page number, or the bytes of a named destination.")
      .attr("annotation", [](const PyTarget& t) { return annotation_of(t.step); },
            "/A: the index of the annotation on the page, or its name.")
      .attr("next", [](const PyTarget& t) { return t.next; }, "/T, the next step; None at the target document.")
      .repr([](const PyTarget& t) {
        // `next` is shown as a boolean, whether another step follows, so printing the first step
        // does not print the whole path.
        return Repr("Target")
            .field("relationship", t.step.relationship == core::TargetStep::Relationship::Parent ? "parent" : "child")
            .field("next", !t.next.is_none());
      });
}

// The file and the operation are plain values and always give bytes and str; the directory and the
// parameters may be missing and then read as None.
void register_windows_launch(nb::module_& m) {
  RecordClass<PyWindowsLaunch>(m, "WindowsLaunch",
                               "The Windows launch parameters of a launch action (ISO 32000-1\n12.6.4.5, Table 204).")
      .attr("file", [](const PyWindowsLaunch& w) { return bytes_of(w.launch.file); },
            "/F, the application or document as a Windows path.")
      .attr("directory", [](const PyWindowsLaunch& w) { return none_or(w.launch.directory); }, "/D.")
      .attr("operation", [](const PyWindowsLaunch& w) { return text(w.launch.operation); },
            "/O, \"open\" (the default) or \"print\" as written.")
      .attr("parameters", [](const PyWindowsLaunch& w) { return none_or(w.launch.parameters); }, "/P.")
      .repr([](const PyWindowsLaunch& w) {
        return Repr("WindowsLaunch").field("file", w.launch.file).field("operation", w.launch.operation);
      });
}

// Pairs an event with an Action built beforehand by triggered_actions, so `action` is the same
// object at every read.
void register_triggered_action(nb::module_& m) {
  RecordClass<PyTriggeredAction>(m, "TriggeredAction",
                                 "One entry of an additional-actions dictionary (ISO 32000-1 12.6.3):\n"
                                 "the trigger event and the action it fires.")
      .attr("trigger", [](const PyTriggeredAction& t) { return text(core::trigger_name(t.trigger)); },
            "The trigger event, such as \"mouse-up\" or \"will-print\".")
      .attr("action", [](const PyTriggeredAction& t) { return t.action; }, "The `Action` the event fires.")
      .repr([](const PyTriggeredAction& t) {
        // Runs the Action's own repr through Python and inserts the result. That repr only counts
        // its successors, so the nesting ends after one level.
        return Repr("TriggeredAction")
            .field("trigger", core::trigger_name(t.trigger))
            .field("action", Nested{nb::cast<std::string>(nb::repr(t.action))});
      });
}

}  // namespace

// /UF is held as text already and is returned as it stands, while /F holds the written bytes and
// has to be decoded. With both present, /UF wins and /F is not looked at.
std::string file_spec_name(const core::FileSpec& spec) {
  if (spec.unicode_file) return *spec.unicode_file;
  if (spec.file) return core::decode_text_string(*spec.file);
  return {};
}

// Takes the action by value and empties it piece by piece into the wrapper. The target and the
// destination are read out of `action.kind`, so that member has to be moved last. Successors are
// converted by recursion, one level for each nested /Next; an action owns its successors by value,
// so the chain cannot loop and the recursion ends.
nb::object action_instance(core::Action action, const PageIndex& pages) {
  PyAction out;
  out.ref = action.ref;
  if (auto* e = std::get_if<GoToE>(&action.kind); e && !e->target.empty()) {
    nb::object next = nb::none();
    // Walks the path backwards, since each step needs its successor ready. For steps A, B, C it
    // makes C with None, then B holding C, then A holding B, and A is left in `next` as the first
    // step.
    for (auto it = e->target.rbegin(); it != e->target.rend(); ++it) next = target_step(*it, std::move(next));
    out.target = std::move(next);
  } else {
    // Set explicitly, so that the `target` getter has a real None to return for the other kinds
    // and for an empty path.
    out.target = nb::none();
  }
  out.next.reserve(action.next.size());
  // Each successor arrives with its own chain already built, and the order of /Next is kept.
  for (core::Action& n : action.next) out.next.push_back(action_instance(std::move(n), pages));
  // At most one of these three tests succeeds; for any other kind the destination stays empty and
  // the attribute reads None.
  if (auto* g = std::get_if<GoTo>(&action.kind)) out.destination = resolved(g->destination, pages);
  if (auto* r = std::get_if<GoToR>(&action.kind)) out.destination = resolved(r->destination, pages);
  if (auto* e = std::get_if<GoToE>(&action.kind)) out.destination = resolved(e->destination, pages);
  // Nothing may read `action.kind` after this line, including the pointers taken from it above.
  out.kind = std::move(action.kind);
  return instance(std::move(out));
}

// Keeps the order of the input. Each action is moved into its wrapper, which uses up the vector
// passed in; an empty vector gives an empty list.
nb::list triggered_actions(std::vector<core::TriggeredAction> actions, const PageIndex& pages) {
  nb::list out;
  for (core::TriggeredAction& t : actions)
    out.append(instance(PyTriggeredAction{t.trigger, action_instance(std::move(t.action), pages)}));
  return out;
}

// Makes one Annotation per record, in order. The parts that need the page index or become shared
// Python objects are taken out first, and the rest of the record is then moved in whole.
nb::list annotation_instances(std::vector<core::Annotation> records, const PageIndex& pages) {
  nb::list out;
  for (core::Annotation& r : records) {
    PyAnnotation a;
    a.action = r.action ? action_instance(std::move(*r.action), pages) : nb::none();
    // Moving from the value leaves the optional engaged with a hollow action inside; the reset
    // keeps that from travelling into the stored record.
    r.action.reset();
    // The temporary list lives until the loop ends. Iterating yields borrowed handles, so
    // nb::borrow takes a reference of its own to keep each object alive once the list is gone.
    for (nb::handle t : triggered_actions(std::move(r.additional_actions), pages))
      a.additional_actions.push_back(nb::borrow(t));
    // A moved-from vector is valid but its contents are unspecified; clearing it makes sure the
    // stored record has no actions beside the converted ones.
    r.additional_actions.clear();
    // Has to come before the move below, because it still reads from `r`.
    a.destination = resolved(r.destination, pages);
    a.record = std::move(r);
    out.append(instance(std::move(a)));
  }
  return out;
}

namespace annotations {

void register_classes(nb::module_& m) {
  register_annotation(m);
  register_flags(m);
  register_border(m);
  register_markup(m);
  register_file_spec(m);
  register_action(m);
  register_target(m);
  register_windows_launch(m);
  register_triggered_action(m);
}

}  // namespace annotations

}  // namespace quorvel::py
