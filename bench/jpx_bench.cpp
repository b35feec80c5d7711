// Timing driver for jpx_bench.py: decodes each file given on the command line
// once untimed (first-call set-up, as the peers get), then REPS times with the
// renderer's limits, and prints the median time per file.
#include <algorithm>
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
    bool ok = decode(data, limits).has_value();
    std::vector<double> times;
    for (int r = 0; r < reps; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto img = decode(data, limits);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      ok = ok && img.has_value();
    }
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0.0 : times[times.size() / 2];
    std::printf("%s %.6f %d\n", argv[a], median, ok ? 1 : 0);
    std::fflush(stdout);
  }
  return 0;
}
