#include "encoding/type1_encoding.h"

#include <vector>

#include "encoding/encodings.h"

namespace quorvel::encoding {
namespace {

bool ps_whitespace(uint8_t b) { return b == 0 || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

bool ps_delimiter(uint8_t b) {
  return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}';
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t len;
    char32_t min;
    char32_t c;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, min = 0x80, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, min = 0x800, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// An unsigned decimal code, as PostScript's dup/put pairs write it.
std::optional<uint64_t> parse_code(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The cleartext part of a Type 1 program: the first PFB segment, or the text
// before "eexec" starts the encrypted part.
core::ByteSpan cleartext(core::ByteSpan data) {
  if (!data.empty() && data[0] == 0x80) {
    if (data.size() < 6 || data[1] != 1) return {};
    uint32_t len = data[2] | data[3] << 8 | data[4] << 16 | static_cast<uint32_t>(data[5]) << 24;
    return data.subspan(6, std::min<size_t>(len, data.size() - 6));
  }
  if (data.size() > 4) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    size_t at = text.find("eexec");
    if (at != std::string_view::npos) return data.first(at);
  }
  return data;
}

}  // namespace

std::optional<std::string_view> PsTokens::next() {
  while (pos_ < data_.size()) {
    uint8_t b = data_[pos_];
    if (ps_whitespace(b)) {
      ++pos_;
    } else if (b == '%') {
      while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
  if (pos_ >= data_.size()) return std::nullopt;
  size_t start = pos_++;
  if (!ps_delimiter(data_[start])) {
    while (pos_ < data_.size()) {
      uint8_t b = data_[pos_];
      if (ps_whitespace(b) || ps_delimiter(b) || b == '/') break;
      ++pos_;
    }
  }
  return std::string_view(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
}

std::optional<BuiltinEncoding> type1_builtin_encoding(core::ByteSpan program) {
  PsTokens tokens(cleartext(program));
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::nullopt;
    if (*t == "/Encoding") break;
  }
  BuiltinEncoding table;
  std::vector<std::string_view> rest;
  while (auto t = tokens.next()) rest.push_back(*t);
  if (rest.empty()) return table;
  if (rest[0] == "StandardEncoding") {
    for (int code = 0; code < 256; ++code) {
      if (auto name = standard_encoding_name(static_cast<uint8_t>(code))) table[code] = std::string(*name);
    }
  }
  // Every "dup <code> /<name> put" to the end of the cleartext counts, not
  // only those before the array's closing "def": fonts in the wild vary.
  for (size_t i = 0; i + 3 < rest.size(); ++i) {
    if (rest[i] != "dup" || rest[i + 3] != "put") continue;
    auto code = parse_code(rest[i + 1]);
    std::string_view name = rest[i + 2];
    if (!code || *code > 255 || !name.starts_with('/') || !valid_utf8(name)) continue;
    table[*code] = std::string(name.substr(1));
  }
  return table;
}

}  // namespace quorvel::encoding
