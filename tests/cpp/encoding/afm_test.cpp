#include "encoding/afm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/python_oracle.h"

namespace quorvel::encoding::afm {
namespace {

TEST(AfmClassify, Names) {
  struct Case {
    const char* name;
    std::optional<AfmClass> want;
  };
  using F = AfmFamily;
  const Case cases[] = {
      {"Helvetica", AfmClass{F::Helvetica}},
      {"ABCDEF+Arial-BoldMT", AfmClass{F::Helvetica, true, false}},
      {"Times New Roman,BoldItalic", AfmClass{F::Times, true, true}},
      {"TimesNewRomanPS-BoldItalicMT", AfmClass{F::Times, true, true}},
      {"TimesNewRomanPSMT", AfmClass{F::Times}},
      {"CourierNewPSMT", AfmClass{F::Courier}},
      {"Courier-Oblique", AfmClass{F::Courier, false, true}},
      {"Helvetica-BoldOblique", AfmClass{F::Helvetica, true, true}},
      {"Times-Roman", AfmClass{F::Times}},
      {"HELVETICA", AfmClass{F::Helvetica}},
      {"Helvetica-Narrow", std::nullopt},
      {"Arial Black", std::nullopt},
      {"Symbol", std::nullopt},
      {"ZapfDingbats", std::nullopt},
      {"ABCDEF+", std::nullopt},
      {"abcdef+Helvetica", std::nullopt},
      {"Helvetica-BoldX", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.name), c.want) << c.name;
}

TEST(AfmLookup, SpotValues) {
  EXPECT_EQ(lookup(HELVETICA, "space"), 278.0f);
  EXPECT_EQ(lookup(TIMES_ROMAN, "space"), 250.0f);
  for (const auto* t : {&HELVETICA, &HELVETICA_BOLD, &TIMES_ROMAN, &TIMES_ITALIC, &TIMES_BOLD, &TIMES_BOLD_ITALIC}) {
    EXPECT_FALSE(lookup(*t, "Euro"));
    EXPECT_TRUE(lookup(*t, "minus"));
    EXPECT_FALSE(lookup(*t, "Space"));
    for (size_t i = 1; i < t->size(); ++i) {
      EXPECT_LT((*t)[i - 1].name, (*t)[i].name);
    }
  }
}

TEST(AfmLookup, MatchesFontToolsReader) {
  const char* dir = "/usr/share/texlive/texmf-dist/fonts/afm/adobe/";
  const std::pair<const WidthTable*, const char*> files[] = {
      {&HELVETICA, "helvetic/phvr8a.afm"}, {&HELVETICA_BOLD, "helvetic/phvb8a.afm"},
      {&TIMES_ROMAN, "times/ptmr8a.afm"},  {&TIMES_ITALIC, "times/ptmri8a.afm"},
      {&TIMES_BOLD, "times/ptmb8a.afm"},   {&TIMES_BOLD_ITALIC, "times/ptmbi8a.afm"},
  };
  if (!test::python_has("fontTools"))
    GTEST_SKIP() << "fontTools is not installed in " << QUORVEL_VENV_PYTHON << " (deps/requirements-dev.txt)";
  for (auto [table, file] : files) {
    if (!std::filesystem::exists(std::string(dir) + file))
      GTEST_SKIP() << "the texlive AFM file " << dir << file << " is not installed";
    auto out = test::run_python(std::string("from fontTools import afmLib\nf = afmLib.AFM('") + dir + file +
                                "')\nfor n in f.chars():\n    print(n, f[n][1])");
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    std::string name;
    int width;
    size_t rows = 0;
    while (in >> name >> width) {
      EXPECT_EQ(lookup(*table, name), static_cast<float>(width)) << file << " " << name;
      ++rows;
    }
    EXPECT_EQ(rows, 228u) << file;
  }
}

}  // namespace
}  // namespace quorvel::encoding::afm
