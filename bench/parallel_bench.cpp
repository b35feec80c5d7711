// Whole-document work on worker threads against the same work on one
// thread: page content decoded and parsed into operations, for every page.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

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
  double best_one = 1e9, best_all = 1e9;
  size_t total = 0;
  for (int run = 0; run < 3; ++run) {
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
    best_one = std::min(best_one, std::chrono::duration<double>(t1 - t0).count());
    best_all = std::min(best_all, std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("%zu pages, %zu operations\n", doc->pages().size(), total);
  std::printf("one worker   %8.3f s\n%zu workers %8.3f s\nscaling      %8.2fx\n", best_one,
              worker_count(doc->pages().size()), best_all, best_one / best_all);
  return 0;
}
