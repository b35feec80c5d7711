/*
 * Holds the header parsers and the request header check to exact results. The two parsing tests
 * walk tables of one input and one expected outcome each, with numbers at the edge of 64 bits. The
 * request tests go through a helper that turns success or failure into one string, so a single
 * comparison covers both the verdict and its wording.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "aio/http/headers.h"
#include "core/format.h"

using namespace quorvel::aio::http;

// Comparing optionals keeps "0", which parses to 0, apart from "", which gives none. One leading
// plus is allowed, and a number past 18446744073709551615 gives none instead of wrapping.
TEST(HttpHeaders, ContentLength) {
  struct Case {
    const char* value;
    std::optional<uint64_t> want;
  } cases[] = {
      {"1234", 1234},
      {"+1234", 1234},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12a4", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {" 12", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.want) << c.value;
}

// The last position is inclusive and must lie below the total: 100 bytes end at 99, so 0-100/100
// is refused. A total of * parses to none.
TEST(HttpHeaders, ContentRange) {
  struct Case {
    const char* value;
    bool ok;
    uint64_t first, last;
    std::optional<uint64_t> total;
  } cases[] = {
      {"bytes 0-65535/100000", true, 0, 65535, 100000},
      {"bytes 65536-99999/100000", true, 65536, 99999, 100000},
      {"Bytes  5-5/*", true, 5, 5, std::nullopt},
      {"bytes 0-18446744073709551614/18446744073709551615", true, 0, UINT64_MAX - 1, UINT64_MAX},
      {"bytes 0-18446744073709551616/5", false, 0, 0, {}},
      {"bytes 9-5/100", false, 0, 0, {}},
      {"bytes 0-100/100", false, 0, 0, {}},
      {"bytes */100", false, 0, 0, {}},
      {"bytes 0-10", false, 0, 0, {}},
      {"bytes=0-10/20", false, 0, 0, {}},
      {"items 0-10/20", false, 0, 0, {}},
      {"bytes 0-10/20 junk", false, 0, 0, {}},
      {"bytes -1-10/20", false, 0, 0, {}},
      {"", false, 0, 0, {}},
  };
  for (auto& c : cases) {
    auto r = parse_content_range(c.value);
    // Past this line r holds a value exactly when the row expects one, so the zeros in refused
    // rows are never compared.
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (!r) continue;
    EXPECT_EQ(r->first, c.first) << c.value;
    EXPECT_EQ(r->last, c.last) << c.value;
    EXPECT_EQ(r->total, c.total) << c.value;
  }
}

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string refusal(const Pairs& given) {
  auto r = checked_request_headers(given);
  return r ? std::string("ok") : r.error();
}

}  // namespace

// Every byte in a name and in a value: token characters pass in a name,
// everything but controls (TAB allowed) and DEL in a value.
TEST(HttpHeaders, RequestHeaderBytes) {
  const std::string tchar = "!#$%&'*+-.^_`|~";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool token = std::isalnum(b) != 0 || tchar.find(c) != std::string::npos;
    // The leading x keeps the name from being empty, so the verdict depends on the byte under test
    // alone.
    const std::string name = std::string("x") + c;
    const std::string want_name = token ? "ok" : "invalid header name: " + quorvel::core::quoted(name);
    // Bytes of 128 and above alone are not UTF-8; the check is on bytes.
    if (b < 128) {
      EXPECT_EQ(refusal({{name, "v"}}), want_name) << b;
    } else {
      EXPECT_NE(refusal({{name, "v"}}), "ok") << b;
    }
    // The byte sits between two letters, so a space or TAB is tested inside the value and not at
    // its ends.
    const std::string value = std::string("a") + c + "b";
    const bool allowed = b == '\t' || (b >= 32 && b != 127);
    if (b < 128) {
      EXPECT_EQ(refusal({{"X-V", value}}), allowed ? "ok" : "invalid header value for x-v: " +
                                                                  quorvel::core::quoted(value))
          << b;
    } else {
      EXPECT_EQ(refusal({{"X-V", value}}), "ok") << b;
    }
  }
}

TEST(HttpHeaders, RequestHeadersLowerAndMerge) {
  auto r = checked_request_headers(Pairs{{"X-Token", "1"}, {"Accept", "a"}, {"x-token", "2"}, {"X-TOKEN", "3"}});
  ASSERT_TRUE(r);
  // The last value wins but keeps the place of the first: x-token comes out as 3, ahead of accept.
  EXPECT_EQ(*r, (Pairs{{"x-token", "3"}, {"accept", "a"}}));
  EXPECT_EQ(refusal({{"", "v"}}), "invalid header name: \"\"");
  EXPECT_EQ(refusal({{"a\"b", "v"}}), "invalid header name: \"a\\\"b\"");
  EXPECT_EQ(refusal({{"Ok", "line\nfeed"}}), "invalid header value for ok: \"line\\nfeed\"");
  // An empty value is a value.
  EXPECT_EQ(refusal({{"Ok", ""}}), "ok");
}

TEST(HttpHeaders, RequestHeaderCount) {
  Pairs many;
  // Distinct names keep merging from lowering the count, so this list sits exactly at the limit.
  for (size_t i = 0; i < kMaxRequestHeaders; ++i) many.emplace_back("h" + std::to_string(i), "v");
  EXPECT_EQ(refusal(many), "ok");
  // The space makes this name invalid too, so the message that comes back tells which check ran
  // first.
  many.emplace_back("bad name", "v");
  // The count is refused before any entry is looked at.
  EXPECT_EQ(refusal(many), "too many headers: 24577 (at most 24576)");
}
