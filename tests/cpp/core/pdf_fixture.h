// Small PDF files built in tests: numbered object bodies, a classic
// cross-reference table and a trailer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace quorvel::test {

// A file's whole contents; empty when it cannot be read.
inline core::ByteVec file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return core::ByteVec(std::istreambuf_iterator<char>(in), {});
}

// Objects 1..n from their bodies (the text between "obj" and "endobj").
inline std::string build_pdf(const std::vector<std::string>& bodies, const std::string& trailer_extra = "/Root 1 0 R",
                             const std::string& header = "%PDF-1.7\n") {
  std::string out = header;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t off : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " " + trailer_extra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// A stream object's body with its /Length (extra: more dictionary entries).
inline std::string stream_body(std::string_view extra, std::string_view data) {
  return "<< /Length " + std::to_string(data.size()) + " " + std::string(extra) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

inline core::ByteVec bytes_of(const std::string& s) { return core::ByteVec(s.begin(), s.end()); }

}  // namespace quorvel::test
