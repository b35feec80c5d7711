// Whole-document layout in one pass of the workers over three steps: every
// page's span walk; once the last walk is done and the document's font-size
// statistics are known, every page's layout; once the last layout is done
// and the running headers and footers are known, every page's finishing and
// output. The same workers go through the steps, the one that ends a step
// starting the next for all, so no thread sleeps and wakes between them.
// A worker lays out and finishes first the pages it walked itself: their
// spans are still in its caches, and their memory goes back to the
// allocator it came from.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/document_shelf.h"
#include "core/error.h"
#include "core/parallel.h"
#include "output/blocks/running.h"
#include "output/drivers/document_driver.h"
#include "output/drivers/page_driver.h"
#include "output/model/ir.h"
#include "text/extract/report.h"

namespace quorvel::output {

using text::extract::ExtractReport;

inline constexpr auto kAwakeWait = std::chrono::microseconds(100);

// extract(State&, Document&, const Page&) -> Result<pair<ExtractedPage,
// ExtractReport>> walks a page on a worker's document; emit(size_t index,
// PageLayout&) receives each page once it is finished, on the worker that
// finished it. State is made once per worker from the template. The first
// failing walk in page order decides the error, and then no page is laid
// out. `layouts` gets one entry per page, in page order. Documents of the
// workers other than the caller come from `shelf` when given, else are
// rebuilt from the document's seed. `spread` as for core::run_on_pool.
template <class State, class Extract, class Emit>
core::Result<std::vector<ExtractReport>> document_pass(core::Document& doc, const State& state_template,
                                                       const Extract& extract, const LayoutOptions& o,
                                                       std::vector<PageLayout>& layouts, const Emit& emit,
                                                       size_t max_workers, core::DocumentShelf* shelf,
                                                       core::Spread spread = core::Spread::kWhenWorthIt) {
  const size_t count = doc.pages(max_workers).size();
  layouts.clear();
  layouts.resize(count);
  std::vector<ExtractReport> reports(count);
  if (count == 0) return reports;
  const size_t workers = worker_count(count, max_workers);
  const core::DocumentSeed seed = workers > 1 ? doc.seed() : core::DocumentSeed{};

  std::vector<std::optional<ExtractedPage>> pages(count);
  std::vector<std::optional<core::Error>> errors(count);
  const std::unique_ptr<std::atomic<bool>[]> laid_claim(new std::atomic<bool>[count]());
  const std::unique_ptr<std::atomic<bool>[]> finish_claim(new std::atomic<bool>[count]());
  std::atomic<size_t> next_walk{0}, next_lay{0}, next_finish{0}, walked{0}, laid{0};
  std::atomic<bool> failed{false}, faulted{false};
  // Whether a fault was anything but an exhausted allocation, which reaches
  // the caller as one.
  std::atomic<bool> internal_fault{false};
  const auto note_fault = [&] {
    try {
      throw;
    } catch (const std::bad_alloc&) {
    } catch (...) {
      internal_fault.store(true);
    }
    faulted.store(true);
  };
  // 0: walking, 1: laying out, 2: finishing, 3: stopped (a walk failed or
  // a worker faulted). Written only by the worker that ends a step.
  std::atomic<int> stage{0};
  constexpr int kLaying = 1, kFinishing = 2, kStopped = 3;
  SizeStats stats;
  EdgeMarks marks;
  // Each page's top and bottom line, read by the worker that laid it out
  // while the layout is in its caches; none below the pages running
  // headers need.
  const bool edges = count >= o.header_footer_min_pages;
  std::vector<EdgeLine> tops(edges ? count : 0), bottoms(edges ? count : 0);

  const auto publish = [&](int next) {
    stage.store(faulted.load() || failed.load() ? kStopped : next, std::memory_order_release);
    stage.notify_all();
  };
  // A step ends when its last item does, mostly within a page's time: a
  // worker waits that long awake before it sleeps, since a sleeping thread
  // takes longer to wake than such a wait.
  const auto await_stage = [&](int at_least) {
    const auto awake_until = std::chrono::steady_clock::now() + kAwakeWait;
    int s;
    while ((s = stage.load(std::memory_order_acquire)) < at_least && std::chrono::steady_clock::now() < awake_until) {
      std::this_thread::yield();
    }
    while ((s = stage.load(std::memory_order_acquire)) < at_least) stage.wait(s, std::memory_order_acquire);
    return s != kStopped;
  };
  // Items left in a step, for the pool's hand-over (finishing a page is
  // cheap beside a walk or a layout). A walk counts only walks: the walk
  // that ends the step must not price the layouts at the walks' pace.
  const auto left = [&](const std::atomic<size_t>& done) {
    return count - std::min(count, done.load(std::memory_order_relaxed));
  };
  const auto end_walk = [&] {
    if (walked.fetch_add(1, std::memory_order_acq_rel) + 1 != count) return;
    try {
      if (!failed.load()) {
        SizeWeights w;
        for (const auto& p : pages) {
          if (p) w.merge(p->weights);
        }
        stats = w.stats(o.heading_min_delta);
      }
    } catch (...) {
      note_fault();
    }
    publish(kLaying);
  };
  const auto end_layout = [&] {
    if (laid.fetch_add(1, std::memory_order_acq_rel) + 1 != count) return;
    try {
      marks = edge_marks(tops, bottoms, o);
    } catch (...) {
      note_fault();
    }
    publish(kFinishing);
  };

  const std::thread::id caller = std::this_thread::get_id();
  const bool ok = core::run_on_pool(workers, [&] {
    std::vector<size_t> mine;  // pages this worker walked, then laid out
    {
      std::optional<core::ShelvedDocument> own;
      std::optional<State> state;
      for (size_t i; (i = next_walk.fetch_add(1, std::memory_order_relaxed)) < count;) {
        try {
          // A worker that finds no page left takes no document.
          if (!state) {
            if (std::this_thread::get_id() != caller) own.emplace(shelf, seed);
            state.emplace(state_template);
          }
          core::Document& local = own ? own->doc() : doc;
          auto page = local.page(i);
          auto r = page ? extract(*state, local, *page)
                        : decltype(extract(*state, local, *page))(std::unexpected(std::move(page.error())));
          if (r) {
            mine.push_back(i);
            pages[i].emplace(std::move(r->first));
            reports[i] = std::move(r->second);
          } else {
            errors[i].emplace(std::move(r.error()));
            failed.store(true);
          }
        } catch (...) {
          note_fault();
        }
        end_walk();
        core::pool_checkpoint(left(next_walk));
      }
    }
    if (!await_stage(kLaying)) return;
    core::pool_new_step();

    const auto lay = [&](size_t i) {
      try {
        ExtractedPage& p = *pages[i];
        layouts[i] = page_layout_with_stats(p.spans, p.rulings, stats, p.order, o);
        pages[i].reset();
        if (edges) {
          tops[i] = edge_line(layouts[i].blocks, Edge::First);
          bottoms[i] = edge_line(layouts[i].blocks, Edge::Last);
        }
      } catch (...) {
        note_fault();
      }
      end_layout();
      core::pool_checkpoint(left(laid));
    };
    size_t kept = 0;  // mine[0, kept): the pages this worker laid out
    for (size_t i : mine) {
      if (!laid_claim[i].exchange(true)) {
        lay(i);
        mine[kept++] = i;
      }
    }
    mine.resize(kept);
    for (size_t i; (i = next_lay.fetch_add(1, std::memory_order_relaxed)) < count;) {
      if (laid_claim[i].exchange(true)) continue;
      lay(i);
      try {
        mine.push_back(i);
      } catch (...) {  // the page is finished by whoever reaches it first
      }
    }
    if (!await_stage(kFinishing)) return;

    const auto finish = [&](size_t i) {
      try {
        finish_page(layouts[i], marks, i, stats.headings.size(), o, stats.body);
        emit(i, layouts[i]);
      } catch (...) {
        note_fault();
      }
    };
    for (size_t i : mine) {
      if (!finish_claim[i].exchange(true)) finish(i);
    }
    for (size_t i; (i = next_finish.fetch_add(1, std::memory_order_relaxed)) < count;) {
      if (!finish_claim[i].exchange(true)) finish(i);
    }
  }, spread);
  if (!ok || internal_fault.load()) throw core::InternalFault("a scoped thread panicked");
  if (faulted.load()) throw std::bad_alloc();
  for (auto& e : errors) {
    if (e) return std::unexpected(std::move(*e));
  }
  return reports;
}

}  // namespace quorvel::output
