// The whole decoder on every conformance file against opj_decompress
// (libopenjp2-tools): its per-component PGX output, reduced to 8 bits and
// up-sampled the way our output is, must match exactly for reversible files
// and within a peak error and mean squared error per component otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "jpx/boxes.h"
#include "jpx/color.h"
#include "jpx/decode.h"
#include "jpx/markers.h"
#include "jpx_corpus.h"

using namespace quorvel::jpx;

namespace {

using jpx_test::corpus;
using jpx_test::read_all;

struct Component {
  uint32_t width = 0, height = 0;
  uint8_t precision = 8;
  bool is_signed = false;
  std::vector<int64_t> samples;
};

std::optional<Component> read_pgx(const std::filesystem::path& p) {
  std::vector<uint8_t> d = read_all(p);
  size_t nl = std::find(d.begin(), d.end(), '\n') - d.begin();
  if (nl >= d.size()) return std::nullopt;
  std::string head(d.begin(), d.begin() + nl);
  char order[3] = {}, sign = '+';
  unsigned prec = 0, w = 0, h = 0;
  if (std::sscanf(head.c_str(), "PG %2s %c%u %u %u", order, &sign, &prec, &w, &h) != 5 &&
      std::sscanf(head.c_str(), "PG %2s %u %u %u", order, &prec, &w, &h) != 4)
    return std::nullopt;
  Component c{w, h, static_cast<uint8_t>(prec), sign == '-', {}};
  const size_t bytes = prec <= 8 ? 1 : prec <= 16 ? 2 : 4;
  const bool big = std::string(order) == "ML";
  if (d.size() < nl + 1 + size_t{w} * h * bytes) return std::nullopt;
  c.samples.resize(size_t{w} * h);
  for (size_t i = 0; i < c.samples.size(); ++i) {
    uint64_t v = 0;
    for (size_t b = 0; b < bytes; ++b) {
      const uint8_t byte = d[nl + 1 + i * bytes + (big ? b : bytes - 1 - b)];
      v = v << 8 | byte;
    }
    int64_t s = static_cast<int64_t>(v);
    if (c.is_signed && bytes < 8 && (v >> (bytes * 8 - 1)) & 1) s -= int64_t{1} << (bytes * 8);
    c.samples[i] = s;
  }
  return c;
}

// `reduce`: the finest resolution levels the reference discards (its -r).
std::vector<Component> reference(const std::filesystem::path& file, unsigned reduce = 0) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("jpx_ref_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path out = dir / (file.stem().string() + ".pgx");
  const std::string cmd = "opj_decompress -threads 1 -r " + std::to_string(reduce) + " -i '" + file.string() +
                          "' -o '" + out.string() + "' >/dev/null 2>&1";
  std::vector<Component> comps;
  if (std::system(cmd.c_str()) != 0) return comps;
  for (int k = 0;; ++k) {
    const std::filesystem::path p = dir / (file.stem().string() + "_" + std::to_string(k) + ".pgx");
    if (!std::filesystem::exists(p)) break;
    auto c = read_pgx(p);
    std::filesystem::remove(p);
    if (!c) return {};
    comps.push_back(std::move(*c));
  }
  return comps;
}

uint32_t ceil_div(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} + b - 1) / b); }

