// The corpus PDFs the asynchronous document is compared over, and what both
// corpus comparisons need of them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/lexer.h"

namespace quorvel::test {

inline core::ByteVec slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return core::ByteVec(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<std::filesystem::path> corpus_files() {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  fs::path root = QUORVEL_CORPUS_DIR;
  if (!fs::exists(root)) return out;
  for (const char* sub : {"sample-files", "qpdf-qtest", "jbig2"})
    if (fs::exists(root / sub))
      for (auto& e : fs::recursive_directory_iterator(root / sub))
        if (e.path().extension() == ".pdf") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The user passwords of corpus files that need one (as the text corpus
// tests open them); every other file opens with the empty password.
inline std::string corpus_password(const std::filesystem::path& p) {
  static const std::map<std::string, std::string> known = {{"libreoffice-writer-password.pdf", "openpassword"}};
  auto it = known.find(p.filename().string());
  return it == known.end() ? std::string() : it->second;
}

// Whether the bytes at offset start "num gen obj".
inline bool header_names(core::ByteSpan file, uint64_t offset, uint32_t num) {
  if (offset >= file.size()) return false;
  core::Lexer lex(file, static_cast<size_t>(offset));
  core::Token n = lex.next_raw_token(), g = lex.next_raw_token(), o = lex.next_raw_token();
  return n.kind == core::TokenKind::Int && n.int_value == num && g.kind == core::TokenKind::Int && o.is_keyword("obj");
}

}  // namespace quorvel::test
