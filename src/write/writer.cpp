/*
 * Collects PDF objects under consecutive numbers and writes them out as a complete file. Object n
 * belongs to slots[n - 1]; its content is either kept there as an Object or, when filled with
 * spell_on_fill set, turned into bytes held in chunks_. The finish functions check that each slot
 * is filled, then move the Writer into a local and hand it to Emission. Emission writes the
 * header, the objects and a cross-reference table or stream, releasing objects as it goes. Its
 * output passes through Emit, which counts offsets and hashes the bytes for the file identifier.
 */
#include "write/writer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "write/deflate.h"

namespace quorvel::write {
namespace {

using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;
using ser::Buffer;
using ser::put;

using ser::check_stream_offset;

// Starts with a line feed so that endstream stands on its own line. /Length is the size of the
// data alone, so this byte is not part of the stream.
constexpr std::string_view kStreamEnd = "\nendstream\nendobj\n";

// "N 0 obj", the dictionary with the data's length as /Length, "stream".
Result<void> stream_head(core::Stream& s, uint32_t num, Buffer& out) {
  ser::put_uint(out, num);
  put(out, " 0 obj\n");
  // Taken from the data as it now stands, so whatever changes the size has to happen earlier;
  // write_object encrypts before it comes here.
  s.dict.insert(Name("Length"), Object(static_cast<int64_t>(s.data.size())));
  if (auto r = ser::serialize_dict(s.dict, out); !r) return r;
  put(out, "\nstream\n");
  return {};
}

// "N 0 obj" and the body.
Result<void> write_indirect(Object& obj, uint32_t num, Buffer& out) {
  if (auto* s = obj.as_stream()) {
    if (auto r = stream_head(*s, num, out); !r) return r;
    out.insert(out.end(), s->data.data(), s->data.data() + s->data.size());
    put(out, kStreamEnd);
    return {};
  }
  ser::put_uint(out, num);
  put(out, " 0 obj\n");
  if (auto r = ser::serialize_object(obj, out); !r) return r;
  put(out, "\nendobj\n");
  return {};
}

// An object stream of n members: /Type /ObjStm /N /First, header
// "num offset " pairs, each member's body (appended by spell) followed by
// one space.
template <class Num, class Spell>
Result<core::Stream> objstm_of(size_t n, bool compress, Num&& num_of, Spell&& spell) {
  Buffer header, body;
  for (size_t k = 0; k < n; ++k) {
    ser::put_uint(header, num_of(k));
    header.push_back(' ');
    // Offsets count from the start of the bodies, not of the stream. Members 4 and 7 with bodies
    // "12" and "true" give the header "4 0 7 3 ", a /First of 8 and the body "12 true ".
    ser::put_uint(header, body.size());
    header.push_back(' ');
    if (auto r = spell(k, body); !r) return fail(std::move(r.error()));
    body.push_back(' ');
  }
  Dict d;
  d.insert(Name("Type"), Object::name("ObjStm"));
  d.insert(Name("N"), Object(static_cast<int64_t>(n)));
  d.insert(Name("First"), Object(static_cast<int64_t>(header.size())));
  header.insert(header.end(), body.begin(), body.end());
  // Compressed only after header and bodies are joined, so /First and the offsets refer to the
  // decoded data.
  compress_into(d, header, compress);
  return core::Stream{std::move(d), core::Bytes(std::move(header))};
}

// One entry of the cross-reference stream: type 0 is free, 1 is an object at a file offset, 2 is a
// member of an object stream.
struct XrefRow {
  uint8_t type = 0;
  uint64_t field2 = 0;  // offset, or the object stream's number
  uint16_t field3 = 0;  // generation, or the index in the object stream
};

// Writes a Writer out in a single forward pass. Offsets are noted just before each object is
// written, so the cross-reference part has to come last.
class Emission {
 public:
  Emission(Writer& w, ByteSink& sink, uint64_t start) : w_(w), emit_(sink, start) {}

  Result<void> run(ObjRef root) {
    if (auto r = write_header(); !r) return r;
    return w_.options.xref_stream ? emit_stream(root) : emit_table(root);
  }

 private:
  Result<void> write_header() {
    Buffer b;
    put(b, "%PDF-");
    ser::put_uint(b, w_.options.major);
    b.push_back('.');
    ser::put_uint(b, w_.options.minor);
    b.push_back('\n');
    const uint8_t marker[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0A};
    b.insert(b.end(), std::begin(marker), std::end(marker));
    // The header goes through emit_ like everything else, so it counts towards the offsets and the
    // hash.
    return emit_.write(b);
  }

