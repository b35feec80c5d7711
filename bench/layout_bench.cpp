// Whole-document Markdown or plain text of the files named on the command
// line, on a given number of workers (1 for the one-core figures): the
// layout benchmark's measure of our engine without the Python layer. Each
// file's bytes are read before its clock starts, and the first file is done
// once before any clock (first-call set-up), as the benchmark does for every
// tool; the allocator is tuned as the Python module tunes it. Prints a line
// per file, "<seconds>\t<pages>\t<file>" (or "fail" for the seconds), then "cpu <seconds> <minor faults> <context switches>",
// the process's user + system time and counts over the timed calls only,
// then "peak <KiB>".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/parallel.h"
#include "output/lib.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "markdown") != 0 && std::strcmp(argv[1], "text") != 0)) {
    std::fprintf(stderr, "usage: layout_bench markdown|text WORKERS FILE...\n");
    return 2;
  }
  const bool markdown = std::strcmp(argv[1], "markdown") == 0;
  const size_t workers = std::strtoul(argv[2], nullptr, 10);
  core::tune_allocator();  // as the Python module does at import, whatever the worker count
  using clock = std::chrono::steady_clock;
  double seconds = 0;
  const auto run = [&](const char* path) -> std::optional<size_t> {
    std::ifstream f(path, std::ios::binary);
    core::ByteVec bytes((std::istreambuf_iterator<char>(f)), {});
    const auto t0 = clock::now();
    auto doc = core::Document::load_with_password(std::move(bytes), "");
    if (!doc) return std::nullopt;
    core::Result<std::string> out = markdown
                                        ? output::extract_markdown_opts(*doc, text::ReadingOrder::Content, false, workers)
                                        : [&] {
                                            output::FontCache cache;
                                            return output::extract_text_opts(*doc, cache, text::ReadingOrder::Content,
                                                                             false, workers);
                                          }();
    seconds = std::chrono::duration<double>(clock::now() - t0).count();
    if (!out) return std::nullopt;
    return doc->page_count();
  };
  (void)run(argv[3]);
  const auto now = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
  };
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  double cpu = 0;
  long faults = 0, switches = 0;
  for (int i = 3; i < argc; ++i) {
    const rusage a = now();
    const auto pages = run(argv[i]);
    const rusage b = now();
    cpu += secs(b.ru_utime) - secs(a.ru_utime) + secs(b.ru_stime) - secs(a.ru_stime);
    faults += b.ru_minflt - a.ru_minflt;
    switches += (b.ru_nvcsw - a.ru_nvcsw) + (b.ru_nivcsw - a.ru_nivcsw);
    if (pages)
      std::printf("%.6f\t%zu\t%s\n", seconds, *pages, argv[i]);
    else
      std::printf("fail\t0\t%s\n", argv[i]);
  }
  std::printf("cpu %.6f %ld %ld\n", cpu, faults, switches);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak %ld\n", usage.ru_maxrss);
  return 0;
}
