#pragma once
// Helpers for render-font tests: font files from the Debian font packages
// (tests skip when absent), streams and font dictionaries in a MemSource.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/mem_source.h"
#include "core/object.h"

namespace quorvel::test {

inline const char* kArimo = "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf";
inline const char* kCroscoreDir = "/usr/share/fonts/truetype/croscore";
inline const char* kC059Type1 = "/usr/share/fonts/type1/urw-base35/C059-Roman.t1";
inline const char* kC059Otf = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";
inline const char* kC059Afm = "/usr/share/fonts/type1/urw-base35/C059-Roman.afm";

inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline core::Object stream_of(std::vector<std::uint8_t> bytes, core::Dict dict = {}) {
  return core::Object(core::Stream{std::move(dict), core::Bytes(std::move(bytes))});
}

// Advance widths by code from an AFM file's "C code ; WX width" lines.
inline std::map<int, float> afm_widths(const std::string& path) {
  std::map<int, float> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    int code;
    float wx;
    if (std::sscanf(line.c_str(), "C %d ; WX %f", &code, &wx) == 2 && code >= 0) out[code] = wx;
  }
  return out;
}

}  // namespace quorvel::test
