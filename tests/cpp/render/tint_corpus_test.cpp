// The calculator tint transforms of the corpus's Separation and DeviceN
// spaces, loaded as the renderer loads them, against Ghostscript running
// the same programs on the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/immediate.h"
#include "render/function/function.h"
#include "common/command.h"

using namespace quorvel;
using namespace quorvel::render;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = QUORVEL_CORPUS_DIR;

// A file that cannot be opened gives an empty vector, not an error.
core::ByteVec read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return core::ByteVec(std::istreambuf_iterator<char>(in), {});
}

// Keeps the captured output alone, so callers must judge failure by output that is empty or too
// short.
std::string run(const std::string& cmd) { return quorvel::test::run_command(cmd).out; }

// Pairs the loaded function with the PostScript source it came from, so both evaluators run the
// same program.
struct Tint {
  std::string where;
  Functions fn;
  std::string program;
  size_t inputs = 0;
};

// Every Separation or DeviceN array stored as an object of its own whose
// tint transform is a calculator function.
std::vector<Tint> corpus_tints(const fs::path& dir) {
  std::vector<Tint> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().extension() != ".pdf") continue;
    auto doc = core::Document::load_with_password(read_file(e.path()), "");
    if (!doc) continue;
    core::Immediate src(*doc);
    std::vector<uint32_t> nums;
    for (const auto& [num, entry] : doc->xref().entries) nums.push_back(num);
    // Sorting fixes the order of results within a file, whatever order the xref entries iterate
    // in.
    std::sort(nums.begin(), nums.end());
    for (uint32_t num : nums) {
      auto obj = doc->get(num, 0);
      if (!obj) continue;
      auto a = obj->as_array();
      // The tint transform is the fourth element; a DeviceN array may carry an attributes
      // dictionary after it, so longer arrays are accepted.
      if (!a || a->size() < 4 || !((*a)[0].is_name("Separation") || (*a)[0].is_name("DeviceN"))) continue;
      auto fn_obj = src.resolve((*a)[3]);
      auto s = fn_obj ? fn_obj->as_stream() : nullptr;
      if (!s) continue;
      auto fn = load_functions(src, (*a)[3]);
      // Exactly one calculator node is required, which is what makes the later std::get on
      // nodes[0] valid.
      if (!fn || fn->nodes.size() != 1 || !std::holds_alternative<Functions::Calculator>(fn->nodes[0])) continue;
      auto text = src.stream_data(*s);
      if (!text) continue;
      Tint t{e.path().filename().string() + " object " + std::to_string(num), std::move(*fn),
             std::string(reinterpret_cast<const char*>(text->data()), text->size())};
      // Read from t.fn because fn has already been moved from. The domain holds a low and high
      // bound per input, hence the halving.
      t.inputs = std::get<Functions::Calculator>(t.fn.nodes[0]).domain.size() / 2;
      out.push_back(std::move(t));
    }
  }
  return out;
}

// Inputs spread over the domain: 17 steps for one input, 5 per input for
// more, at most 625 points.
std::vector<std::vector<float>> grid(const Functions::Calculator& c) {
  size_t m = c.domain.size() / 2, steps = m == 1 ? 17 : 5, points = 1;
  // Two inputs give 25 points and four give 625. The cap stops there, so from a fifth input on,
  // the values stay at their lower bound.
  for (size_t i = 0; i < m && points < 625; ++i) points *= steps;
  std::vector<std::vector<float>> out;
  for (size_t p = 0; p < points; ++p) {
    std::vector<float> in(m);
    // The digits of p in base steps pick one step per input: with 5 steps, p = 7 gives digits 2
    // and 1, so t is 0.5 for the first input and 0.25 for the second.
    size_t rest = p;
    for (size_t i = 0; i < m; ++i) {
      float t = static_cast<float>(rest % steps) / static_cast<float>(steps - 1);
      rest /= steps;
      in[i] = c.domain[2 * i] + t * (c.domain[2 * i + 1] - c.domain[2 * i]);
    }
    out.push_back(std::move(in));
  }
  return out;
}

}  // namespace

TEST(TintCorpus, CalculatorTintTransformsMatchGhostscript) {
  fs::path dir = kCorpus / "sample-files";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  if (run("gs --version 2>/dev/null").empty()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
  auto tints = corpus_tints(dir);
  // Without this an empty list would pass without comparing anything.
  ASSERT_FALSE(tints.empty()) << "no calculator tint transform found in " << dir;
  for (const auto& t : tints) {
    SCOPED_TRACE(t.where);
    const auto& calc = std::get<Functions::Calculator>(t.fn.nodes[0]);
    auto inputs = grid(calc);
    // One line of output values per input point, printed by Ghostscript.
    std::string ps = "/f " + t.program + " bind def\n";
    for (const auto& in : inputs) {
      ps += "mark";
      for (float v : in) ps += " " + std::to_string(v);
      // The mark lets counttomark gather however many results f leaves into an array, printed in
      // order on one line; cleartomark then empties the stack for the next point.
      ps += " f counttomark array astore { =only ( ) print } forall (\\n) print cleartomark\n";
    }
    // The process id keeps test processes running at the same time from overwriting each other's
    // program.
    fs::path file = fs::temp_directory_path() / ("quorvel_tint_" + std::to_string(::getpid()) + ".ps");
    // The temporary stream closes at the end of this statement, so the program is on disk before
    // Ghostscript opens it.
    std::ofstream(file) << ps;
    // Error text is merged into the output, so a failing program shows up as a line with the wrong
    // number of values.
    std::istringstream lines(run("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + file.string() + " 2>&1"));
    fs::remove(file);
    size_t outputs = calc.range.size() / 2;
    for (const auto& in : inputs) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line)) << "Ghostscript stopped early";
      std::istringstream ss(line);
      std::vector<float> want;
      for (float v; ss >> v;) want.push_back(v);
      ASSERT_EQ(want.size(), outputs) << line;
      float got[Functions::kMaxOutputs] = {};
      ASSERT_EQ(t.fn.eval(in, std::span<float, Functions::kMaxOutputs>(got)), outputs);
      for (size_t i = 0; i < outputs; ++i) {
        // The bare program does not apply the function's range, while eval's results are compared
        // within it: for a range of 0 to 1, a printed 1.2 is expected as 1.
        float w = std::clamp(want[i], calc.range[2 * i], calc.range[2 * i + 1]);
        EXPECT_NEAR(got[i], w, 1e-5f) << "output " << i << " at input " << in[0];
      }
    }
  }
}
