// The XMP packet and its escaping, and the standard-14 fonts: codes,
// widths and the two refusals.
#include <gtest/gtest.h>

#include "write/font.h"
#include "write/xmp.h"

namespace quorvel::write {
namespace {

using font::Standard14;

// This head also opens the single rdf:Description and declares dc, pdf and xmp there: the packet
// carries these three declarations whether or not a property uses them.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
const std::string kTail = "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

TEST(Xmp, Packets) {
  // Unset fields leave no empty elements behind; what remains is the frame alone.
  EXPECT_EQ(xmp::packet({}), kHead + kTail);
  // The field names differ from the XMP ones: author becomes dc:creator, subject dc:description
  // and creator xmp:CreatorTool. The whole string is compared, so property order and line breaks
  // are fixed as well.
  pdf::Metadata m;
  m.title = "Fish&Chips<2>";
  m.author = "A. Author";
  m.subject = "Subj";
  m.keywords = "a, b";
  m.creator = "Tool";
  m.producer = "O'Neil";
  // Offsets are in minutes: 60 gives +01:00, and -330 below gives -05:30.
  m.created = core::Date{2024, 3, 5, 14, 30, 0, 60};
  m.modified = core::Date{2024, 3, 5, 9, 0, 0, -330};
  EXPECT_EQ(xmp::packet(m),
            kHead +
                "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Fish&amp;Chips&lt;2&gt;</rdf:li></rdf:Alt>"
                "</dc:title>\n"
                "<dc:creator><rdf:Seq><rdf:li>A. Author</rdf:li></rdf:Seq></dc:creator>\n"
                "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Subj</rdf:li></rdf:Alt>"
                "</dc:description>\n"
                "<pdf:Keywords>a, b</pdf:Keywords>\n"
                "<pdf:Producer>O&apos;Neil</pdf:Producer>\n"
                "<xmp:CreatorTool>Tool</xmp:CreatorTool>\n"
                "<xmp:CreateDate>2024-03-05T14:30:00+01:00</xmp:CreateDate>\n"
                "<xmp:ModifyDate>2024-03-05T09:00:00-05:30</xmp:ModifyDate>\n" +
                kTail);
  // A zero offset is written as Z, not +00:00.
  pdf::Metadata only;
  only.modified = core::Date{2020, 1, 2, 3, 4, 5, 0};
  EXPECT_EQ(xmp::packet(only), kHead + "<xmp:ModifyDate>2020-01-02T03:04:05Z</xmp:ModifyDate>\n" + kTail);
}

TEST(Xmp, EscapeDropsWhatXmlForbids) {
  // The second input needs its explicit length of 7, as it holds a zero byte that would otherwise
  // end it. U+FFFE and U+FFFF go while U+FFFD stays; tab, line feed and carriage return are the
  // control characters below U+0020 that XML 1.0 permits.
  const std::pair<std::string, std::string> cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {std::string("x\x01y\x0Bz\x00w", 7), "xyzw"},
      {"t\tl\nc\r", "t\tl\nc\r"},
      {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD", "abc\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xC2\x85", "caf\xC3\xA9 \xE2\x82\xAC \xC2\x85"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xmp::escape(in), want);
}

TEST(Standard14, NamesAndCodes) {
  const char* names[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                         "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
                         "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
                         "Symbol", "ZapfDingbats"};
  // The list follows the enumerator values, so inserting or reordering a font in Standard14 breaks
  // this loop.
  for (int i = 0; i < font::kStandard14Count; ++i) EXPECT_EQ(font::base_name(static_cast<Standard14>(i)), names[i]);
  // Folds both outcomes into one string, the encoded bytes or the error text, so a refusal is
  // compared like a result.
  auto enc = [](Standard14 f, std::string_view s) -> std::string {
    auto r = font::encode(f, s);
    return r ? std::string(r->begin(), r->end()) : r.error().display();
  };
  EXPECT_EQ(enc(Standard14::Helvetica, "A\xC3\xA9"), "A\xE9");
  // Codes follow WinAnsi here, not Unicode: the euro sign U+20AC becomes the single byte 0x80.
  EXPECT_EQ(enc(Standard14::TimesItalic, "\xE2\x82\xAC"), "\x80");
  EXPECT_EQ(enc(Standard14::Helvetica, "\xC2\xA0"), "\xA0");
  EXPECT_EQ(enc(Standard14::Helvetica, "\xE2\x80\x9C\xE2\x80\x93"), "\x93\x96");
  EXPECT_EQ(enc(Standard14::Helvetica, "\xCE\xB1"), "character '\xCE\xB1' is not encodable in Helvetica");
  // Symbol has its own code table, with alpha at the code of the letter a.
  EXPECT_EQ(enc(Standard14::Symbol, "\xCE\xB1"), "a");
  EXPECT_EQ(enc(Standard14::ZapfDingbats, "A"), "character 'A' is not encodable in ZapfDingbats");
  EXPECT_EQ(enc(Standard14::ZapfDingbats, "\xE2\x9C\x81"), "\x21");
  // Messages show tab, line feed and the apostrophe as backslash escapes and another control
  // character by its number in braces.
  EXPECT_EQ(enc(Standard14::Courier, "a\tb"), "character '\\t' is not encodable in Courier");
  EXPECT_EQ(enc(Standard14::Symbol, "\n"), "character '\\n' is not encodable in Symbol");
  EXPECT_EQ(enc(Standard14::Helvetica, "\x01"), "character '\\u{1}' is not encodable in Helvetica");
  EXPECT_EQ(enc(Standard14::Helvetica, "'"), "'");
  EXPECT_EQ(enc(Standard14::Symbol, "'"), "character '\\'' is not encodable in Symbol");
  EXPECT_EQ(enc(Standard14::Helvetica, ""), "");
}

TEST(Standard14, Widths) {
  auto tw = [](Standard14 f, std::string_view s, float size) -> std::string {
    auto r = font::text_width(f, s, size);
    return r ? std::to_string(*r) : r.error().display();
  };
  // An empty string looks up no metric, so Symbol and ZapfDingbats give zero here instead of the
  // error they give below.
  for (int i = 0; i < font::kStandard14Count; ++i) EXPECT_EQ(tw(static_cast<Standard14>(i), "", 12), "0.000000");
  // Five glyphs of 600 thousandths at size 10: 5 * 600 / 1000 * 10 = 30.
  EXPECT_EQ(tw(Standard14::Courier, "Hello", 10), "30.000000");
  EXPECT_EQ(tw(Standard14::HelveticaOblique, "a", 1000), tw(Standard14::Helvetica, "a", 1000));
  EXPECT_EQ(tw(Standard14::Helvetica, "a", 1000), "556.000000");
  EXPECT_EQ(tw(Standard14::TimesItalic, "a", 1000), "500.000000");
  EXPECT_EQ(tw(Standard14::TimesRoman, "a", 1000), "444.000000");
  EXPECT_EQ(tw(Standard14::HelveticaBoldOblique, "a", 1000), tw(Standard14::HelveticaBold, "a", 1000));
  // Encoding comes first and the metric second: alpha has a code in Symbol but no metric, whereas
  // a plain a already fails to encode.
  EXPECT_EQ(tw(Standard14::Symbol, "\xCE\xB1", 10), "Symbol has no metric for glyph \"a\"");
  EXPECT_EQ(tw(Standard14::Symbol, "a", 10), "character 'a' is not encodable in Symbol");
  EXPECT_EQ(tw(Standard14::ZapfDingbats, "\xE2\x9C\x81", 10), "ZapfDingbats has no metric for glyph \"exclam\"");
  // The Helvetica and Times tables have no "Euro"; Courier measures it.
  EXPECT_EQ(tw(Standard14::Helvetica, "a\xE2\x82\xAC", 10), "Helvetica has no metric for glyph \"Euro\"");
  EXPECT_EQ(tw(Standard14::TimesBold, "\xE2\x82\xAC", 10), "Times-Bold has no metric for glyph \"Euro\"");
  EXPECT_EQ(tw(Standard14::CourierBold, "\xE2\x82\xAC", 10), "6.000000");
  EXPECT_EQ(tw(Standard14::Helvetica, "\xCE\xB1", 10), "character '\xCE\xB1' is not encodable in Helvetica");
  // The widths add up to 2278, so the result is 12 * 2278 / 1000 = 27.336.
  EXPECT_FLOAT_EQ(*font::text_width(Standard14::Helvetica, "Hello", 12.0f),
                  12.0f * (722.0f + 556.0f + 222.0f + 222.0f + 556.0f) / 1000.0f);

  EXPECT_EQ(font::width(Standard14::Helvetica, U'\u00AD'), font::width(Standard14::Helvetica, U'-'));
  EXPECT_EQ(font::width(Standard14::Helvetica, U'\u00AD'), 333.0f);
  // width has no error text: a missing metric, as here, and a character that cannot be encoded, as
  // alpha below, both come back as nullopt.
  EXPECT_EQ(font::width(Standard14::Helvetica, U'\u20AC'), std::nullopt);
  EXPECT_EQ(font::width(Standard14::Courier, U'\u20AC'), 600.0f);
  EXPECT_EQ(font::width(Standard14::Symbol, U'\u03B1'), std::nullopt);
  EXPECT_EQ(font::width(Standard14::Helvetica, U'\u03B1'), std::nullopt);
  EXPECT_EQ(font::width(Standard14::TimesBoldItalic, U'A'), 667.0f);
}

}  // namespace
}  // namespace quorvel::write
