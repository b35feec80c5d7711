// Whole-document work on worker threads against the same work on one
// thread: page content decoded and parsed into operations, for every page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/content.h"
#include "core/parallel.h"
#include "core/stream_data.h"

using namespace quorvel::core;

static Result<size_t> ops_of_page(Document& doc, const Page& page) {
  auto content = page_content(page, doc);
  if (!content) return fail(content.error());
  auto ops = parse_content(content->span());
  if (!ops) return fail(ops.error());
  return ops->size();
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream f(argv[1], std::ios::binary);
  ByteVec bytes((std::istreambuf_iterator<char>(f)), {});
  auto doc = Document::load_with_password(std::move(bytes), "");
  if (!doc) {
    std::fprintf(stderr, "%s\n", doc.error().display().c_str());
    return 1;
  }
  using clock = std::chrono::steady_clock;
  // Run 0 is untimed (first-call set-up, the pool started); the scaling is
  // one ratio per run, both times from that run: its median and quartiles.
  constexpr int kRuns = 5;
  std::vector<double> one_t, all_t, ratio;
  size_t total = 0;
  for (int run = 0; run <= kRuns; ++run) {
    auto t0 = clock::now();
    Document one = Document::from_seed(doc->seed());
    size_t n = 0;
    for (size_t i = 0; i < one.pages().size(); ++i) n += *ops_of_page(one, *one.page(i));
    auto t1 = clock::now();
    auto results = map_pages<size_t>(*doc, ops_of_page);
    auto t2 = clock::now();
    size_t m = 0;
    for (auto& r : results) m += *r;
    if (m != n) return 3;
    total = n;
    if (run == 0) continue;
    one_t.push_back(std::chrono::duration<double>(t1 - t0).count());
    all_t.push_back(std::chrono::duration<double>(t2 - t1).count());
    ratio.push_back(one_t.back() / all_t.back());
  }
  const auto at = [](std::vector<double> v, size_t k) {
    std::sort(v.begin(), v.end());
    return v[k];
  };
  std::printf("%zu pages, %zu operations, %d runs (medians)\n", doc->pages().size(), total, kRuns);
  std::printf("one worker   %8.3f s\n%zu workers %8.3f s\nscaling      %8.2fx (%.2f-%.2f)\n", at(one_t, kRuns / 2),
              worker_count(doc->pages().size()), at(all_t, kRuns / 2), at(ratio, kRuns / 2), at(ratio, kRuns / 4),
              at(ratio, kRuns - 1 - kRuns / 4));
  return 0;
}
