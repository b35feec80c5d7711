#include "encoding/glyph_names.h"

#include <algorithm>

#include "encoding/tables.h"

namespace quorvel::encoding {
namespace {

template <class Rows>
auto find_name(const Rows& rows, std::string_view name) -> decltype(&*std::begin(rows)) {
  auto it = std::lower_bound(std::begin(rows), std::end(rows), name,
                             [](const auto& row, std::string_view n) { return row.name < n; });
  if (it == std::end(rows) || it->name != name) return nullptr;
  return &*it;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a run of hex digits; none when any byte is not one.
std::optional<uint32_t> hex_run(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

bool is_scalar(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// Decodes UTF-8 that is known to be valid (the glyph list's texts).
std::optional<char32_t> single_char(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto b0 = static_cast<uint8_t>(text[0]);
  size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (text.size() != len) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (size_t i = 1; i < len; ++i) c = c << 6 | (static_cast<uint8_t>(text[i]) & 0x3F);
  return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string_view> agl_text(std::string_view name) {
  if (auto* row = find_name(tables::kGlyphList, name)) return row->text;
  return std::nullopt;
}

std::optional<char32_t> glyph_to_unicode(std::string_view name) {
  if (name.size() == 7 && name.starts_with("uni")) {
    if (auto v = hex_run(name.substr(3))) {
      if (!is_scalar(*v)) return std::nullopt;
      return static_cast<char32_t>(*v);
    }
  }
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    if (auto v = hex_run(name.substr(1))) {
      if (!is_scalar(*v)) return std::nullopt;
      return static_cast<char32_t>(*v);
    }
  }
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return static_cast<char32_t>(name[0]);
  // A multi-character glyph list entry stops here: the extra names never
  // shadow the list.
  if (auto text = agl_text(name)) return single_char(*text);
  if (auto* row = find_name(tables::kExtraNames, name)) return row->value;
  return std::nullopt;
}

std::optional<std::string> glyph_to_text(std::string_view name) {
  name = name.substr(0, name.find('.'));
  if (name.empty()) return std::nullopt;
  std::string out;
  for (;;) {
    size_t cut = name.find('_');
    std::string_view part = name.substr(0, cut);
    if (part.size() >= 11 && part.starts_with("uni") && (part.size() - 3) % 4 == 0 && hex_run(part.substr(3))) {
      for (size_t i = 3; i < part.size(); i += 4) {
        uint32_t v = *hex_run(part.substr(i, 4));
        if (!is_scalar(v)) return std::nullopt;
        append_utf8(out, static_cast<char32_t>(v));
      }
    } else if (auto text = agl_text(part)) {
      out += *text;
    } else if (auto c = glyph_to_unicode(part)) {
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace quorvel::encoding
