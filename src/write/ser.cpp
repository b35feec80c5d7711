#include "write/ser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/format.h"

namespace quorvel::write::ser {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Error nul_name(std::string_view s) {
  return Error::other("name " + core::quoted(s) + " contains NUL, which has no legal escape in a name");
}

// Bytes written as #XX inside a name: white space and controls, the
// delimiters and '#', and everything outside ASCII.
constexpr bool name_escape(uint8_t b) {
  if (b <= 0x20 || b >= 0x7F) return true;
  switch (b) {
    case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default: return false;
  }
}

// The positional form of a numeral, appended: the body of plain_decimal.
void append_plain(std::string_view s, Buffer& out) {
  size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) {
    size_t start = out.size();
    put(out, s);
    if (s.find('.') != std::string_view::npos) {
      while (out.size() > start && out.back() == '0') out.pop_back();
      if (out.size() > start && out.back() == '.') out.pop_back();
    }
    return;
  }
  std::string_view mant = s.substr(0, e);
  std::string_view exp_text = s.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  int32_t exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  size_t dot = mant.find('.');
  std::string_view int_part = mant.substr(0, dot);
  std::string_view frac_part = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
  char digits_buf[64];
  std::string digits_heap;
  std::string_view digits;
  if (int_part.size() + frac_part.size() <= sizeof digits_buf) {
    std::copy(int_part.begin(), int_part.end(), digits_buf);
    std::copy(frac_part.begin(), frac_part.end(), digits_buf + int_part.size());
    digits = std::string_view(digits_buf, int_part.size() + frac_part.size());
  } else {
    digits_heap = std::string(int_part) + std::string(frac_part);
    digits = digits_heap;
  }
  int64_t point = static_cast<int64_t>(int_part.size()) + exp;
  size_t start = out.size();
  if (neg) out.push_back('-');
  bool fraction = false;
  if (point <= 0) {
    put(out, "0.");
    out.insert(out.end(), static_cast<size_t>(-point), '0');
    put(out, digits);
    fraction = true;
  } else if (static_cast<uint64_t>(point) < digits.size()) {
    put(out, digits.substr(0, static_cast<size_t>(point)));
    out.push_back('.');
    put(out, digits.substr(static_cast<size_t>(point)));
    fraction = true;
  } else {
    put(out, digits);
    out.insert(out.end(), static_cast<size_t>(point) - digits.size(), '0');
  }
  if (fraction) {
    while (out.size() > start && out.back() == '0') out.pop_back();
    if (out.size() > start && out.back() == '.') out.pop_back();
  }
}

// Integral reals below 2^31 are written as integers, which every reader's
// integer type holds. From there up a numeral without a point is taken for
// an integer and overflows readers with 32- or 64-bit integers: the point
// keeps such a real a real.
constexpr double kTwo31 = 2147483648.0;

template <class F>
void write_shortest(F v, Buffer& out) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  append_plain(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), out);
  const double d = static_cast<double>(v);
  if (std::fabs(d) >= kTwo31 && d == std::trunc(d)) put(out, ".0");
}

}  // namespace

