// Real Flate and LZW streams from the corpus, decoded here and by qpdf.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "core/filters/filter.h"
#include "core/parser.h"
#include "common/command.h"

namespace {

using namespace quorvel::core;
namespace fs = std::filesystem;

// Asks qpdf for the decoded data of one object. The generalized level undoes general-purpose
// filters such as Flate and LZW but not image codecs, and qpdf's warnings are discarded.
std::optional<std::string> qpdf_stream(const std::string& file, ObjRef ref) {
  const std::string cmd = "qpdf --show-object=" + std::to_string(ref.num) + "," + std::to_string(ref.gen) +
                          " --filtered-stream-data --decode-level=generalized '" + file + "' 2>/dev/null";
  return quorvel::test::command_output(cmd);
}

// Accepts a stream only if its whole chain is Flate or LZW under their full names. A /Filter given
// by reference is turned down, as nothing here resolves it, and so is an empty array, which would
// leave nothing to decode.
bool simple_chain(const Dict& d) {
  const Object* f = d.get("Filter");
  if (!f) return false;
  auto ok = [](const Object& o) { return o.is_name("FlateDecode") || o.is_name("LZWDecode"); };
  if (ok(*f)) return true;
  if (auto a = f->as_array()) {
    for (const Object& o : *a) {
      if (!ok(o)) return false;
    }
    return !a->empty();
  }
  return false;
}

// Offsets of lines that start "N G obj".
std::vector<size_t> object_starts(std::string_view text) {
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && text[i - 1] != '\n' && text[i - 1] != '\r') continue;
    size_t j = i;
    // Moves j past a run of digits and tells whether there was at least one.
    auto digits = [&] {
      const size_t from = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      return j > from;
    };
    // The tests run left to right and share j. For "12 0 obj" the digits take j to 2, the space to
    // 3 and the next digits to 4, where " obj" must follow.
    if (!digits() || j >= text.size() || text[j++] != ' ' || !digits()) continue;
    if (text.substr(j, 4) == " obj") out.push_back(i);
  }
  return out;
}

TEST(FilterCorpus, FlateAndLzwMatchQpdf) {
  const fs::path corpus = fs::path(QUORVEL_SOURCE_DIR) / "../shared/corpus";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf not installed";
  const char* files[] = {"qpdf-qtest/lin5.pdf", "qpdf-qtest/copy-foreign-objects-in.pdf",
                         "qpdf-qtest/broken-lzw.pdf", "qpdf-qtest/fax-decode-parms.pdf",
                         "sample-files/001-trivial/minimal-document.pdf", "sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf"};
  size_t compared = 0;
  std::map<std::string, std::vector<std::string>> left_out;  // why -> streams
  for (const char* name : files) {
    const std::string path = (corpus / name).string();
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened is skipped; the minimum count after the loop keeps the test
    // from passing with next to nothing compared.
    if (!f) continue;
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    const Bytes bytes = Bytes::copy_of(as_bytes(text));
    for (size_t at : object_starts(text)) {
      Parser parser(bytes, at);
      auto parsed = parser.parse_indirect(NoResolve::instance());
      // The text search can also hit bytes that are not an object, so whatever does not parse as a
      // stream is passed over.
      if (!parsed || !parsed->second.as_stream()) continue;
      const Stream& s = *parsed->second.as_stream();
      if (!simple_chain(s.dict)) continue;
      auto ours = filters::decode_stream(s, NoResolve::instance());
      auto theirs = qpdf_stream(path, parsed->first);
      if (!ours || !theirs) {
        // Sorts by who failed: only qpdf, both, or only our decoder.
        left_out[!theirs ? (ours ? "qpdf fails" : "both fail") : "only qpdf decodes"].push_back(
            std::string(name) + " object " + std::to_string(parsed->first.num));
        continue;
      }
      EXPECT_EQ(ours->as_chars(), *theirs) << name << " object " << parsed->first.num;
      ++compared;
    }
  }
  EXPECT_GE(compared, 10u);
  // Two damaged streams qpdf refuses to give out (it warns and exits non-zero)
  // and we decode as far as they go; none that only qpdf decodes.
  const std::map<std::string, size_t> expected = {{"qpdf fails", 2}};
  std::map<std::string, size_t> counts;
  for (auto& [why, streams] : left_out) {
    counts[why] = streams.size();
    for (auto& s : streams) std::printf("left out (%s): %s\n", why.c_str(), s.c_str());
  }
  // Whole maps are compared, so a new kind of failure breaks the test just as a changed count
  // does.
  EXPECT_EQ(counts, expected);
}

}  // namespace
