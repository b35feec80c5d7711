/*
 * Reads the interactive form: its settings, and its field tree flattened into a list with each
 * parent ahead of its kids. form_fields_with takes the root defaults from interactive_form_with
 * and walks the tree with an explicit stack, while read_field fills in one field, sorts its kids
 * into widgets and child fields, and hands inheritable values down. A visited set and a depth
 * limit keep a looping or very deep tree finite. The FormField methods then interpret the stored
 * value according to the field's type and flags.
 */
#include "core/catalog/form.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/content.h"
#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"
#include "core/utf8.h"

namespace quorvel::core {
namespace {

// field_type_name and quadding_name index these tables directly with the enum value, so the
// entries must follow the order of the enums.
constexpr std::string_view kFieldTypes[] = {"button", "text", "choice", "signature"};
constexpr std::string_view kQuadding[] = {"left", "centered", "right"};
// Indexed by the /TP number, 0 to 6, which widget stores in caption_position.
constexpr std::string_view kCaptionPositions[] = {"caption-only", "icon-only", "below", "above",
                                                  "right",        "left",      "overlaid"};

std::optional<FieldType> field_type_from(const Object& o) {
  const Name* n = o.as_name();
  if (!n) return std::nullopt;
  if (*n == "Btn") return FieldType::Button;
  if (*n == "Tx") return FieldType::Text;
  if (*n == "Ch") return FieldType::Choice;
  if (*n == "Sig") return FieldType::Signature;
  return std::nullopt;
}

// A negative or too large integer gives none, just like a missing one, which lets read_field fall
// back to the inherited value.
std::optional<uint32_t> u32_of(const std::optional<Object>& o) {
  if (!o) return std::nullopt;
  auto i = o->as_int();
  if (!i) return std::nullopt;
  return checked_cast<uint32_t>(*i);
}

std::optional<Quadding> quadding_of(const std::optional<Object>& o) {
  if (!o) return std::nullopt;
  auto i = o->as_int();
  // Checked before the cast, so a stored 3 can't make quadding_name read past its table.
  if (!i || *i < 0 || *i > 2) return std::nullopt;
  return static_cast<Quadding>(*i);
}

// Serves /DA, which holds content-stream operators and not a text string, so it doesn't go through
// decode_text_string.
std::optional<std::string> utf8_string(const std::optional<Object>& o) {
  if (!o) return std::nullopt;
  const ByteVec* s = o->as_string();
  if (!s) return std::nullopt;
  return utf8_lossy(*s);
}

// The references of an array entry, in order; other elements dropped.
std::vector<ObjRef> ref_list(const std::optional<Object>& o) {
  std::vector<ObjRef> out;
  const Array* a = o ? o->as_array() : nullptr;
  if (!a) return out;
  for (const Object& e : *a)
    if (auto r = e.as_ref()) out.push_back(*r);
  return out;
}

// Doesn't follow the reference; a value written in place gives none.
std::optional<ObjRef> raw_ref(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  return v ? v->as_ref() : std::nullopt;
}

// Finds the name that switches this widget on: the one key in the normal appearance /N other than
// Off. Keys Yes and Off give Yes. Keys Yes and No leave no single answer and give none, as does a
// dictionary with Off alone.
std::optional<std::string> on_state(ObjectSource& src, const Dict& d) {
  const Object* ap = d.get("AP");
  if (!ap) return std::nullopt;
  auto apd = tree::resolved_dict(src, *ap);
  if (!apd) return std::nullopt;
  auto n = tree::Entries(src, *apd).value("N");
  const Dict* states = n ? n->as_dict() : nullptr;
  if (!states) return std::nullopt;
  std::optional<std::string> on;
  for (const DictEntry& e : *states) {
    if (e.key == "Off") continue;
    if (on) return std::nullopt;
    on = e.key.str();
  }
  return on;
}

// A lone string fills both members of the option, while a two-element array of strings fills them
// in its own order. Elements of any other shape are dropped.
std::vector<ChoiceOption> choice_options(ObjectSource& src, const Array& opt) {
  std::vector<ChoiceOption> out;
  for (const Object& e : opt) {
    auto r = src.resolve(e);
    if (!r) continue;
    if (const ByteVec* s = r->as_string()) {
      std::string t = decode_text_string(*s);
      out.push_back(ChoiceOption{t, t});
    } else if (const Array* pair = r->as_array(); pair && pair->size() == 2) {
      const ByteVec* ex = (*pair)[0].as_string();
      const ByteVec* nm = (*pair)[1].as_string();
      if (ex && nm) out.push_back(ChoiceOption{decode_text_string(*ex), decode_text_string(*nm)});
    }
  }
  return out;
}

// A field waiting on the stack, its dictionary already fetched. inherited carries the values
// gathered from its ancestors; a root field has depth 0 and no parent.
struct Pending {
  form::Inherited inherited;
  Dict dict;
  ObjRef ref;
  size_t depth = 0;
  std::optional<ObjRef> parent;
};

// Decoded /V and /RV streams by reference, for one walk: a stream shared by
// many fields is decoded once.
using StreamMemo = std::unordered_map<ObjRef, std::optional<Bytes>, ObjRefHash>;

// raw is the entry as written, because its reference is the memo key. A value without a reference
// is decoded on every call.
std::optional<Bytes> decoded(ObjectSource& src, StreamMemo& memo, const Object* raw, const Stream& s) {
  auto ref = raw ? raw->as_ref() : std::nullopt;
  if (ref)
    if (auto hit = memo.find(*ref); hit != memo.end()) return hit->second;
  std::optional<Bytes> out;
  if (auto d = src.stream_data(s)) out = std::move(*d);
  // Failures are stored too, as none, so a broken stream shared by many fields is tried only once.
  if (ref) memo.emplace(*ref, out);
  return out;
}

// Takes the field's own entries first and falls back to p.inherited. The merged values must be
// settled before the kids are read, because they are what the children inherit. p has to stay
// alive throughout the call, as d and in refer into it.
std::pair<FormField, std::vector<Pending>> read_field(ObjectSource& src, StreamMemo& memo, Pending& p,
                                                       const std::unordered_set<ObjRef, ObjRefHash>& visited) {
  const Dict& d = p.dict;
  const form::Inherited& in = p.inherited;
  tree::Entries e(src, d);
  FormField f;
  f.ref = p.ref;
  f.parent = p.parent;
  auto ft = e.value("FT");
  f.field_type = ft ? field_type_from(*ft) : std::nullopt;
  // An unknown type name counts as no type, so the inherited one applies.
  if (!f.field_type) f.field_type = in.field_type;
  std::optional<uint32_t> flags = u32_of(e.value("Ff"));
  if (!flags) flags = in.flags;
  f.flags = flags.value_or(0);
  if (auto v = e.value("V")) {
    f.value = std::move(v);
    // A text field's stream value is replaced by its decoded bytes, so that text() finds a string.
    // This needs field_type settled first. If decoding fails, the value becomes none and not the
    // parent's, since the field does have its own /V.
    if (const Stream* s = f.value->as_stream(); s && f.field_type == FieldType::Text) {
      auto data = decoded(src, memo, d.get("V"), *s);
      // s points into f.value and must not be used after this assignment.
      f.value = data ? std::optional<Object>(Object(ByteVec(data->span().begin(), data->span().end())))
                     : std::nullopt;
    }
  } else {
    f.value = in.value;
  }
  f.default_value = e.value("DV");
  if (!f.default_value) f.default_value = in.default_value;
  f.default_appearance = utf8_string(e.value("DA"));
  if (!f.default_appearance) f.default_appearance = in.default_appearance;
  std::optional<Quadding> q = quadding_of(e.value("Q"));
  if (!q) q = in.quadding;
  f.default_style = e.text("DS");
  // The raw entry is kept at hand so that its reference can serve as memo key. /RV may be a string
  // or a stream and isn't passed on to kids.
  if (const Object* rv = d.get("RV")) {
    if (auto r = src.resolve(*rv)) {
      if (const ByteVec* s = r->as_string()) {
        f.rich_text = decode_text_string(*s);
      } else if (const Stream* st = r->as_stream()) {
        if (auto data = decoded(src, memo, rv, *st)) f.rich_text = decode_text_string(data->span());
      }
    }
  }
  f.max_len = u32_of(e.value("MaxLen"));
  if (!f.max_len) f.max_len = in.max_len;
  // An /Opt that is present replaces the inherited list even if it isn't an array; options is then
  // empty.
  if (auto opt = e.value("Opt")) {
    if (const Array* a = opt->as_array()) f.options = choice_options(src, *a);
  } else {
    f.options = in.options;
  }
  f.top_index = u32_of(e.value("TI")).value_or(0);
  // Unusable indices are dropped one at a time, so [0 -1 3] gives 0 and 3.
  if (auto i = e.value("I"))
    if (const Array* a = i->as_array())
      for (const Object& x : *a)
        if (auto n = x.as_int(); n && std::in_range<uint32_t>(*n)) f.selected_indices.push_back(static_cast<uint32_t>(*n));
  f.partial_name = e.text("T");
  f.name = form::qualified_name(in.name, f.partial_name);
  if (const Object* aa = d.get("AA")) f.additional_actions = tree::resolved_dict(src, *aa);
  // A field and its only widget may share one dictionary; the widget then carries the field's own
  // reference.
  if (const Object* st = d.get("Subtype"); st && st->is_name("Widget")) f.widgets.push_back(widget(src, d, p.ref));

  std::vector<Pending> children;
  // A field at depth kMaxFieldDepth + 1 is still listed, but its kids are not looked at, neither
  // fields nor widgets.
  if (p.depth <= kMaxFieldDepth) {
    for (ObjRef kid : ref_list(e.value("Kids"))) {
      // This field and its ancestors are already in visited, so a kid that points back up the tree
      // is dropped here. Two references to the same unread kid both pass and are sorted out when
      // form_fields_with pops them.
      if (visited.contains(kid)) continue;
      auto kd = field_dict(src, kid);
      if (!kd) continue;
      const Object* st = kd->get("Subtype");
      // A widget without /T is one more appearance of this field; with /T it is a field of its
      // own.
      if (st && st->is_name("Widget") && !kd->contains("T")) {
        f.widgets.push_back(widget(src, *kd, kid));
        continue;
      }
      f.kids.push_back(kid);
      // The order must match the members of form::Inherited. flags and q go down as optionals, so
      // a child can tell "not set" from 0; only this field's own copies get the defaults.
      form::Inherited next{f.name,  f.options, f.default_appearance, f.value, f.default_value,
                           flags,   f.max_len, q,                    f.field_type};
      children.push_back(Pending{std::move(next), std::move(*kd), kid, p.depth + 1, p.ref});
    }
  }
  f.alternate_name = e.text("TU");
  f.mapping_name = e.text("TM");
  f.lock = raw_ref(d, "Lock");
  f.seed_value = raw_ref(d, "SV");
  f.quadding = q.value_or(Quadding::Left);
  return {std::move(f), std::move(children)};
}

}  // namespace

std::string_view field_type_name(FieldType t) { return kFieldTypes[static_cast<size_t>(t)]; }
std::string_view quadding_name(Quadding q) { return kQuadding[static_cast<size_t>(q)]; }
// Takes a plain number and not an enum, hence the range check; a number past the table gives an
// empty string.
std::string_view caption_position_name(uint8_t p) { return p < std::size(kCaptionPositions) ? kCaptionPositions[p] : ""; }

// Parent "a.b" and partial "c" give "a.b.c". Without a partial name the field shares its parent's
// name, and an empty parent adds no leading dot.
std::string form::qualified_name(std::string_view parent, const std::optional<std::string>& partial) {
  if (!partial) return std::string(parent);
  if (parent.empty()) return *partial;
  return std::string(parent) + "." + *partial;
}

// Parses the string as content-stream operators, so "/Helv 12 Tf 0 g" gives font Helv, size 12 and
// fill colour {0}. A later operator overrides an earlier one of its kind, and a string that can't
// be parsed leaves everything unset.
DefaultAppearance DefaultAppearance::parse(std::string_view da) {
  DefaultAppearance out;
  auto ops = parse_content(as_bytes(da));
  if (!ops) return out;
  for (const Op& op : *ops) {
    switch (op.kind) {
      case OpKind::SetFont:
        out.font = op.font().name.str();
        out.font_size = op.font().size;
        break;
      // The number of components tells the colour space apart: one for grey, three for RGB, four
      // for CMYK.
      case OpKind::SetFillGray: out.fill_color = std::vector<float>{op.num()}; break;
      case OpKind::SetFillRGB: {
        const auto& c = op.nums<3>();
        out.fill_color = std::vector<float>(c.begin(), c.end());
        break;
      }
      case OpKind::SetFillCMYK: {
        const auto& c = op.nums<4>();
        out.fill_color = std::vector<float>(c.begin(), c.end());
        break;
      }
      default: break;
    }
  }
  return out;
}

std::optional<std::string> FormField::text() const {
  if (field_type != FieldType::Text || !value) return std::nullopt;
  // Checking for a string is enough, since read_field has already turned stream values into one.
  const ByteVec* s = value->as_string();
  if (!s) return std::nullopt;
  return decode_text_string(*s);
}

std::optional<std::string_view> FormField::button_kind() const {
  if (field_type != FieldType::Button) return std::nullopt;
  // Tested first, so a button with both flags set counts as a push button.
  if (flags & kPushButtonFlag) return "push-button";
  if (flags & kRadioFlag) return "radio-buttons";
  return "check-box";
}

// Push buttons keep no state and give none. A missing value means Off, while a value that isn't a
// name gives none.
std::optional<std::string> FormField::state() const {
  if (field_type != FieldType::Button || (flags & kPushButtonFlag)) return std::nullopt;
  if (!value) return std::string("Off");
  if (const Name* n = value->as_name()) return n->str();
  return std::nullopt;
}

// Answers for check boxes only. A missing value, Off or anything that isn't a name reads as
// unchecked.
std::optional<bool> FormField::checked() const {
  if (field_type != FieldType::Button || (flags & (kPushButtonFlag | kRadioFlag))) return std::nullopt;
  if (!value) return false;
  const Name* n = value->as_name();
  return n && *n != "Off";
}

std::vector<uint32_t> FormField::on_widgets() const {
  std::vector<uint32_t> out;
  auto s = state();
  if (!s || *s == "Off") return out;
  // The results are positions in widgets. Several can match, as when two radio buttons share the
  // same on state.
  for (size_t i = 0; i < widgets.size(); ++i)
    if (widgets[i].on_state == *s) out.push_back(static_cast<uint32_t>(i));
  return out;
}

std::optional<Signature> FormField::signature() const {
  if (field_type != FieldType::Signature || !value) return std::nullopt;
  const Dict* d = value->dict_of();
  if (!d) return std::nullopt;
  return Signature::from_dict(*d);
}

// /V of a choice field is one string or an array of them; the array's order is kept and other
// elements are skipped.
std::vector<std::string> FormField::selected() const {
  std::vector<std::string> out;
  if (field_type != FieldType::Choice || !value) return out;
  if (const ByteVec* s = value->as_string()) {
    out.push_back(decode_text_string(*s));
  } else if (const Array* a = value->as_array()) {
    for (const Object& e : *a)
      if (const ByteVec* s = e.as_string()) out.push_back(decode_text_string(*s));
  }
  return out;
}

// Gives none for an object that isn't a dictionary, which makes the walk leave that field or kid
// out.
std::optional<Dict> field_dict(ObjectSource& src, ObjRef ref) {
  auto o = src.get(ref);
  if (!o) return std::nullopt;
  if (Dict* d = o->as_dict()) return std::move(*d);
  return std::nullopt;
}

// d is the widget's dictionary as fetched by the caller, and ref is only recorded. There is no
// failure result: missing entries leave their fields unset.
Widget widget(ObjectSource& src, const Dict& d, ObjRef ref) {
  Widget w;
  w.ref = ref;
  if (const Object* as = d.get("AS"))
    if (const Name* n = as->as_name()) w.appearance_state = n->str();
  w.on_state = on_state(src, d);
  if (const Object* mk = d.get("MK"))
    if (auto m = tree::resolved_dict(src, *mk)) {
      tree::Entries e(src, *m);
      AppearanceCharacteristics c;
      c.caption = e.text("CA");
      c.rollover_caption = e.text("RC");
      c.alternate_caption = e.text("AC");
      c.icon = raw_ref(*m, "I");
      c.rollover_icon = raw_ref(*m, "RI");
      c.alternate_icon = raw_ref(*m, "IX");
      if (auto tp = e.value("TP"))
        if (auto n = tp->as_int(); n && *n >= 0 && *n <= 6) c.caption_position = static_cast<uint8_t>(*n);
      // Set whenever /MK is a dictionary, even if none of its entries could be read.
      w.characteristics = std::move(c);
    }
  return w;
}

// None means there is no readable /AcroForm; a form without fields still gives a result, with an
// empty list.
std::optional<InteractiveForm> interactive_form_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* af = cat->get("AcroForm");
  if (!af) return std::nullopt;
  auto acro = tree::resolved_dict(src, *af);
  if (!acro) return std::nullopt;
  tree::Entries e(src, *acro);
  InteractiveForm f;
  // A field is identified by its reference from here on, so elements written in place are dropped.
  f.fields = ref_list(e.value("Fields"));
  f.calculation_order = ref_list(e.value("CO"));
  f.need_appearances = e.flag("NeedAppearances").value_or(false);
  if (auto sf = e.value("SigFlags"))
    if (auto n = sf->as_int()) {
      // The lowest two bits are separate flags: 3 sets both, 2 sets append_only alone.
      f.signatures_exist = (*n & 1) != 0;
      f.append_only = (*n & 2) != 0;
    }
  if (const Object* dr = acro->get("DR")) f.default_resources = tree::resolved_dict(src, *dr);
  f.default_appearance = utf8_string(e.value("DA"));
  f.quadding = quadding_of(e.value("Q"));
  // Records only that /XFA has the shape of an array or a stream; its contents aren't examined.
  if (auto x = e.value("XFA")) f.xfa = x->as_array() || x->as_stream();
  return f;
}

