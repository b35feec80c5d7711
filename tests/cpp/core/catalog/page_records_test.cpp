/*
 * Checks three records read from a page dictionary: measuring viewports, slide show settings and
 * the thumbnail image. The page is written as direct entries, and larger parts sit in the source
 * as numbered objects. The cases show which faults drop a record, which only clear one field, and
 * which fall back to a default. Counters on the source also show that shared measures are read
 * once and thumbnail samples are left alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/catalog/measure.h"
#include "core/catalog/presentation.h"
#include "core/catalog/thumbnail.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;

Dict page(std::string_view entries) { return *parse("<< " + std::string(entries) + " >>").as_dict(); }

TEST(Viewports, BoxesMeasuresAndFormats) {
  MemSource src;
  // The last two /X entries are dropped: one has no /U and the other's /C is a string.
  src.put_text(5, "<< /Type /Measure /R (1in = 0.1 mi) /X [<< /U (mi) /C 0.1 /D 0 /F /T /O /P >> "
                  "<< /U (ft) /C 5280 /D -1 /F (F) /RT (.) /RD (,) /PS () /SS (_) /FD true >> << /C 1 >> "
                  "<< /U (in) /C (12) >>] /Y << /U (mi) /C 1 >> /O [72 144] /CYX 2 >>");
  // Two of the six entries survive. Three boxes have the wrong count or a member that is no
  // number, and 7 is no dictionary.
  auto vps = measure::viewports_with(src, page("/VP [<< /BBox [10 20 0 0] /Name (Map) /Measure 5 0 R >> "
                                               "<< /BBox [0 0 1] >> << /BBox [0 0 1 2 3] >> << /BBox [0 0 (x) 1] >> "
                                               "<< /BBox [0 0 612 792] /Measure << /Subtype /GEO /O [1 2 3] >> >> 7]"));
  ASSERT_EQ(vps.size(), 2u);
  // The corners come in the wrong order, and 10 20 0 0 is sorted to 0 0 10 20.
  EXPECT_EQ(vps[0].bbox, (Rect{0, 0, 10, 20}));
  EXPECT_EQ(vps[0].name, "Map");
  const Measure& m = *vps[0].measure;
  EXPECT_EQ(m.subtype, "RL");
  EXPECT_EQ(m.scale_ratio, "1in = 0.1 mi");
  ASSERT_EQ(m.x.size(), 2u);
  EXPECT_EQ(m.x[0].unit, "mi");
  // A /D of 0 is kept as given, while the -1 of the next entry falls back to 100.
  EXPECT_EQ(m.x[0].precision, 0u);
  EXPECT_EQ(m.x[0].fraction, FractionFormat::Truncate);
  EXPECT_EQ(m.x[0].label, LabelPosition::Prefix);
  EXPECT_EQ(m.x[0].thousands, ",");
  EXPECT_EQ(m.x[0].prefix_spacing, " ");
  EXPECT_EQ(m.x[1].precision, 100u);
  EXPECT_EQ(m.x[1].fraction, FractionFormat::Decimal);
  EXPECT_EQ(m.x[1].radix, ",");
  // An empty /PS means no spacing, which differs from a missing one that gives a space.
  EXPECT_EQ(m.x[1].prefix_spacing, "");
  EXPECT_TRUE(m.x[1].fixed_denominator);
  EXPECT_TRUE(m.y.empty());  // a single dictionary is not a chain
  EXPECT_EQ(m.origin, (std::pair<double, double>{72, 144}));
  EXPECT_EQ(m.y_to_x, 2.0);
  EXPECT_EQ(vps[1].measure->subtype, "GEO");
  // An origin needs exactly two numbers; three leave it at 0, 0.
  EXPECT_EQ(vps[1].measure->origin, (std::pair<double, double>{0, 0}));
  EXPECT_FALSE(vps[1].name);
  EXPECT_TRUE(measure::viewports_with(src, page("/VP << >>")).empty());
  // One measure dictionary named by many viewports is read once and shared.
  const size_t before = src.reads();
  auto many = measure::viewports_with(src, page("/VP [<< /BBox [0 0 1 1] /Measure 5 0 R >> << /BBox [0 0 1 1] /Measure 5 0 R >>]"));
  ASSERT_EQ(many.size(), 2u);
  // This compares pointers, so equal copies would fail; the next line compares contents.
  EXPECT_EQ(many[0].measure, many[1].measure);
  EXPECT_EQ(*many[0].measure, m);
  EXPECT_EQ(src.reads() - before, 1u);
  // One member that is no number fails the whole array, while an empty array succeeds with no
  // numbers.
  EXPECT_FALSE(measure::numbers_of(src, parse("[1 (x)]")));
  EXPECT_EQ(measure::numbers_of(src, parse("[]"))->size(), 0u);
}

TEST(Presentation, DurationsAndTransitionDefaults) {
  MemSource src;
  EXPECT_FALSE(presentation_with(src, page("")));
  // A duration that is no number counts as absent, and with no transition either there is nothing
  // to return.
  EXPECT_FALSE(presentation_with(src, page("/Dur (five)")));
  auto dur = presentation_with(src, page("/Dur 5 /Trans 9"));
  EXPECT_EQ(dur->duration, 5.0);
  // A /Trans that is no dictionary is dropped on its own, and the duration stays.
  EXPECT_FALSE(dur->transition);
  EXPECT_EQ(presentation_with(src, page("/Trans << >>"))->transition, Transition{});
  struct Case {
    std::string_view trans;
    Transition want;
  };
  Transition wipe;
  wipe.style = TransitionStyle::Wipe;
  Transition vertical_out;
  vertical_out.dimension = 1;
  vertical_out.motion = 1;
  // Style names respect case and must be names, so /wipe and (Wipe) both leave the default.
  // Unknown /Dm and /M names and a number for /B do the same.
  const Case cases[] = {
      {"/S /Wipe", wipe},
      {"/S /wipe /Dm /Diagonal /M /Out", Transition{}},
      {"/S (Wipe) /B 1", Transition{}},
      {"/Dm /V /M /O", vertical_out},
  };
  for (const Case& c : cases)
    EXPECT_EQ(*presentation_with(src, page("/Trans << " + std::string(c.trans) + " >>"))->transition, c.want) << c.trans;
  auto direction = [&](std::string_view di) {
    return presentation_with(src, page("/Trans << /Di " + std::string(di) + " >>"))->transition->direction;
  };
  EXPECT_EQ(direction("315"), 315u);
  // Fractions are cut, not rounded, and values outside the 32-bit range are held at its ends: -90
  // gives 0 and 1 followed by 300 zeros gives 4294967295.
  EXPECT_EQ(direction("90.9"), 90u);
  EXPECT_EQ(direction("-90"), 0u);
  // /None is the one name with a meaning here and clears the direction; another name such as /Left
  // gives 0.
  EXPECT_EQ(direction("/None"), std::nullopt);
  EXPECT_EQ(direction("/Left"), 0u);
  EXPECT_EQ(direction("1" + std::string(300, '0') + ".0"), 4294967295u);
  EXPECT_EQ(direction("-1" + std::string(300, '0') + ".0"), 0u);
  auto t = *presentation_with(src, page("/Trans << /D 0 /SS -2 /B true /S /Fly >>"))->transition;
  // Zero and negative numbers are taken as written, not replaced by defaults.
  EXPECT_EQ(t.duration, 0.0);
  EXPECT_EQ(t.scale, -2.0);
  EXPECT_TRUE(t.opaque);
}

TEST(Thumbnail, DescribedNotDecoded) {
  MemSource src;
  src.put(5, test::stream("<< /Width 76 /Height 99 >>", "xx"));
  // A real width is refused even when it is whole, so this object gives no thumbnail.
  src.put(6, test::stream("<< /Width 76.0 /Height 99 >>", ""));
  // The size is far too large to allocate and the data is no deflate stream, so this passes only
  // while the reader leaves the samples alone.
  src.put(7, test::stream("<< /Width 4294967295 /Height 4294967295 /BitsPerComponent 8 /ColorSpace 9 0 R "
                          "/Decode [0 1 (x) 0.5] /Filter /FlateDecode >>",
                          "not even deflate"));
  src.put(8, test::stream("<< /Width -1 /Height 1 >>", ""));
  src.put(10, test::stream("<< /Width 1 /Height 1 /Decode 1 >>", ""));
  src.put_text(11, "<< /Width 1 /Height 1 >>");
  auto t = thumbnail_with(src, page("/Thumb 5 0 R"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 76u);
  EXPECT_FALSE(t->bits_per_component || t->color_space || t->decode);
  EXPECT_EQ(t->stream.data.size(), 2u);
  auto big = thumbnail_with(src, page("/Thumb 7 0 R"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 4294967295u);
  // The colour space is kept as a reference and not looked up.
  EXPECT_EQ(big->color_space, test::ref(9));
  // The string is skipped and the other numbers are kept, unlike a viewport box, where one such
  // member drops the whole.
  EXPECT_EQ(big->decode, (std::vector<double>{0, 1, 0.5}));
  EXPECT_EQ(src.decodes(), 0u);  // nothing decoded or allocated for the samples
  for (std::string_view none : {"/Thumb 6 0 R", "/Thumb 8 0 R", "/Thumb 11 0 R", "/Thumb 12 0 R", ""})
    EXPECT_FALSE(thumbnail_with(src, page(none))) << none;
  // A bad /Decode clears only that field.
  EXPECT_FALSE(thumbnail_with(src, page("/Thumb 10 0 R"))->decode);
}

}  // namespace
}  // namespace quorvel::core