// Per-component peak error and MSE at the component's own precision, ISO/IEC 15444-4 Table C.6
// (class 1, profile 0) and Table C.7 (class 1, profile 1), as public conformance test lists reproduce them.
struct Tolerance {
  std::vector<int> peak;
  std::vector<double> mse;
};
const std::map<std::string, Tolerance> kConformance = {
    {"p0_04.j2k", {{5, 4, 6}, {0.776, 0.626, 1.070}}},
    {"p0_05.j2k", {{2, 2, 2, 0}, {0.302, 0.307, 0.269, 0}}},
    {"p0_06.j2k", {{635, 403, 378, 0}, {11287, 6124, 3968, 0}}},
    {"p1_02.j2k", {{5, 4, 6}, {0.765, 0.616, 1.051}}},
    {"p1_03.j2k", {{2, 2, 1, 0}, {0.3, 0.210, 0.200, 0}}},
    {"p1_04.j2k", {{624}, {3080}}},
    {"p1_05.j2k", {{40, 40, 40}, {8.458, 9.816, 10.154}}},
    {"p1_06.j2k", {{2, 2, 2}, {0.6, 0.6, 0.6}}},
};
// Our own bounds for the lossy files the standard gives no figures for, at 8 bits.
const std::map<std::string, Tolerance> kOther = {
    // sYCC: the reference rounds its colour conversion differently.
    {"file2.jp2", {{3, 3, 3}, {1, 1, 1}}},
    {"file3.jp2", {{3, 3, 3}, {1, 1, 1}}},
    {"subsampling_1.jp2", {{3, 3, 3}, {1, 1, 1}}},
    // 9-7 files, where only float rounding may differ.
    {"subsampling_2.jp2", {{1, 1, 1}, {0.01, 0.01, 0.01}}},
    {"zoo2.jp2", {{1, 1, 1}, {0.01, 0.01, 0.01}}},
};
// Beyond the standard's figures, a lossy codestream stays within one 8-bit level of the reference decoder:
// both reconstruct the same coefficients, so only float rounding may differ.
constexpr int64_t kReferencePeak = 1;

// A bound at `precision` bits carried to our 8-bit output. reduce_to_8_bits is monotone and scales by k,
// so a peak error e becomes at most ceil(k e); a squared error e^2 at most (k |e| + 1)^2 where e is not 0.
struct Bound {
  double peak, mse;
};
Bound at_8_bits(int peak, double mse, uint8_t precision) {
  if (precision == 8) return {double(peak), mse};
  const double k = precision > 8 ? std::ldexp(1.0, 8 - precision) : 255.0 / double((1 << precision) - 1);
  return {std::ceil(k * peak), mse == 0 ? 0 : k * k * mse + 2 * k * std::sqrt(mse) + 1};
}

struct Difference {
  int64_t peak = 0;
  double mse = 0;
  size_t count = 0;
};

// Our 8-bit channels against the reference's components, at `reduce` levels below full
// resolution: image and component corners are ceil divisions by 2^reduce (T.800 B.5).
std::vector<Difference> differences(const DecodedImage& img, const Siz& full, const std::vector<Component>& ref,
                                    unsigned reduce) {
  const uint32_t f = 1u << reduce;
  Siz siz = full;
  siz.xosiz = ceil_div(full.xosiz, f);
  siz.yosiz = ceil_div(full.yosiz, f);
  siz.xsiz = ceil_div(full.xsiz, f);
  siz.ysiz = ceil_div(full.ysiz, f);
  std::vector<Difference> out;
  for (size_t ch = 0; ch < ref.size() && ch < img.channel_count; ++ch) {
    const Component& c = ref[ch];
    uint32_t xr = 1, yr = 1;
    for (const SizComponent& sc : siz.components)
      if (ceil_div(siz.xsiz, sc.xrsiz) - ceil_div(siz.xosiz, sc.xrsiz) == c.width &&
          ceil_div(siz.ysiz, sc.yrsiz) - ceil_div(siz.yosiz, sc.yrsiz) == c.height) {
        xr = sc.xrsiz;
        yr = sc.yrsiz;
        break;
      }
    const uint32_t cx0 = ceil_div(siz.xosiz, xr), cy0 = ceil_div(siz.yosiz, yr);
    Difference d;
    double sq = 0;
    // Sub-sampled components are compared where a sample sits on the reference grid; replication
    // between tiles is not the reference's concern.
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x) {
        if ((siz.xosiz + x) % xr != 0 || (siz.yosiz + y) % yr != 0) continue;
        const uint32_t col = (siz.xosiz + x) / xr - cx0, row = (siz.yosiz + y) / yr - cy0;
        if (col >= c.width || row >= c.height) {
          d.peak = 255;
          continue;
        }
        ++d.count;
        int64_t v = c.samples[size_t{row} * c.width + col];
        if (c.is_signed) v += int64_t{1} << (c.precision - 1);
        const int64_t want = reduce_to_8_bits(v, c.precision);
        const int64_t got = img.samples[(size_t{y} * img.width + x) * img.channel_count + ch];
        d.peak = std::max(d.peak, std::abs(got - want));
        sq += double(got - want) * double(got - want);
      }
    d.mse = sq / std::max<double>(1, double(d.count));
    out.push_back(d);
  }
  return out;
}

