/*
 * Builds an XMP packet as one string, adding a line of XML for each metadata field that has a
 * value. packet writes the fixed wrapper and hands the fields to alt_line or simple_line, apart
 * from the author, which it wraps itself. Text values go through escape on the way in. clean
 * applies the same forbidden_at test but leaves markup characters as they are.
 */
#include "write/xmp.h"

namespace quorvel::write::xmp {
namespace {

// The element name is inserted unescaped, so it must be a valid qualified name whose prefix packet
// declares on rdf:Description.
void alt_line(std::string& out, std::string_view element, std::string_view value) {
  out += "<";
  out += element;
  out += "><rdf:Alt><rdf:li xml:lang=\"x-default\">";
  out += escape(value);
  out += "</rdf:li></rdf:Alt></";
  out += element;
  out += ">\n";
}

void simple_line(std::string& out, std::string_view element, std::string_view value) {
  out += "<";
  out += element;
  out += ">";
  out += escape(value);
  out += "</";
  out += element;
  out += ">\n";
}

// How many bytes at i XML 1.0 does not allow: C0 controls other than TAB,
// LF and CR, and U+FFFE and U+FFFF (EF BF BE and EF BF BF).
size_t forbidden_at(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 1;
  // The bound needs all three bytes: a text ending in EF BF gives 0 here, and those two bytes are
  // copied as they are.
  if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
      (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
    return 3;
  }
  return 0;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      case '\'': out += "&apos;"; continue;
      default: break;
    }
    if (size_t n = forbidden_at(text, i)) {
      // The loop's own ++i adds the last step: three bytes matched at i = 4 set i to 6, and
      // scanning resumes at 7.
      i += n - 1;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (size_t n = forbidden_at(text, i)) {
      i += n - 1;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string packet(const pdf::Metadata& m) {
  std::string out;
  out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  out += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  out += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
  if (m.title) alt_line(out, "dc:title", *m.title);
  // The whole author string becomes one list item, even when it names several people.
  if (m.author) {
    out += "<dc:creator><rdf:Seq><rdf:li>";
    out += escape(*m.author);
    out += "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  if (m.subject) alt_line(out, "dc:description", *m.subject);
  if (m.keywords) simple_line(out, "pdf:Keywords", *m.keywords);
  if (m.producer) simple_line(out, "pdf:Producer", *m.producer);
  if (m.creator) simple_line(out, "xmp:CreatorTool", *m.creator);
  if (m.created) simple_line(out, "xmp:CreateDate", m.created->to_iso8601());
  if (m.modified) simple_line(out, "xmp:ModifyDate", m.modified->to_iso8601());
  out += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}

}  // namespace quorvel::write::xmp
