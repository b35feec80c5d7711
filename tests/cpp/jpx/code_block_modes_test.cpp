// Tier-1 under every code-block style (selective arithmetic coding bypass,
// context reset, termination on each pass, vertically causal contexts,
// predictable termination, segmentation symbols) and small code-blocks with
// partial stripes, and reversible streams whose rate cuts passes:
// codestreams made by opj_compress from a generated image,
// decoded by us and by opj_decompress (libopenjp2-tools), must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "jpx/decode.h"
#include "jpx_corpus.h"

using namespace quorvel::jpx;

namespace {

using jpx_test::read_all;

constexpr uint32_t kWidth = 61, kHeight = 37;

// Smooth ramps, a checker edge and noise, so every pass and context has work.
std::vector<uint8_t> test_image() {
  std::vector<uint8_t> px(size_t{kWidth} * kHeight);
  uint32_t s = 12345;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      s = s * 1103515245u + 12345u;
      const uint32_t checker = ((x / 9 + y / 7) & 1) ? 90 : 0;
      px[size_t{y} * kWidth + x] = static_cast<uint8_t>(x * 3 + y * 2 + checker + (s >> 26));
    }
  return px;
}

void write_pgm(const std::filesystem::path& p, const std::vector<uint8_t>& px) {
  std::ofstream out(p, std::ios::binary);
  out << "P5\n" << kWidth << " " << kHeight << "\n255\n";
  out.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
}

// A binary PGM of the test image's size; header comments are skipped.
std::optional<std::vector<uint8_t>> read_pgm(const std::filesystem::path& p) {
  const std::vector<uint8_t> d = read_all(p);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < d.size()) {
      if (d[at] == '#') {
        while (at < d.size() && d[at] != '\n') ++at;
      } else if (std::isspace(d[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += static_cast<char>(d[at++]);
      }
    }
    return t;
  };
  if (token() != "P5" || token() != std::to_string(kWidth) || token() != std::to_string(kHeight) || token() != "255")
    return std::nullopt;
  ++at;  // the single whitespace byte before the samples
  if (d.size() < at || d.size() - at != size_t{kWidth} * kHeight) return std::nullopt;
  return std::vector<uint8_t>(d.begin() + static_cast<ptrdiff_t>(at), d.end());
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

TEST(JpxCodeBlockModes, EveryStyleMatchesReferenceDecoder) {
  if (!run("command -v opj_compress") || !run("command -v opj_decompress"))
    GTEST_SKIP() << "opj_compress / opj_decompress (libopenjp2-tools) not installed";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("jpx_modes_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path source = dir / "in.pgm";
  write_pgm(source, test_image());

  // Reversible codestreams are exact, those whose rate cuts the code-blocks'
  // passes too: a sample short of its last planes takes the midpoint of
  // what is left, as the reference does (some short of only one plane).
  enum class Kind { Lossless, Truncated, Irreversible };
  struct Case {
    int modes;           // opj_compress -M: 1 bypass, 2 reset, 4 restart, 8 causal, 16 erterm, 32 segmark
    const char* coding;  // the rest of the command line
    Kind kind;
  };
  constexpr Kind L = Kind::Lossless, T = Kind::Truncated, I = Kind::Irreversible;
  const Case cases[] = {
      {0, "-r 1", L},          {1, "-r 1", L},           {2, "-r 1", L},        {4, "-r 1", L},
      {8, "-r 1", L},          {16, "-r 1", L},          {32, "-r 1", L},       {63, "-r 1", L},
      {8, "-r 1 -b 4,4", L},   {9, "-r 1 -b 8,8", L},    {63, "-r 40,8,1 -b 16,8", L},
      {0, "-r 3", T},          {0, "-r 6", T},           {0, "-r 12", T},       {63, "-r 4 -b 16,8", T},
      {0, "-I -r 12,3", I},    {1, "-I -r 12,3", I},     {8, "-I -r 6 -b 4,8", I},
      {63, "-I -r 20,5 -b 32,4", I},
  };
  const Limits limits{uint64_t{1} << 24, uint64_t{1} << 26, 64, 16};
  for (const Case& c : cases) {
    const std::string what = "-M " + std::to_string(c.modes) + " " + c.coding;
    SCOPED_TRACE(what);
    const std::filesystem::path stream = dir / "t.j2k", ref = dir / "ref.pgm";
    ASSERT_TRUE(run("opj_compress -i '" + source.string() + "' -o '" + stream.string() + "' " + what));
    ASSERT_TRUE(run("opj_decompress -threads 1 -i '" + stream.string() + "' -o '" + ref.string() + "'"));
    const std::optional<std::vector<uint8_t>> expected = read_pgm(ref);
    ASSERT_TRUE(expected.has_value());
    if (c.kind == Kind::Lossless) {
      EXPECT_EQ(*expected, test_image());  // the reference itself is exact
    } else if (c.kind == Kind::Truncated) {
      EXPECT_NE(*expected, test_image());  // the rate did cut passes
    }

    const std::vector<uint8_t> data = read_all(stream);
    auto ours = decode(data, limits);
    ASSERT_TRUE(ours.has_value()) << ours.error().display();
    EXPECT_TRUE(ours->warnings.empty());
    ASSERT_EQ(ours->channel_count, 1);
    ASSERT_EQ(ours->samples.size(), expected->size());
    int peak = 0;
    for (size_t i = 0; i < expected->size(); ++i) peak = std::max(peak, std::abs(ours->samples[i] - (*expected)[i]));
    // 9-7 files differ from the reference at most by float rounding, one level.
    EXPECT_LE(peak, c.kind == Kind::Irreversible ? 1 : 0);
  }
  std::filesystem::remove_all(dir);
}
