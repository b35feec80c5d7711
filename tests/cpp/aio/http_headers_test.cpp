#include <gtest/gtest.h>

#include "aio/http/headers.h"

using namespace quorvel::aio::http;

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
    ASSERT_EQ(r.has_value(), c.ok) << c.value;
    if (!r) continue;
    EXPECT_EQ(r->first, c.first) << c.value;
    EXPECT_EQ(r->last, c.last) << c.value;
    EXPECT_EQ(r->total, c.total) << c.value;
  }
}