std::vector<FormField> form_fields_with(ObjectSource& src, const Dict& trailer) {
  std::vector<FormField> out;
  auto form = interactive_form_with(src, trailer);
  if (!form) return out;
  // The form's own /DA and /Q act as the outermost inherited values, so a field falls back to them
  // when no ancestor sets its own.
  form::Inherited root;
  root.default_appearance = form->default_appearance;
  root.quadding = form->quadding;
  std::vector<Pending> stack;
  // Pushed in reverse so that the first field is popped first, as with the children below. Fields
  // A, with kids B and C, and D come out as A, B, C, D.
  for (auto it = form->fields.rbegin(); it != form->fields.rend(); ++it)
    if (auto d = field_dict(src, *it)) stack.push_back(Pending{root, std::move(*d), *it, 0, std::nullopt});
  std::unordered_set<ObjRef, ObjRefHash> visited;
  StreamMemo memo;
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    // Marked when popped, not when pushed, so a field reached by two routes is listed once, at its
    // first place in the walk. This also ends any cycle.
    if (!visited.insert(p.ref).second) continue;
    auto [field, children] = read_field(src, memo, p, visited);
    out.push_back(std::move(field));
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return out;
}

std::optional<InteractiveForm> interactive_form(Document& doc) {
  Immediate src(doc);
  return interactive_form_with(src, doc.trailer());
}

// Walks the whole tree again on each call, so keep the result when looking up several fields.
std::vector<FormField> form_fields(Document& doc) {
  Immediate src(doc);
  return form_fields_with(src, doc.trailer());
}

}  // namespace quorvel::core
