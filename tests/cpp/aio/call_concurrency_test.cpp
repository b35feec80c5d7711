// Calls on the worker pool stopped from another thread while they run, as a
// cancelled future stops its call: a stop that lands before the read ends
// cancels it, one that lands after finds the outcome already made, and a
// read stalled for good wakes as soon as the stop is requested. Every call
// ends exactly once. Run under ThreadSanitizer by make test-tsan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "aio/document/source.h"
#include "aio/document/state.h"
#include "aio/pool.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

// Reads take a few hundred microseconds; with `stall` set they wait until
// their caller stops them.
class PacedBackend final : public test::ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  std::atomic<bool> stall{false};

  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override {
    if (stall.load()) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      return io_fail(IoError::stopped());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return ScriptedBackend::read_at(offset, buf, stop);
  }
};

struct Outcome {
  std::atomic<int> ends{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> right{false};
};

AsyncDocument document_over(std::shared_ptr<Backend> backend, const std::string& text,
                            const std::vector<std::pair<uint32_t, uint64_t>>& offsets) {
  auto inner = std::make_shared<DocumentInner>();
  for (auto [num, at] : offsets) inner->xref.add(num, core::xref_entry::InFile{at, 0});
  inner->backend = std::move(backend);
  inner->len = text.size();
  return AsyncDocument(inner);
}

TEST(AioCallConcurrency, StopAgainstCompletion) {
  std::string text = "%PDF-1.7\n";
  std::vector<std::pair<uint32_t, uint64_t>> offsets;
  for (uint32_t n = 1; n <= 40; ++n) {
    offsets.emplace_back(n, text.size());
    text += std::to_string(n) + " 0 obj\n(value " + std::to_string(n) + ")\nendobj\n" + std::string(3000, ' ');
  }
  auto backend = std::make_shared<PacedBackend>(test::bytes_of(text));

  constexpr int kCalls = 400;
  std::vector<std::shared_ptr<StopFlag>> stops;
  std::vector<std::unique_ptr<Outcome>> outcomes;
  std::atomic<int> finished{0};
  for (int i = 0; i < kCalls; ++i) {
    stops.push_back(std::make_shared<StopFlag>());
    outcomes.push_back(std::make_unique<Outcome>());
  }
  for (int i = 0; i < kCalls; ++i) {
    // A fresh document each call: nothing is cached between them, so every
    // call reads.
    AsyncDocument doc = document_over(backend, text, offsets);
    const uint32_t num = static_cast<uint32_t>(i % 40) + 1;
    submit([doc, num, stop = stops[i], out = outcomes[i].get(), &finished] {
      AsyncObjectSource source(doc, stop->token());
      auto r = source.get(core::ObjRef{num, 0});
      if (!r) {
        out->cancelled = stop->stop_requested();
      } else {
        out->right = *r == core::Object::string("value " + std::to_string(num));
      }
      out->ends.fetch_add(1);
      finished.fetch_add(1);
    });
  }
  std::thread stopper([&] {
    std::mt19937 rng(5);
    for (int i = 0; i < kCalls; i += 2) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
      stops[i]->request_stop();
    }
  });
  stopper.join();
  while (finished.load() < kCalls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(outcomes[i]->ends.load(), 1) << i;
    // Each call either read the right value or failed because it was stopped.
    EXPECT_NE(outcomes[i]->right.load(), outcomes[i]->cancelled.load()) << i;
    if (i % 2 == 1) {
      EXPECT_TRUE(outcomes[i]->right.load()) << i;
    }
  }
}

TEST(AioCallConcurrency, StopWakesAStalledRead) {
  std::string text = "%PDF-1.7\n1 0 obj\n(x)\nendobj\n";
  auto backend = std::make_shared<PacedBackend>(test::bytes_of(text));
  backend->stall = true;
  AsyncDocument doc = document_over(backend, text, {{1, 9}});
  auto stop = std::make_shared<StopFlag>();
  std::atomic<bool> ended{false}, cancelled{false};
  submit([doc, stop, &ended, &cancelled] {
    AsyncObjectSource source(doc, stop->token());
    cancelled = !source.get(core::ObjRef{1, 0}).has_value();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ended.load());
  stop->request_stop();
  for (int i = 0; i < 5000 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(cancelled.load());
}

}  // namespace
