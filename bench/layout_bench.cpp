// Whole-document Markdown or plain text of the files named on the command
// line, on a given number of workers (1 for the one-core figures): the
// layout benchmark's measure of our engine without the Python layer.
// Prints seconds, pages, output bytes and peak RSS in KiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "output/lib.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "markdown") != 0 && std::strcmp(argv[1], "text") != 0)) {
    std::fprintf(stderr, "usage: layout_bench markdown|text WORKERS FILE...\n");
    return 2;
  }
  const bool markdown = std::strcmp(argv[1], "markdown") == 0;
  const size_t workers = std::strtoul(argv[2], nullptr, 10);
  using clock = std::chrono::steady_clock;
  double seconds = 0;
  size_t pages = 0, bytes_out = 0;
  for (int i = 3; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    core::ByteVec bytes((std::istreambuf_iterator<char>(f)), {});
    const auto t0 = clock::now();
    auto doc = core::Document::load_with_password(std::move(bytes), "");
    if (!doc) continue;
    core::Result<std::string> out = markdown
                                        ? output::extract_markdown_opts(*doc, text::ReadingOrder::Content, false, workers)
                                        : [&] {
                                            output::FontCache cache;
                                            return output::extract_text_opts(*doc, cache, text::ReadingOrder::Content,
                                                                             false, workers);
                                          }();
    seconds += std::chrono::duration<double>(clock::now() - t0).count();
    pages += doc->page_count();
    if (out) bytes_out += out->size();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %zu %zu %ld\n", seconds, pages, bytes_out, usage.ru_maxrss);
  return 0;
}
