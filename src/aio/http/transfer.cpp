/*
 * Runs single HTTP requests on libcurl and feeds the response to a BodyHandler. Each run takes a
 * Session, a multi and an easy handle, out of the pool, so no two runs share one, and drives it
 * until the transfer is done, fails or is stopped. The handler sees the head once, before any body
 * bytes, and can end the transfer by returning false. Only a session whose transfer completed goes
 * back to the pool for reuse.
 */
#include "aio/http/transfer.h"

#include <curl/curl.h>

#include <cstring>

namespace quorvel::aio::http {
namespace {

void global_init() {
  // Global setup is done once per process, before the first pool can create a handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Compares without regard to ASCII case by setting bit 0x20 on both sides. That is exact when one
// side is all letters, as with "range", its only use here.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// State shared between `run` and the write callback for one transfer. `ended` records that the
// handler refused, which lets `run` tell a wanted end from a real write failure.
struct Context {
  BodyHandler* handler;
  CURL* easy;
  bool head_seen = false;
  bool ended = false;

  bool offer_head() {
    head_seen = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return handler->on_head(ResponseHead(easy, status));
  }
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  size_t n = size * count;
  if (c->ended) return CURL_WRITEFUNC_ERROR;
  // The head is offered late, with the first body bytes, when the status and headers have arrived.
  if (!c->head_seen && !c->offer_head()) {
    c->ended = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!c->handler->on_body({reinterpret_cast<const uint8_t*>(data), n})) {
    c->ended = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

std::optional<std::string> ResponseHead::header(const char* name) const {
  struct curl_header* h = nullptr;
  // Asks for the first header of that name in the last response, leaving out trailers and interim
  // responses. The value is copied because libcurl owns the memory behind `h`.
  if (curl_easy_header(static_cast<CURL*>(easy_), name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
    return std::nullopt;
  return std::string(h->value ? h->value : "");
}

class Session {
 public:
  // Either handle may come back null; `ok` must be checked before use.
  Session() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Session() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return multi && easy; }

  CURLM* multi;
  CURL* easy;
};

SessionPool::SessionPool() { global_init(); }
SessionPool::~SessionPool() = default;

std::unique_ptr<Session> SessionPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      // The most recently returned session is taken first.
      auto s = std::move(idle_.back());
      idle_.pop_back();
      return s;
    }
  }
  return std::make_unique<Session>();
}

void SessionPool::give_back(std::unique_ptr<Session> s) {
  constexpr size_t kMaxIdle = 8;
  std::lock_guard lock(mu_);
  // With eight sessions already idle, the extra one is destroyed, which closes its connections.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(s));
}

Outcome SessionPool::run(const Request& req, const Limits& limits, BodyHandler& handler, std::stop_token stop) {
  Outcome out;
  if (stop.stop_requested()) return {Outcome::Kind::Stopped, {}};
  auto s = take();
  if (!s->ok()) return {Outcome::Kind::Failed, "cannot create an HTTP client"};
  CURL* e = s->easy;
  // Clears the options left by the previous request; live connections are kept, so reuse still
  // pays off.
  curl_easy_reset(e);

  std::unique_ptr<curl_slist, SlistFree> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    // Append returns the list's head, which is the same pointer once the list is non-empty. The
    // old pointer is released first so that `reset` does not free the list it is about to hold; on
    // failure the old list stays owned.
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  if (req.headers)
    for (auto& [name, value] : *req.headers) {
      // A caller's own Range header is dropped, so the range in the request is the only one sent.
      if (same_name(name, "range")) continue;
      // "Name:" alone would remove a header; "Name;" sends it with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
  if (req.range) add("Range: " + *req.range);

  char errbuf[CURL_ERROR_SIZE] = {};
  Context ctx{&handler, e};
  curl_easy_setopt(e, CURLOPT_URL, req.url->c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are not followed: a 3xx response reaches the handler like any other, with its own
  // status.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals, which do not suit a process with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ctx);
  if (req.head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    // Its Content-Length is read by the caller, whatever its form.
    curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  CURLM* m = s->multi;
  curl_multi_add_handle(m, e);
  CURLcode result = CURLE_OK;
  bool done = false;
  {
    // Wakes the poll below from the thread that requests the stop.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
    while (!done) {
      if (stop.stop_requested()) {
        out.kind = Outcome::Kind::Stopped;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        out = {Outcome::Kind::Failed, curl_multi_strerror(mc)};
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      // Sleeps until there is socket activity, a wakeup or one second has passed, then the loop
      // tests the stop token again.
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        out = {Outcome::Kind::Failed, curl_multi_strerror(mc)};
        break;
      }
    }
  }
  // The wake callback is already destroyed here, and its destructor waits for a call running on
  // another thread, so no wakeup can reach the multi handle once the session is handed on or
  // closed.
  curl_multi_remove_handle(m, e);
  // The buffer is local to this call while the easy handle may live on in the pool, so the pointer
  // must not stay behind.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  if (done) {
    if (result == CURLE_OK) {
      // A response without a body, such as one to HEAD, never calls on_write, so the head is
      // offered here. The transfer is already over, and the outcome is Complete whatever the
      // handler answers.
      if (!ctx.head_seen) ctx.offer_head();
      out.kind = ctx.ended ? Outcome::Kind::EndedByHandler : Outcome::Kind::Complete;
    } else if (result == CURLE_WRITE_ERROR && ctx.ended) {
      out.kind = Outcome::Kind::EndedByHandler;
    } else {
      out.kind = Outcome::Kind::Failed;
      // The error buffer holds the more detailed message when libcurl filled it; otherwise the
      // general text for the code is used.
      out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
      while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) out.error.pop_back();
    }
  }
  // An interrupted transfer leaves its connection in an unknown state: the
  // session goes, closing it, and the next request starts a fresh one.
  if (out.kind == Outcome::Kind::Complete) give_back(std::move(s));
  return out;
}

}  // namespace quorvel::aio::http
