// Incremental updates (ISO 32000-1 7.5.6): the base file's bytes stay as
// they are, and one section is appended with the new bodies of changed and
// added objects, a cross-reference part of the base's kind listing only
// them, and a trailer chained to the base through /Prev.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/document.h"
#include "core/object.h"
#include "core/xref.h"
#include "write/error.h"
#include "write/metadata.h"
#include "write/ser.h"

namespace quorvel::write::update {

// What the appended section chains onto, read once from the base.
struct OverlayBase {
  std::optional<core::Object> id;  // the base trailer's /ID as stored
  uint64_t prev = 0;               // offset of the base's newest section
  core::ObjRef root;
  std::optional<core::ObjRef> info;
  uint32_t first_free = 1;
  core::SectionKind kind = core::SectionKind::Table;

  static Result<OverlayBase> from_document(core::Document& doc);
};

// One line of the appended cross-reference part, always in use.
struct Row {
  uint32_t num = 0;
  uint16_t gen = 0;
  uint64_t offset = 0;
};

class Overlay {
 public:
  explicit Overlay(OverlayBase b) : base(std::move(b)), next(base.first_free) {}

  // A new number, generation 0.
  core::ObjRef allocate();
  // The last change staged for a number wins; number 0 is never staged.
  void stage(core::ObjRef ref, core::Object obj);

  // The object with each reference pointing at a copy staged in this
  // update; one overlay imports from one source document.
  Result<core::Object> import_object(core::Document& source, const core::Object& obj);
  Result<core::Dict> import_dict(core::Document& source, const core::Dict& dict);

  // The section's bytes appended to `out`, whose first byte stands at
  // `start` in the updated file.
  Result<void> section_into(uint64_t start, ser::Buffer& out) const;
  Result<ser::Buffer> section(uint64_t start) const;

  std::vector<std::pair<core::ObjRef, core::Object>> changes;
  OverlayBase base;
  std::unordered_map<core::ObjRef, core::ObjRef, core::ObjRefHash> import_map;
  std::optional<core::ObjRef> new_info;
  uint32_t next;

 private:
  Result<core::Object> import_direct(core::Document& source, const core::Object& obj,
                                     std::vector<std::pair<core::ObjRef, core::ObjRef>>& pending);
};

// "N G obj", the body (a stream with its data's /Length), "endobj".
Result<void> write_indirect(ser::Buffer& out, uint32_t num, uint16_t gen, const core::Object& obj);

class Update {
 public:
  static Result<Update> create(core::Document& doc);

  // The merged /Info and, when the catalog has an indirect /Metadata, its
  // packet refreshed; at most once per update.
  Result<void> set_metadata(const pdf::Metadata& m);
  // The base bytes, a line feed when they end in neither LF nor CR, then
  // the section.
  Result<core::ByteVec> bytes() const;

  core::Document& doc;
  Overlay overlay;

 private:
  Update(core::Document& d, Overlay o) : doc(d), overlay(std::move(o)) {}
};

// /Rotate set in place on each listed page: the effective rotation plus the
// turn, reduced into 0..359.
Result<void> rotate_pages(Update& u, std::span<const size_t> pages, int32_t turn);

// A string value that decodes as PDF text and parses as a PDF date.
std::optional<core::Date> info_date(const core::Dict& dict, std::string_view key);

}  // namespace quorvel::write::update
