// Editing an existing XMP packet in place: only the properties the document
// information gives are set, so PDF/A identification, rights and every
// other schema a producer wrote survive. pugixml keeps entity references as
// text and never reads a document type's definitions, so nothing expands.
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "write/xmp.h"

namespace quorvel::write::xmp {
namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

enum class Form { Simple, Alt, Seq };

// The three views do not own their text, so it must outlive the Property; refresh passes string
// literals. The value is owned, because clean returns a new string.
struct Property {
  std::string_view ns, prefix, local;
  Form form;
  std::string value;
};

// Gives "dc" for "dc:title" and an empty view for "title", which ns_in_scope takes as the default
// namespace.
std::string_view prefix_of(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// The namespace a prefix is bound to at this node (its own declarations
// count); empty when unbound.
std::string_view ns_in_scope(pugi::xml_node n, std::string_view prefix) {
  // The walk goes from the node towards the root, so the nearest declaration wins over an outer
  // one for the same prefix. The view returned points into the document's own attribute text.
  std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

// Compares the namespace and not the prefix, so a packet that binds another prefix to the same
// namespace still matches.
bool is(pugi::xml_node n, std::string_view ns, std::string_view local) {
  return n.type() == pugi::node_element && local_of(n.name()) == local && ns_in_scope(n, prefix_of(n.name())) == ns;
}

// A prefix bound to ns at the node, declaring one there when none is.
std::string prefix_for(pugi::xml_node n, std::string_view ns, std::string_view preferred) {
  for (pugi::xml_node m = n; m; m = m.parent()) {
    if (m.type() != pugi::node_element) continue;
    for (pugi::xml_attribute a : m.attributes()) {
      std::string_view name = a.name();
      if (name.starts_with("xmlns:") && a.value() == ns) {
        std::string p(name.substr(6));
        // A nearer element may bind the same prefix to something else, so a declaration found on
        // an ancestor counts only if the prefix still resolves to ns from n.
        if (ns_in_scope(n, p) == ns) return p;
      }
    }
  }
  std::string p(preferred);
  // A preferred prefix already bound to another namespace gets a number: if dc is taken, dc1 is
  // tried, then dc2, until one is unbound.
  for (int i = 1; !ns_in_scope(n, p).empty(); ++i) p = std::string(preferred) + std::to_string(i);
  n.append_attribute(("xmlns:" + p).c_str()).set_value(std::string(ns).c_str());
  return p;
}

// Depth-first search with its own stack, so deep nesting does not use up the call stack. Children
// are pushed last to first and therefore popped in document order, which makes the result the
// first RDF element in the document.
pugi::xml_node find_rdf(pugi::xml_document& doc) {
  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    if (is(n, kRdf, "RDF")) return n;
    for (pugi::xml_node c = n.last_child(); c; c = c.previous_sibling()) {
      if (c.type() == pugi::node_element) stack.push_back(c);
    }
  }
  return {};
}

// Puts the value into an element that exists already or was just appended. Simple and Seq replace
// all the content, so a list of several creators becomes a single item; Alt changes only the
// x-default item when a list is there. The rdf argument is the packet's own prefix for that
// namespace, so that new list elements resolve to it.
void fill(pugi::xml_node element, const Property& p, std::string_view rdf) {
  if (p.form == Form::Simple) {
    while (element.first_child()) element.remove_child(element.first_child());
    element.text().set(p.value.c_str());
    return;
  }
  const char* container = p.form == Form::Alt ? "Alt" : "Seq";
  pugi::xml_node list;
  for (pugi::xml_node c : element.children()) {
    if (is(c, kRdf, container)) list = c;
  }
  if (p.form == Form::Alt && list) {
    // Other languages stay; the default one carries the value.
    for (pugi::xml_node li : list.children()) {
      if (is(li, kRdf, "li") && std::string_view(li.attribute("xml:lang").value()) == "x-default") {
        while (li.first_child()) li.remove_child(li.first_child());
        li.text().set(p.value.c_str());
        return;
      }
    }
    // Placed first, so that a reader taking the first alternative gets the default text.
    pugi::xml_node li = list.prepend_child(qualified(rdf, "li").c_str());
    li.append_attribute("xml:lang").set_value("x-default");
    li.text().set(p.value.c_str());
    return;
  }
  while (element.first_child()) element.remove_child(element.first_child());
  list = element.append_child(qualified(rdf, container).c_str());
  pugi::xml_node li = list.append_child(qualified(rdf, "li").c_str());
  if (p.form == Form::Alt) li.append_attribute("xml:lang").set_value("x-default");
  li.text().set(p.value.c_str());
}

// Element or attribute form in any description; else a new element in the
// first description (made when there is none).
void set_property(pugi::xml_node rdf_node, const Property& p) {
  // New RDF elements reuse the prefix of the RDF element itself, which may be empty when the
  // packet uses a default namespace.
  const std::string rdf(prefix_of(rdf_node.name()));
  std::vector<pugi::xml_node> descriptions;
  for (pugi::xml_node d : rdf_node.children()) {
    if (is(d, kRdf, "Description")) descriptions.push_back(d);
  }
  for (pugi::xml_node d : descriptions) {
    for (pugi::xml_node c : d.children()) {
      if (is(c, p.ns, p.local)) {
        fill(c, p, rdf);
        return;
      }
    }
    for (pugi::xml_attribute a : d.attributes()) {
      std::string_view name = a.name();
      // An attribute without a prefix belongs to no namespace in XML. Without this test,
      // ns_in_scope would look up the default namespace for it and could report a false match.
      if (prefix_of(name).empty() || local_of(name) != p.local) continue;
      if (ns_in_scope(d, prefix_of(name)) != p.ns) continue;
      // An attribute cannot hold a list, so the plain value is stored whatever p.form is.
      a.set_value(p.value.c_str());
      return;
    }
  }
  pugi::xml_node d;
  if (descriptions.empty()) {
    d = rdf_node.append_child(qualified(rdf, "Description").c_str());
    d.append_attribute(qualified(rdf, "about").c_str()).set_value("");
  } else {
    d = descriptions.front();
  }
  // This may add an xmlns declaration to d, so it runs before the element that needs the prefix is
  // appended below it.
  std::string prefix = prefix_for(d, p.ns, p.prefix);
  pugi::xml_node element = d.append_child(qualified(prefix, p.local).c_str());
  fill(element, p, rdf);
}

// pugixml may hand over the output in several pieces, so each call appends.
struct StringWriter final : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::optional<std::string> refresh(std::string_view base_packet, const pdf::Metadata& m) {
  pugi::xml_document doc;
  // By default pugixml drops processing instructions, comments, the declaration and the document
  // type. The added flags keep them, and with them the xpacket lines; parse_ws_pcdata also keeps
  // text made only of whitespace, such as the padding in a packet.
  const unsigned options = pugi::parse_default | pugi::parse_pi | pugi::parse_comments | pugi::parse_declaration |
                           pugi::parse_doctype | pugi::parse_ws_pcdata;
  if (!doc.load_buffer(base_packet.data(), base_packet.size(), options, pugi::encoding_auto)) return std::nullopt;
  pugi::xml_node rdf = find_rdf(doc);
  if (!rdf) return std::nullopt;

  constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
  constexpr std::string_view pdf = "http://ns.adobe.com/pdf/1.3/";
  constexpr std::string_view xmp = "http://ns.adobe.com/xap/1.0/";
  std::vector<Property> props;
  auto add = [&](const std::optional<std::string>& v, std::string_view ns, std::string_view prefix,
                 std::string_view local, Form form) {
    // A field without a value adds no entry, so the packet's own property stays untouched. The
    // text is cleaned but not escaped, because pugixml escapes on saving and an ampersand would
    // otherwise come out as &amp;amp;.
    if (v) props.push_back(Property{ns, prefix, local, form, clean(*v)});
  };
  add(m.title, dc, "dc", "title", Form::Alt);
  add(m.author, dc, "dc", "creator", Form::Seq);
  add(m.subject, dc, "dc", "description", Form::Alt);
  add(m.keywords, pdf, "pdf", "Keywords", Form::Simple);
  add(m.producer, pdf, "pdf", "Producer", Form::Simple);
  add(m.creator, xmp, "xmp", "CreatorTool", Form::Simple);
  if (m.created) add(m.created->to_iso8601(), xmp, "xmp", "CreateDate", Form::Simple);
  if (m.modified) add(m.modified->to_iso8601(), xmp, "xmp", "ModifyDate", Form::Simple);
  // Each call sees the edits of those before it: a Description made for the first property is
  // found and reused for the next.
  for (const Property& p : props) set_property(rdf, p);

  StringWriter w;
  // The raw format adds no indentation to the whitespace kept from parsing. The second flag only
  // stops pugixml from adding a declaration of its own; one that was parsed is a node and is still
  // written.
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(w.out);
}

}  // namespace quorvel::write::xmp
