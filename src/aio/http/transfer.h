// One HTTP exchange on libcurl, run on the calling thread: the request goes
// out, the response head is offered to a handler that decides whether the
// body is read, and the body streams into the handler piece by piece. A stop
// requested on the caller's token wakes the transfer at once and aborts it.
// Redirects are not followed here; the HTTP source follows them itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::aio::http {

using Header = std::pair<std::string, std::string>;

struct Limits {
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer slower than this many bytes a second for the whole period aborts.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  int max_redirects = 10;
  // A body taken whole (a server that ignores Range) is never larger than this.
  uint64_t max_body = uint64_t{1} << 30;
};

class ResponseHead {
 public:
  explicit ResponseHead(void* easy, long status) : easy_(easy), status_(status) {}
  long status() const { return status_; }
  // The first value of a header of the final response, trimmed; none when absent.
  std::optional<std::string> header(const char* name) const;

 private:
  void* easy_;
  long status_;
};

class BodyHandler {
 public:
  virtual ~BodyHandler() = default;
  // False: the body is not read (the transfer ends here).
  virtual bool on_head(const ResponseHead& head) = 0;
  // False: no more of the body is read.
  virtual bool on_body(std::span<const uint8_t> piece) = 0;
};

struct Request {
  bool head = false;  // HEAD, else GET
  const std::string* url = nullptr;
  const std::vector<Header>* headers = nullptr;  // sent in order; may be null
  std::optional<std::string> range;              // "bytes=a-b"
};

struct Outcome {
  enum class Kind { Complete, EndedByHandler, Failed, Stopped } kind = Kind::Complete;
  std::string error;  // the client's text for Failed
};

// Reusable client state: an easy handle and its multi handle, which keep
// connections, DNS and TLS sessions between requests of one source.
class Session;

class SessionPool {
 public:
  SessionPool();
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  Outcome run(const Request& req, const Limits& limits, BodyHandler& handler, std::stop_token stop);

 private:
  std::unique_ptr<Session> take();
  void give_back(std::unique_ptr<Session> s);

  std::mutex mu_;
  std::vector<std::unique_ptr<Session>> idle_;
};

}  // namespace quorvel::aio::http
