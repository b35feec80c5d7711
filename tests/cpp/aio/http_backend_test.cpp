#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "aio/cache.h"
#include "aio/fetcher.h"
#include "aio/http_backend.h"
#include "range_server.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using quorvel::test::RangeServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDoc = 100'000;

class HttpBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(test::temp_dir("http"));
    test::write_file(*dir_ / "doc.bin", test::pattern(kDoc, 3));
    test::write_file(*dir_ / "small.bin", test::pattern(1024, 4));
    server_ = new RangeServer(*dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    server_->plan("[]");
    server_->clear();
  }

  static const core::ByteVec& doc() {
    static const core::ByteVec d = test::pattern(kDoc, 3);
    return d;
  }
  static std::string url(const std::string& path = "doc.bin") { return server_->url(path); }
  static std::shared_ptr<HttpBackend> open(const std::string& u, std::vector<HttpBackend::Header> headers = {}) {
    auto b = HttpBackend::with_headers(u, std::move(headers));
    EXPECT_TRUE(b) << (b ? "" : b.error().display());
    return b ? *b : nullptr;
  }
  static std::string error_of(const std::string& u, HttpBackend::Limits limits = {}) {
    auto b = HttpBackend::with_headers(u, {}, {}, limits);
    EXPECT_FALSE(b) << u;
    return b ? "" : b.error().display();
  }
  static IoResult<size_t> read(Backend& b, uint64_t off, size_t n, core::ByteVec* out = nullptr) {
    core::ByteVec buf(n);
    auto r = b.read_at(off, buf, {});
    if (r && out) *out = core::ByteVec(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(*r));
    return r;
  }
  static std::string read_error(Backend& b, uint64_t off, size_t n) {
    auto r = read(b, off, n);
    EXPECT_FALSE(r);
    return r ? "" : Error::from(r.error()).display();
  }
  static core::ByteVec part(uint64_t off, size_t n) {
    return core::ByteVec(doc().begin() + static_cast<ptrdiff_t>(off), doc().begin() + static_cast<ptrdiff_t>(off + n));
  }
  static std::vector<test::LoggedRequest> gets() {
    std::vector<test::LoggedRequest> out;
    for (auto& r : server_->log())
      if (r.method == "GET") out.push_back(r);
    return out;
  }

  static std::filesystem::path* dir_;
  static RangeServer* server_;
};

std::filesystem::path* HttpBackendTest::dir_ = nullptr;
RangeServer* HttpBackendTest::server_ = nullptr;

TEST_F(HttpBackendTest, HeadContentLength) {
  struct Case {
    const char* plan;
    std::optional<uint64_t> len;
  } cases[] = {
      {R"([{"method":"HEAD","content_length":"+1234"}])", 1234},
      {R"([{"method":"HEAD","content_length":"1234","head_status":204}])", 1234},
      {R"([{"method":"HEAD","content_length":"12a4"}])", std::nullopt},
      {R"([{"method":"HEAD","content_length":"-5"}])", std::nullopt},
      {R"([{"method":"HEAD","content_length":""}])", std::nullopt},
      {R"([{"method":"HEAD","content_length":"18446744073709551616"}])", std::nullopt},
      {R"([{"method":"HEAD","content_length":null}])", std::nullopt},
  };
  for (auto& c : cases) {
    server_->plan(c.plan);
    auto b = HttpBackend::with_headers(url(), {});
    if (c.len) {
      ASSERT_TRUE(b) << c.plan << " " << b.error().display();
      EXPECT_EQ(*(*b)->len(), *c.len);
    } else {
      ASSERT_FALSE(b) << c.plan;
      auto h = b.error().get_if<err::Http>();
      ASSERT_TRUE(h);
      EXPECT_EQ(h->status, 200);
      EXPECT_EQ(b.error().display(), "http 200: HEAD " + url() + ": missing or malformed Content-Length");
    }
  }
  EXPECT_EQ(error_of(url("missing.bin")), "http 404: HEAD " + url("missing.bin") + " failed");
  // The HEAD's body is never read.
  EXPECT_EQ(server_->count("GET"), 0u);
}

