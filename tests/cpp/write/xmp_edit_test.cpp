// Refreshing an existing XMP packet: properties set in element and
// attribute form, every other schema and property kept, other languages of
// a title kept, namespaces declared where none is bound, and packets that do
// not parse left to the caller.
#include <gtest/gtest.h>

#include "write/xmp.h"

namespace quorvel::write::xmp {
namespace {

// Opening of a packet up to the rdf:RDF start tag, with the UTF-8 byte order mark EF BB BF in the
// begin attribute. A test supplies just the descriptions that go between this and kTail.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
const std::string kTail = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

std::string packet_with(const std::string& descriptions) { return kHead + descriptions + kTail; }

pdf::Metadata titled(std::string title) {
  pdf::Metadata m;
  m.title = std::move(title);
  return m;
}

TEST(XmpRefresh, ElementFormReplacedInPlaceOtherPropertiesKept) {
  std::string base = packet_with(
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
      "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Alt</rdf:li><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
      "</rdf:Alt></dc:title>\n<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">CC</rdf:li></rdf:Alt></dc:rights>\n"
      "</rdf:Description>\n");
  auto out = refresh(base, titled("New"));
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  // One search spans both list items: the German title keeps its text and its place, and x-default
  // alone takes the new value.
  EXPECT_NE(out->find("<rdf:li xml:lang=\"de\">Alt</rdf:li><rdf:li xml:lang=\"x-default\">New</rdf:li>"),
            std::string::npos)
      << *out;
  // The old x-default title is the sole place where the base has this word, so a new title added
  // beside it would be caught.
  EXPECT_EQ(out->find("Old"), std::string::npos);
  EXPECT_NE(out->find("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">CC</rdf:li>"), std::string::npos);
  EXPECT_TRUE(out->starts_with("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>")) << *out;
  EXPECT_TRUE(out->ends_with("<?xpacket end=\"w\"?>"));
}

TEST(XmpRefresh, AttributeFormAndNewPropertiesInTheFirstDescription) {
  std::string base = packet_with(
      "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" pdf:Producer=\"Old P\"/>\n"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmp:CreatorTool=\"Writer\"/>\n");
  // The producer exists as an attribute, author and keywords nowhere, so one call covers both
  // replacing and adding.
  pdf::Metadata m;
  m.producer = "New & <P>";
  m.author = "A";
  m.keywords = "k";
  auto out = refresh(base, m);
  ASSERT_TRUE(out);
  // Within the attribute value the ampersand and the less-than sign are escaped, while the
  // greater-than sign stays as it is.
  EXPECT_NE(out->find("pdf:Producer=\"New &amp; &lt;P>\""), std::string::npos) << *out;
  EXPECT_NE(out->find("xmp:CreatorTool=\"Writer\""), std::string::npos);
  // pdf is bound in the first description; dc has to be declared.
  EXPECT_NE(out->find("<pdf:Keywords>k</pdf:Keywords>"), std::string::npos);
  EXPECT_NE(out->find("xmlns:dc=\"http://purl.org/dc/elements/1.1/\""), std::string::npos);
  EXPECT_NE(out->find("<dc:creator><rdf:Seq><rdf:li>A</rdf:li></rdf:Seq></dc:creator>"), std::string::npos);
}

TEST(XmpRefresh, PrefixesFollowTheNamespacesNotTheLetters) {
  // "dc" here names another namespace, and Dublin Core goes by "e".
  std::string base = packet_with(
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"urn:other\" xmlns:e=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:title>mine</dc:title><e:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></e:title>"
      "</rdf:Description>");
  auto out = refresh(base, titled("T"));
  ASSERT_TRUE(out);
  // Matching on the literal name dc:title would overwrite this foreign property and miss e:title.
  EXPECT_NE(out->find("<dc:title>mine</dc:title>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<e:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li>"), std::string::npos);

  // Now dc is taken and Dublin Core has no prefix at all. Declaring dc again on the same element
  // would clash, so a numbered prefix, dc1, is expected.
  std::string taken = packet_with("<rdf:Description rdf:about=\"\" xmlns:dc=\"urn:other\"/>");
  out = refresh(taken, titled("T"));
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("xmlns:dc1=\"http://purl.org/dc/elements/1.1/\""), std::string::npos) << *out;
  EXPECT_NE(out->find("<dc1:title>"), std::string::npos);
}

TEST(XmpRefresh, EmptyRdfGetsADescription) {
  auto out = refresh(packet_with(""), titled("T"));
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T</rdf:li></rdf:Alt></dc:title>"
                      "</rdf:Description>"),
            std::string::npos)
      << *out;
}

TEST(XmpRefresh, DatesAndCleanedValues) {
  pdf::Metadata m;
  // U+0001 and U+FFFE may not appear in XML 1.0 and are dropped, leaving abc. The literal is split
  // because a hex escape would otherwise take in the letter b or c that follows.
  m.subject = std::string("a\x01" "b\xEF\xBF\xBE" "c");
  // The last field is the UTC offset in minutes: -330 is 5 hours 30 minutes behind, written
  // -05:30. The clock time is local and is not shifted.
  m.modified = core::Date{2024, 3, 5, 14, 30, 0, -330};
  auto out = refresh(packet_with("<rdf:Description rdf:about=\"\"/>"), m);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(">abc</rdf:li>"), std::string::npos) << *out;
  EXPECT_NE(out->find(">2024-03-05T14:30:00-05:30</xmp:ModifyDate>"), std::string::npos) << *out;
}

TEST(XmpRefresh, WhatDoesNotParseIsLeftToTheCaller) {
  // The third case is well-formed XML, but its rdf prefix is bound to another namespace, so it
  // must be refused for lack of an RDF element and not for its syntax.
  const std::string cases[] = {
      "<not xml",
      "",
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"urn:not-rdf\"/></x:xmpmeta>",
      "<a><b></a>",
  };
  for (const std::string& c : cases) EXPECT_FALSE(refresh(c, titled("T"))) << c;
}

TEST(XmpRefresh, EntitiesAreNotExpanded) {
  std::string base = "<!DOCTYPE x [<!ENTITY big \"AAAAAAAAAAAAAAAAAAAA\">]>" +
                     packet_with("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                                 "<dc:source>&big;&big;</dc:source></rdf:Description>");
  auto out = refresh(base, titled("T"));
  ASSERT_TRUE(out);
  // The search string is longer than one entity value, so a declaration kept in the output would
  // pass while two adjoining expansions would fail.
  EXPECT_EQ(out->find("AAAAAAAAAAAAAAAAAAAAAAAA"), std::string::npos);
  EXPECT_NE(out->find("&amp;big;&amp;big;"), std::string::npos) << *out;
}

}  // namespace
}  // namespace quorvel::write::xmp
