/*
 * Builds the appended section of an incremental PDF update and the edits that go into it.
 * OverlayBase::from_document reads what the new section must chain to, and an Overlay then
 * collects numbered objects in its change list, through stage directly or through the import
 * methods. set_metadata and rotate_pages read the base document and only stage results, so the
 * document itself keeps its old values. Nothing is serialised until section_into runs, which
 * writes bodies first, then the cross-reference part, because the latter needs the bodies'
 * offsets. Staging must therefore be finished before bytes or section is called.
 */
#include "write/update.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>

#include "core/crypt/primitives.h"
#include "core/immediate.h"
#include "write/pdf.h"
#include "write/xmp.h"

namespace quorvel::write::update {
namespace {

using core::Array;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;
using ser::Buffer;
using ser::put;

// Stops at the largest number instead of wrapping to 0, so the running maximum kept in `next`
// never falls back.
uint32_t after(uint32_t num) { return num == std::numeric_limits<uint32_t>::max() ? num : num + 1; }

// The dictionary of a Dict or a Stream, every value resolved; a value whose
// resolution fails stays as it was.
Dict resolved_copy(core::Document& doc, const Dict& d) {
  Dict out;
  for (const auto& e : d) {
    auto r = doc.resolve(e.value);
    out.insert(e.key, r ? std::move(*r) : e.value);
  }
  return out;
}

// Returns a copy, so callers can edit it freely. A failed fetch and an object without a dictionary
// both give none.
std::optional<Dict> fetched_dict(core::Document& doc, ObjRef ref) {
  auto obj = doc.get(ref);
  if (!obj) return std::nullopt;
  if (const Dict* d = obj->dict_of()) return *d;
  return std::nullopt;
}

// References are not followed here, so an indirect string reads as absent. set_metadata runs
// resolved_copy first for this reason.
std::optional<std::string> text_value(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  const core::ByteVec* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return core::decode_text_string(*s);
}

// The packet inside the base's metadata stream, decoded; none when it
// cannot be read.
std::optional<std::string> base_packet(core::Document& doc, ObjRef ref) {
  auto obj = doc.get(ref);
  if (!obj || !obj->as_stream()) return std::nullopt;
  core::Immediate source(doc);
  auto data = source.stream_data(*obj->as_stream());
  if (!data) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data->data()), data->size());
}

// A classic table entry is exactly 20 bytes, line end included, because readers seek to entries by
// multiplying. Offset 1234 with generation 0 gives "0000001234 00000 n " and a line feed. The
// offset must fit in ten digits, which the caller checks beforehand.
void put_xref_line(Buffer& out, uint64_t offset, uint16_t gen) {
  char line[24];
  std::snprintf(line, sizeof line, "%010llu %05u n \n", static_cast<unsigned long long>(offset),
                static_cast<unsigned>(gen));
  put(out, std::string_view(line, 20));
}

// Runs of consecutive object numbers: (first, count).
std::vector<std::pair<uint32_t, uint32_t>> runs_of(const std::vector<Row>& rows) {
  // Rows must be sorted by number without duplicates. Numbers 3, 4, 5, 9 give (3,3) and (9,1): 3+1
  // is 4 and 3+2 is 5, so both extend the first run, while 3+3 is not 9. The sum is taken in 64
  // bits so that a run ending at the largest number does not wrap.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (const Row& r : rows) {
    if (!runs.empty() && static_cast<uint64_t>(runs.back().first) + runs.back().second == r.num) {
      ++runs.back().second;
    } else {
      runs.emplace_back(r.num, 1);
    }
  }
  return runs;
}

}  // namespace