TEST_F(HttpBackendTest, RangesHeadersAndTheEnd) {
  auto b = open(url(), {{"X-Token", "abc"}, {"range", "bytes=5-6"}, {"X-Empty", ""}});
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->len(), kDoc);
  core::ByteVec out;
  EXPECT_EQ(read(*b, 0, 65536, &out).value(), 65536u);
  EXPECT_EQ(out, part(0, 65536));
  EXPECT_EQ(read(*b, 65536, 65536, &out).value(), kDoc - 65536);
  EXPECT_EQ(out, part(65536, kDoc - 65536));
  EXPECT_EQ(read(*b, kDoc, 10).value(), 0u);
  EXPECT_EQ(read(*b, UINT64_MAX, 10).value(), 0u);
  auto log = server_->log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_TRUE(log[0].ranges.empty());
  EXPECT_EQ(log[1].ranges, std::vector<std::string>{"bytes=0-65535"});
  EXPECT_EQ(log[2].ranges, std::vector<std::string>{"bytes=65536-99999"});
  for (auto& r : log) {
    EXPECT_EQ(r.header("X-Token"), std::vector<std::string>{"abc"}) << r.method;
    EXPECT_EQ(r.header("X-Empty"), std::vector<std::string>{""}) << r.method;
  }
}

TEST_F(HttpBackendTest, ServerErrorsAreRetriedTwice) {
  auto b = open(url());
  ASSERT_TRUE(b);
  server_->plan(R"([{"method":"GET","status":503,"count":2}])");
  auto t0 = Clock::now();
  core::ByteVec out;
  EXPECT_EQ(read(*b, 0, 10, &out).value(), 10u);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_EQ(out, part(0, 10));
  EXPECT_GE(secs, 1.45);
  EXPECT_LT(secs, 30.0);  // a loaded machine's bound; the pauses themselves are the lower one
  EXPECT_EQ(gets().size(), 3u);

  server_->clear();
  server_->plan(R"([{"method":"GET","status":503}])");
  EXPECT_EQ(read_error(*b, 0, 10), "http 503: GET " + url() + " range 0-9 failed");
  EXPECT_EQ(gets().size(), 3u);

  // A stop during the pause ends the read as cancelled, with no request after it.
  std::stop_source stop;
  std::thread stopper([&] {
    while (server_->count("GET") < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
  });
  core::ByteVec buf(10);
  auto r = b->read_at(0, buf, stop.get_token());
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  EXPECT_EQ(gets().size(), 4u);
}

// The pause is one no test could wait out: only the stop can have ended it.
TEST(HttpPause, WakesOnAStop) {
  constexpr auto kLong = std::chrono::minutes(2);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // mostly lands inside the pause; either way is sound
    stop.request_stop();
  });
  auto t0 = Clock::now();
  EXPECT_FALSE(pause_for(kLong, stop.get_token()));
  stopper.join();
  EXPECT_LT(Clock::now() - t0, kLong / 2);  // a hang guard: a working pause returns at once
  EXPECT_FALSE(pause_for(kLong, stop.get_token()));  // stopped before it began

  std::stop_source idle;
  EXPECT_TRUE(pause_for(std::chrono::milliseconds(1), idle.get_token()));
}

TEST_F(HttpBackendTest, StatusesAndShortOrLongParts) {
  auto b = open(url());
  ASSERT_TRUE(b);
  server_->plan(R"([{"method":"GET","status":416,"count":1},{"method":"GET","status":404,"count":1},
                    {"method":"GET","status":302,"count":1}])");
  EXPECT_EQ(read_error(*b, 0, 10), "http 416: GET " + url() + " range 0-9 failed");
  EXPECT_EQ(read_error(*b, 0, 10), "http 404: GET " + url() + " range 0-9 failed");
  EXPECT_EQ(read_error(*b, 0, 10), "http 302: GET " + url() + " range 0-9 failed");

  server_->plan(R"([{"method":"GET","short":10,"count":1},{"method":"GET","long":500,"count":1}])");
  core::ByteVec out;
  EXPECT_EQ(read(*b, 100, 100, &out).value(), 90u);
  EXPECT_EQ(out, part(100, 90));
  EXPECT_EQ(read(*b, 190, 100, &out).value(), 100u);
  EXPECT_EQ(out, part(190, 100));
  EXPECT_EQ(gets().back().ranges, std::vector<std::string>{"bytes=190-289"});
}

