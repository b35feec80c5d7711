// Colour conversion timing for icc_bench.py.
//   icc_bench image <profile> <raw samples> <channels> <width> <out raw rgb> <repeats>
//     decodes the 8-bit samples as an image in the profile's ICC-based
//     space (render::decode_samples, what drawing an image does); prints
//     the best time of the repeats in seconds.
//   icc_bench tint <program text> <inputs> <outputs> <evaluations>
//     evaluates a calculator function over varying inputs; prints
//     evaluations per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/immediate.h"
#include "render/color/color.h"
#include "render/function/function.h"
#include "render/image/image.h"

using namespace quorvel;

namespace {

// main picks one of two independent timing modes from the first argument and exits with 2 for
// anything else. The image mode converts raw samples through a parsed profile again and again,
// then writes the last run's pixels as RGB. The tint mode wraps the program text in a small PDF
// built in memory, so the function is loaded from a real document object before its evaluations
// are timed. Both read now() around each run and report from the middle of the sorted times.
std::vector<uint8_t> read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The steady clock is never set back. Its starting point is arbitrary, so only differences between
// two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

int image(int argc, char** argv) {
  if (argc < 8) return 2;
  auto bytes = read(argv[2]);
  auto samples = read(argv[3]);
  const size_t ch = std::stoul(argv[4]);
  const auto width = static_cast<uint32_t>(std::stoul(argv[5]));
  const int repeats = std::stoi(argv[7]);
  auto profile = icc::parse(bytes);
  if (!profile) {
    std::fprintf(stderr, "profile: %s\n", std::string(icc::display(profile.error())).c_str());
    return 1;
  }
  render::ColorSpace space{render::ColorSpace::ICCBased{ch, std::make_shared<const icc::Profile>(std::move(*profile))}};
  // Each sample is one byte, so the height follows from the file size: 1200 bytes with 4 channels
  // and width 20 give 15 rows. An incomplete last row is dropped by the division.
  const auto height = static_cast<uint32_t>(samples.size() / ch / width);
  const core::Bytes data(core::ByteVec(samples.begin(), samples.end()));
  // One untimed conversion first (first-call set-up), as the peer gets.
  std::vector<uint8_t> rgba = render::decode_samples(width, height, data, space, 8, std::nullopt).take_rgba();
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r) {
    double t0 = now();
    render::Rgba image = render::decode_samples(width, height, data, space, 8, std::nullopt);
    // Taking the pixels out is part of the timed work, as is releasing the previous run's buffer.
    rgba = std::move(image).take_rgba();
    times.push_back(now() - t0);
  }
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0.0 : times[times.size() / 2];
  std::vector<uint8_t> out;
  out.reserve(rgba.size() / 4 * 3);
  // Keeps the first three bytes of every four and drops alpha, so 8 bytes become 6.
  for (size_t p = 0; p + 4 <= rgba.size(); p += 4) out.insert(out.end(), rgba.begin() + static_cast<long>(p), rgba.begin() + static_cast<long>(p) + 3);
  std::ofstream(argv[6], std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  std::printf("%.6f\n", median);
  return 0;
}

int tint(int argc, char** argv) {
  if (argc < 6) return 2;
  const size_t m = std::stoul(argv[3]), n = std::stoul(argv[4]);
  const size_t evals = std::stoul(argv[5]);
  std::string dict = "<< /FunctionType 4 /Domain [";
  for (size_t i = 0; i < m; ++i) dict += " 0 1";
  dict += " ] /Range [";
  for (size_t i = 0; i < n; ++i) dict += " 0 1";
  std::string prog = argv[2];
  // Length counts the program alone, without the newline added before endstream.
  dict += " ] /Length " + std::to_string(prog.size()) + " >>\nstream\n" + prog + "\nendstream";
  std::string pdf = "%PDF-1.7\n1 0 obj\n" + dict + "\nendobj\n";
  // This must be taken before the table is appended, because startxref gives the offset of the
  // xref keyword itself.
  size_t xref = pdf.size();
  char entry[32];
  // Object 1 starts right after the 9 bytes of the header line. Cross-reference entries have a
  // fixed size of 20 bytes, hence the padding and the space before the newline.
  std::snprintf(entry, sizeof entry, "%010d 00000 n \n", 9);
  pdf += "xref\n0 2\n0000000000 65535 f \n" + std::string(entry) + "trailer\n<< /Size 2 >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  auto doc = core::Document::load_with_password(core::ByteVec(pdf.begin(), pdf.end()), "");
  if (!doc) return 1;
  core::Immediate src(*doc);
  auto fn = render::load_functions(src, core::Object(core::ObjRef{1, 0}));
  if (!fn) {
    std::fprintf(stderr, "load: %s\n", fn.error().display().c_str());
    return 1;
  }
  float out[render::Functions::kMaxOutputs];
  float in[8] = {};
  double sink = 0;
  std::vector<double> times;
  for (int r = 0; r < 5; ++r) {
    double t0 = now();
    for (size_t i = 0; i < evals; ++i) {
      // The mask and the scale keep inputs within the declared domain of 0 to 1, and each input
      // advances at its own odd step. For i = 2, j = 1 this is 10 / 1023, about 0.0098.
      for (size_t j = 0; j < m; ++j) in[j] = static_cast<float>((i * (2 * j + 3)) & 1023) * (1.0f / 1023.0f);
      fn->eval(std::span<const float>(in, m), out);
      // The sum is printed at the end, so the evaluations can't be optimised away as unused.
      sink += out[0];
    }
    times.push_back(now() - t0);
  }
  std::sort(times.begin(), times.end());
  std::printf("%.0f %g\n", static_cast<double>(evals) / times[times.size() / 2], sink);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "image") return image(argc, argv);
  if (mode == "tint") return tint(argc, argv);
  return 2;
}