  void release(uint32_t num) { w_.release(num); }

  void encrypt(Object& obj) {
    if (w_.encryption) w_.encryption->first.encrypt(obj);
  }

  // A stream's data goes to the sink from where it lies, between its
  // dictionary and its end, rather than through the object's buffer.
  Result<void> write_object(Object& obj, uint32_t num, bool encrypted) {
    // `encrypted` is false for the encryption dictionary alone, which a reader needs in plain form
    // to work out the key. Encrypting comes first because it can change the data's size and so
    // /Length.
    if (encrypted) encrypt(obj);
    buf_.clear();
    if (auto* s = obj.as_stream()) {
      if (auto r = stream_head(*s, num, buf_); !r) return r;
      if (auto r = emit_.write(buf_); !r) return r;
      if (auto r = emit_.write(s->data.span()); !r) return r;
      return emit_.write(core::as_bytes(kStreamEnd));
    }
    if (auto r = write_indirect(obj, num, buf_); !r) return r;
    return emit_.write(buf_);
  }

  // A filled slot, written in number order.
  Result<void> write_slot(uint32_t num, bool encrypted) {
    auto spelled = w_.spelling(num);
    if (!spelled) return write_object(*w_.slots[num - 1], num, encrypted);
    // A spelled stream was stored with its "N 0 obj" line, dictionary and "stream" keyword, so
    // just the data and the ending remain to be written.
    if (spelled->data) {
      if (auto r = emit_.write(spelled->bytes); !r) return r;
      if (auto r = emit_.write(spelled->data->span()); !r) return r;
      return emit_.write(core::as_bytes(kStreamEnd));
    }
    // Other objects are stored as a bare body, since the same bytes may go into an object stream,
    // where no "obj" and "endobj" are allowed. The frame is added here.
    buf_.clear();
    ser::put_uint(buf_, num);
    put(buf_, " 0 obj\n");
    buf_.insert(buf_.end(), spelled->bytes.begin(), spelled->bytes.end());
    put(buf_, "\nendobj\n");
    return emit_.write(buf_);
  }

  Dict trailer_dict(uint64_t size, ObjRef root, const core::ByteVec& id) {
    Dict d;
    d.insert(Name("Size"), Object(static_cast<int64_t>(size)));
    d.insert(Name("Root"), Object(root));
    if (w_.info) d.insert(Name("Info"), Object(*w_.info));
    // Both halves of /ID are the same in a newly made file. The value covers the bytes written
    // before file_id was called.
    d.insert(Name("ID"), Object(core::Array{Object(id), Object(id)}));
    return d;
  }