// Valid parts far smaller than their range: asked again twice, then the
// read fails, so such a server cannot take a request per byte.
TEST_F(HttpBackendTest, FarShortPartsAreAskedAgainThenFail) {
  auto b = open(url());
  ASSERT_TRUE(b);
  server_->plan(R"([{"method":"GET","part_size":1}])");
  EXPECT_EQ(read_error(*b, 0, 65536), "http 206: GET " + url() + " range 0-65535: short part: 1 of 65536 bytes, 3 times");
  EXPECT_EQ(gets().size(), 3u);

  // Through the cache and the Fetcher, as the open flow reads.
  server_->clear();
  auto start = Clock::now();
  Fetcher f(std::make_shared<CachedBackend>(b), kDoc);
  auto r = f.read_range(0, 1024, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "http 206: GET " + url() + " range 0-65535: short part: 1 of 65536 bytes, 3 times");
  EXPECT_EQ(gets().size(), 3u);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);

  // One far short answer, then a whole one: the read completes.
  server_->clear();
  server_->plan(R"([{"method":"GET","part_size":1,"count":1}])");
  core::ByteVec out;
  EXPECT_EQ(read(*b, 1000, 4096, &out).value(), 4096u);
  EXPECT_EQ(out, part(1000, 4096));
  EXPECT_EQ(gets().size(), 2u);

  // A quarter of the range, or 64 KiB, is short but not far short: the read
  // gives what came and the caller asks on.
  server_->clear();
  server_->plan(R"([{"method":"GET","part_size":1024}])");
  EXPECT_EQ(read(*b, 0, 4096, &out).value(), 1024u);
  EXPECT_EQ(out, part(0, 1024));
  server_->plan(R"([{"method":"GET","part_size":65536}])");
  EXPECT_EQ(read(*b, 0, kDoc, &out).value(), 65536u);
  EXPECT_EQ(gets().size(), 2u);
}

TEST_F(HttpBackendTest, ContentRangeMustMatch) {
  auto src = open(url());
  ASSERT_TRUE(src);
  for (const char* wrong : {"bytes 5-14/100000", "bytes 0-9/5", "bytes 0-9/100001", "junk"}) {
    auto cache = std::make_shared<CachedBackend>(src);
    Fetcher f(cache, kDoc);
    server_->plan(std::string(R"([{"method":"GET","count":1,"content_range":")") + wrong + "\"}]");
    auto r = f.read_range(0, 10, {});
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error().display(), "http 206: GET " + url() + " range 0-65535: Content-Range \"" + wrong +
                                       "\" does not match");
    EXPECT_FALSE(cache->cached(0));
    auto good = f.read_range(0, 10, {});
    ASSERT_TRUE(good) << good.error().display();
    EXPECT_EQ(*good, part(0, 10));
  }
  Fetcher f(src, kDoc);
  auto good = f.read_range(0, 10, {});
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(*good, part(0, 10));
}

TEST_F(HttpBackendTest, OnlyHttpAndHttps) {
  for (std::string u : {"file:///etc/passwd", "ftp://127.0.0.1/doc.bin", "gopher://127.0.0.1/x", "not a url"}) {
    auto b = HttpBackend::with_headers(u, {});
    ASSERT_FALSE(b) << u;
    EXPECT_TRUE(b.error().get_if<err::Http>()) << u;
  }
  server_->plan(R"([{"path":"/to-file","redirect":"file:///etc/passwd"}])");
  auto e = error_of(url("to-file"));
  EXPECT_EQ(e, "http: HEAD " + url("to-file") + ": redirect to a \"file\" URL refused");
  EXPECT_EQ(server_->log().size(), 1u);
}

TEST_F(HttpBackendTest, AtMostTenRedirects) {
  std::string rules = "[";
  for (int k = 10; k >= 1; --k)
    rules += R"({"path":"/hop/)" + std::to_string(k) + R"(","redirect":"/hop/)" + std::to_string(k - 1) + "\"},";
  rules += R"({"path":"/hop/0","redirect":")" + url() + "\"}]";
  server_->plan(rules);
  auto b = open(url("hop/9"));  // ten redirects
  ASSERT_TRUE(b);
  core::ByteVec out;
  EXPECT_EQ(read(*b, 5, 10, &out).value(), 10u);
  EXPECT_EQ(out, part(5, 10));
  EXPECT_EQ(error_of(url("hop/10")), "http: HEAD " + url("hop/10") + ": too many redirects (more than 10)");
}