Result<OverlayBase> OverlayBase::from_document(core::Document& doc) {
  const Dict& trailer = doc.trailer();
  // The section is written in plain form and its trailer carries no /Encrypt, so it cannot extend
  // an encrypted base.
  if (const Object* enc = trailer.get("Encrypt"); enc && !enc->is_null()) return fail(err::EncryptedSource{});
  const Object* root = trailer.get("Root");
  if (!root || !root->as_ref()) return fail(err::NoRoot{});
  OverlayBase b;
  b.root = *root->as_ref();
  const core::Xref& xref = doc.xref();
  if (xref.newest_section) {
    b.prev = xref.newest_section->first;
    b.kind = xref.newest_section->second;
  } else {
    // Both cases fail; this only separates a file with no startxref at all from one whose
    // cross-reference data could not be used.
    if (!core::find_startxref(doc.bytes().span())) return fail(err::NoStartxref{});
    // Chaining to sections the reader could not use would hand every other
    // reader the same broken data under the new section.
    return fail(Error::other(
        "cannot append an update to a file whose cross-reference data was rebuilt; rewrite it first"));
  }
  uint32_t largest = 0;
  bool any = false;
  for (const auto& [num, e] : xref.entries) {
    largest = std::max(largest, num);
    any = true;
  }
  // New numbers start above both the largest listed entry and /Size - 1. With a largest entry of
  // 12, a /Size of 20 gives 20, while a /Size of 5 leaves 13. An empty table starts at 1, since
  // object 0 is reserved for the free list.
  b.first_free = any ? after(largest) : 1;
  if (const Object* size = trailer.get("Size"); size && size->as_int()) {
    // Clamped before the cast, so a negative or huge /Size cannot turn into an unrelated 32-bit
    // number.
    int64_t s = std::clamp<int64_t>(*size->as_int(), 0, std::numeric_limits<uint32_t>::max());
    b.first_free = std::max(b.first_free, static_cast<uint32_t>(s));
  }
  if (const Object* info = trailer.get("Info"); info && info->as_ref()) b.info = *info->as_ref();
  if (const Object* id = trailer.get("ID")) b.id = *id;
  return b;
}

// Only hands out the number. No body is written for it until something is staged under the same
// reference.
ObjRef Overlay::allocate() {
  ObjRef r{next, 0};
  next = after(next);
  return r;
}

void Overlay::stage(ObjRef ref, Object obj) {
  if (ref.num == 0) return;
  changes.emplace_back(ref, std::move(obj));
  // Keeps `next` above numbers the caller chose as well, so allocate cannot reuse them and /Size
  // covers them. Staging number 30 while `next` is 21 moves it to 31.
  next = std::max(next, after(ref.num));
}

