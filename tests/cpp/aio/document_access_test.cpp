// Object access over ranged reads: windows and their growth, /Length
// learned from another object, the chain and reference walks, object
// streams, typed entries, and stops that leave the caches untouched.
#include <gtest/gtest.h>

#include <cmath>

#include "aio/document/loader.h"
#include "aio/document/source.h"
#include "aio/document/state.h"
#include "core/pdf_fixture.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using core::ObjRef;
using core::xref_entry::Compressed;
using core::xref_entry::Free;
using core::xref_entry::InFile;

namespace {

// A document over these bytes with a hand-made index; reads are logged.
struct Fixture {
  explicit Fixture(std::string text) : src(std::make_shared<test::ScriptedBackend>(test::bytes_of(text))) {
    inner = std::make_shared<DocumentInner>();
    inner->backend = src;
    inner->len = src->data().size();
  }
  // Objects placed at the offsets where "N 0 obj" stands in the text.
  void index_headers(const std::string& text) {
    for (size_t at = text.find(" 0 obj"); at != std::string::npos; at = text.find(" 0 obj", at + 1)) {
      size_t start = at;
      while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
      if (start > 0 && text[start - 1] != '\n' && text[start - 1] != ' ') continue;
      inner->xref.add(static_cast<uint32_t>(std::stoul(text.substr(start, at - start))), InFile{start, 0});
    }
  }
  AsyncDocument doc() const { return AsyncDocument(inner); }
  // The size of each window read at offset (a window of more than 1 MiB
  // reaches the source in several reads; only its first is at offset).
  std::vector<size_t> window_sizes(uint64_t offset = 0) {
    std::vector<size_t> out;
    for (auto& [off, n] : src->reads())
      if (off == offset) out.push_back(n);
    return out;
  }