TEST_F(HttpBackendTest, CallerHeadersStayWithTheOrigin) {
  RangeServer other(*dir_);
  server_->plan(R"([{"path":"/away","redirect":")" + other.url("doc.bin") +
                R"("},{"path":"/here","redirect":"/doc.bin"}])");
  auto away = open(url("away"), {{"Authorization", "Bearer t0k"}, {"X-Token", "abc"}});
  ASSERT_TRUE(away);
  ASSERT_TRUE(read(*away, 0, 10));
  auto there = other.log();
  ASSERT_EQ(there.size(), 2u);
  for (auto& r : there) {
    EXPECT_TRUE(r.header("Authorization").empty()) << r.method;
    EXPECT_TRUE(r.header("X-Token").empty()) << r.method;
  }
  server_->clear();
  auto here = open(url("here"), {{"X-Token", "abc"}});
  ASSERT_TRUE(here);
  ASSERT_TRUE(read(*here, 0, 10));
  auto log = server_->log();
  ASSERT_EQ(log.size(), 4u);
  for (auto& r : log) EXPECT_EQ(r.header("X-Token"), std::vector<std::string>{"abc"}) << r.method << r.path;
}

TEST_F(HttpBackendTest, TlsPeerIsVerified) {
  RangeServer tls(*dir_, true);
  auto b = HttpBackend::with_headers(tls.url("doc.bin"), {});
  ASSERT_FALSE(b);
  auto h = b.error().get_if<err::Http>();
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->status);
  EXPECT_NE(h->msg.find("certificate"), std::string::npos) << h->msg;
  EXPECT_TRUE(tls.log().empty());
}

TEST_F(HttpBackendTest, SilentServerTimesOut) {
  server_->plan(R"([{"method":"HEAD","stall":true}])");
  HttpBackend::Limits limits;
  limits.low_speed_time = std::chrono::seconds(1);
  auto t0 = Clock::now();
  auto e = error_of(url(), limits);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
  EXPECT_EQ(e.rfind("http: HEAD " + url() + ": ", 0), 0u) << e;
  EXPECT_NE(e.find("too slow"), std::string::npos) << e;
}

TEST_F(HttpBackendTest, UnansweredConnectTimesOut) {
  // A listener that never accepts, its queue filled: a further connect waits.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t alen = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  HttpBackend::Limits limits;
  limits.connect_timeout = std::chrono::milliseconds(500);
  auto t0 = Clock::now();
  auto e = error_of("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/doc.bin", limits);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  for (int c : fillers) close(c);
  close(fd);
  EXPECT_LT(secs, 30.0);
  // libcurl words it "Timeout was reached" or "Connection timeout after ...".
  std::string lower = e;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("timeout"), std::string::npos) << e;
  EXPECT_GE(secs, 0.45);
}

TEST_F(HttpBackendTest, StopAbortsATricklingBody) {
  auto b = open(url());
  ASSERT_TRUE(b);
  server_->plan(R"([{"method":"GET","trickle":0.05}])");
  std::stop_source stop;
  IoResult<size_t> r = 0;
  std::thread reader([&] {
    core::ByteVec buf(1000);
    r = b->read_at(0, buf, stop.get_token());
  });
  // The stop lands while the body trickles, whenever the reader started.
  while (server_->count("GET") < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request_stop();
  reader.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().cancelled);
  // Unstopped, the thousand bytes would trickle for 50 s, past the server's
  // own bound, which it logs as "cut off"; a client that left is "aborted".
  std::string outcome = "none";
  for (const auto until = Clock::now() + std::chrono::seconds(300); outcome == "none" && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    outcome = gets().back().outcome;
  }
  EXPECT_EQ(outcome, "aborted");
}

