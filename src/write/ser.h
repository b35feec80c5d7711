// Objects spelled in PDF syntax (ISO 32000-1 7.3), appended to a byte
// buffer: keys sorted by their bytes, single spaces between tokens, reals in
// positional notation with the shortest digits that read back. The same
// object always gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/object.h"
#include "write/error.h"

namespace quorvel::write::ser {

using Buffer = core::ByteVec;

inline void put(Buffer& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void put_uint(Buffer& out, uint64_t v);
void put_int(Buffer& out, int64_t v);

// On failure the buffer may hold a partial rendering; callers discard it.
Result<void> serialize_object(const core::Object& obj, Buffer& out);
Result<void> serialize_dict(const core::Dict& dict, Buffer& out);

// Where each reference of an object points in the file being written.
class RefMap {
 public:
  virtual ~RefMap() = default;
  virtual core::ObjRef target(core::ObjRef source) const = 0;
};

// serialize_object with every reference written as its target in `map`.
Result<void> serialize_mapped(const core::Object& obj, Buffer& out, const RefMap& map);

// "/" and the bytes, delimiters, white space and bytes outside 21..7E as #XX.
void write_name(core::ByteSpan name, Buffer& out);
// A literal string when every byte is printable ASCII, TAB, LF or CR, else
// one hexadecimal string.
void write_string(core::ByteSpan s, Buffer& out);
// "0" for zeros and non-finite values; integral values below 2^53 as integers;
// magnitudes of 2^53 and more end in ".0", so they read back as reals.
void write_real(double v, Buffer& out);
// The shortest digits of the 32-bit value, positional; ".0" from 2^53 up.
void write_real_f32(float v, Buffer& out);

// A numeral in exponent notation rewritten positionally, trailing fraction
// zeros removed: 1.5e3 -> 1500, 1e-3 -> 0.001, 2.000 -> 2.
std::string plain_decimal(std::string_view numeral);

// The largest offsets the cross-reference fields we write can hold: a
// table line's ten digits, a stream row's four bytes; larger ones fail.
Result<void> check_table_offset(uint64_t offset);
Result<void> check_stream_offset(uint64_t offset);

// The entries of a dictionary in key-byte order.
void sorted_entries(const core::Dict& dict, std::vector<const core::DictEntry*>& out);

}  // namespace quorvel::write::ser
