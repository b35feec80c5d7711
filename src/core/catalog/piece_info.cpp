/*
 * Turns a /PieceInfo dictionary into a list with one piece for each key whose value resolves to a
 * dictionary. piece_info_with does the reading for catalogue and page alike; the other functions
 * only find the dictionary to hand it, the Document ones through an Immediate source local to the
 * call. Nothing usable gives an empty list.
 */
#include "core/catalog/piece_info.h"

#include <algorithm>

#include "core/document.h"
#include "core/immediate.h"
#include "core/tree.h"

namespace quorvel::core {

std::vector<PagePiece> piece_info_with(ObjectSource& src, const Dict& holder) {
  std::vector<PagePiece> out;
  const Object* v = holder.get("PieceInfo");
  if (!v) return out;
  auto pieces = tree::resolved_dict(src, *v);
  if (!pieces) return out;
  for (const DictEntry& e : *pieces) {
    auto d = tree::resolved_dict(src, e.value);
    if (!d) continue;
    tree::Entries entries(src, *d);
    out.push_back(PagePiece{e.key.str(), entries.text("LastModified"), entries.value("Private")});
  }
  // Compares as unsigned bytes: where char is signed, 0xE9 would otherwise sort before 'A'.
  std::ranges::stable_sort(out, [](const PagePiece& a, const PagePiece& b) {
    return std::ranges::lexicographical_compare(a.product, b.product, [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return out;
}

std::vector<PagePiece> document_piece_info_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return {};
  return piece_info_with(src, *cat);
}

std::vector<PagePiece> piece_info(Document& doc) {
  Immediate src(doc);
  return document_piece_info_with(src, doc.trailer());
}

std::vector<PagePiece> page_piece_info(Document& doc, const PageRec& page) {
  Immediate src(doc);
  return piece_info_with(src, page.dict);
}

}  // namespace quorvel::core