  // Numbers are laid out in advance: the slots 1 to S, the object streams, the encryption
  // dictionary if there is one, then the cross-reference stream. With S = 3, one group and
  // encryption these are 4, 5 and 6, and /Size is 7.
  Result<void> emit_stream(ObjRef root) {
    const size_t S = w_.slots.size();
    // The index in rows is the object number. Rows appended later have to follow in number order,
    // or they would describe the wrong objects.
    std::vector<XrefRow> rows(S + 1);
    // Groups of consecutive non-stream objects, each an object stream.
    std::vector<std::vector<uint32_t>> groups;
    std::vector<bool> grouped(S + 1, false);
    if (w_.options.object_streams) {
      for (size_t i = 0; i < S; ++i) {
        if (w_.is_stream(static_cast<uint32_t>(i + 1))) continue;
        if (groups.empty() || groups.back().size() == Writer::kObjStmCapacity) groups.emplace_back();
        uint32_t num = static_cast<uint32_t>(i + 1);
        // The group has already been added, so the first one gets S + 1. Its number is fixed now,
        // although the object stream is written later.
        uint32_t stm = static_cast<uint32_t>(S + groups.size());
        // The index is the group's size before this member is added, so the first member gets 0.
        rows[num] = XrefRow{2, stm, static_cast<uint16_t>(groups.back().size())};
        groups.back().push_back(num);
        grouped[num] = true;
      }
    }
    for (size_t i = 0; i < S; ++i) {
      uint32_t num = static_cast<uint32_t>(i + 1);
      // What is left is streams, which cannot be members of an object stream, or all objects when
      // object streams are off.
      if (grouped[num]) continue;
      if (auto r = check_stream_offset(emit_.offset()); !r) return r;
      rows[num] = XrefRow{1, emit_.offset(), 0};
      if (auto r = write_slot(num, true); !r) return r;
      release(num);
    }
    for (size_t j = 0; j < groups.size(); ++j) {
      const std::vector<uint32_t>& group = groups[j];
      auto stm = objstm_of(
          group.size(), w_.options.compress, [&](size_t k) { return group[k]; },
          [&](size_t k, Buffer& body) -> Result<void> {
            // A spelled body is copied in as it is. Members are not encrypted one by one; the
            // finished object stream is encrypted as a whole when it is written.
            if (auto spelled = w_.spelling(group[k])) {
              body.insert(body.end(), spelled->bytes.begin(), spelled->bytes.end());
              return {};
            }
            return ser::serialize_object(*w_.slots[group[k] - 1], body);
          });
      if (!stm) return fail(std::move(stm.error()));
      // The members' content is now in stm, so the originals can go before the next group is
      // built.
      for (uint32_t num : groups[j]) release(num);
      uint32_t num = static_cast<uint32_t>(S + j + 1);
      if (auto r = check_stream_offset(emit_.offset()); !r) return r;
      // At this point rows holds S + j + 1 entries, so the new one lands at index num.
      rows.push_back(XrefRow{1, emit_.offset(), 0});
      Object obj(std::move(*stm));
      if (auto r = write_object(obj, num, true); !r) return r;
    }
    uint32_t m = static_cast<uint32_t>(S + groups.size() + 1);
    std::optional<ObjRef> encrypt_ref;
    if (w_.encryption) {
      if (auto r = check_stream_offset(emit_.offset()); !r) return r;
      rows.push_back(XrefRow{1, emit_.offset(), 0});
      Object obj(w_.encryption->second);
      if (auto r = write_object(obj, m, false); !r) return r;
      encrypt_ref = ObjRef{m, 0};
      ++m;
    }
    // The identifier is stored inside the cross-reference stream, so it has to be taken before
    // that stream is written and cannot cover it.
    core::ByteVec id = emit_.file_id();
    if (auto r = check_stream_offset(emit_.offset()); !r) return r;
    const uint64_t xref_offset = emit_.offset();
    // The cross-reference stream lists itself as well, and its row is the last one.
    rows.push_back(XrefRow{1, xref_offset, 0});
    rows[0] = XrefRow{0, 0, 0xFFFF};

    core::ByteVec data;
    // Seven bytes per row: one for the type, four and two for the fields, matching /W [1 4 2]
    // below.
    data.reserve(rows.size() * 7);
    for (const XrefRow& row : rows) {
      data.push_back(row.type);
      // Most significant byte first, and only the low 32 bits are kept, which is why offsets pass
      // check_stream_offset beforehand. An object at offset 1000 becomes 01 00 00 03 E8 00 00.
      for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<uint8_t>(row.field2 >> s));
      data.push_back(static_cast<uint8_t>(row.field3 >> 8));
      data.push_back(static_cast<uint8_t>(row.field3));
    }
    // m is now the cross-reference stream's own number, the highest in the file, so /Size is one
    // more.
    Dict d = trailer_dict(static_cast<uint64_t>(m) + 1, root, id);
    if (encrypt_ref) d.insert(Name("Encrypt"), Object(*encrypt_ref));
    d.insert(Name("Type"), Object::name("XRef"));
    d.insert(Name("W"), Object(core::Array{Object(1), Object(4), Object(2)}));
    compress_into(d, data, w_.options.compress);
    Object xref(core::Stream{std::move(d), core::Bytes(std::move(data))});
    buf_.clear();
    // Calls write_indirect and not write_object, because this stream must stay unencrypted: a
    // reader needs it to find the encryption dictionary.
    if (auto r = write_indirect(xref, m, buf_); !r) return r;
    put(buf_, "startxref\n");
    ser::put_uint(buf_, xref_offset);
    put(buf_, "\n%%EOF");
    return emit_.write(buf_);
  }

