// The corpus PDFs the asynchronous document is compared over, and what both
// corpus comparisons need of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>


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

// The corpus files a comparison leaves out, by reason.
using LeftOut = std::map<std::string, std::vector<std::string>>;

// Prints what was left out and fails unless the count for each reason is
// the expected one, listing the files of a reason whose count differs.
inline void expect_left_out(const std::string& source, const LeftOut& left_out,
                            const std::map<std::string, size_t>& expected) {
  std::map<std::string, size_t> counts;
  for (auto& [why, _] : expected) counts[why] = 0;
  for (auto& [why, files] : left_out) counts[why] = files.size();
  for (auto& [why, n] : counts) {
    std::printf("%s: %zu left out, %s\n", source.c_str(), n, why.c_str());
    auto want = expected.find(why);
    if (want != expected.end() && want->second == n) continue;
    std::string list;
    if (auto it = left_out.find(why); it != left_out.end())
      for (auto& f : it->second) list += "\n  " + f;
    ADD_FAILURE() << source << ": " << n << " files left out (" << why << "), expected "
                  << (want == expected.end() ? 0 : want->second) << ":" << list;
  }
}

}  // namespace quorvel::test