TEST_F(HttpBackendTest, UserInformationNeverShows) {
  std::string base = "http://user:secret@127.0.0.1:" + std::to_string(server_->port()) + "/";
  std::vector<std::string> messages;
  auto head_error = [&](const std::string& plan, const std::string& path) {
    server_->plan(plan);
    auto b = HttpBackend::with_headers(base + path, {});
    messages.push_back(b ? "" : b.error().display());
  };
  head_error(R"([{"method":"HEAD","status":404}])", "doc.bin");
  head_error(R"([{"method":"HEAD","content_length":"x"}])", "doc.bin");
  head_error(R"([{"path":"/loop","redirect":"/loop"}])", "loop");
  head_error(R"([{"path":"/f","redirect":"file:///etc/passwd"}])", "f");
  messages.push_back(HttpBackend::with_headers("http://user:secret@127.0.0.1:1/doc.bin", {}).error().display());
  server_->plan("[]");
  auto b = HttpBackend::with_headers(base + "doc.bin", {});
  ASSERT_TRUE(b);
  for (const char* plan : {R"([{"method":"GET","status":404}])", R"([{"method":"GET","status":500}])",
                           R"([{"method":"GET","content_range":"bytes 1-2/3"}])",
                           R"([{"method":"GET","redirect":"ftp://x/"}])"}) {
    server_->plan(plan);
    messages.push_back(read_error(**b, 0, 10));
  }
  for (auto& m : messages) {
    EXPECT_FALSE(m.empty());
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  }
  EXPECT_NE(messages[0].find("http://127.0.0.1:"), std::string::npos) << messages[0];
}

TEST_F(HttpBackendTest, WholeBodyTakenOnceForConcurrentReads) {
  auto big = test::pattern(16 << 20, 9);
  test::write_file(*dir_ / "big.bin", big);
  auto b = open(url("big.bin"));
  ASSERT_TRUE(b);
  server_->plan(R"([{"method":"GET","ignore_range":true}])");
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&, t] {
      uint64_t off = static_cast<uint64_t>(t) * 2'000'003;
      core::ByteVec out;
      auto r = read(*b, off, 65536, &out);
      if (!r || out != core::ByteVec(big.begin() + static_cast<ptrdiff_t>(off),
                                     big.begin() + static_cast<ptrdiff_t>(off + 65536)))
        ++bad;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  size_t complete = 0;
  for (auto& r : gets()) complete += r.outcome == "complete";
  EXPECT_EQ(complete, 1u);
  // Later reads are cut from the body: no request.
  size_t before = gets().size();
  core::ByteVec out;
  EXPECT_EQ(read(*b, 123, 7, &out).value(), 7u);
  EXPECT_EQ(out, core::ByteVec(big.begin() + 123, big.begin() + 130));
  // Across the body's inner boundaries (every 4 MiB) and at its end.
  for (uint64_t off : {(uint64_t{4} << 20) - 10, (uint64_t{12} << 20) - 65000, (uint64_t{16} << 20) - 100}) {
    EXPECT_EQ(read(*b, off, 65536, &out).value(), std::min<uint64_t>(65536, big.size() - off));
    EXPECT_EQ(out, core::ByteVec(big.begin() + static_cast<ptrdiff_t>(off),
                                 big.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(off + 65536, big.size()))));
  }
  EXPECT_EQ(gets().size(), before);
  std::filesystem::remove(*dir_ / "big.bin");
}

TEST_F(HttpBackendTest, WholeBodyIsNeverSizedFromTheLength) {
  server_->plan(R"([{"method":"HEAD","content_length":"4611686018427387904"},{"method":"GET","ignore_range":true}])");
  auto b = open(url("small.bin"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*b->len(), uint64_t{1} << 62);
  core::ByteVec out;
  EXPECT_EQ(read(*b, 0, 65536, &out).value(), 1024u);
  EXPECT_EQ(out, test::pattern(1024, 4));
  Fetcher f(std::make_shared<CachedBackend>(b), *b->len());
  EXPECT_EQ(f.read_range(1000, 3000, {}).error().display(), "truncated read at offset 1000: wanted 2000 bytes, got 24");

  server_->plan(R"([{"method":"GET","ignore_range":true}])");
  HttpBackend::Limits limits;
  limits.max_body = 1000;
  auto capped = HttpBackend::with_headers(url("small.bin"), {}, {}, limits);
  ASSERT_TRUE(capped);
  EXPECT_EQ(read_error(**capped, 0, 10), "http 200: GET " + url("small.bin") + ": body exceeds 1000 bytes");
}

}  // namespace