// Copies the direct structure of one object by recursion. Each reference found is swapped for its
// new number, and the first time it is met the pair goes on `pending` for import_object to fetch.
Result<Object> Overlay::import_direct(core::Document& source, const Object& obj,
                                      std::vector<std::pair<ObjRef, ObjRef>>& pending) {
  switch (obj.kind()) {
    case core::Kind::Ref: {
      ObjRef from = *obj.as_ref();
      // An object already met, in this import or an earlier one on the same overlay, keeps its one
      // copy, so shared fonts or images are not duplicated.
      if (auto it = import_map.find(from); it != import_map.end()) return Object(it->second);
      // Entered before the object is read, so a cycle ends here.
      ObjRef to = allocate();
      import_map.emplace(from, to);
      pending.emplace_back(from, to);
      return Object(to);
    }
    case core::Kind::Stream: {
      const core::Stream& s = *obj.as_stream();
      Dict d;
      for (const auto& e : s.dict) {
        // write_indirect sets the length from the actual data. Copying an indirect /Length would
        // also import a number object for nothing.
        if (e.key == "Length") continue;
        auto v = import_direct(source, e.value, pending);
        if (!v) return v;
        d.insert(e.key, std::move(*v));
      }
      // The data is taken over as stored, still encoded, so the copied /Filter entries continue to
      // describe it. The sealed flag travels with it.
      return Object(core::Stream{std::move(d), s.data, s.sealed});
    }
    case core::Kind::Array: {
      Array out;
      out.reserve(obj.as_array()->size());
      for (const Object& e : *obj.as_array()) {
        auto v = import_direct(source, e, pending);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Object(std::move(out));
    }
    case core::Kind::Dict: {
      Dict out;
      for (const auto& e : *obj.as_dict()) {
        auto v = import_direct(source, e.value, pending);
        if (!v) return v;
        out.insert(e.key, std::move(*v));
      }
      return Object(std::move(out));
    }
    default:
      return obj;
  }
}

// References are copied from a work list, not by recursion, so a long chain
// of objects (annotations, beads, outline items) costs no stack.
Result<Object> Overlay::import_object(core::Document& source, const Object& obj) {
  // The returned object itself is not staged; the caller places it. Only what it refers to,
  // directly or further on, is staged here. The loop ends because import_map lets each source
  // reference enter the list once.
  std::vector<std::pair<ObjRef, ObjRef>> pending;
  auto top = import_direct(source, obj, pending);
  if (!top) return top;
  while (!pending.empty()) {
    // Taken by value before the pop, as import_direct may append to `pending` and move its
    // storage.
    auto [from, to] = pending.back();
    pending.pop_back();
    auto fetched = source.get(from);
    if (!fetched) return fail(core_error(fetched.error()));
    auto copy = import_direct(source, *fetched, pending);
    if (!copy) return copy;
    stage(to, std::move(*copy));
  }
  return top;
}

Result<Dict> Overlay::import_dict(core::Document& source, const Dict& dict) {
  auto r = import_object(source, Object(dict));
  if (!r) return fail(std::move(r.error()));
  return std::move(*r->as_dict());
}

Result<void> write_indirect(Buffer& out, uint32_t num, uint16_t gen, const Object& obj) {
  ser::put_uint(out, num);
  out.push_back(' ');
  ser::put_uint(out, gen);
  put(out, " obj\n");
  if (const core::Stream* s = obj.as_stream()) {
    // The length goes into a copy, leaving the staged object untouched. The line feed written
    // before "endstream" is not counted in it.
    Dict d = s->dict;
    d.insert(Name("Length"), Object(static_cast<int64_t>(s->data.size())));
    if (auto r = ser::serialize_dict(d, out); !r) return r;
    put(out, "\nstream\n");
    out.insert(out.end(), s->data.data(), s->data.data() + s->data.size());
    put(out, "\nendstream\nendobj\n");
    return {};
  }
  if (auto r = ser::serialize_object(obj, out); !r) return r;
  put(out, "\nendobj\n");
  return {};
}

Result<void> Overlay::section_into(uint64_t start, Buffer& out) const {
  if (changes.empty()) return fail(err::NoChanges{});
  // `out` may already hold the base file, so offsets count only what is added from here. With
  // `start` 5000 and 120 bytes added, position gives 5120, whether `out` began empty or with 5000
  // bytes.
  const size_t begin = out.size();
  auto position = [&] { return start + (out.size() - begin); };

  // The last change per number, by number.
  std::vector<size_t> kept;
  {
    // Maps each number to the index of its latest change. If changes 0 and 2 are for number 7 and
    // change 1 is for number 4, `kept` becomes 1, 2 after sorting. The sort is needed because the
    // map has no useful order and runs_of relies on ascending numbers.
    std::unordered_map<uint32_t, size_t, core::FxHash> last;
    for (size_t i = 0; i < changes.size(); ++i) last[changes[i].first.num] = i;
    kept.reserve(last.size());
    for (const auto& [num, i] : last) kept.push_back(i);
    std::sort(kept.begin(), kept.end(),
              [&](size_t a, size_t b) { return changes[a].first.num < changes[b].first.num; });
  }
  std::vector<Row> rows;
  rows.reserve(kept.size() + 1);
  for (size_t i : kept) {
    const auto& [ref, obj] = changes[i];
    // The offset is recorded before the body is written, as it must point at the object's "N G
    // obj" line.
    rows.push_back(Row{ref.num, ref.gen, position()});
    if (auto r = write_indirect(out, ref.num, ref.gen, obj); !r) return r;
  }

  Dict trailer;
  trailer.insert(Name("Root"), Object(base.root));
  if (new_info) {
    trailer.insert(Name("Info"), Object(*new_info));
  } else if (base.info) {
    trailer.insert(Name("Info"), Object(*base.info));
  }
  // PDF integers are held as signed 64-bit values here, hence the cap.
  trailer.insert(Name("Prev"), Object(static_cast<int64_t>(std::min<uint64_t>(base.prev, INT64_MAX))));
  // The first identifier is kept, tying the update to the base file, and the second is new: 16
  // bytes of a SHA-256 over the first identifier, the base's section offset and the bodies just
  // written. The same edits thus give the same identifier. It has to be computed before the
  // cross-reference part, which itself contains it. Without a usable first string no /ID is
  // written.
  if (base.id && base.id->as_array() && !base.id->as_array()->empty()) {
    if (const core::ByteVec* first = base.id->as_array()->front().as_string()) {
      core::Sha256 h;
      h.update(*first);
      uint8_t prev[8];
      for (int i = 0; i < 8; ++i) prev[i] = static_cast<uint8_t>(base.prev >> (8 * i));
      h.update(core::ByteSpan(prev, 8));
      h.update(core::ByteSpan(out.data() + begin, out.size() - begin));
      auto digest = std::move(h).finalize();
      core::ByteVec second(digest.begin(), digest.begin() + 16);
      trailer.insert(Name("ID"), Object(Array{Object(*first), Object(std::move(second))}));
    }
  }

  const uint64_t p = position();
  if (base.kind == core::SectionKind::Table) {
    put(out, "xref\n");
    // Runs on across all subsections, because the runs cover `rows` in the same order and their
    // counts add up to its size.
    size_t at = 0;
    for (const auto& [first, count] : runs_of(rows)) {
      ser::put_uint(out, first);
      out.push_back(' ');
      ser::put_uint(out, count);
      out.push_back('\n');
      for (uint32_t k = 0; k < count; ++k, ++at) {
        if (auto r = ser::check_table_offset(rows[at].offset); !r) return r;
        put_xref_line(out, rows[at].offset, rows[at].gen);
      }
    }
    put(out, "trailer\n");
    // /Size is one above the highest number in use, which is what `next` holds. The stream form
    // below needs one more for its own object.
    trailer.insert(Name("Size"), Object(static_cast<int64_t>(next)));
    if (auto r = ser::serialize_dict(trailer, out); !r) return r;
    put(out, "\nstartxref\n");
    ser::put_uint(out, p);
    put(out, "\n%%EOF\n");
    return {};
  }

  // The cross-reference stream is itself an object and lists itself at its own offset `p`. Its
  // number is taken without advancing `next`, so this const method can run again with the same
  // result.
  const uint32_t x = next;
  rows.push_back(Row{x, 0, p});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.num < b.num; });
  Array index;
  for (const auto& [first, count] : runs_of(rows)) {
    index.emplace_back(static_cast<int64_t>(first));
    index.emplace_back(static_cast<int64_t>(count));
  }
  core::ByteVec data;
  data.reserve(rows.size() * 7);
  for (const Row& r : rows) {
    if (auto c = ser::check_stream_offset(r.offset); !c) return c;
    // Seven bytes per row, high byte first: type 1 for an object in use, four for the offset, two
    // for the generation. Offset 5120 (0x1400) with generation 0 becomes 01 00 00 14 00 00 00. The
    // widths must stay in step with /W below, and the check above guards the four-byte field.
    data.push_back(1);
    for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<uint8_t>(r.offset >> s));
    data.push_back(static_cast<uint8_t>(r.gen >> 8));
    data.push_back(static_cast<uint8_t>(r.gen));
  }
  trailer.insert(Name("Type"), Object::name("XRef"));
  trailer.insert(Name("Size"), Object(static_cast<int64_t>(x) + 1));
  trailer.insert(Name("W"), Object(Array{Object(1), Object(4), Object(2)}));
  trailer.insert(Name("Index"), Object(std::move(index)));
  Object xref(core::Stream{std::move(trailer), core::Bytes(std::move(data))});
  if (auto r = write_indirect(out, x, 0, xref); !r) return r;
  put(out, "startxref\n");
  ser::put_uint(out, p);
  put(out, "\n%%EOF\n");
  return {};
}

