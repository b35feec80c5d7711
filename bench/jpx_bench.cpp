// Timing driver for jpx_bench.py: decodes each file given on the command line
// REPS times with the renderer's limits and prints the best time per file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "jpx/decode.h"

using namespace quorvel::jpx;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int reps = std::atoi(argv[1]);
  const Limits limits{uint64_t{1} << 32, uint64_t{1} << 33, 65535, 16384};
  for (int a = 2; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double best = 1e30;
    bool ok = true;
    for (int r = 0; r < reps; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto img = decode(data, limits);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      ok = ok && img.has_value();
      if (s < best) best = s;
    }
    std::printf("%s %.6f %d\n", argv[a], best, ok ? 1 : 0);
    std::fflush(stdout);
  }
  return 0;
}
