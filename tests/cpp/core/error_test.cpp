/*
 * Pins the two texts an Error can give: display(), a readable sentence, and debug(), which spells
 * out the kind and its fields. One table feeds both checks for the kinds that are built directly.
 * The i/o error is made from an errno instead and is checked after the loop, together with the
 * index numbers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/error.h"

using namespace quorvel::core;

TEST(Error, DisplayAndDebugTexts) {
  struct Case {
    Error e;
    std::string display;
    std::string debug;
  } cases[] = {
      {err::Syntax{0, "unexpected `]`"}, "syntax error at byte 0: unexpected `]`",
       "Syntax { offset: 0, msg: \"unexpected `]`\" }"},
      {err::InvalidXref{}, "invalid or unrecoverable cross-reference data", "InvalidXref"},
      {err::ObjectNotFound{12, 65535}, "object 12 65535 not found", "ObjectNotFound(12, 65535)"},
      {err::MissingKey{"N"}, "missing required key /N", "MissingKey(\"N\")"},
      {err::TypeMismatch{"stream", "dictionary"}, "type mismatch: expected stream, found dictionary",
       "TypeMismatch { expected: \"stream\", found: \"dictionary\" }"},
      {err::UnsupportedFilter{"JPXDecode"}, "unsupported filter /JPXDecode", "UnsupportedFilter(\"JPXDecode\")"},
      {err::Decode{"zlib: bad header"}, "stream decode failed: zlib: bad header", "Decode(\"zlib: bad header\")"},
      {err::Encrypted{}, "encrypted documents are not supported", "Encrypted"},
      {err::PageNotFound{3, 3}, "page index 3 out of bounds (3 pages)", "PageNotFound(3, 3)"},
      {err::CircularReference{7}, "circular reference involving object 7", "CircularReference(7)"},
      {err::Transport{"timeout"}, "transport: timeout", "Transport(\"timeout\")"},
      {err::RandomUnavailable{"no entropy"}, "random source unavailable: no entropy",
       "RandomUnavailable(\"no entropy\")"},
      {err::Other{""}, "", "Other(\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // ENOENT is 2 on Linux, and the expected wording is the C library's English message for it, so
  // both texts below depend on the platform as well as on Error.
  Error io = Error::io_from_errno(ENOENT);
  EXPECT_EQ(io.display(), "i/o error: No such file or directory (os error 2)");
  EXPECT_EQ(io.debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  // The indexes fix the order of the kinds: i/o comes first and Other is at 13, so a kind inserted
  // between them breaks the second check.
  EXPECT_EQ(io.index(), 0u);
  EXPECT_EQ(Error(err::Other{"x"}).index(), 13u);
}
