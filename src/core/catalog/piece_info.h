// Page-piece data (ISO 32000-1 14.5): each product's private data in the
// catalogue's or a page's /PieceInfo, sorted by product name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;
struct PageRec;

struct PagePiece {
  std::string product;
  std::optional<std::string> last_modified;  // the text as written
  std::optional<Object> private_data;        // /Private, resolved
  bool operator==(const PagePiece&) const = default;
};

std::vector<PagePiece> piece_info_with(ObjectSource& src, const Dict& holder);
std::vector<PagePiece> document_piece_info_with(ObjectSource& src, const Dict& trailer);
std::vector<PagePiece> piece_info(Document& doc);
std::vector<PagePiece> page_piece_info(Document& doc, const PageRec& page);

}  // namespace quorvel::core
