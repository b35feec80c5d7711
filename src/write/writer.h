// The file writer: numbered object slots that producers fill in any order,
// serialised by finish into one complete PDF file: header, body, object
// streams, optional AES-256 encryption, a cross-reference stream or classic
// table, trailer with /ID derived from the written bytes, and %%EOF.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/crypt/primitives.h"
#include "core/encrypt.h"
#include "core/object.h"
#include "write/error.h"
#include "write/ser.h"

namespace quorvel::write {

struct WriteOptions {
  bool xref_stream = true;
  bool compress = true;
  bool object_streams = true;  // only with xref_stream
  uint8_t major = 1;
  uint8_t minor = 7;
};

// Empty while reserved; a stream is an Object of kind Stream.
using Slot = std::optional<core::Object>;

// Where finish writes. write_all fails with the Io error.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write_all(core::ByteSpan bytes) = 0;
};

class VecSink final : public ByteSink {
 public:
  Result<void> write_all(core::ByteSpan bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  core::ByteVec& bytes() { return bytes_; }
  void reserve(size_t n) { bytes_.reserve(n); }

 private:
  core::ByteVec bytes_;
};

// Deflates the data and adds /Filter /FlateDecode when compress is on and the
// dictionary has no /Filter.
void compress_into(core::Dict& dict, core::ByteVec& data, bool compress);

class Writer {
 public:
  std::vector<Slot> slots;  // object number = position + 1, generation 0
  std::optional<std::pair<core::Encryptor, core::Dict>> encryption;
  std::optional<core::ObjRef> info;
  WriteOptions options;
  // Objects filled from now on are spelled out at once and only their bytes
  // kept (a stream's data stays shared), where the file's bytes cannot
  // depend on when that happens: the slot of such an object stays empty.
  // For producers that never look at an object again once it is filled.
  bool spell_on_fill = false;

  core::ObjRef reserve();
  // Room for about n more objects, so that the slots are not moved as
  // they grow.
  void expect(size_t n);
  core::ObjRef put(core::Object obj);
  // compress_into, then appended.
  core::ObjRef put_stream(core::Dict dict, core::ByteVec data);
  // Dictionary and data unchanged, never compressed.
  core::ObjRef put_stream_raw(core::Dict dict, core::Bytes data);
  // Refuses a sealed stream (core::Stream::sealed): its data is ciphertext.
  Result<void> fill(core::ObjRef ref, core::Object obj);
  // Whether fill_mapped can take an object that is not a stream.
  bool spells_objects() const;
  // Fills a reserved slot with the spelling of `source`, every reference
  // mapped: the same bytes as filling it with a copy in target numbering.
  Result<void> fill_mapped(core::ObjRef ref, const core::Object& source, const ser::RefMap& map);

  // An object spelled on fill: the body of one that is not a stream, or a
  // stream's head ("N 0 obj", its dictionary, "stream" and the line end)
  // and its data.
  struct Spelling {
    core::ByteSpan bytes;
    const core::Bytes* data = nullptr;  // a stream's
  };
  std::optional<Spelling> spelling(uint32_t num) const;
  bool filled(uint32_t num) const { return slots[num - 1] || spelling(num); }
  bool is_stream(uint32_t num) const;
  // A written object's memory goes back at once, while it is still in the
  // cache, rather than with the whole writer at the end.
  void release(uint32_t num);

  Result<core::ByteVec> finish(core::ObjRef root) &&;
  size_t size_estimate() const;
  Result<void> finish_into_with(core::ObjRef root, ByteSink& sink) &&;
  // finish_into_with as if `start_offset` bytes stood before the header;
  // tests use it to reach the limits of the cross-reference fields.
  Result<void> finish_into_at(core::ObjRef root, ByteSink& sink, uint64_t start_offset) &&;

  static constexpr size_t kObjStmCapacity = 200;

 private:
  struct Spelled {
    enum class Kind : uint8_t { None, Body, Stream } kind = Kind::None;
    uint32_t chunk = 0;
    uint32_t data = 0;  // index in stream_data_
    size_t offset = 0;
    size_t size = 0;
  };
  Result<void> check_fill(core::ObjRef ref) const;
  bool spells(const core::Object& obj) const;
  Result<void> spell(uint32_t num, core::Object& obj);
  template <class F>
  Result<void> spell_with(uint32_t num, bool stream, F&& write);

  // Spellings live in chunks of about kChunk bytes, freed with the writer.
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<Spelled> spelled_;  // by object number - 1, as far as filled
  std::vector<core::ByteVec> chunks_;
  size_t held_ = 0;            // bytes in chunks_
  core::ByteVec scratch_;      // the spelling being made
  std::vector<core::Bytes> stream_data_;
};

// An object stream of the pairs (number, object): /Type /ObjStm /N /First,
// header "num offset " pairs, each object followed by one space.
Result<core::Stream> build_objstm(std::span<const std::pair<uint32_t, const core::Object*>> members,
                                  bool compress);

// The writer's byte stream: running offset and SHA-256 of everything written.
class Emit {
 public:
  Emit(ByteSink& sink, uint64_t offset) : sink_(sink), offset_(offset) {}
  Result<void> write(core::ByteSpan bytes);
  uint64_t offset() const { return offset_; }
  // The first 16 bytes of the digest of everything written so far.
  core::ByteVec file_id() const;

 private:
  ByteSink& sink_;
  uint64_t offset_;
  core::Sha256 hasher_;
};

}  // namespace quorvel::write
