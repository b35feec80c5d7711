// HttpBackend: a document read by HTTP range requests. One HEAD learns the
// length; each read is one ranged GET (5xx answers retried twice after 500
// and 1000 ms). A server that ignores Range and answers 200 has its whole
// body taken once, by one read while the others wait, and every later read
// is cut from it. Redirects are followed here, not by the client, so that
// the rules below hold on every hop: only http and https, never from https
// down to http, at most ten hops, and the caller's headers stay behind once
// a hop leaves the URL's origin. TLS peers and host names are always
// verified against the system's certificate store.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "aio/backend.h"
#include "aio/error.h"
#include "aio/http/transfer.h"
#include "aio/http/url.h"

namespace quorvel::aio {

// The pause between retries: waits `d` or until `stop`, whichever comes
// first; false when stopped.
bool pause_for(std::chrono::milliseconds d, std::stop_token stop);

class HttpBackend final : public Backend {
 public:
  using Header = http::Header;
  using Limits = http::Limits;

  // Every failure is Http. A "Range" among the headers is dropped: the reads
  // send their own.
  static Result<std::shared_ptr<HttpBackend>> with_headers(std::string_view url, std::vector<Header> headers,
                                                           std::stop_token stop = {}, Limits limits = {});

  IoResult<uint64_t> len() override { return len_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override;

  // The URL as messages show it (no user information).
  const std::string& shown_url() const { return url_.shown(); }

  // Whether a read is taking the whole body, and how many reads wait for it.
  struct BodyState {
    bool downloading = false;
    size_t waiting = 0;
  };
  BodyState body_state() {
    std::lock_guard lock(body_mu_);
    return {downloading_, body_waiting_};
  }

 private:
  class GetHandler;
  struct Exchange;
  struct Body;
  HttpBackend(http::Url url, std::vector<Header> headers, Limits limits)
      : url_(std::move(url)), headers_(std::move(headers)), limits_(limits) {}

  Exchange exchange(bool head, const std::optional<std::string>& range, http::BodyHandler& handler,
                    std::stop_token stop);
  std::string scrub(std::string text) const;
  // One read by ranged GETs; nullopt when another read is taking the whole
  // body and this one should wait for it.
  std::optional<IoResult<size_t>> ranged_get(uint64_t offset, uint64_t last, std::span<uint8_t> buf,
                                             std::stop_token stop);

  http::Url url_;
  std::vector<Header> headers_;
  Limits limits_;
  uint64_t len_ = 0;
  http::SessionPool pool_;

  // The whole body after a 200: taken by one read at a time.
  std::mutex body_mu_;
  std::condition_variable_any body_cv_;
  bool downloading_ = false;
  size_t body_waiting_ = 0;
  std::shared_ptr<const Body> body_;
};

}  // namespace quorvel::aio
