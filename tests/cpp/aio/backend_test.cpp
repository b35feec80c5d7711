/*
 * Checks positioned reads from memory and from a file, then the Fetcher that sits on top of a
 * backend. The backends must report how many bytes they delivered, with zero at or past the end.
 * The Fetcher runs over a ScriptedBackend that can shorten or fail its reads, so the tests can
 * compare the bytes, the reads that reached the source and the error texts.
 */
#include <gtest/gtest.h>

#include "aio/backend.h"
#include "aio/fetcher.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using quorvel::test::pattern;
using quorvel::test::ScriptedBackend;

namespace {

// Copies out only as many bytes as the backend reported, so a count that is too high brings the
// 0xEE filler into the comparison. A failed read is recorded as a test failure and counts as 0.
size_t read(Backend& b, uint64_t offset, size_t n, core::ByteVec* out = nullptr) {
  core::ByteVec buf(n, 0xEE);
  auto got = b.read_at(offset, buf, {});
  EXPECT_TRUE(got) << got.error().text;
  if (out) *out = core::ByteVec(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got.value_or(0)));
  return got.value_or(0);
}

TEST(AioMemBackend, ReadsAreCutAtTheEnd) {
  auto data = pattern(10);
  MemBackend b(data);
  EXPECT_EQ(*b.len(), 10u);
  core::ByteVec out;
  EXPECT_EQ(read(b, 8, 5, &out), 2u);
  EXPECT_EQ(out, core::ByteVec(data.begin() + 8, data.end()));
  EXPECT_EQ(read(b, 10, 5), 0u);
  EXPECT_EQ(read(b, 1000, 5), 0u);
  // Offset plus length wraps round to 4 here, so a bounds check that adds first would take the
  // read as inside the data.
  EXPECT_EQ(read(b, UINT64_MAX, 5), 0u);
  EXPECT_EQ(read(b, 0, 0), 0u);
}

TEST(AioFileBackend, PositionedReads) {
  auto dir = test::temp_dir("file");
  auto data = pattern(5000);
  test::write_file(dir / "f.bin", data);
  auto b = FileBackend::open((dir / "f.bin").string());
  ASSERT_TRUE(b) << b.error().text;
  EXPECT_EQ(*(*b)->len(), 5000u);
  core::ByteVec out;
  EXPECT_EQ(read(**b, 4990, 100, &out), 10u);
  EXPECT_EQ(out, core::ByteVec(data.end() - 10, data.end()));
  EXPECT_EQ(read(**b, 5000, 100), 0u);
  EXPECT_EQ(read(**b, 9000, 100), 0u);
  EXPECT_EQ(read(**b, UINT64_MAX - 5, 100), 0u);
  EXPECT_EQ(read(**b, 0, 5000, &out), 5000u);
  EXPECT_EQ(out, data);
  std::filesystem::remove_all(dir);
}

TEST(AioFileBackend, OpenFailuresAreIo) {
  auto missing = FileBackend::open("/nonexistent/quorvel/file.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(Error::from(missing.error()).display(), "io: No such file or directory (os error 2)");
  // The explicit length keeps the NUL inside the path; built from the literal alone, the string
  // would end after "a".
  auto nul = FileBackend::open(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_TRUE(Error::from(nul.error()).get_if<err::Io>());
  // A directory opens but does not read.
  auto dir = FileBackend::open("/");
  ASSERT_TRUE(dir);
  core::ByteVec buf(10);
  auto r = (*dir)->read_at(0, buf, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::from(r.error()).display(), "io: Is a directory (os error 21)");
}

TEST(AioFetcher, RangesAndWindows) {
  auto src = std::make_shared<ScriptedBackend>(pattern(4500));
  src->piece = 7;  // short reads are asked again from the new position
  Fetcher f(src, 4500);

  // The arguments are start and end: an empty range and a reversed one both succeed with no bytes
  // and never reach the source.
  auto r = f.read_range(100, 100, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(f.read_range(100, 50, {})->empty());
  EXPECT_TRUE(src->reads().empty());

  // The arguments are start and length, cut at the end of the source: 500 of the 1000 bytes
  // remain.
  auto w = f.window(4000, 1000, {});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, core::ByteVec(src->data().begin() + 4000, src->data().end()));
  src->forget();
  EXPECT_TRUE(f.window(5000, 10, {})->empty());
  EXPECT_TRUE(f.window(4500, 10, {})->empty());
  EXPECT_TRUE(src->reads().empty());
  auto all = f.window(10, UINT64_MAX, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4490u);
}

TEST(AioFetcher, FailuresBecomeTheirVariants) {
  auto src = std::make_shared<ScriptedBackend>(pattern(200));
  Fetcher f(src, 200);
  src->cut = 130;
  // The source ends at 130, so of the 40 bytes from 100 to 140 only 30 arrive.
  auto t = f.read_range(100, 140, {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), "truncated read at offset 100: wanted 40 bytes, got 30");

  src->cut = UINT64_MAX;
  src->failure = IoError::http(416, "GET x range 1-2 failed");
  auto h = f.read_range(0, 10, {});
  ASSERT_FALSE(h);
  auto http = h.error().get_if<err::Http>();
  ASSERT_TRUE(http);
  EXPECT_EQ(http->status, 416);
  EXPECT_EQ(h.error().display(), "http 416: GET x range 1-2 failed");

  src->failure = IoError::from_errno(EIO);
  EXPECT_EQ(f.read_range(0, 10, {}).error().display(), "io: Input/output error (os error 5)");

  std::stop_source stop;
  stop.request_stop();
  // With the scripted failure gone, only the stop request can make this read fail.
  src->failure.reset();
  EXPECT_TRUE(f.read_range(0, 10, stop.get_token()).error().cancelled());
}

}  // namespace