  std::shared_ptr<test::ScriptedBackend> src;
  std::shared_ptr<DocumentInner> inner;
};

std::string text_of(const Error& e) { return e.display(); }

std::string pad(size_t n) { return std::string(n, ' '); }

TEST(AioObjectAccess, WindowsGrowOnlyWhenTheObjectMayBeCut) {
  // An object of 3000 bytes: 2048, then 4096.
  {
    std::string obj = "1 0 obj\n(" + std::string(2982, 'x') + ")\nendobj\n";
    ASSERT_EQ(obj.size(), 3000u);
    Fixture f(obj + pad(20000));
    auto got = f.doc().parse_in_file(0);
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(std::get<1>(*got), 3000u - 1);  // the parser stops after "endobj"
    EXPECT_EQ(f.window_sizes(), (std::vector<size_t>{2048, 4096}));
  }
  // Ending 16 bytes before the window's end: taken; 15 bytes: read again.
  for (auto [gap, windows] : {std::pair{16, std::vector<size_t>{2048}}, std::pair{15, std::vector<size_t>{2048, 4096}}}) {
    std::string head = "1 0 obj\n(";
    std::string tail = ")\nendobj";
    std::string obj = head + std::string(2048 - gap - head.size() - tail.size(), 'y') + tail;
    Fixture f(obj + pad(10000));
    auto got = f.doc().parse_in_file(0);
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(std::get<1>(*got), 2048u - gap);
    EXPECT_EQ(f.window_sizes(), windows) << gap;
  }
  // At the end of the file: one short window.
  {
    std::string obj = "1 0 obj\n(z)\nendobj\n";
    Fixture f(pad(100000) + obj);
    auto got = f.doc().parse_in_file(100000);
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(f.window_sizes(100000), (std::vector<size_t>{obj.size()}));
  }
  Fixture f("1 0 obj 5 endobj");
  EXPECT_EQ(text_of(f.doc().parse_in_file(16).error()), "parse: object offset 16 lies outside the file");
}

TEST(AioObjectAccess, DeclaredLengthSizesTheNextWindowAtOnce) {
  // 1 MB of stream data: the first window, then one that holds it all.
  {
    std::string data(1'000'000, 'd');
    std::string obj = "1 0 obj\n" + test::stream_body("", data) + "\nendobj\n";
    Fixture f(obj + pad(5'000'000));
    auto got = f.doc().parse_in_file(0);
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(std::get<2>(*got).as_stream()->data.size(), data.size());
    EXPECT_EQ(f.window_sizes().size(), 2u);
  }
  // A hostile /Length in a 10 MB file: the rest of the file once, then the
  // stream as parsed.
  {
    std::string obj = "1 0 obj\n<< /Length 1099511627776 >>\nstream\nabc\nendstream\nendobj\n";
    Fixture f(obj + pad(10'000'000));
    auto got = f.doc().parse_in_file(0);
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_LE(f.window_sizes().size(), 2u);
    EXPECT_EQ(f.src->reads().back().first + f.src->reads().back().second, f.inner->len);
    EXPECT_EQ(std::get<2>(*got).as_stream()->data.as_chars(), "abc");
  }
  // /Length 7 0 R with object 7 = 120: parsed without it, object 7 fetched
  // and cached, then parsed again in the same window with it.
  {
    std::string data(120, 'q');
    data.replace(50, 9, "endstream");  // only the length finds the real end
    std::string text = "1 0 obj\n<< /Length 7 0 R >>\nstream\n" + data + "\nendstream\nendobj\n" + pad(3000) +
                       "7 0 obj\n120\nendobj\n" + pad(3000);
    Fixture f(text);
    f.index_headers(text);
    auto got = f.doc().get_object({1, 0});
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(got->as_stream()->data.size(), 120u);
    EXPECT_TRUE(f.inner->objects.contains(ObjRef{7, 0}));
  }
  // A stream whose /Length names itself parses without it.
  {
    std::string text = "7 0 obj\n<< /Length 7 0 R >>\nstream\nabcdef\nendstream\nendobj\n" + pad(3000);
    Fixture f(text);
    f.index_headers(text);
    auto got = f.doc().get_object({7, 0});
    ASSERT_TRUE(got) << text_of(got.error());
    EXPECT_EQ(got->as_stream()->data.as_chars(), "abcdef");
  }
}

// A source as long as 1 GiB: the object, then blanks.
class LongBackend final : public Backend {
 public:
  explicit LongBackend(std::string head) : head_(std::move(head)) {}
  IoResult<uint64_t> len() override { return uint64_t{1} << 30; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token) override {
    ++reads;
    for (size_t i = 0; i < buf.size(); ++i)
      buf[i] = offset + i < head_.size() ? static_cast<uint8_t>(head_[offset + i]) : ' ';
    return buf.size();
  }
  std::atomic<int> reads{0};

