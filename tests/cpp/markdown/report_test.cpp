/*
 * Checks how text is made fit for a standard font and how the losses are reported. sanitize puts a
 * question mark for each character the font cannot show and counts it in the Report passed in,
 * while the tests set the other counters by hand. summary turns the counters into clauses joined
 * by semicolons, and empty must agree with it.
 */
#include "markdown/report.h"

#include <gtest/gtest.h>

using namespace quorvel::markdown;
using quorvel::write::font::Standard14;

TEST(TypesettingReport, SanitizeReplacesWhatTheFontCannotShow) {
  struct Case {
    std::string text;
    Standard14 font;
    std::string out;
    std::map<char32_t, uint32_t> replaced;
  };
  // A line feed is kept while tab and carriage return are replaced; a four-byte character yields a
  // single question mark, and an undecodable byte is counted as U+FFFD.
  const std::vector<Case> cases = {
      {"", Standard14::Helvetica, "", {}},
      {"Plain ASCII 0123 !?.,;:()[]{}", Standard14::TimesRoman, "Plain ASCII 0123 !?.,;:()[]{}", {}},
      {"line\nfeed", Standard14::Helvetica, "line\nfeed", {}},
      {"tab\tcr\r", Standard14::Helvetica, "tab?cr?", {{U'\t', 1}, {U'\r', 1}}},
      {"caf\xc3\xa9 \xe2\x80\xa2 \xe2\x80\x93", Standard14::Helvetica, "caf\xc3\xa9 \xe2\x80\xa2 \xe2\x80\x93", {}},
      // The euro sign has a code everywhere but a width only in Courier.
      {"5 \xe2\x82\xac", Standard14::Helvetica, "5 ?", {{U'\u20ac', 1}}},
      {"5 \xe2\x82\xac", Standard14::TimesBold, "5 ?", {{U'\u20ac', 1}}},
      {"5 \xe2\x82\xac", Standard14::Courier, "5 \xe2\x82\xac", {}},
      {"\xe2\x86\x92 x \xe2\x86\x92", Standard14::HelveticaBold, "? x ?", {{U'\u2192', 2}}},
      {"\xf0\x9f\x98\x80", Standard14::CourierOblique, "?", {{U'\U0001F600', 1}}},
      {"bad \xff", Standard14::Helvetica, "bad ?", {{U'\ufffd', 1}}},
  };
  for (const auto& c : cases) {
    // Counts add up across calls, so each case needs its own Report.
    Report r;
    EXPECT_EQ(report::sanitize(c.text, c.font, r), c.out) << c.text;
    EXPECT_EQ(r.replaced, c.replaced) << c.text;
    EXPECT_EQ(r.skipped_html, 0u);
  }
  // One Report gathers 1 from Helvetica and 2 from Courier: the font is not part of the key.
  Report r;
  report::sanitize("\xe2\x86\x92", Standard14::Helvetica, r);
  report::sanitize("\xe2\x86\x92\xe2\x86\x92", Standard14::Courier, r);
  EXPECT_EQ(r.replaced.at(U'\u2192'), 3u);
}

TEST(TypesettingReport, SummaryTexts) {
  struct Case {
    std::map<char32_t, uint32_t> replaced;
    uint32_t html;
    std::string summary;
  };
  // The literals are split before the counts because a hex escape swallows every hex digit that
  // follows it. The leading number is the total of the counts, 1 + 2 = 3, not the number of
  // distinct characters.
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{{U'\u2713', 1}, {U'\u2192', 2}}, 3,
       "replaced 3 characters unavailable in the standard fonts: '\xe2\x86\x92'\xc3\x97" "2, "
       "'\xe2\x9c\x93'\xc3\x97" "1; skipped 3 raw html fragments"},
      {{{U'x', 1}}, 0, "replaced 1 character unavailable in the standard fonts: 'x'\xc3\x97" "1"},
      {{}, 1, "skipped 1 raw html fragment"},
      {{}, 2, "skipped 2 raw html fragments"},
      {{{U'\t', 4}}, 0, "replaced 4 characters unavailable in the standard fonts: '\t'\xc3\x97" "4"},
  };
  for (const auto& c : cases) {
    Report r;
    r.replaced = c.replaced;
    r.skipped_html = c.html;
    EXPECT_EQ(r.summary(), c.summary);
    EXPECT_EQ(r.empty(), c.summary.empty());
  }
  // Code-point order, not the order of first occurrence.
  Report r;
  report::sanitize("\xe2\x9c\x93\xe2\x86\x92", Standard14::Helvetica, r);
  EXPECT_EQ(r.summary(), "replaced 2 characters unavailable in the standard fonts: '\xe2\x86\x92'\xc3\x97" "1, "
                         "'\xe2\x9c\x93'\xc3\x97" "1");
}

TEST(TypesettingReport, DroppedLinksAndUnindentedBlocksAreSentencesToo) {
  Report r;
  r.dropped_links = 1;
  EXPECT_FALSE(r.empty());
  EXPECT_EQ(r.summary(), "dropped 1 link with a scheme other than http, https or mailto (the text is kept)");
  // Clauses keep a fixed order, html, then links, then unindented blocks, and each picks singular
  // or plural by its own count.
  r.skipped_html = 1;
  r.dropped_links = 2;
  r.unindented = 1;
  EXPECT_EQ(r.summary(),
            "skipped 1 raw html fragment; dropped 2 links with a scheme other than http, https or mailto (the text is "
            "kept); did not indent 1 nested quote or list (too little width was left for a word)");
  Report u;
  u.unindented = 1;
  EXPECT_FALSE(u.empty());
}