  // The classic table has no place for object streams, so each object is written on its own.
  // offsets[i] belongs to object i + 1, and the encryption dictionary takes number S + 1.
  Result<void> emit_table(ObjRef root) {
    const size_t S = w_.slots.size();
    std::vector<uint64_t> offsets;
    offsets.reserve(S + 1);
    for (size_t i = 0; i < S; ++i) {
      offsets.push_back(emit_.offset());
      if (auto r = write_slot(static_cast<uint32_t>(i + 1), true); !r) return r;
      release(static_cast<uint32_t>(i + 1));
    }
    std::optional<ObjRef> encrypt_ref;
    if (w_.encryption) {
      offsets.push_back(emit_.offset());
      uint32_t num = static_cast<uint32_t>(S + 1);
      Object obj(w_.encryption->second);
      if (auto r = write_object(obj, num, false); !r) return r;
      encrypt_ref = ObjRef{num, 0};
    }
    core::ByteVec id = emit_.file_id();
    const uint64_t startxref = emit_.offset();
    // One more than the offsets, for the free entry of object 0.
    const size_t n = offsets.size() + 1;
    Buffer b;
    b.reserve(n * 20 + 256);
    put(b, "xref\n0 ");
    ser::put_uint(b, n);
    put(b, "\n0000000000 65535 f\r\n");
    for (uint64_t off : offsets) {
      // Checked before formatting, since an offset of more than ten digits would push the line
      // past the 20 bytes taken below.
      if (auto r = ser::check_table_offset(off); !r) return r;
      char line[24];
      // Ten digits, a space, five digits, a space, "n" and two line-end bytes make exactly 20.
      // Readers find entries by that fixed width.
      std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(off));
      put(b, std::string_view(line, 20));
    }
    put(b, "trailer\n");
    Dict d = trailer_dict(n, root, id);
    if (encrypt_ref) d.insert(Name("Encrypt"), Object(*encrypt_ref));
    if (auto r = ser::serialize_dict(d, b); !r) return r;
    put(b, "\nstartxref\n");
    ser::put_uint(b, startxref);
    put(b, "\n%%EOF");
    return emit_.write(b);
  }

  Writer& w_;
  Emit emit_;
  // Reused from object to object and cleared before use, so its memory is not allocated anew each
  // time.
  Buffer buf_;
};

}  // namespace

// Data whose dictionary already names a /Filter is left alone, since it is already encoded.
// Otherwise the filter name and the deflated data are set together and cannot disagree.
void compress_into(Dict& dict, core::ByteVec& data, bool compress) {
  if (!compress || dict.contains("Filter")) return;
  dict.insert(Name("Filter"), Object::name("FlateDecode"));
  data = deflate(data);
  // The deflater sizes its buffer for the worst case; the writer keeps
  // every stream until the file is finished.
  data.shrink_to_fit();
}

// Gives out a number before its content is known, so that objects can refer to each other. The
// slot stays empty until fill, and finishing fails with NeverFilled if that does not happen.
ObjRef Writer::reserve() {
  slots.emplace_back();
  return ObjRef{static_cast<uint32_t>(slots.size()), 0};
}

// Only sets capacity aside for n more objects; no numbers are handed out.
void Writer::expect(size_t n) {
  slots.reserve(slots.size() + n);
  if (spell_on_fill) spelled_.reserve(slots.capacity());
}

// Stores the object as it is, without fill's checks and without spelling it.
ObjRef Writer::put(Object obj) {
  slots.emplace_back(std::move(obj));
  return ObjRef{static_cast<uint32_t>(slots.size()), 0};
}

ObjRef Writer::put_stream(Dict dict, core::ByteVec data) {
  compress_into(dict, data, options.compress);
  return put(Object(core::Stream{std::move(dict), core::Bytes(std::move(data))}));
}

// Leaves the data untouched whatever options.compress says, so `dict` must already describe its
// encoding.
ObjRef Writer::put_stream_raw(Dict dict, core::Bytes data) {
  return put(Object(core::Stream{std::move(dict), std::move(data)}));
}

Result<void> Writer::check_fill(ObjRef ref) const {
  if (ref.gen != 0) {
    return fail(Error::other("cannot fill " + std::to_string(ref.num) + " " + std::to_string(ref.gen) +
                             " R: this writer only issues generation 0"));
  }
  // The range check has to come before filled(), which expects an issued number. With three slots,
  // 1 to 3 pass and 0 and 4 are refused.
  if (ref.num == 0 || ref.num > slots.size()) {
    return fail(Error::other("cannot fill " + std::to_string(ref.num) +
                             " 0 R: this writer never allocated that object number"));
  }
  if (filled(ref.num)) return fail(err::AlreadyFilled{ref.num, 0});
  return {};
}

