// The conformance files under the corpus directory, read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace jpx_test {

inline std::filesystem::path corpus() { return std::filesystem::path(QUORVEL_CORPUS_DIR) / "jpeg2000"; }

inline std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace jpx_test
