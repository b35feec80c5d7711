/*
 * Pins the exact wording of the error texts, the kind set by the two warning factories and the
 * renderer's numeric caps, so a change to them fails here.
 */
#include <gtest/gtest.h>

#include "jpx/records.h"

using namespace quorvel::jpx;

TEST(JpxRecords, ErrorDisplayTexts) {
  EXPECT_EQ(JpxError::not_jpx().display(), "not a JPEG 2000 file or codestream");
  EXPECT_EQ(JpxError::malformed("x").display(), "malformed JPEG 2000 data: x");
  EXPECT_EQ(JpxError::limit("max_pixels", 100000000, 67108864).display(),
            "decode limit exceeded: max_pixels = 100000000 > 67108864");
  EXPECT_EQ(JpxError::unsupported("palette column wider than 32 bits").display(),
            "unsupported JPEG 2000 feature: palette column wider than 32 bits");
}

TEST(JpxRecords, WarningKindsAndRendererLimits) {
  EXPECT_EQ(JpxWarning::loss("a").kind, WarningKind::Loss);
  EXPECT_EQ(JpxWarning::note("b").kind, WarningKind::Note);
  // constexpr makes the build fail if renderer() can no longer be evaluated at compile time.
  constexpr Limits l = Limits::renderer();
  EXPECT_EQ(l.max_pixels, 67'108'864u);
  EXPECT_EQ(l.max_decoded_bytes, 268'435'456u);
  EXPECT_EQ(l.max_tiles, 65'535u);
  EXPECT_EQ(l.max_components, 9u);
}