Result<void> Writer::fill(ObjRef ref, Object obj) {
  if (auto r = check_fill(ref); !r) return r;
  // A sealed stream still holds the ciphertext of a key its source was
  // opened without. No file made here carries the source's encryption, so
  // it would come out as plain data that nothing can read.
  if (const core::Stream* s = obj.as_stream(); s && s->sealed) {
    return fail(Error::other("stream is encrypted and the document was opened without its password"));
  }
  // Once spelled, the content lives as bytes and the slot itself stays empty, so code that needs
  // an object asks spelling() before looking in slots.
  if (spells(obj)) return spell(ref.num, obj);
  slots[ref.num - 1] = std::move(obj);
  return {};
}

// Encryption draws fresh random bytes for each string and stream as the
// object is written, so an encrypted object waits for its turn; the members
// of object streams are never encrypted on their own.
bool Writer::spells_objects() const {
  // The answer depends on the encryption and options at the time of the call. They have to be
  // settled before the first fill, since bytes already spelled are not encrypted later.
  return spell_on_fill && (!encryption || (options.xref_stream && options.object_streams));
}

bool Writer::spells(const Object& obj) const {
  // A stream is encrypted on its own even in a file with object streams, so with encryption set it
  // always waits, while other objects may still be spelled.
  return obj.kind() == core::Kind::Stream ? spell_on_fill && !encryption : spells_objects();
}

// Writes the source straight to bytes with its references replaced through `map`, without building
// a changed copy first. It stores a bare body, so it works only while this writer spells
// non-stream objects.
Result<void> Writer::fill_mapped(ObjRef ref, const Object& source, const ser::RefMap& map) {
  if (auto r = check_fill(ref); !r) return r;
  if (!spells_objects()) return fail(Error::other("this writer keeps its objects until it finishes"));
  return spell_with(ref.num, false, [&](Buffer& out) { return ser::serialize_mapped(source, out, map); });
}

// Writes into scratch_ first, so a failure leaves the chunks and the object's record unchanged.
// The record keeps a chunk index and an offset instead of a pointer, so it stays valid as chunks_
// grows.
template <class F>
Result<void> Writer::spell_with(uint32_t num, bool stream, F&& write) {
  scratch_.clear();
  if (auto r = write(scratch_); !r) return r;
  // A chunk is never grown, which would copy it: a spelling that does not
  // fit starts the next one. Small writers stay small: chunks grow with
  // what is held, up to kChunk, or to the one spelling's size.
  if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < scratch_.size()) {
    chunks_.emplace_back();
    // With nothing held yet the clamp gives 4096 bytes; a first spelling of 10000 bytes raises
    // that to 10000, so it always fits.
    chunks_.back().reserve(std::max(std::clamp<size_t>(held_, 4096, kChunk), scratch_.size()));
  }
  core::ByteVec& chunk = chunks_.back();
  const size_t start = chunk.size();
  chunk.insert(chunk.end(), scratch_.begin(), scratch_.end());
  held_ += scratch_.size();
  // The records are created on first need and extended to cover all slots issued so far; numbers
  // beyond them count as not spelled.
  if (spelled_.size() < num) {
    spelled_.reserve(slots.capacity());
    spelled_.resize(slots.size());
  }
  Spelled& s = spelled_[num - 1];
  s.kind = stream ? Spelled::Kind::Stream : Spelled::Kind::Body;
  s.chunk = static_cast<uint32_t>(chunks_.size() - 1);
  // The index that the stream's data will get. It holds only if the caller appends that data next,
  // as spell does; for other objects it is not used.
  s.data = static_cast<uint32_t>(stream_data_.size());
  s.offset = start;
  s.size = chunk.size() - start;
  return {};
}

Result<void> Writer::spell(uint32_t num, Object& obj) {
  if (core::Stream* st = obj.as_stream()) {
    // The head is spelled while the data is still in place, because /Length is read from it. Only
    // after success is the data moved to stream_data_, at the index just recorded.
    if (auto r = spell_with(num, true, [&](Buffer& out) { return stream_head(*st, num, out); }); !r) return r;
    stream_data_.push_back(std::move(st->data));
    return {};
  }
  return spell_with(num, false, [&](Buffer& out) { return ser::serialize_object(obj, out); });
}