 private:
  std::string head_;
};

TEST(AioObjectAccess, WindowPastTheCapFailsUnread) {
  auto src = std::make_shared<LongBackend>("1 0 obj\n<< /Length 1099511627776 >>\nstream\nabc\nendstream\nendobj\n");
  auto inner = std::make_shared<DocumentInner>();
  inner->backend = src;
  inner->len = uint64_t{1} << 30;
  auto got = AsyncDocument(inner).parse_in_file(0);
  ASSERT_FALSE(got);
  EXPECT_EQ(text_of(got.error()),
            "parse: invalid or unrecoverable cross-reference data: object at offset 0 exceeded the 268435456-byte "
            "parse window without completing");
  EXPECT_EQ(src->reads.load(), 1);
}

TEST(AioObjectAccess, EntriesChainsAndWalks) {
  std::string text = test::build_pdf({
      "2 0 R",        // 1 -> 2
      "1 0 R",        // 2 -> 1
      "(twelve)",     // 3
      "[612 792 0 0]",  // 4
      "[1 2 3]",      // 5
      "[0 0 9 0 R 5]",  // 6: a missing element
      "595.5",        // 7
      "[0 0 7 0 R 1000000000000000000000000000000000000000.0]",  // 8: 1e39
  });
  Fixture f(text);
  f.index_headers(text);
  f.inner->xref.add(12, InFile{f.inner->xref.find(3) ? std::get<InFile>(*f.inner->xref.find(3)).offset : 0, 0});
  f.inner->xref.add(13, Free{});
  auto doc = f.doc();
  // The generation is not consulted; the entry's object is cached as asked.
  auto twelve = doc.get_object({12, 3});
  ASSERT_TRUE(twelve);
  EXPECT_EQ(*twelve, core::Object::string("twelve"));
  EXPECT_TRUE(f.inner->objects.contains(ObjRef{12, 3}));
  EXPECT_EQ(text_of(doc.get_object({13, 0}).error()), "parse: object 13 0 not found");
  EXPECT_EQ(text_of(doc.get_object({99, 0}).error()), "parse: object 99 0 not found");
  // A missing link reads as null; a cycle fails on the 32nd fetch.
  EXPECT_TRUE(doc.resolve(core::Object(ObjRef{99, 0}))->is_null());
  EXPECT_EQ(text_of(doc.resolve(core::Object(ObjRef{1, 0})).error()),
            "parse: circular reference involving object 2");

  Loader load(*f.inner, {});
  core::Dict d;
  d.insert(core::Name("A"), core::Object(ObjRef{4, 0}));
  d.insert(core::Name("B"), core::Object(ObjRef{5, 0}));
  d.insert(core::Name("C"), core::Object(ObjRef{6, 0}));
  d.insert(core::Name("D"), core::Object(ObjRef{8, 0}));
  core::Array named{core::Object(0), core::Object(0), core::Object::name("x"), core::Object(1)};
  d.insert(core::Name("E"), core::Object(named));
  EXPECT_EQ(load.rect_value(d, "A"), (core::Rect{0, 0, 612, 792}));
  EXPECT_FALSE(load.rect_value(d, "B"));
  EXPECT_FALSE(load.rect_value(d, "C"));
  EXPECT_FALSE(load.rect_value(d, "E"));
  EXPECT_FALSE(load.rect_value(d, "Missing"));
  auto big = load.rect_value(d, "D");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->x1, 595.5f);
  EXPECT_TRUE(std::isinf(big->y1));  // finite as a double, not as a float
}

