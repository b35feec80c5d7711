/*
 * Loads a Type 1 font program into charstrings, subroutines, glyph names and an encoding, without
 * running a charstring. Type1Font::parse has split separate the clear text from the encrypted
 * portion, decrypts the latter and scans the result as whitespace-separated tokens. Binary data
 * sits between those tokens, so the scanners take it by its stated length through read_rd_blob and
 * resume after it. lenIV has to be known before the first subroutine or charstring is decoded,
 * since it sets how many leading bytes are dropped. A glyph id is a position in the charstrings
 * list.
 */
#include "render/font/type1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/numeric.h"
#include "encoding/type1_encoding.h"
#include "render/font/utf8.h"

namespace quorvel::render::type1 {
namespace {

bool is_space(std::uint8_t b) {
  return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32;
}

// The range is half open and e must not be below b, because e - b is unsigned. The result borrows
// t's bytes.
std::string_view view(ByteSpan t, std::size_t b, std::size_t e) {
  return {reinterpret_cast<const char*>(t.data()) + b, e - b};
}

// Next token at or after pos, before end: [begin, end) or none.
std::optional<BlobRange> next_token(ByteSpan t, std::size_t pos, std::size_t end) {
  while (pos < end && is_space(t[pos])) ++pos;
  if (pos >= end) return std::nullopt;
  std::size_t b = pos;
  while (pos < end && !is_space(t[pos])) ++pos;
  return BlobRange{b, pos};
}

// After one optional plus the whole token must be digits: "+12" gives 12, while "12x", "-1" and a
// value past 64 bits give none.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Not found is reported as t.size(), so callers compare against the size before using the
// position.
std::size_t find(ByteSpan t, std::string_view needle, std::size_t from = 0) {
  std::string_view hay = view(t, 0, t.size());
  std::size_t at = hay.find(needle, from);
  return at == std::string_view::npos ? t.size() : at;
}

int hex_value(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// The first four non-space bytes decide, so "80 37" counts as hex; input with fewer than four
// digits is taken as binary.
bool looks_hex(ByteSpan e) {
  int digits = 0;
  for (std::uint8_t b : e) {
    if (is_space(b)) continue;
    if (hex_value(b) < 0) return false;
    if (++digits == 4) return true;
  }
  return false;
}

// Digits pair up across whitespace, so "4 a4B" gives 0x4A 0x4B. Decoding ends at the first byte
// that is neither hex nor space, and a lone last digit is dropped.
ByteVec from_hex(ByteSpan e) {
  ByteVec out;
  out.reserve(e.size() / 2);
  int high = -1;
  for (std::uint8_t b : e) {
    if (is_space(b)) continue;
    int v = hex_value(b);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Only the first matrix number counts: "[0.001 0 0" yields the token "[0.001", and 1 / 0.001 is
// 1000. A detached bracket, as in "[ 0.001", leaves an empty number and falls back to 1000, as do
// zero and unreadable text.
float units_per_em_from(ByteSpan clear) {
  std::size_t at = find(clear, "/FontMatrix");
  if (at == clear.size()) return 1000.0f;
  auto tok = next_token(clear, at + 11, clear.size());
  if (!tok) return 1000.0f;
  std::string_view s = view(clear, tok->begin, tok->end);
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v == 0.0) return 1000.0f;
  return core::narrow_f32(std::fabs(1.0 / v));
}

// lenIV: none means the charstrings are stored unencrypted (a negative
// lenIV, in practice -1); absent or unreadable gives the default of 4.
std::optional<std::size_t> len_iv(ByteSpan priv) {
  std::size_t at = find(priv, "/lenIV");
  if (at == priv.size()) return 4;
  auto tok = next_token(priv, at + 6, priv.size());
  if (!tok) return 4;
  std::string_view s = view(priv, tok->begin, tok->end);
  // Negative values need their own test because parse_unsigned rejects a minus sign; "-1" ends
  // here, and decrypt_charstring then copies the bytes as they are.
  if (s.size() >= 2 && s.front() == '-' && parse_unsigned(s.substr(1))) return std::nullopt;
  auto v = parse_unsigned(s);
  if (!v || *v > 65535) return 4;
  return static_cast<std::size_t>(*v);
}

std::optional<ByteVec> decrypt_charstring(ByteSpan bytes, std::optional<std::size_t> lenIV) {
  if (!lenIV) return ByteVec(bytes.begin(), bytes.end());
  return decrypt(bytes, kCharstringKey, *lenIV);
}

// For PFB input clear refers to clear_owned; otherwise clear and encrypted_view point into the
// caller's data, which must outlive this struct. Moving a Parts keeps clear valid, as a vector's
// heap buffer moves with it, but a copy's clear would still point into the source.
struct Parts {
  ByteSpan clear;
  ByteVec clear_owned;
  ByteVec encrypted;
  bool encrypted_is_view = false;
  ByteSpan encrypted_view;
};

// Precondition: data is not empty, since its first byte is read at once to choose between PFB
// segments and the plain form.
std::optional<Parts> split(const ByteVec& data) {
  Parts parts;
  if (data[0] == 0x80) {
    std::size_t pos = 0;
    bool any = false;
    while (pos < data.size() && data[pos] == 0x80) {
      if (pos + 1 >= data.size()) return std::nullopt;
      std::uint8_t type = data[pos + 1];
      if (type != 1 && type != 2) break;
      if (data.size() - pos < 6) return std::nullopt;
      // The segment length is little-endian: bytes 10 02 00 00 mean 0x210, or 528. It is checked
      // against the remaining bytes before the iterators are formed.
      std::uint64_t len = std::uint64_t{data[pos + 2]} | (std::uint64_t{data[pos + 3]} << 8) |
                          (std::uint64_t{data[pos + 4]} << 16) |
                          (std::uint64_t{data[pos + 5]} << 24);
      pos += 6;
      if (len > data.size() - pos) return std::nullopt;
      auto first = data.begin() + static_cast<std::ptrdiff_t>(pos);
      auto last = first + static_cast<std::ptrdiff_t>(len);
      if (type == 1) {
        parts.clear_owned.insert(parts.clear_owned.end(), first, last);
      } else {
        parts.encrypted.insert(parts.encrypted.end(), first, last);
        any = true;
      }
      pos += len;
    }
    if (!any) return std::nullopt;
    parts.clear = parts.clear_owned;
    return parts;
  }
  if (data.size() <= 4) return std::nullopt;
  ByteSpan d(data);
  std::size_t at = find(d, "eexec");
  if (at == d.size()) return std::nullopt;
  // Five steps over the word "eexec", then a single whitespace byte or a CR LF pair goes too.
  // Later bytes stay even if they look like spaces: in binary form they may be cipher bytes, and
  // losing one would shift the decryption.
  std::size_t cut = at + 5;
  if (cut < d.size()) {
    std::uint8_t b = d[cut];
    if (b == 0 || b == 9 || b == 10 || b == 12 || b == 32) {
      ++cut;
    } else if (b == 13) {
      ++cut;
      if (cut < d.size() && d[cut] == 10) ++cut;
    }
  }
  parts.clear = d.subspan(0, cut);
  ByteSpan rest = d.subspan(cut);
  if (looks_hex(rest)) {
    parts.encrypted = from_hex(rest);
  } else {
    parts.encrypted_is_view = true;
    parts.encrypted_view = rest;
  }
  return parts;
}

// Reads entries such as "dup 5 23 RD" followed by 23 bytes, stopping at /CharStrings so that glyph
// data is not taken for subroutines. An entry with an unusable number is still stepped over, blob
// included.
void read_subrs(ByteSpan priv, std::optional<std::size_t> lenIV, std::vector<ByteVec>& subrs) {
  std::size_t start = find(priv, "/Subrs");
  if (start == priv.size()) return;
  std::size_t end = find(priv, "/CharStrings", start);
  std::size_t pos = start + 6;
  while (auto tok = next_token(priv, pos, end)) {
    pos = tok->end;
    if (view(priv, tok->begin, tok->end) != "dup") continue;
    auto num_tok = next_token(priv, pos, end);
    if (!num_tok) break;
    pos = num_tok->end;
    auto number = parse_unsigned(view(priv, num_tok->begin, num_tok->end));
    auto blob = read_rd_blob(priv, end, pos);
    if (!blob) continue;
    pos = blob->second;
    if (!number || *number >= 65536) continue;
    // The number picks the slot, not the order: if 5 comes first the list grows to 6 with 0 to 4
    // empty. A repeated number replaces the earlier subroutine.
    if (subrs.size() <= *number) subrs.resize(*number + 1);
    auto plain = decrypt_charstring(
        priv.subspan(blob->first.begin, blob->first.end - blob->first.begin), lenIV);
    if (plain) subrs[*number] = std::move(*plain);
  }
}

}  // namespace

std::optional<ByteVec> decrypt(ByteSpan cipher, std::uint16_t key, std::size_t n) {
  if (cipher.size() < n) return std::nullopt;
  ByteVec out;
  out.reserve(cipher.size() - n);
  std::uint16_t r = key;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    std::uint8_t c = cipher[i];
    // The mask is the high byte of the state: with key 4330 the first one is 4330 >> 8 = 16.
    if (i >= n) out.push_back(static_cast<std::uint8_t>(c ^ (r >> 8)));
    // The state advances on the cipher byte, not the plain one, and also for the n dropped bytes;
    // skipping those would garble what follows. The cast keeps the low 16 bits.
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
  }
  return out;
}

std::optional<std::pair<BlobRange, std::size_t>> read_rd_blob(ByteSpan t, std::size_t end,
                                                              std::size_t pos) {
  end = std::min(end, t.size());
  auto count_tok = next_token(t, pos, end);
  if (!count_tok) return std::nullopt;
  auto count = parse_unsigned(view(t, count_tok->begin, count_tok->end));
  if (!count) return std::nullopt;
  auto rd = next_token(t, count_tok->end, end);
  if (!rd) return std::nullopt;
  std::string_view word = view(t, rd->begin, rd->end);
  if (word != "RD" && word != "-|") return std::nullopt;
  if (rd->end >= end || !is_space(t[rd->end])) return std::nullopt;
  // One separator follows RD and the binary starts right after it, even if its first byte is
  // itself whitespace. For "3 RD " at position 0, RD ends at 4 and the blob is 5 to 8. A count
  // larger than the space left is cut at end.
  std::size_t b = rd->end + 1;
  std::size_t e = b + static_cast<std::size_t>(std::min<std::uint64_t>(*count, end - b));
  return std::pair{BlobRange{b, e}, e};
}

std::optional<Type1Font> Type1Font::parse(ByteVec data) {
  if (data.empty()) return std::nullopt;
  auto parts = split(data);
  if (!parts) return std::nullopt;
  ByteSpan encrypted = parts->encrypted_is_view ? parts->encrypted_view : ByteSpan(parts->encrypted);
  if (encrypted.empty()) return std::nullopt;
  auto private_text = decrypt(encrypted, kEexecKey, 4);
  if (!private_text) return std::nullopt;
  ByteSpan priv(*private_text);

  Type1Font font;
  font.units_per_em = units_per_em_from(parts->clear);
  if (auto builtin = encoding::type1_builtin_encoding(parts->clear)) font.encoding = std::move(*builtin);
  std::optional<std::size_t> lenIV = len_iv(priv);
  read_subrs(priv, lenIV, font.subrs);

  if (priv.size() < 12) return std::nullopt;
  std::size_t pos = find(priv, "/CharStrings");
  if (pos == priv.size()) return std::nullopt;
  // The scan starts on the word "/CharStrings" itself. It is a name with no RD blob behind it, so
  // read_rd_blob refuses it and the loop moves on.
  while (font.charstrings.size() < kMaxGlyphs) {
    auto tok = next_token(priv, pos, priv.size());
    if (!tok) break;
    pos = tok->end;
    if (priv[tok->begin] != '/') continue;
    ByteSpan name = priv.subspan(tok->begin + 1, tok->end - tok->begin - 1);
    if (!is_valid_utf8(name)) continue;
    auto blob = read_rd_blob(priv, priv.size(), pos);
    if (!blob) continue;
    pos = blob->second;
    auto plain = decrypt_charstring(
        priv.subspan(blob->first.begin, blob->first.end - blob->first.begin), lenIV);
    if (!plain) continue;
    std::string text(reinterpret_cast<const char*>(name.data()), name.size());
    // Gid 0 is kept for .notdef: when the first glyph is "A", an empty charstring takes slot 0 and
    // "A" becomes gid 1.
    if (font.charstrings.empty() && text != ".notdef") {
      font.charstrings.emplace_back();
      font.glyph_names.emplace_back(".notdef");
      font.name_to_gid[".notdef"] = 0;
    }
    if (font.charstrings.size() >= kMaxGlyphs) break;
    // The size is below 65536 here, so the cast loses nothing. charstrings and glyph_names grow
    // together and share the gid as index; a repeated name keeps both entries, but name_to_gid
    // leads to the last.
    auto gid = static_cast<std::uint16_t>(font.charstrings.size());
    font.charstrings.push_back(std::move(*plain));
    font.name_to_gid[text] = gid;
    font.glyph_names.push_back(std::move(text));
  }
  if (font.charstrings.empty()) return std::nullopt;
  return font;
}

std::optional<std::uint16_t> Type1Font::gid_for_name(std::string_view name) const {
  auto it = name_to_gid.find(std::string(name));
  if (it == name_to_gid.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvel::render::type1
