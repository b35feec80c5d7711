// Sixteen threads reading one document, members of shared object streams
// among them, half of their requests stopped mid-read: every answer is right
// or cancelled, and what the caches hold is right. Run under ThreadSanitizer
// by make test-tsan.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "aio/cache.h"
#include "aio/document/state.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

class SlowObjectBackend final : public test::ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return ScriptedBackend::read_at(offset, buf, stop);
  }
};

// Must match the strings written into the object streams below, as "(member 207)" for number 207.
core::Object expected(uint32_t num) { return core::Object::string("member " + std::to_string(num)); }

TEST(AioDocumentConcurrency, SharedObjectStreamsUnderStops) {
  // Object streams 1 to 4, 50 members each (numbers 100 and up), and plain
  // objects 10 to 29 with their data behind an indirect /Length.
  std::string text = "%PDF-1.7\n";
  auto inner = std::make_shared<DocumentInner>();
  std::vector<std::pair<uint32_t, core::XrefEntry>> entries;
  for (uint32_t s = 1; s <= 4; ++s) {
    std::string header, body;
    for (uint32_t i = 0; i < 50; ++i) {
      // Stream 3, index 7 gives 100 + 2 * 50 + 7 = 207; the four streams cover 100 to 299 without
      // overlap.
      uint32_t num = 100 + (s - 1) * 50 + i;
      // The offset is taken before the member is appended. "(member 100) " is 13 bytes long, so
      // the header begins "100 0 101 13".
      header += std::to_string(num) + " " + std::to_string(body.size()) + " ";
      body += "(member " + std::to_string(num) + ") ";
      entries.emplace_back(num, core::xref_entry::Compressed{s, i});
    }
    // The text's size is this object's offset only until its header is appended, so the entry is
    // recorded first.
    entries.emplace_back(s, core::xref_entry::InFile{text.size(), 0});
    text += std::to_string(s) + " 0 obj\n" +
            test::stream_body("/Type /ObjStm /N 50 /First " + std::to_string(header.size()), header + body) +
            "\nendobj\n";
  }
  for (uint32_t n = 10; n < 30; ++n) {
    // The length depends on the number, so a mix-up of two streams shows: object 12 holds 512
    // bytes, and its /Length is object 52.
    std::string data(500 + n, 'a' + static_cast<char>(n % 26));
    entries.emplace_back(n, core::xref_entry::InFile{text.size(), 0});
    text += std::to_string(n) + " 0 obj\n<< /Length " + std::to_string(n + 40) + " 0 R >>\nstream\n" + data +
            "\nendstream\nendobj\n";
    entries.emplace_back(n + 40, core::xref_entry::InFile{text.size(), 0});
    text += std::to_string(n + 40) + " 0 obj\n" + std::to_string(data.size()) + "\nendobj\n";
  }
  for (auto& [num, e] : entries) inner->xref.add(num, e);
  auto src = std::make_shared<SlowObjectBackend>(test::bytes_of(text));
  inner->backend = std::make_shared<CachedBackend>(src, 1024, 16 * 1024);
  inner->len = text.size();
  AsyncDocument doc(inner);

  // The ranges are tested from the top down. Object 60 is the length of object 20, so it must read
  // 500 + 60 - 40 = 520.
  auto right = [](uint32_t num, const core::Object& o) {
    if (num >= 100) return o == expected(num);
    if (num >= 50) return o.as_int() == static_cast<int64_t>(500 + num - 40);
    const core::Stream* s = o.as_stream();
    return s && s->data.size() == 500 + num;
  };
  auto pick = [](std::mt19937& rng) {
    // Of 240 draws, 200 pick a member and 40 a plain stream, each stream twice. The length objects
    // 50 to 69 are never asked for directly, only through their streams.
    uint32_t k = rng() % 240;
    return k < 200 ? 100 + k : 10 + (k - 200) % 20;
  };
  std::atomic<int> wrong{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t) * 31 + 7);
      for (int i = 0; i < 30; ++i) {
        std::stop_source stop;
        // Joined before `stop` is destroyed, since it is declared later; even passes leave it
        // empty.
        std::jthread stopper;
        if (i % 2) stopper = std::jthread([&stop, us = rng() % 1500] {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            stop.request_stop();
          });
        uint32_t num = pick(rng);
        auto got = doc.get_object({num, 0}, stop.get_token());
        if (got && right(num, *got))
          ++done;
        else if (!(!got && got.error().cancelled()))
          ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(done.load(), 0);
  {
    std::lock_guard lock(inner->object_mu);
    // Length objects cached along the way are checked too. Object streams 1 to 4 must not turn up
    // here, as right() would reject their sizes.
    for (auto& [ref, obj] : inner->objects) EXPECT_TRUE(right(ref.num, *obj)) << ref.num;
  }
  // With no stops left, each object must now read correctly. Numbers below 10 are the object
  // streams themselves, for which right() has no answer.
  for (auto& [num, e] : entries)
    if (num >= 10) {
      auto got = doc.get_object({num, 0});
      ASSERT_TRUE(got) << num << ": " << got.error().display();
      EXPECT_TRUE(right(num, *got)) << num;
    }
  // The loop above has read members of all four streams, so exactly four must be held, however
  // many threads opened the same one at once.
  std::lock_guard lock(inner->objstm_mu);
  EXPECT_EQ(inner->objstms.size(), 4u);
}

}  // namespace
