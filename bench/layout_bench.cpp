// Whole-document Markdown or plain text of the files named on the command
// line, on a given number of workers (1 for the one-core figures): the
// layout benchmark's measure of our engine without the Python layer. Each
// file's bytes are read before its clock starts, and the first file is done
// once before any clock (first-call set-up), as the benchmark does for every
// tool; the allocator is tuned as the Python module tunes it. Prints a line
// per file, "<seconds>\t<pages>\t<file>" (or "fail" for the seconds), then "cpu <seconds> <minor faults> <context switches>",
// the process's user + system time and counts over the timed calls only,
// then "peak <KiB>". With "again" after the mode, each file is done once
// before its clock starts and the timed call is the second on that
// document, sharing the first call's fonts and kept worker documents as a
// Python Document's calls do: the repeated-call figure, as warm on one
// worker as on several.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "core/document_shelf.h"
#include "core/parallel.h"
#include "output/lib.h"

using namespace quorvel;

int main(int argc, char** argv) {
  const bool again = argc > 2 && std::strcmp(argv[2], "again") == 0;
  if (again) {
    for (int i = 2; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  if (argc < 4 || (std::strcmp(argv[1], "markdown") != 0 && std::strcmp(argv[1], "text") != 0)) {
    std::fprintf(stderr, "usage: layout_bench markdown|text [again] WORKERS FILE...\n");
    return 2;
  }
  const bool markdown = std::strcmp(argv[1], "markdown") == 0;
  const size_t workers = std::strtoul(argv[2], nullptr, 10);
  core::tune_allocator();  // as the Python module does at import, whatever the worker count
  using clock = std::chrono::steady_clock;
  const auto now = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u;
  };
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  double seconds = 0;
  double cpu = 0;
  long faults = 0, switches = 0;
  // The process's counts over the timed part of each call (the document's
  // load and the call; with "again", the second call only).
  const auto run = [&](const char* path) -> std::optional<size_t> {
    std::ifstream f(path, std::ios::binary);
    core::ByteVec bytes((std::istreambuf_iterator<char>(f)), {});
    output::FontCache fonts;
    core::DocumentShelf shelf;
    const output::Kept kept{&fonts, &shelf};
    const auto call = [&](core::Document& doc) {
      return markdown ? output::extract_markdown_opts(doc, text::ReadingOrder::Content, false, workers, kept)
                      : output::extract_text_opts(doc, fonts, text::ReadingOrder::Content, false, workers, &shelf);
    };
    std::optional<core::Document> doc;
    const auto load = [&] {
      auto loaded = core::Document::load_with_password(std::move(bytes), "");
      if (loaded) doc.emplace(std::move(*loaded));
      return doc.has_value();
    };
    if (again && (!load() || !call(*doc))) return std::nullopt;
    const rusage a = now();
    const auto t0 = clock::now();
    if (!again && !load()) return std::nullopt;
    core::Result<std::string> out = call(*doc);
    seconds = std::chrono::duration<double>(clock::now() - t0).count();
    const rusage b = now();
    cpu += secs(b.ru_utime) - secs(a.ru_utime) + secs(b.ru_stime) - secs(a.ru_stime);
    faults += b.ru_minflt - a.ru_minflt;
    switches += (b.ru_nvcsw - a.ru_nvcsw) + (b.ru_nivcsw - a.ru_nivcsw);
    if (!out) return std::nullopt;
    return doc->page_count();
  };
  (void)run(argv[3]);
  cpu = 0;
  faults = switches = 0;
  for (int i = 3; i < argc; ++i) {
    const auto pages = run(argv[i]);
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