TEST(AioObjectAccess, ThirtyOneLinksResolveAndThirtyTwoFail) {
  std::vector<std::string> bodies;
  for (int i = 1; i <= 40; ++i) bodies.push_back(i < 40 ? std::to_string(i + 1) + " 0 R" : "(end)");
  std::string text = test::build_pdf(bodies);
  Fixture f(text);
  f.index_headers(text);
  auto doc = f.doc();
  // From object 10: 31 references, then the string; from 9, 32.
  auto ok = doc.resolve(core::Object(ObjRef{10, 0}));
  ASSERT_TRUE(ok) << text_of(ok.error());
  EXPECT_EQ(*ok, core::Object::string("end"));
  auto bad = doc.resolve(core::Object(ObjRef{9, 0}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(text_of(bad.error()), "parse: circular reference involving object 40");
}

// Object streams: members by index, header and index errors, a stream
// inside a stream refused, and a nested load that needs itself.
TEST(AioObjectAccess, ObjectStreams) {
  std::string members = "10 0 11 4 (a) (b)";
  std::string short_header = "20 0 21 4 << >> (x)";
  std::string text = "%PDF-1.7\n";
  auto add = [&](int num, const std::string& body) { text += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n"; };
  add(1, test::stream_body("/Type /ObjStm /N 2 /First 10", members));
  add(2, test::stream_body("/Type /ObjStm /N 3 /First 10", short_header));
  add(3, "(not a stream)");
  add(4, test::stream_body("/Type /ObjStm /N 4 0 R /First 0", "30 0"));
  text += pad(3000);
  Fixture f(text);
  f.index_headers(text);
  f.inner->xref.add(10, Compressed{1, 0});
  f.inner->xref.add(11, Compressed{1, 1});
  f.inner->xref.add(12, Compressed{1, 5});
  f.inner->xref.add(20, Compressed{2, 0});
  f.inner->xref.add(25, Compressed{3, 0});
  f.inner->xref.add(40, Compressed{1, 0});
  f.inner->xref.add(41, Compressed{40, 0});
  f.inner->xref.add(30, Compressed{4, 0});
  auto doc = f.doc();
  EXPECT_EQ(*doc.get_object({10, 0}), core::Object::string("a"));
  EXPECT_EQ(*doc.get_object({11, 0}), core::Object::string("b"));
  EXPECT_EQ(f.inner->objstms.size(), 1u);
  EXPECT_EQ(text_of(doc.get_object({12, 0}).error()), "parse: object stream index 5 out of range (N = 2)");
  EXPECT_EQ(text_of(doc.get_object({20, 0}).error()), "parse: syntax error at byte 12: malformed object stream header");
  EXPECT_EQ(text_of(doc.get_object({25, 0}).error()), "parse: type mismatch: expected stream, found string");
  EXPECT_EQ(text_of(doc.get_object({41, 0}).error()), "parse: object 40 0 not found");
  // The /N of stream 4 leads back to stream 4 while it is being opened.
  EXPECT_EQ(text_of(doc.get_object({30, 0}).error()), "parse: circular reference involving object 4");
  auto member = (*doc.objstm(1))->member(11, 0, 1);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->second, (Span{14, 17}));
}

// A stop ends the request at its next fetch and caches nothing, not even a
// stream parsed while its /Length could not be fetched.
class StopAfterReads final : public test::ScriptedBackend {
 public:
  using ScriptedBackend::ScriptedBackend;
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override {
    if (++count == stop_at) source.request_stop();
    return ScriptedBackend::read_at(offset, buf, stop);
  }
  std::stop_source source;
  int count = 0, stop_at = 0;
};

TEST(AioObjectAccess, StoppedRequestsCacheNothing) {
  std::string text = "1 0 obj\n<< /Length 7 0 R >>\nstream\nabc endstream def\nendstream\nendobj\n" + pad(3000) +
                     "7 0 obj\n17\nendobj\n" + pad(3000);
  auto src = std::make_shared<StopAfterReads>(test::bytes_of(text));
  src->stop_at = 2;  // the read of /Length sees the stop
  auto inner = std::make_shared<DocumentInner>();
  inner->backend = src;
  inner->len = src->data().size();
  inner->xref.add(1, InFile{0, 0});
  inner->xref.add(7, InFile{text.find("7 0 obj"), 0});
  AsyncDocument doc(inner);
  auto got = doc.get_object({1, 0}, src->source.get_token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().cancelled());
  EXPECT_TRUE(inner->objects.empty());
  // Through the engine's interface the stop is a transport failure.
  AsyncObjectSource stopped(doc, src->source.get_token());
  EXPECT_EQ(stopped.get({1, 0}).error().display(), "transport: cancelled");
  // Afresh, the stream is read with its length.
  auto again = doc.get_object({1, 0});
  ASSERT_TRUE(again) << text_of(again.error());
  EXPECT_EQ(again->as_stream()->data.as_chars(), "abc endstream def");
}

}  // namespace

// A syntax error names its byte in the file, as the synchronous reader's
// does, not its place in the window the object was read from.
TEST(AioObjectAccess, SyntaxErrorsNameTheFileOffset) {
  std::string text = test::build_pdf({"(first)", "<< /X 1 0 R 0 R >>"});
  auto sync = core::Document::load_with_password(core::Bytes(test::bytes_of(text)), "");
  ASSERT_TRUE(sync);
  auto want = sync->get(2, 0);
  ASSERT_FALSE(want);
  ASSERT_NE(want.error().get_if<core::err::Syntax>(), nullptr);
  Fixture f(text);
  f.index_headers(text);
  auto got = f.doc().get_object({2, 0});
  ASSERT_FALSE(got);
  EXPECT_EQ(text_of(got.error()), text_of(want.error()));
  EXPECT_GT(want.error().get_if<core::err::Syntax>()->offset, text.find("2 0 obj"));
}
