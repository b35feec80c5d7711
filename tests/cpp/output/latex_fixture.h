// LaTeX sources compiled in the tests: a fresh temporary directory per
// document, the engine run in batch mode, the PDF's bytes returned. Callers
// ask have_tool first and skip without the engine; an engine that is there
// and fails fails the test with the end of its log (and gives none).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/document.h"
#include "output/model/unicode.h"

namespace quorvel::output::fixture {

inline bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A fresh temporary directory per fixture document.
inline std::filesystem::path fresh_dir(const char* stem) {
  static int serial = 0;
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(stem) + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::optional<core::ByteVec> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return core::ByteVec(std::istreambuf_iterator<char>(f), {});
}

inline std::optional<core::ByteVec> compile_latex(const std::string& source, const char* engine = "pdflatex",
                                                  int runs = 1) {
  if (!have_tool(engine)) return std::nullopt;
  auto dir = fresh_dir("quorvel-tex-");
  {
    std::ofstream f(dir / "doc.tex");
    f << source;
  }
  std::string cmd = "cd '" + dir.string() + "' && " + engine + " -interaction=batchmode doc.tex >/dev/null 2>&1";
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) ok = std::system(cmd.c_str()) == 0;
  auto out = ok ? read_bytes(dir / "doc.pdf") : std::nullopt;
  if (!out) {
    auto log = read_bytes(dir / "doc.log");
    std::string text = log ? std::string(log->begin(), log->end()) : "(no log)";
    ADD_FAILURE() << engine << " failed on the fixture:\n"
                  << (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
  }
  std::filesystem::remove_all(dir);
  return out;
}

// The document, or none with the test failed and our loader's error shown.
inline std::optional<core::Document> load_pdf(core::ByteVec bytes) {
  auto doc = core::Document::load_with_password(std::move(bytes), "");
  if (!doc) {
    ADD_FAILURE() << "the fixture does not load: " << doc.error().display();
    return std::nullopt;
  }
  return std::move(*doc);
}

inline std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

// Word-level edit distance (insertions, deletions, substitutions).
inline size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// The preamble the fixtures share: Latin Modern with Unicode maps, no
// hyphenation (words stay whole for the comparisons).
inline std::string latex_document(const std::string& body, const std::string& options = "",
                                  const std::string& preamble = "") {
  return "\\documentclass[" + options +
         "]{article}\n\\usepackage{lmodern}\n\\usepackage[T1]{fontenc}\n\\input glyphtounicode\n"
         "\\pdfgentounicode=1\n" +
         preamble + "\\begin{document}\n\\hyphenpenalty=10000\\exhyphenpenalty=10000\n" + body + "\n\\end{document}\n";
}

}  // namespace quorvel::output::fixture
