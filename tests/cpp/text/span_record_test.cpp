/*
 * Checks the value types that text extraction hands on: spans, their artifact and font stretch
 * enums, rulings and bands. A fully populated span serves as the fixture for the copy test, which
 * changes a clone and then compares the source with a freshly built fixture. The remaining tests
 * pin default values, the conversions between names and enums, and equality by member. No document
 * is parsed here, so a failure points at the types themselves.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/decorations/band.h"
#include "text/ruling.h"
#include "text/span.h"

using namespace quorvel;
using namespace quorvel::text;

namespace {
// Returns the same value on every call, which lets a test compare a span with a second call to
// prove that it was not changed. The members are set away from their defaults so that a copy which
// dropped one would compare unequal.
TextSpan full_span() {
  TextSpan s;
  s.text = "e\xcc\x81t\xc3\xa9";  // e + U+0301, t, é
  s.logical = true;
  s.x = 10;
  s.y = 700;
  s.end_x = 30;
  s.end_y = 700;
  s.rotation = 90;
  // One position per code point, not per byte: the text has four code points in six bytes. The
  // combining accent shares position 10 with its base letter.
  s.glyph_x = {10, 10, 18, 24};
  s.size = 12;
  s.font = "F1";
  s.font_name = "ABCDEF+Times-Bold";
  s.page = 3;
  // The vertical extent follows from the baseline: 700 - 2.4 = 697.6 and 700 + 9.6 = 709.6,
  // matching the descent and ascent below.
  s.bbox = {10, 697.6f, 30, 709.6f};
  s.ascent = 9.6f;
  s.descent = -2.4f;
  s.bold = true;
  s.serif = true;
  s.font_family = "Times";
  s.font_stretch = FontStretch::Condensed;
  s.font_weight = 700;
  s.highlight = true;
  s.highlight_color = Rgb{1, 1, 0};
  s.color = Rgb{0, 0, 0};
  s.artifact = Artifact{ArtifactKind::Pagination, "Header"};
  core::Dict attrs;
  attrs.insert(core::Name("ColSpan"), core::Object(int64_t{2}));
  // The path runs from the outer Table to the inner TD, and the attributes belong to the TD, as
  // both name object 14.
  s.structure = Structure{{{core::ObjRef{12, 0}, 0, core::structure::StandardType::from_name("Table")},
                           {core::ObjRef{14, 0}, 1, core::structure::StandardType::from_name("TD")}},
                          {{"Table", attrs, core::ObjRef{14, 0}, 1}},
                          core::structure::StandardType::from_name("TD")};
  s.alt = "alt";
  s.lang = "fr";
  s.expansion = "etc";
  return s;
}
}  // namespace

TEST(SpanRecord, CloneIsEqualAndIndependent) {
  const TextSpan s = full_span();
  TextSpan c = s.clone();
  EXPECT_EQ(c, s);

  // The edits reach into each kind of nested storage: a string, vectors, a dictionary inside a
  // vector, and optionals. A clone that shared any of these would alter the source too.
  c.text += "x";
  c.glyph_x.push_back(40);
  c.structure->path.pop_back();
  c.structure->attributes.front().dict.insert(core::Name("RowSpan"), core::Object(int64_t{3}));
  c.artifact->subtype = "Footer";
  c.alt.reset();
  EXPECT_NE(c, s);
  EXPECT_EQ(s, full_span());  // the original saw none of it
  // Only ColSpan may be present; a shared dictionary would now hold RowSpan as well and report 2.
  EXPECT_EQ(s.structure->attributes.front().dict.size(), 1u);
}

TEST(SpanRecord, DefaultsBeforeLaterStages) {
  TextSpan s;
  EXPECT_EQ(s.page, 0u);
  EXPECT_FALSE(s.underline || s.strikethrough || s.highlight);
  EXPECT_FALSE(s.highlight_color || s.structure || s.artifact || s.color);
  EXPECT_TRUE(s.glyph_x.empty());
}

// Matching is exact: a lower-case first letter, a trailing space or an empty name gives no
// stretch. Recognised names must also convert back to the same spelling and to the hyphenated text
// form.
TEST(SpanRecord, FontStretchNames) {
  struct Case {
    const char* name;
    std::optional<FontStretch> stretch;
    const char* text;
  } cases[] = {
      {"UltraCondensed", FontStretch::UltraCondensed, "ultra-condensed"},
      {"ExtraCondensed", FontStretch::ExtraCondensed, "extra-condensed"},
      {"Condensed", FontStretch::Condensed, "condensed"},
      {"SemiCondensed", FontStretch::SemiCondensed, "semi-condensed"},
      {"Normal", FontStretch::Normal, "normal"},
      {"SemiExpanded", FontStretch::SemiExpanded, "semi-expanded"},
      {"Expanded", FontStretch::Expanded, "expanded"},
      {"ExtraExpanded", FontStretch::ExtraExpanded, "extra-expanded"},
      {"UltraExpanded", FontStretch::UltraExpanded, "ultra-expanded"},
      {"condensed", std::nullopt, ""},
      {"Condensed ", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_stretch_from_name(c.name), c.stretch) << c.name;
    if (c.stretch) {
      EXPECT_EQ(font_stretch_name(*c.stretch), c.name);
      EXPECT_EQ(font_stretch_text(*c.stretch), c.text);
    }
  }
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(FontStretch::Condensed), 2);
  static_assert(sizeof(FontStretch) == 1);
}

TEST(SpanRecord, ArtifactKinds) {
  struct Case {
    std::optional<const char*> type;
    ArtifactKind kind;
    const char* name;
  } cases[] = {
      {"Pagination", ArtifactKind::Pagination, "Pagination"},
      {"Layout", ArtifactKind::Layout, "Layout"},
      {"Page", ArtifactKind::Page, "Page"},
      {"Background", ArtifactKind::Background, "Background"},
      {"Artifact", ArtifactKind::Artifact, "Artifact"},
      {"pagination", ArtifactKind::Artifact, "Artifact"},
      {"Watermark", ArtifactKind::Artifact, "Artifact"},
      {std::nullopt, ArtifactKind::Artifact, "Artifact"},
  };
  for (const auto& c : cases) {
    std::optional<core::Name> n;
    if (c.type) n = core::Name(*c.type);
    // A null pointer stands for a missing /Type and gives the same plain kind as an unknown or
    // wrongly cased name.
    ArtifactKind k = artifact_kind_from_type(n ? &*n : nullptr);
    EXPECT_EQ(k, c.kind) << c.type.value_or("(none)");
    EXPECT_EQ(artifact_kind_name(k), c.name);
  }
  EXPECT_EQ(static_cast<int>(ArtifactKind::Artifact), 4);
}

TEST(SpanRecord, RulingAndBandArePlainValues) {
  Ruling r{10, 10.2f, 200, 10.2f, 2};
  Ruling copy = r;
  copy.thickness = 0;
  // Equality includes the thickness, so two rulings on the same line can still differ.
  EXPECT_NE(copy, r);
  decorations::Band b{0, 0, 5, 5, 3, Rgb{1, 1, 0}};
  EXPECT_EQ(b.spans_before, 3u);
  EXPECT_EQ(b, (decorations::Band{0, 0, 5, 5, 3, Rgb{1, 1, 0}}));
}
