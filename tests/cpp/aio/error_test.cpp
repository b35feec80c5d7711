#include <gtest/gtest.h>

#include "aio/error.h"

using namespace quorvel;
using namespace quorvel::aio;

TEST(AioError, Texts) {
  struct Case {
    Error e;
    const char* text;
  } cases[] = {
      {core::Error(core::err::InvalidXref{}), "parse: invalid or unrecoverable cross-reference data"},
      {err::Io{"No such file or directory (os error 2)"}, "io: No such file or directory (os error 2)"},
      {err::Http{503, "GET u range 0-9 failed"}, "http 503: GET u range 0-9 failed"},
      {err::Http{std::nullopt, "connection refused"}, "http: connection refused"},
      {err::Truncated{100, 40, 30}, "truncated read at offset 100: wanted 40 bytes, got 30"},
  };
  for (auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

TEST(AioError, ConversionToTheEngineError) {
  Error parse = core::Error(core::err::InvalidXref{});
  core::Error back = parse.to_core();
  EXPECT_TRUE(back.get_if<core::err::InvalidXref>());
  Error io = err::Io{"Input/output error (os error 5)"};
  EXPECT_EQ(io.to_core().display(), "transport: io: Input/output error (os error 5)");
  EXPECT_TRUE(io.to_core().get_if<core::err::Transport>());
}

TEST(AioError, TransportMarkerCrossesAsHttp) {
  IoError io = IoError::http(404, "GET u range 0-1 failed");
  EXPECT_EQ(io.transport->debug(), "TransportMarker { status: Some(404), msg: \"GET u range 0-1 failed\" }");
  Error e = Error::from(io);
  auto h = e.get_if<err::Http>();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 404);
  EXPECT_EQ(h->msg, "GET u range 0-1 failed");
  EXPECT_TRUE(Error::from(IoError::stopped()).cancelled());
  EXPECT_TRUE(Error::from(IoError{"Broken pipe (os error 32)"}).get_if<err::Io>());
}