// Returns views into chunks_ and stream_data_ and copies nothing. A later fill may move the
// stream_data_ entries, so the result should not be kept across one.
std::optional<Writer::Spelling> Writer::spelling(uint32_t num) const {
  if (num == 0 || num > spelled_.size()) return std::nullopt;
  const Spelled& s = spelled_[num - 1];
  if (s.kind == Spelled::Kind::None) return std::nullopt;
  Spelling out{core::ByteSpan(chunks_[s.chunk].data() + s.offset, s.size)};
  if (s.kind == Spelled::Kind::Stream) out.data = &stream_data_[s.data];
  return out;
}

// Works for both ways of holding an object, and a slot with neither counts as not a stream.
bool Writer::is_stream(uint32_t num) const {
  if (auto s = spelling(num)) return s->data != nullptr;
  return slots[num - 1] && slots[num - 1]->kind() == core::Kind::Stream;
}

void Writer::release(uint32_t num) {
  slots[num - 1].reset();
  if (num <= spelled_.size() && spelled_[num - 1].kind == Spelled::Kind::Stream) {
    // Replaced with empty data and not erased, so the indices kept for other streams still match.
    // The spelled text in chunks_ stays until the writer is gone.
    stream_data_[spelled_[num - 1].data] = core::Bytes();
  }
}

// Roughly the size of the finished file: its streams' data and a few dozen
// bytes per object, so that the output buffer is seldom grown and copied.
size_t Writer::size_estimate() const {
  size_t n = 1024;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (auto spelled = spelling(static_cast<uint32_t>(i + 1))) {
      n += 64 + (spelled->data ? spelled->data->size() + spelled->bytes.size() : 0);
      continue;
    }
    const core::Stream* s = slots[i] ? slots[i]->as_stream() : nullptr;
    // A kept stream of 1000 bytes with five dictionary entries counts as 64 + 1000 + 80 = 1144.
    // Other objects count as 64 whatever their size.
    n += 64 + (s ? s->data.size() + 16 * s->dict.size() : 0);
  }
  return n;
}

Result<core::ByteVec> Writer::finish(ObjRef root) && {
  VecSink sink;
  sink.reserve(size_estimate());
  if (auto r = std::move(*this).finish_into_with(root, sink); !r) return fail(std::move(r.error()));
  return std::move(sink.bytes());
}

Result<void> Writer::finish_into_with(ObjRef root, ByteSink& sink) && {
  return std::move(*this).finish_into_at(root, sink, 0);
}

// Callable only on an rvalue, as it uses the writer up. start_offset is where the first byte will
// stand in the whole output: with 100, the offsets in the cross-reference part count from 100.
Result<void> Writer::finish_into_at(ObjRef root, ByteSink& sink, uint64_t start_offset) && {
  // All slots are checked before a byte reaches the sink, so a forgotten object does not leave
  // half a file behind.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!filled(static_cast<uint32_t>(i + 1))) return fail(err::NeverFilled{static_cast<uint32_t>(i + 1), 0});
  }
  // Moving into a local frees whatever is still held when this function returns, on failure too.
  Writer w = std::move(*this);
  return Emission(w, sink, start_offset).run(root);
}

// The same layout for callers that number their own objects. The pointers are dereferenced here,
// so none may be null.
Result<core::Stream> build_objstm(std::span<const std::pair<uint32_t, const Object*>> members, bool compress) {
  return objstm_of(
      members.size(), compress, [&](size_t k) { return members[k].first; },
      [&](size_t k, Buffer& body) { return ser::serialize_object(*members[k].second, body); });
}

// The only way to the sink, which keeps hash, offset and output in step. After a failed write the
// offset has already moved on, so emission has to stop there, as its callers do.
Result<void> Emit::write(core::ByteSpan bytes) {
  hasher_.update(bytes);
  offset_ += bytes.size();
  if (auto r = sink_.write_all(bytes); !r) return r;
  return {};
}

core::ByteVec Emit::file_id() const {
  // finalize uses up the hasher, so a copy is finished and writing can go on. The first 16 bytes
  // of the 32-byte digest become the identifier.
  core::Sha256 copy = hasher_;
  auto digest = std::move(copy).finalize();
  return core::ByteVec(digest.begin(), digest.begin() + 16);
}

}  // namespace quorvel::write
