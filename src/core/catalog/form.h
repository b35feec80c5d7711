// The interactive form (ISO 32000-1 12.7): /AcroForm and its field tree with
// inherited entries, widgets, options and default appearance strings, read
// as data. Nothing is verified, computed or executed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/permission.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

enum class FieldType : uint8_t { Button, Text, Choice, Signature };
enum class Quadding : uint8_t { Left, Centered, Right };

std::string_view field_type_name(FieldType t);  // "button", "text", "choice", "signature"
std::string_view quadding_name(Quadding q);     // "left", "centered", "right"
std::string_view caption_position_name(uint8_t p);

inline constexpr uint32_t kRadioFlag = 0x8000;
inline constexpr uint32_t kPushButtonFlag = 0x10000;
// Kids of fields deeper than this are not read.
inline constexpr size_t kMaxFieldDepth = 63;

struct InteractiveForm {
  std::vector<ObjRef> fields;
  bool need_appearances = false;
  bool signatures_exist = false;
  bool append_only = false;
  std::vector<ObjRef> calculation_order;
  std::optional<Dict> default_resources;
  std::optional<std::string> default_appearance;
  std::optional<Quadding> quadding;
  bool xfa = false;
};

struct AppearanceCharacteristics {
  std::optional<std::string> caption, rollover_caption, alternate_caption;
  std::optional<ObjRef> icon, rollover_icon, alternate_icon;
  uint8_t caption_position = 0;
  bool operator==(const AppearanceCharacteristics&) const = default;
};

struct Widget {
  ObjRef ref;
  std::optional<std::string> appearance_state;
  std::optional<std::string> on_state;
  std::optional<AppearanceCharacteristics> characteristics;
  bool operator==(const Widget&) const = default;
};

struct ChoiceOption {
  std::string export_value, name;
  bool operator==(const ChoiceOption&) const = default;
};

struct DefaultAppearance {
  std::optional<std::string> font;
  std::optional<float> font_size;
  std::optional<std::vector<float>> fill_color;
  // Tf sets the font and size, g rg k the fill; the last of each wins. A
  // string that does not lex sets nothing.
  static DefaultAppearance parse(std::string_view da);
  bool operator==(const DefaultAppearance&) const = default;
};

struct FormField {
  ObjRef ref;
  std::optional<ObjRef> parent;
  std::vector<ObjRef> kids;
  std::vector<Widget> widgets;
  std::optional<FieldType> field_type;
  std::optional<std::string> partial_name;
  std::string name;
  std::optional<std::string> alternate_name, mapping_name;
  uint32_t flags = 0;
  std::optional<Object> value, default_value;
  std::optional<std::string> default_appearance;
  Quadding quadding = Quadding::Left;
  std::optional<std::string> default_style, rich_text;
  std::optional<uint32_t> max_len;
  std::vector<ChoiceOption> options;
  uint32_t top_index = 0;
  std::vector<uint32_t> selected_indices;
  std::optional<Dict> additional_actions;
  std::optional<ObjRef> lock, seed_value;

  // Views of the value by field type.
  std::optional<std::string> text() const;
  std::optional<std::string_view> button_kind() const;  // "push-button", "radio-buttons", "check-box"
  std::optional<std::string> state() const;
  std::optional<bool> checked() const;
  std::vector<uint32_t> on_widgets() const;
  std::optional<Signature> signature() const;
  std::vector<std::string> selected() const;
};

namespace form {

// What a field hands to its kids.
struct Inherited {
  std::string name;
  std::vector<ChoiceOption> options;
  std::optional<std::string> default_appearance;
  std::optional<Object> value, default_value;
  std::optional<uint32_t> flags, max_len;
  std::optional<Quadding> quadding;
  std::optional<FieldType> field_type;
};

std::string qualified_name(std::string_view parent, const std::optional<std::string>& partial);

}  // namespace form

std::optional<InteractiveForm> interactive_form_with(ObjectSource& src, const Dict& trailer);
// Depth-first from the root fields in /Fields order; each field read once.
std::vector<FormField> form_fields_with(ObjectSource& src, const Dict& trailer);
// The object a reference names when it is a dictionary (not a stream).
std::optional<Dict> field_dict(ObjectSource& src, ObjRef ref);
Widget widget(ObjectSource& src, const Dict& d, ObjRef ref);

std::optional<InteractiveForm> interactive_form(Document& doc);
std::vector<FormField> form_fields(Document& doc);

}  // namespace quorvel::core