// The result holds the section alone. Its offsets are right only when it is placed exactly `start`
// bytes into the file.
Result<Buffer> Overlay::section(uint64_t start) const {
  Buffer out;
  if (auto r = section_into(start, out); !r) return fail(std::move(r.error()));
  return out;
}

// The Update keeps a reference to `doc`, so the document must outlive it.
Result<Update> Update::create(core::Document& doc) {
  auto base = OverlayBase::from_document(doc);
  if (!base) return fail(std::move(base.error()));
  return Update(doc, Overlay(std::move(*base)));
}

Result<void> Update::set_metadata(const pdf::Metadata& m) {
  // The target: the base /Info under its own number, or a new object; a
  // dictionary written directly in the trailer merges all the same.
  ObjRef target;
  Dict info;
  bool have_base = false;
  if (overlay.base.info) {
    if (auto d = fetched_dict(doc, *overlay.base.info)) {
      target = *overlay.base.info;
      // An /Info that cannot be read as a dictionary skips this, leaving an empty dictionary under
      // a newly allocated number.
      info = resolved_copy(doc, *d);
      have_base = true;
    }
  } else if (const Object* direct = doc.trailer().get("Info"); direct && direct->as_dict()) {
    info = resolved_copy(doc, *direct->as_dict());
  }
  if (!have_base) target = overlay.allocate();

  std::optional<ObjRef> metadata_ref;
  if (auto catalog = fetched_dict(doc, overlay.base.root)) {
    if (const Object* md = catalog->get("Metadata"); md && md->as_ref()) metadata_ref = *md->as_ref();
  }

  auto set_text = [&](const std::optional<std::string>& v, const char* key) {
    // A field left unset keeps the base's value; it does not delete the entry.
    if (v) info.insert(Name(key), pdf::text_string(*v));
  };
  set_text(m.title, "Title");
  set_text(m.author, "Author");
  set_text(m.subject, "Subject");
  set_text(m.keywords, "Keywords");
  set_text(m.creator, "Creator");
  set_text(m.producer, "Producer");
  if (m.created) info.insert(Name("CreationDate"), Object::string(m.created->to_pdf_string()));
  if (m.modified) info.insert(Name("ModDate"), Object::string(m.modified->to_pdf_string()));

  // Read back from the merged dictionary, not from `m`, so the packet also shows values kept from
  // the base. This must come before `info` is moved into the overlay.
  pdf::Metadata shown;
  shown.title = text_value(info, "Title");
  shown.author = text_value(info, "Author");
  shown.subject = text_value(info, "Subject");
  shown.keywords = text_value(info, "Keywords");
  shown.creator = text_value(info, "Creator");
  shown.producer = text_value(info, "Producer");
  shown.created = info_date(info, "CreationDate");
  shown.modified = info_date(info, "ModDate");

  overlay.stage(target, Object(std::move(info)));
  overlay.new_info = target;

  if (metadata_ref) {
    std::optional<std::string> packet;
    if (auto base = base_packet(doc, *metadata_ref)) packet = xmp::refresh(*base, shown);
    // Reached when the old packet cannot be read or refresh cannot parse it; the new one then
    // holds only the /Info properties.
    if (!packet) packet = xmp::packet(shown);
    Dict d;
    d.insert(Name("Type"), Object::name("Metadata"));
    d.insert(Name("Subtype"), Object::name("XML"));
    core::ByteVec data(packet->begin(), packet->end());
    // Reusing the number means the catalog needs no change. The new dictionary has no /Filter
    // because the packet is stored as plain bytes.
    overlay.stage(*metadata_ref, Object(core::Stream{std::move(d), core::Bytes(std::move(data))}));
  }
  return {};
}