void put_uint(Buffer& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

void put_int(Buffer& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.insert(out.end(), buf, r.ptr);
}

std::string plain_decimal(std::string_view numeral) {
  Buffer out;
  append_plain(numeral, out);
  return std::string(out.begin(), out.end());
}

void write_name(core::ByteSpan name, Buffer& out) {
  out.push_back('/');
  for (uint8_t b : name) {
    if (name_escape(b)) {
      out.push_back('#');
      out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
      out.push_back(static_cast<uint8_t>(kHex[b & 15]));
    } else {
      out.push_back(b);
    }
  }
}

void write_string(core::ByteSpan s, Buffer& out) {
  bool literal = std::all_of(s.begin(), s.end(), [](uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
  });
  if (!literal) {
    out.push_back('<');
    for (uint8_t b : s) {
      out.push_back(static_cast<uint8_t>(kHex[b >> 4]));
      out.push_back(static_cast<uint8_t>(kHex[b & 15]));
    }
    out.push_back('>');
    return;
  }
  out.push_back('(');
  for (uint8_t b : s) {
    switch (b) {
      case '\t': put(out, "\\t"); break;
      case '\n': put(out, "\\n"); break;
      case '\r': put(out, "\\r"); break;
      case '(': case ')': case '\\':
        out.push_back('\\');
        out.push_back(b);
        break;
      default: out.push_back(b);
    }
  }
  out.push_back(')');
}

void write_real(double v, Buffer& out) {
  if (!std::isfinite(v) || v == 0.0) {
    out.push_back('0');
    return;
  }
  if (v == std::trunc(v) && std::fabs(v) < kTwo31) {
    put_int(out, static_cast<int64_t>(v));
    return;
  }
  write_shortest(v, out);
}

void write_real_f32(float v, Buffer& out) {
  if (!std::isfinite(v) || v == 0.0f) {
    out.push_back('0');
    return;
  }
  write_shortest(v, out);
}

void sorted_entries(const core::Dict& dict, std::vector<const core::DictEntry*>& out) {
  out.clear();
  out.reserve(dict.size());
  for (const auto& e : dict) out.push_back(&e);
  std::sort(out.begin(), out.end(),
            [](const core::DictEntry* a, const core::DictEntry* b) { return a->key.str() < b->key.str(); });
}

namespace {

// References written as they are.
struct SameRefs {
  core::ObjRef operator()(core::ObjRef r) const { return r; }
};

// Every reference passes through the map on its way out.
struct MappedRefs {
  const RefMap& map;
  core::ObjRef operator()(core::ObjRef r) const { return map.target(r); }
};

template <class Map>
Result<void> spell_object(const core::Object& obj, Buffer& out, const Map& map);

template <class Map>
Result<void> spell_dict(const core::Dict& dict, Buffer& out, const Map& map) {
  put(out, "<<");
  // Small dictionaries sort on the stack; most have a handful of keys.
  const core::DictEntry* small[16];
  std::vector<const core::DictEntry*> large;
  std::span<const core::DictEntry*> entries;
  if (dict.size() <= std::size(small)) {
    size_t n = 0;
    for (const auto& e : dict) small[n++] = &e;
    entries = std::span<const core::DictEntry*>(small, n);
    std::sort(entries.begin(), entries.end(),
              [](const core::DictEntry* a, const core::DictEntry* b) { return a->key.str() < b->key.str(); });
  } else {
    sorted_entries(dict, large);
    entries = large;
  }
  for (const core::DictEntry* e : entries) {
    const std::string& key = e->key.str();
    if (has_nul(key)) return fail(nul_name(key));
    out.push_back(' ');
    write_name(core::as_bytes(key), out);
    out.push_back(' ');
    if (auto r = spell_object(e->value, out, map); !r) return r;
  }
  put(out, " >>");
  return {};
}

template <class Map>
Result<void> spell_object(const core::Object& obj, Buffer& out, const Map& map) {
  using core::Kind;
  switch (obj.kind()) {
    case Kind::Null: put(out, "null"); return {};
    case Kind::Bool: put(out, *obj.as_bool() ? "true" : "false"); return {};
    case Kind::Int: put_int(out, *obj.as_int()); return {};
    case Kind::Real: write_real(*obj.as_real(), out); return {};
    case Kind::String: write_string(*obj.as_string(), out); return {};
    case Kind::Name: {
      const std::string& n = obj.as_name()->str();
      if (has_nul(n)) return fail(nul_name(n));
      write_name(core::as_bytes(n), out);
      return {};
    }
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *obj.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        if (auto r = spell_object(e, out, map); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case Kind::Dict: return spell_dict(*obj.as_dict(), out, map);
    case Kind::Stream: return fail(err::NestedStream{});
    case Kind::Ref: {
      auto r = map(*obj.as_ref());
      put_uint(out, r.num);
      out.push_back(' ');
      put_uint(out, r.gen);
      put(out, " R");
      return {};
    }
  }
  return {};
}

}  // namespace

Result<void> serialize_dict(const core::Dict& dict, Buffer& out) { return spell_dict(dict, out, SameRefs{}); }

Result<void> serialize_object(const core::Object& obj, Buffer& out) { return spell_object(obj, out, SameRefs{}); }

Result<void> serialize_mapped(const core::Object& obj, Buffer& out, const RefMap& map) {
  return spell_object(obj, out, MappedRefs{map});
}

Result<void> check_table_offset(uint64_t offset) {
  if (offset > 9999999999ull) return fail(Error::other("file offset exceeds the 10-digit xref table field"));
  return {};
}

Result<void> check_stream_offset(uint64_t offset) {
  if (offset > 0xFFFFFFFFull) return fail(Error::other("file offset exceeds the 4-byte xref field"));
  return {};
}

}  // namespace quorvel::write::ser
