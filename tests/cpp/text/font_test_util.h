// Helpers of the text-font tests: fonts from dictionaries over an in-memory
// source, and decoding one code to text.
#pragma once

#include <string>

#include "core/mem_source.h"
#include "text/font.h"

namespace quorvel::test {

inline core::Object stream_obj(std::string_view data, core::Dict d = {}) {
  core::Stream s;
  s.dict = std::move(d);
  s.data = core::Bytes::copy_of(core::as_bytes(data));
  return core::Object(std::move(s));
}

inline std::string decode(const text::Font& f, uint32_t code, uint8_t len = 1) {
  std::string out;
  f.decode_into(code, len, out);
  return out;
}

inline text::Font load_font(MemSource& src, const core::Dict& d) { return text::Font::load(src, d); }

}  // namespace quorvel::test