Result<core::ByteVec> Update::bytes() const {
  const core::Bytes& base = doc.bytes();
  core::ByteVec out;
  out.reserve(base.size() + 4096);
  out.insert(out.end(), base.data(), base.data() + base.size());
  // The separator has to be in place before the size is passed as `start`, or each offset would be
  // one byte short.
  if (out.empty() || (out.back() != '\n' && out.back() != '\r')) out.push_back('\n');
  if (auto r = overlay.section_into(out.size(), out); !r) return fail(std::move(r.error()));
  return out;
}

Result<void> rotate_pages(Update& u, std::span<const size_t> pages, int32_t turn) {
  // Checked before the loop, so a bad turn stages nothing. A failing page later on returns with
  // the earlier pages already staged.
  if (turn % 90 != 0) return fail(Error::other("rotation must be a multiple of 90 degrees"));
  for (size_t index : pages) {
    auto rec = u.doc.page(index);
    if (!rec) return fail(core_error(rec.error()));
    // An inlined page has no object number of its own to stage a replacement under. The message
    // counts pages from 1, the index from 0.
    if (!rec->page_ref) {
      return fail(Error::other("page " + std::to_string(index + 1) +
                               " is inlined into /Kids and cannot be edited in place"));
    }
    // The remainder keeps the sign of the sum, so negatives are lifted by 360: 270 plus 180 gives
    // 90, and 0 minus 90 gives 270. The sum is 64-bit so a large turn cannot overflow. The
    // rotation comes from the base document, so a page listed twice is still turned once.
    int64_t angle = (static_cast<int64_t>(rec->rotation) + turn) % 360;
    if (angle < 0) angle += 360;
    Dict d = rec->dict;
    d.insert(Name("Rotate"), Object(angle));
    u.overlay.stage(*rec->page_ref, Object(std::move(d)));
  }
  return {};
}

std::optional<core::Date> info_date(const Dict& dict, std::string_view key) {
  auto text = text_value(dict, key);
  if (!text) return std::nullopt;
  return core::Date::parse_pdf(core::as_bytes(*text));
}

}  // namespace quorvel::write::update