// Why the reference comparisons cannot run here, or nothing.
std::optional<std::string> missing_reference() {
  if (!std::filesystem::exists(corpus() / "a1_mono.j2c")) return "conformance files not found under " + corpus().string();
  if (std::system("command -v opj_decompress >/dev/null 2>&1") != 0)
    return "opj_decompress (libopenjp2-tools) not installed";
  return std::nullopt;
}

std::vector<std::filesystem::path> conformance_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus())) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".j2c" || ext == ".j2k" || ext == ".jp2") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const Limits kRoomy{uint64_t{1} << 40, uint64_t{1} << 40, 65535, 16384};

}  // namespace

TEST(JpxDecodeReference, EveryConformanceFileMatchesReferenceDecoder) {
  if (auto why = missing_reference()) GTEST_SKIP() << *why;
  const Limits limits = kRoomy;
  const std::vector<std::filesystem::path> files = conformance_files();
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = read_all(file);
    auto img = decode(data, limits);
    if (name == "p0_13.j2k") {
      // 257 components: more output channels than the result's 8-bit count can name, an expected refusal.
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error().display(), "malformed JPEG 2000 data: 257 output channels exceed the representable 255");
      std::printf("%-18s refused as expected: %s\n", name.c_str(), img.error().display().c_str());
      continue;
    }
    ASSERT_TRUE(img.has_value()) << img.error().display();
    ASSERT_EQ(img->samples.size(), size_t{img->width} * img->height * img->channel_count);
    // The reference applies embedded ICC profiles, which we hand on untouched: it reads the bare codestream then.
    std::filesystem::path source = file;
    const std::filesystem::path bare =
        std::filesystem::temp_directory_path() / (file.stem().string() + "_bare_" + std::to_string(::getpid()) + ".j2k");
    if (img->icc_profile) {
      Warnings w;
      ByteSpan cs = scan_jp2(data, limits, w)->codestream;
      std::ofstream(bare, std::ios::binary).write(reinterpret_cast<const char*>(cs.data()), static_cast<std::streamsize>(cs.size()));
      source = bare;
    }
    std::vector<Component> ref = reference(source);
    if (img->icc_profile) std::filesystem::remove(bare);
    ASSERT_FALSE(ref.empty()) << "reference decode failed";
    // Separations and offsets come from SIZ.
    ByteSpan stream = data;
    Warnings ignored;
    if (file.extension() == ".jp2") stream = scan_jp2(data, limits, ignored)->codestream;
    const Siz siz = parse_codestream(stream, limits.max_components)->main.siz;
    ASSERT_EQ(ref.size(), img->channel_count);
    std::printf("%-18s", name.c_str());
    const std::vector<Difference> diffs = differences(*img, siz, ref, 0);
    for (size_t ch = 0; ch < ref.size(); ++ch) {
      const Component& c = ref[ch];
      const int64_t peak = diffs[ch].peak;
      const size_t count = diffs[ch].count;
      const double mse = diffs[ch].mse;
      std::printf(" %3lld/%.4f", static_cast<long long>(peak), mse);
      Bound bound{0, 0};
      bool conformance = false;
      if (auto it = kConformance.find(name); it != kConformance.end() && ch < it->second.peak.size()) {
        bound = at_8_bits(it->second.peak[ch], it->second.mse[ch], c.precision);
        conformance = bound.peak > 0;
      } else if (auto other = kOther.find(name); other != kOther.end() && ch < other->second.peak.size()) {
        bound = {double(other->second.peak[ch]), other->second.mse[ch]};
      }
      EXPECT_LE(double(peak), bound.peak) << "channel " << ch;
      EXPECT_LE(mse, bound.mse) << "channel " << ch;
      if (conformance) {
        EXPECT_LE(peak, kReferencePeak) << "channel " << ch;
      }
      EXPECT_GT(count, 0u);
    }
    std::printf("\n");
  }
}

