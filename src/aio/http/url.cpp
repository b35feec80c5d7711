/*
 * Turns text into Url values through libcurl's URL handles. Parsing and redirect resolution each
 * load a fresh handle and pass it to one shared routine that reads out the normalised text, the
 * origin and the credentials. That routine clears the credentials from the handle before it takes
 * the form shown in messages, so the order of its steps matters.
 */
#include "aio/http/url.h"

#include <curl/curl.h>

#include <memory>

namespace quorvel::aio::http {
namespace {

struct UrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Handle = std::unique_ptr<CURLU, UrlFree>;

std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::expected<Url, std::string> Url::from_handle(void* raw) {
  auto* h = static_cast<CURLU*>(raw);
  Url u;
  u.text_ = part(h, CURLUPART_URL);
  if (u.text_.empty()) return std::unexpected(std::string("invalid URL"));
  u.origin_.scheme = lower(part(h, CURLUPART_SCHEME));
  u.origin_.host = lower(part(h, CURLUPART_HOST));
  // CURLU_DEFAULT_PORT fills in the scheme's own port, so an https URL without a port and one with
  // :443 have equal origins; 0 is left when no port is known.
  std::string port = part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  u.origin_.port = port.empty() ? 0 : static_cast<uint32_t>(std::stoul(port));
  std::string user = part(h, CURLUPART_USER);
  std::string password = part(h, CURLUPART_PASSWORD);
  if (!user.empty() || !password.empty()) u.secret_ = password.empty() ? user : user + ":" + password;
  curl_url_set(h, CURLUPART_USER, nullptr, 0);
  curl_url_set(h, CURLUPART_PASSWORD, nullptr, 0);
  u.shown_ = part(h, CURLUPART_URL);
  return u;
}

std::expected<Url, std::string> Url::parse(std::string_view text) {
  Handle h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string s(text);
  // c_str() ends at the first NUL, so without this check the rest of the text would be dropped
  // unnoticed.
  if (s.find('\0') != std::string::npos) return std::unexpected(std::string("invalid URL: NUL byte"));
  // Schemes libcurl does not support still parse, which lets the caller refuse them by name after
  // web().
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected("invalid URL: " + std::string(curl_url_strerror(rc)));
  return from_handle(h.get());
}

std::expected<Url, std::string> Url::join(std::string_view location) const {
  Handle h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string loc(location);
  if (loc.find('\0') != std::string::npos) return std::unexpected(std::string("invalid redirect location"));
  if (curl_url_set(h.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(std::string("invalid URL"));
  // The handle already holds the base, so a relative location resolves against it: "c" on the path
  // /a/b gives /a/c.
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected("invalid redirect location: " + std::string(curl_url_strerror(rc)));
  return from_handle(h.get());
}

}  // namespace quorvel::aio::http
