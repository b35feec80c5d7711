// A checker of written files: from startxref, every in-file entry must start
// with "N G obj" of its own number and generation, every object-stream entry
// must be listed at its index by its object stream, /Size must count the
// entries, classic rows must be 20 bytes ending CR LF, and every object must
// load through our reader. The result lists the problems found (empty: none).
#pragma once

#include <string>
#include <vector>

#include "core/document.h"
#include "core/immediate.h"
#include "core/lexer.h"
#include "core/stream_data.h"
#include "core/xref.h"

namespace quorvel::test {

// Collects the runs of decimal digits in the first bytes of an object stream, where pairs of
// object number and offset stand. "12 0 15 40" gives {12, 0, 15, 40}. The limit is clamped to the
// data, so a /First that is too large reads nothing past the end.
inline std::vector<uint64_t> header_ints(core::ByteSpan data, size_t first) {
  std::vector<uint64_t> out;
  uint64_t cur = 0;
  bool in = false;
  for (size_t i = 0; i < std::min(first, data.size()); ++i) {
    uint8_t c = data[i];
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + (c - '0');
      in = true;
    } else if (in) {
      out.push_back(cur);
      cur = 0;
      in = false;
    }
  }
  // A number that touches the limit has no separator after it and would be lost without this.
  if (in) out.push_back(cur);
  return out;
}

// Problems are gathered, one per line, so one run can report several. It returns early only where
// the later checks need the value that failed.
inline std::string check_written_file(const core::ByteVec& file, std::string_view password = "",
                                      std::string_view tail = "%%EOF") {
  std::string problems;
  auto note = [&](const std::string& s) { problems += s + "\n"; };
  std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  if (!text.starts_with("%PDF-")) note("no header");
  if (!text.ends_with(tail)) note("does not end with the expected tail");
  core::Bytes bytes(file);
  auto sx = core::find_startxref(bytes);
  if (!sx) {
    note("no startxref");
    return problems;
  }
  auto section = core::parse_section_at(bytes, *sx);
  if (!section) {
    note("section: " + section.error().display());
    return problems;
  }
  const core::Xref& x = section->xref;
  auto size = x.trailer.get("Size") ? x.trailer.get("Size")->as_int() : std::nullopt;
  if (!size) {
    note("no /Size");
    return problems;
  }
  // Entry 0 counts too: objects 1 to 4 plus entry 0 make a /Size of 5, and the loop below then
  // rejects any number from 5 up.
  if (static_cast<size_t>(*size) != x.entries.size()) {
    note("/Size " + std::to_string(*size) + " but " + std::to_string(x.entries.size()) + " entries");
  }
  for (const auto& [num, e] : x.entries) {
    if (static_cast<int64_t>(num) >= *size) note("entry " + std::to_string(num) + " beyond /Size");
  }
  if (section->kind == core::SectionKind::Table) {
    // Expects a single subsection that starts at object 0, skips to the end of its count, and then
    // steps through the rows.
    size_t p = *sx + std::string_view("xref\n0 ").size();
    size_t nl = text.find('\n', p);
    p = nl + 1;
    for (int64_t i = 0; i < *size; ++i, p += 20) {
      // The bounds test comes first because substr throws when its start is past the end. A row
      // has 18 bytes before its CR LF. One bad row ends the loop, as the rows after it would be
      // misaligned too.
      if (p + 20 > text.size() || text.substr(p + 18, 2) != "\r\n") {
        note("row " + std::to_string(i) + " is not 20 bytes ending CR LF");
        break;
      }
    }
  }
  auto doc = core::Document::load_with_password(bytes, password);
  if (!doc) {
    note("load: " + doc.error().display());
    return problems;
  }
  core::Immediate src(*doc);
  for (const auto& [num, e] : x.entries) {
    if (auto f = std::get_if<core::xref_entry::InFile>(&e)) {
      std::string want = std::to_string(num) + " " + std::to_string(f->gen) + " obj";
      // The header must begin exactly at the offset, with no white space before it.
      if (f->offset >= file.size() || text.substr(f->offset, want.size()) != want) {
        note("object " + std::to_string(num) + " does not start at its offset");
      }
    } else if (auto c = std::get_if<core::xref_entry::Compressed>(&e)) {
      // Object streams have generation 0 by definition. The pointer s looks into stm, which must
      // outlive it.
      auto stm = doc->get(c->stream, 0);
      const core::Stream* s = stm ? stm->as_stream() : nullptr;
      if (!s) {
        note("object stream " + std::to_string(c->stream) + " unreadable");
        continue;
      }
      auto data = core::decoded_stream_data_with(src, *s);
      auto first = s->dict.get("First") ? s->dict.get("First")->as_int() : std::nullopt;
      if (!data || !first) {
        note("object stream " + std::to_string(c->stream) + " undecodable");
        continue;
      }
      auto ints = header_ints(*data, static_cast<size_t>(*first));
      // The number of the object at index i is the integer at 2 * i: in "12 0 15 40", index 1 must
      // belong to object 15.
      if (2 * c->index >= ints.size() || ints[2 * c->index] != num) {
        note("object " + std::to_string(num) + " not at index " + std::to_string(c->index) + " of its stream");
      }
    }
    // Object 0 heads the free list and has nothing to load.
    if (num == 0) continue;
    if (auto obj = doc->get(num, 0); !obj) note("object " + std::to_string(num) + ": " + obj.error().display());
  }
  return problems;
}

}  // namespace quorvel::test
