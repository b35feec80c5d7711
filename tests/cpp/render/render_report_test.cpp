/*
 * Checks the report that collects what a render skipped: record() folds each skip into a count for
 * its kind and reason, or into the dropped total once 64 pairs are held, and warnings() turns the
 * counts into text. Tests read and write the public counters directly, which lets them start from
 * values that calls could not reach in practice. Texts are compared whole, so a change of wording
 * or plural fails here. The last test covers the step before recording, where a core error becomes
 * a skip reason.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "render/report.h"

using namespace quorvel;
using render::ContentKind;
using render::RenderReport;
using render::SkipReason;

TEST(RenderReport, EqualDropsMergeAndKindsStayApart) {
  RenderReport r;
  for (int i = 0; i < 5; ++i) r.record(ContentKind::Image, SkipReason::missing_resource());
  r.record(ContentKind::XObject, SkipReason::missing_resource());
  // Comes after a different kind, so the match must be found among the held pairs and not just in
  // the latest one: 5 + 1 gives 6 in the first slot.
  r.record(ContentKind::Image, SkipReason::missing_resource());
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0].count, 6u);
  EXPECT_EQ(r.warnings(), (std::vector<std::string>{"6 images skipped: the resource is missing",
                                                    "1 XObject skipped: the resource is missing"}));
}

TEST(RenderReport, ReasonsCompareWithTheirPayloads) {
  RenderReport r;
  // Eight calls leave six pairs. A different code, font name or text splits a pair, while code 65
  // in F1 and filter X come twice and reach a count of 2.
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F1", 65});
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F1", 66});
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F1", 65});
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F2", 65});
  r.record(ContentKind::Image, SkipReason::other("a"));
  r.record(ContentKind::Image, SkipReason::other("b"));
  r.record(ContentKind::Image, SkipReason::UnsupportedFilter{"X"});
  r.record(ContentKind::Image, SkipReason::UnsupportedFilter{"X"});
  ASSERT_EQ(r.skipped.size(), 6u);
  EXPECT_EQ(r.skipped[0].count, 2u);
  EXPECT_EQ(r.skipped[5].count, 2u);
}

TEST(RenderReport, SixtyFifthPairSpillsIntoDropped) {
  RenderReport r;
  // Codes 0 to 63 fill the 64 places. Code 999 then finds no place and raises dropped, while code
  // 0 still finds its own pair.
  for (uint32_t i = 0; i < 64; ++i) r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F", i});
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F", 999});
  r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F", 0});  // an existing pair still counts
  EXPECT_EQ(r.skipped.size(), 64u);
  EXPECT_EQ(r.dropped, 1u);
  EXPECT_EQ(r.skipped[0].count, 2u);
  auto lines = r.warnings();
  // One line for each of the 64 pairs, in the order recorded, and then one for the dropped total.
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines.front(), "2 glyphs skipped: no glyph for code 0 in /F");
  EXPECT_EQ(lines[1], "1 glyph skipped: no glyph for code 1 in /F");
  EXPECT_EQ(lines.back(), "1 further drops not described (report limit reached)");
}

TEST(RenderReport, CountsSaturate) {
  RenderReport r;
  r.record(ContentKind::Mask, SkipReason::malformed());
  r.skipped[0].count = std::numeric_limits<uint64_t>::max();
  r.record(ContentKind::Mask, SkipReason::malformed());
  EXPECT_EQ(r.skipped[0].count, std::numeric_limits<uint64_t>::max());
  // The mask pair and these 63 glyph pairs make 64, so the pattern below is a new pair without a
  // place. It goes to dropped, which must stay at its maximum and not wrap to 0.
  for (uint32_t i = 0; i < 63; ++i) r.record(ContentKind::Glyph, SkipReason::MissingGlyph{"F", i});
  r.dropped = std::numeric_limits<uint64_t>::max();
  r.record(ContentKind::Pattern, SkipReason::malformed());
  EXPECT_EQ(r.dropped, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(r.warnings().front(), "18446744073709551615 masks skipped: the data could not be interpreted");
}

TEST(RenderReport, HiddenAloneGivesNoLines) {
  RenderReport r;
  // Set by hand, with no pair and no drop beside it, to show that this counter adds no warning of
  // its own.
  r.hidden = 3;
  EXPECT_TRUE(r.warnings().empty());
}

TEST(RenderReport, EveryTextExact) {
  struct Case {
    ContentKind kind;
    const char* one;
    const char* many;
  };
  const Case kinds[] = {
      {ContentKind::ContentStream, "content stream", "content streams"},
      {ContentKind::Image, "image", "images"},
      {ContentKind::FormXObject, "form XObject", "form XObjects"},
      {ContentKind::XObject, "XObject", "XObjects"},
      {ContentKind::Shading, "shading", "shadings"},
      {ContentKind::Pattern, "pattern", "patterns"},
      {ContentKind::Mask, "mask", "masks"},
      {ContentKind::BlendMode, "blend mode", "blend modes"},
      {ContentKind::Annotation, "annotation", "annotations"},
      {ContentKind::Glyph, "glyph", "glyphs"},
      {ContentKind::TextClip, "text clip", "text clips"},
      {ContentKind::KnockoutGroup, "knockout group", "knockout groups"},
  };
  for (const Case& c : kinds) {
    EXPECT_EQ(render::content_kind_word(c.kind, false), c.one);
    EXPECT_EQ(render::content_kind_word(c.kind, true), c.many);
  }
  // Filter and font names gain a leading slash, other() passes its text through unchanged, and the
  // code is the largest 32-bit value, which would show as -1 if it were printed signed.
  const std::pair<SkipReason, const char*> reasons[] = {
      {SkipReason::UnsupportedFilter{"JBIG2Decode"}, "unsupported filter /JBIG2Decode"},
      {SkipReason::other("exactly this"), "exactly this"},
      {SkipReason::malformed(), "the data could not be interpreted"},
      {SkipReason::truncated(), "sample data ended early; the rest painted blank"},
      {SkipReason::missing_resource(), "the resource is missing"},
      {SkipReason::unsupported(), "not supported yet"},
      {SkipReason::nesting_limit(), "a nesting limit stopped the render here"},
      {SkipReason::MissingGlyph{"Helvetica", 4294967295u}, "no glyph for code 4294967295 in /Helvetica"},
  };
  for (const auto& [reason, text] : reasons) EXPECT_EQ(reason.display(), text);
}

TEST(RenderReport, ReasonsFromErrors) {
  // A filter error keeps its own reason type and payload. The two errors after it have no such
  // counterpart here and are carried by their display text.
  EXPECT_EQ(render::executor::skip_reason_for(core::Error(core::err::UnsupportedFilter{"Foo"})),
            SkipReason(SkipReason::UnsupportedFilter{"Foo"}));
  const core::Error decode = core::Error::decode("bad zlib data");
  EXPECT_EQ(render::executor::skip_reason_for(decode), SkipReason::other(decode.display()));
  const core::Error missing(core::err::ObjectNotFound{7, 0});
  EXPECT_EQ(render::executor::skip_reason_for(missing).display(), missing.display());
}
