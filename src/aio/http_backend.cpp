/*
 * Reads a remote document piecewise over HTTP. Creation sends a HEAD to fix the length, and each
 * read then asks for its range through a redirect-following loop that runs one transfer per hop. A
 * handler looks at the response head and picks a mode, which the reading code acts on once the
 * transfer is over. When a server sends the whole document instead, one read collects it while the
 * others wait on a condition variable; the mutex-guarded downloading flag and body pointer
 * coordinate them.
 */
#include "aio/http_backend.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "aio/http/headers.h"
#include "core/format.h"

namespace quorvel::aio {
namespace {

using http::BodyHandler;
using http::Outcome;
using http::ResponseHead;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A CR, LF or NUL in a value would end the header line early. In a name, ':' would start the
// value, and libcurl takes "Name;" as a header with an empty value, so both are refused along with
// spaces, controls and non-ASCII bytes. An empty value passes.
bool valid_header(const HttpBackend::Header& h) {
  if (h.first.empty()) return false;
  for (unsigned char c : h.first)
    if (c <= 0x20 || c >= 0x7f || c == ':' || c == ';') return false;
  for (unsigned char c : h.second)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// A part may be shorter than its range (some servers cap their parts), but
// one under a quarter of it and under 64 KiB is asked again, twice at most,
// and then fails the read: answered so every time, a document would cost
// about a request per byte.
constexpr int kShortRetries = 2;
constexpr size_t kSmallPart = 64 * 1024;

// Both limits must be missed: of 1 MiB asked, 60 KiB is far short but 64 KiB is accepted; of 100
// bytes asked, 24 is far short but 25 is accepted.
bool far_short(size_t got, size_t asked) { return got < asked / 4 && got < kSmallPart; }

// Sees every response first: a redirect is noted and its body left unread.
class RedirectFilter final : public BodyHandler {
 public:
  explicit RedirectFilter(BodyHandler& inner) : inner_(inner) {}
  // location is set only for a redirect status that carries the header, and exchange() takes it as
  // the sign to go on. A redirect without Location reaches the inner handler like a final
  // response.
  bool on_head(const ResponseHead& head) override {
    status = head.status();
    if (is_redirect(status)) {
      location = head.header("Location");
      if (location) return false;
    }
    return inner_.on_head(head);
  }
  bool on_body(std::span<const uint8_t> piece) override { return inner_.on_body(piece); }

  long status = 0;
  std::optional<std::string> location;

 private:
  BodyHandler& inner_;
};

class HeadHandler final : public BodyHandler {
 public:
  bool on_head(const ResponseHead& head) override {
    status = head.status();
    content_length = head.header("Content-Length");
    return false;
  }
  bool on_body(std::span<const uint8_t>) override { return false; }

  long status = 0;
  std::optional<std::string> content_length;
};

std::string range_text(uint64_t first, uint64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

// The predicate is constantly false, so only the timeout or the stop ends the wait. The mutex is
// local and guards nothing; the wait needs one to lock.
bool pause_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// The whole body after a 200, in segments of at most kSegment bytes, each
// sized by the bytes still expected: taking it never moves what is already
// held, so memory stays near the body's size (a doubling buffer holds one
// and a half to twice the limit at its last step).
struct HttpBackend::Body {
  static constexpr size_t kSegment = size_t{4} << 20;

  std::vector<core::ByteVec> segments;
  uint64_t size = 0;

  // expected: the bytes still missing up to the document's length (piece
  // holds no more than that).
  void append(std::span<const uint8_t> piece, uint64_t expected) {
    // Filling a segment only up to its capacity keeps it from reallocating. With 10 MiB expected
    // the segments reserve 4, 4 and 2 MiB. Were piece longer than expected, a new segment could be
    // reserved with no room and the loop would stop advancing.
    while (!piece.empty()) {
      if (segments.empty() || segments.back().size() == segments.back().capacity()) {
        segments.emplace_back().reserve(static_cast<size_t>(std::min<uint64_t>(kSegment, expected)));
      }
      core::ByteVec& seg = segments.back();
      size_t k = std::min(piece.size(), seg.capacity() - seg.size());
      seg.insert(seg.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(k));
      piece = piece.subspan(k);
      size += k;
      expected -= k;
    }
  }

  // As a read of bytes in memory: from min(offset, size), as many as fit.
  size_t serve(uint64_t offset, std::span<uint8_t> buf) const {
    uint64_t at = std::min<uint64_t>(offset, size);
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    size_t done = 0;
    for (const core::ByteVec& seg : segments) {
      if (done == n) break;
      // Until the first copy, at counts down through the skipped segments: offset 5 MiB passes
      // over a 4 MiB segment and starts 1 MiB into the second. Later segments are copied from
      // their start.
      if (at >= seg.size()) {
        at -= seg.size();
        continue;
      }
      size_t k = std::min(seg.size() - static_cast<size_t>(at), n - done);
      std::memcpy(buf.data() + done, seg.data() + at, k);
      done += k;
      at = 0;
    }
    return done;
  }
};

struct HttpBackend::Exchange {
  // Done also covers a transfer the handler ended early, so it says nothing about success; callers
  // judge by the status and the handler's state.
  enum class Kind { Done, Failed, Stopped } kind = Kind::Done;
  long status = 0;
  Outcome::Kind outcome = Outcome::Kind::Complete;
  std::string error;  // Failed: the client's text, scrubbed
};

std::string HttpBackend::scrub(std::string text) const {
  const std::string& secret = url_.secret();
  if (secret.empty()) return text;
  auto cut = [&](std::string_view s) {
    if (s.empty()) return;
    // Searching resumes after the three asterisks just written, so a secret that itself consists
    // of asterisks cannot loop forever.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
  };
  // The full user:password goes first. Cutting the password first would break that match and leave
  // the user name in the text.
  cut(secret);
  if (size_t colon = secret.find(':'); colon != std::string::npos) cut(std::string_view(secret).substr(colon + 1));
  return text;
}

HttpBackend::Exchange HttpBackend::exchange(bool head, const std::optional<std::string>& range,
                                            BodyHandler& handler, std::stop_token stop) {
  http::Url cur = url_;
  // Once set this stays set, so the headers are not sent again even if a later hop returns to the
  // first origin.
  bool foreign = false;
  for (int hops = 0;; ++hops) {
    RedirectFilter filter(handler);
    http::Request req{head, &cur.text(), foreign ? nullptr : &headers_, range};
    Outcome o = pool_.run(req, limits_, filter, stop);
    if (o.kind == Outcome::Kind::Stopped) return {Exchange::Kind::Stopped};
    // A noted Location outweighs a failed transfer, since the head already gave what the next hop
    // needs.
    if (o.kind == Outcome::Kind::Failed && !filter.location) return {Exchange::Kind::Failed, filter.status, o.kind, scrub(o.error)};
    if (!filter.location) return {Exchange::Kind::Done, filter.status, o.kind, {}};

    auto fail_with = [&](std::string why) { return Exchange{Exchange::Kind::Failed, 0, o.kind, scrub(std::move(why))}; };
    // hops counts the redirects already followed: with a limit of 10, the eleventh redirect fails,
    // after eleven requests.
    if (hops >= limits_.max_redirects)
      return fail_with("too many redirects (more than " + std::to_string(limits_.max_redirects) + ")");
    auto next = cur.join(*filter.location);
    if (!next) return fail_with(next.error());
    if (!next->web()) return fail_with("redirect to a " + core::quoted(next->origin().scheme) + " URL refused");
    if (cur.origin().scheme == "https" && next->origin().scheme != "https")
      return fail_with("redirect from https to " + next->shown() + " refused");
    // The comparison is with the original URL, not the previous hop. Going from http to https on
    // the same host changes the scheme, so it counts as foreign too.
    if (next->origin() != url_.origin()) foreign = true;
    cur = std::move(*next);
  }
}

Result<std::shared_ptr<HttpBackend>> HttpBackend::with_headers(std::string_view url, std::vector<Header> headers,
                                                               std::stop_token stop, Limits limits) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return fail(err::Http{std::nullopt, parsed.error()});
  if (!parsed->web())
    return fail(err::Http{std::nullopt, "unsupported URL scheme " + core::quoted(parsed->origin().scheme) +
                                            ": only http and https are read"});
  for (auto& h : headers)
    if (!valid_header(h)) return fail(err::Http{std::nullopt, "invalid HTTP header " + core::quoted(h.first)});
  // The length test comes first because std::equal reads five characters from "range"; OR with
  // 0x20 folds upper case to lower.
  std::erase_if(headers, [](const Header& h) {
    return h.first.size() == 5 && std::equal(h.first.begin(), h.first.end(), "range",
                                             [](char a, char b) { return (a | 0x20) == b; });
  });

  std::shared_ptr<HttpBackend> b(new HttpBackend(std::move(*parsed), std::move(headers), limits));
  HeadHandler head;
  Exchange ex = b->exchange(true, std::nullopt, head, stop);
  if (ex.kind == Exchange::Kind::Stopped) return fail(err::Cancelled{});
  const std::string& shown = b->url_.shown();
  if (ex.kind == Exchange::Kind::Failed) return fail(err::Http{std::nullopt, "HEAD " + shown + ": " + ex.error});
  auto status = static_cast<uint16_t>(std::clamp<long>(ex.status, 0, 65535));
  if (ex.status < 200 || ex.status > 299) return fail(err::Http{status, "HEAD " + shown + " failed"});
  // A length is required because read_at() clips ranges to it and GetHandler checks each
  // Content-Range against it.
  auto n = head.content_length ? http::parse_content_length(*head.content_length) : std::nullopt;
  if (!n) return fail(err::Http{status, "HEAD " + shown + ": missing or malformed Content-Length"});
  // Set before the object is handed out and not changed afterwards, so reads use it without a
  // lock.
  b->len_ = *n;
  return b;
}

// One GET's response: a part copied into the caller's buffer, or, after a
// 200, the whole body collected for everyone (or left to the read already
// collecting it).
class HttpBackend::GetHandler final : public BodyHandler {
 public:
  // on_head() picks the mode and ranged_get() switches on it. None stays for a status other than
  // 200 and 206, or when no head arrived.
  enum class Mode { None, Part, BadRange, FromBody, Deferred, Download };

  GetHandler(HttpBackend& b, uint64_t offset, std::span<uint8_t> buf) : b_(b), offset_(offset), buf_(buf) {}
  // Covers exits that skip finish(), such as a stop in mid-download: downloading_ would otherwise
  // stay true and the waiting reads would not proceed. finish() changes the mode, so this cannot
  // run it twice.
  ~GetHandler() override {
    if (mode == Mode::Download) finish(nullptr);
  }

  bool on_head(const ResponseHead& head) override {
    status = head.status();
    if (status == 206) {
      content_range = head.header("Content-Range");
      auto r = content_range ? http::parse_content_range(*content_range) : std::nullopt;
      // The part must start where asked and lie within the known length; it may end early, and an
      // unknown total is accepted. For offset 900 of 1000 bytes, 900-949/1000 fits, but
      // 900-949/2000 does not.
      bool fits = r && r->first == offset_ && r->last < b_.len_ && (!r->total || *r->total == b_.len_);
      mode = fits ? Mode::Part : Mode::BadRange;
      return fits;
    }
    if (status != 200) return false;
    // Checking for a body or a running download and claiming the download happen under one lock,
    // so two reads cannot both start collecting. Another read may have finished since read_at()
    // looked, hence the check of body_.
    std::lock_guard lock(b_.body_mu_);
    if (b_.body_) {
      body = b_.body_;
      mode = Mode::FromBody;
      return false;
    }
    if (b_.downloading_) {
      mode = Mode::Deferred;
      return false;
    }
    b_.downloading_ = true;
    mode = Mode::Download;
    return true;
  }

  bool on_body(std::span<const uint8_t> piece) override {
    if (mode == Mode::Part) {
      size_t k = std::min(piece.size(), buf_.size() - written);
      if (k) std::memcpy(buf_.data() + written, piece.data(), k);
      written += k;
      return k == piece.size();  // bytes past the buffer end the transfer
    }
    if (mode != Mode::Download) return false;
    // Clipping to the bytes still missing meets append()'s precondition and ends the transfer once
    // the server sends more than the HEAD announced.
    uint64_t missing = b_.len_ - collected->size;
    size_t k = static_cast<size_t>(std::min<uint64_t>(piece.size(), missing));
    if (collected->size + k > b_.limits_.max_body) {
      too_large = true;
      return false;
    }
    collected->append(piece.first(k), missing);
    return k == piece.size();
  }

  // Ends this read's download: the body for everyone, or none (the next
  // waiting read takes over).
  void finish(std::shared_ptr<const Body> whole) {
    {
      // Both fields change under one lock, so a woken read cannot see the download over while a
      // finished body is not yet stored.
      std::lock_guard lock(b_.body_mu_);
      b_.downloading_ = false;
      if (whole) b_.body_ = whole;
    }
    b_.body_cv_.notify_all();
    body = std::move(whole);
    mode = Mode::FromBody;
  }

  long status = 0;
  Mode mode = Mode::None;
  std::optional<std::string> content_range;
  size_t written = 0;
  std::unique_ptr<Body> collected = std::make_unique<Body>();
  bool too_large = false;
  std::shared_ptr<const Body> body;

 private:
  HttpBackend& b_;
  uint64_t offset_;
  std::span<uint8_t> buf_;
};

std::optional<IoResult<size_t>> HttpBackend::ranged_get(uint64_t offset, uint64_t last, std::span<uint8_t> buf,
                                                        std::stop_token stop) {
  const std::string& shown = url_.shown();
  std::string what = "GET " + shown + " range " + range_text(offset, last);
  std::optional<std::string> range = "bytes=" + range_text(offset, last);
  using Mode = GetHandler::Mode;
  const size_t asked = static_cast<size_t>(last - offset + 1);  // never more than buf holds
  int retries = 0, short_retries = 0;
  for (;;) {
    // A fresh handler for each attempt resets the mode and the written count, so a retry fills the
    // buffer from its start again.
    GetHandler h(*this, offset, buf);
    Exchange ex = exchange(false, range, h, stop);
    if (ex.kind == Exchange::Kind::Stopped) return io_fail(IoError::stopped());
    // A failed download goes on to the switch, which releases the waiting reads and reports the
    // whole GET rather than the range.
    if (ex.kind == Exchange::Kind::Failed && h.mode != Mode::Download)
      return io_fail(IoError::http(std::nullopt, what + ": " + ex.error));
    long status = ex.status;
    if (status >= 500 && status <= 599 && retries < 2) {
      ++retries;
      // retries is already raised here, so the shifts give 500 and then 1000 ms.
      if (!pause_for(std::chrono::milliseconds(250 << retries), stop)) return io_fail(IoError::stopped());
      continue;
    }
    switch (h.mode) {
      case Mode::Part:
        if (ex.kind == Exchange::Kind::Failed) return io_fail(IoError::http(std::nullopt, what + ": " + ex.error));
        if (far_short(h.written, asked)) {
          // continue restarts the request loop, not the switch. The counter lets two repeats
          // through, and the third short answer fails.
          if (short_retries++ < kShortRetries) continue;
          return io_fail(IoError::http(206, what + ": short part: " + std::to_string(h.written) + " of " +
                                                std::to_string(asked) + " bytes, " +
                                                std::to_string(kShortRetries + 1) + " times"));
        }
        return h.written;
      case Mode::BadRange:
        return io_fail(IoError::http(206, what + ": Content-Range " + core::quoted(h.content_range.value_or("")) +
                                              " does not match"));
      case Mode::FromBody:
        // h.body shares ownership of a body that is no longer modified, so it is served without
        // the lock.
        return h.body->serve(offset, buf);
      case Mode::Deferred:
        return std::nullopt;
      case Mode::Download: {
        if (h.too_large) {
          h.finish(nullptr);
          return io_fail(IoError::http(200, "GET " + shown + ": body exceeds " +
                                                std::to_string(limits_.max_body) + " bytes"));
        }
        if (ex.kind == Exchange::Kind::Failed) {
          h.finish(nullptr);
          return io_fail(IoError::http(std::nullopt, "GET " + shown + ": " + ex.error));
        }
        // finish() comes before serving because it sets h.body, and it also frees the waiting
        // reads before this one copies.
        h.finish(std::shared_ptr<const Body>(std::move(h.collected)));
        return h.body->serve(offset, buf);
      }
      case Mode::None:
        break;
    }
    auto code = static_cast<uint16_t>(std::clamp<long>(status, 0, 65535));
    return io_fail(IoError::http(code, what + " failed"));
  }
}

IoResult<size_t> HttpBackend::read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) {
  // Besides saving a request, this keeps len_ - 1 below from wrapping when the document is empty.
  if (offset >= len_ || buf.empty()) return 0;
  uint64_t room = len_ - 1 - offset;
  // Comparing with room avoids overflow in offset + buf.size(). With 1000 bytes and offset 900, a
  // 200-byte buffer gives last 999 and a 50-byte one 949.
  uint64_t last = buf.size() - 1 > room ? len_ - 1 : offset + buf.size() - 1;
  // Each round either reads, or waits while another read takes the whole
  // body; a round repeats only when that download failed or was stopped.
  constexpr int kMaxRounds = 16;
  for (int round = 0; round < kMaxRounds; ++round) {
    {
      std::unique_lock lock(body_mu_);
      ++body_waiting_;
      // The wait also ends on a stop, even with the download still running, so the token is
      // checked before body_ is used.
      body_cv_.wait(lock, stop, [&] { return !downloading_; });
      --body_waiting_;
      if (stop.stop_requested()) return io_fail(IoError::stopped());
      if (body_) return body_->serve(offset, buf);
    }
    // The lock is released by now, so ranged reads can run side by side. An empty result means
    // another read claimed the download, and the next round waits for it.
    if (auto r = ranged_get(offset, last, buf, stop)) return std::move(*r);
  }
  return io_fail(IoError::http(200, "GET " + url_.shown() + ": the whole body could not be taken"));
}

}  // namespace quorvel::aio