// A reduced decode against the reference's own (-r): the finest levels discarded are not the box
// filter of the full image, so the full decode is no oracle. Reversible codestreams must match
// exactly; the others within the full decode's bounds or one level of float rounding.
TEST(JpxDecodeReference, ReducedResolutionMatchesReferenceDecoder) {
  if (auto why = missing_reference()) GTEST_SKIP() << *why;
  const Limits limits = kRoomy;
  size_t compared = 0, left_out = 0, refused = 0;
  for (const auto& file : conformance_files()) {
    const std::string name = file.filename().string();
    if (name == "p0_13.j2k") {  // refused whole, see above
      ++refused;
      continue;
    }
    std::vector<uint8_t> data = read_all(file);
    ByteSpan stream = data;
    Warnings ignored;
    if (file.extension() == ".jp2") stream = scan_jp2(data, limits, ignored)->codestream;
    const MainHeader main = parse_codestream(stream, limits.max_components)->main;
    const bool reversible = main.cod.coding.transformation == 1 && main.coc.empty();
    for (uint8_t r = 1; r <= 3; ++r) {
      SCOPED_TRACE(name + " -r " + std::to_string(r));
      auto img = decode(data, limits, r);
      ASSERT_TRUE(img.has_value()) << img.error().display();
      ASSERT_EQ(img->samples.size(), size_t{img->width} * img->height * img->channel_count);
      ASSERT_LE(img->reduction, r);
      if (img->reduction < r) break;  // no more levels to discard
      std::filesystem::path source = file;
      const std::filesystem::path bare =
          std::filesystem::temp_directory_path() /
          (file.stem().string() + "_bare_r_" + std::to_string(::getpid()) + ".j2k");
      if (img->icc_profile) {
        std::ofstream(bare, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        source = bare;
      }
      const std::vector<Component> ref = reference(source, r);
      if (img->icc_profile) std::filesystem::remove(bare);
      if (ref.empty()) {  // the reference refuses, e.g. a tile with fewer levels than r
        ++left_out;
        std::printf("%-18s -r %u: no reference decode\n", name.c_str(), unsigned{r});
        continue;
      }
      ASSERT_EQ(ref.size(), img->channel_count);
      const std::vector<Difference> diffs = differences(*img, main.siz, ref, r);
      std::printf("%-18s -r %u %ux%u", name.c_str(), unsigned{r}, img->width, img->height);
      for (size_t ch = 0; ch < diffs.size(); ++ch) {
        std::printf(" %3lld/%.4f", static_cast<long long>(diffs[ch].peak), diffs[ch].mse);
        double peak = reversible ? 0 : double(kReferencePeak), mse = reversible ? 0 : 0.5;
        if (auto other = kOther.find(name); other != kOther.end() && ch < other->second.peak.size())
          peak = std::max(peak, double(other->second.peak[ch])), mse = std::max(mse, other->second.mse[ch]);
        EXPECT_LE(double(diffs[ch].peak), peak) << "channel " << ch;
        EXPECT_LE(diffs[ch].mse, mse) << "channel " << ch;
        EXPECT_GT(diffs[ch].count, 0u);
      }
      std::printf("\n");
      ++compared;
    }
  }
  std::printf("%zu reduced decodes compared, %zu left out (no reference decode), %zu file(s) refused whole\n",
              compared, left_out, refused);
  EXPECT_GT(compared, 0u);
}
