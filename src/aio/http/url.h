// URLs as the HTTP source uses them: parsed and normalised by libcurl's URL
// API, resolved against a base for redirects, compared by origin, and shown
// in messages without their user information.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvel::aio::http {

struct Origin {
  std::string scheme;
  std::string host;  // lower case
  uint32_t port = 0;
  bool operator==(const Origin&) const = default;
};

class Url {
 public:
  // The error is a text without the URL itself (it may hold a password).
  static std::expected<Url, std::string> parse(std::string_view text);
  // A Location value resolved against this URL.
  std::expected<Url, std::string> join(std::string_view location) const;

  const std::string& text() const { return text_; }    // what is requested
  const std::string& shown() const { return shown_; }  // for messages: no user information
  const Origin& origin() const { return origin_; }
  bool web() const { return origin_.scheme == "http" || origin_.scheme == "https"; }
  // user:password from the URL, empty when it has none; for scrubbing texts.
  const std::string& secret() const { return secret_; }

 private:
  static std::expected<Url, std::string> from_handle(void* handle);
  std::string text_, shown_, secret_;
  Origin origin_;
};

}  // namespace quorvel::aio::http
