// How the synchronous reader came by a file's cross-reference table, told
// from the file alone: the chain of sections as stored from startxref, or a
// repair. The asynchronous open never repairs, so a file whose table reads as
// stored is one it must open; the corpus comparisons count the others apart.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "core/document.h"
#include "core/lexer.h"
#include "core/xref.h"

namespace quorvel::test {

enum class TableKind {
  Stored,   // the stored chain, each in-file entry at its object's header
  Rebuilt,  // a section fails to parse, the chain loops or gives no /Root: the table was repaired
  Moved,    // the stored chain, but an entry's offset holds another object, looked for elsewhere
};

inline const char* table_kind_name(TableKind k) {
  return k == TableKind::Stored ? "stored" : k == TableKind::Rebuilt ? "rebuilt" : "moved";
}

inline TableKind table_kind(const core::Document& sync) {
  const core::Bytes& file = sync.bytes();
  auto sx = core::find_startxref(file.span());
  if (!sx) return TableKind::Rebuilt;
  core::Xref chain;
  std::unordered_set<size_t> visited{*sx};
  auto section = core::parse_section_at(file, *sx);
  if (!section) return TableKind::Rebuilt;
  for (;;) {
    if (auto stm = section->xref_stm; stm && *stm >= 0 && static_cast<uint64_t>(*stm) < file.size() &&
                                      visited.insert(static_cast<size_t>(*stm)).second)
      if (auto hybrid = core::parse_section_at(file, static_cast<size_t>(*stm))) chain.merge(std::move(hybrid->xref));
    auto prev = section->prev;
    chain.merge(std::move(section->xref));
    if (!prev || *prev < 0 || static_cast<uint64_t>(*prev) >= file.size()) break;
    if (!visited.insert(static_cast<size_t>(*prev)).second) return TableKind::Rebuilt;
    section = core::parse_section_at(file, static_cast<size_t>(*prev));
    if (!section) return TableKind::Rebuilt;
  }
  const core::XrefEntries& have = sync.xref().entries;
  if (chain.entries.empty() || !chain.trailer.contains("Root") || have.size() != chain.entries.size())
    return TableKind::Rebuilt;
  for (auto [num, e] : chain.entries)
    if (have.find(num) != e) return TableKind::Rebuilt;
  for (auto [num, e] : chain.entries) {
    auto f = std::get_if<core::xref_entry::InFile>(&e);
    if (!f) continue;
    if (f->offset >= file.size()) return TableKind::Moved;
    core::Lexer lex(file.span(), static_cast<size_t>(f->offset));
    core::Token n = lex.next_raw_token(), g = lex.next_raw_token(), o = lex.next_raw_token();
    if (!(n.kind == core::TokenKind::Int && n.int_value == num && g.kind == core::TokenKind::Int &&
          o.is_keyword("obj")))
      return TableKind::Moved;
  }
  return TableKind::Stored;
}

}  // namespace quorvel::test
