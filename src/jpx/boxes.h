// The JP2 file format of ITU-T T.800 Annex I: telling a JP2 file from a raw
// codestream, the top-level box walk and the JP2 header box.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "jpx/reader.h"
#include "jpx/records.h"

namespace quorvel::jpx {

using BoxType = std::array<uint8_t, 4>;

struct BoxView {
  BoxType type{};
  ByteSpan payload;
  size_t next = 0;  // where the following box starts
};

namespace colour {
struct Enumerated {
  uint32_t enum_cs = 0;
};
struct Icc {
  std::vector<uint8_t> profile;
};
}  // namespace colour
using ColourSpec = std::variant<colour::Enumerated, colour::Icc>;

struct Palette {
  uint16_t entries = 0;                // NE
  uint8_t columns = 0;                 // NPC
  std::vector<uint8_t> depth_bytes;    // B per column
  std::vector<int32_t> values;         // entry-major
};

struct ComponentMapping {
  uint16_t cmp = 0;
  uint8_t mtyp = 0;
  uint8_t pcol = 0;
};

struct ChannelDefinition {
  uint16_t cn = 0;
  uint16_t typ = 0;
  uint16_t asoc = 0;
};

struct Jp2Header {
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t nc = 0;
  uint8_t bpc = 0;
  std::optional<std::vector<uint8_t>> bpcc;
  ColourSpec colour;
  std::optional<Palette> palette;
  std::optional<std::vector<ComponentMapping>> mapping;
  std::optional<std::vector<ChannelDefinition>> channels;
};

enum class InputKind { Jp2, Codestream };
JpxResult<InputKind> input_kind(ByteSpan data);

std::expected<BoxView, std::string> read_box(ByteSpan data, size_t pos);
std::string type_name(const BoxType& type);
std::optional<ByteSpan> jp2c_payload_to_eof(ByteSpan data, size_t pos);

struct Jp2File {
  Jp2Header header;
  ByteSpan codestream;  // a view into the input
};
JpxResult<Jp2File> scan_jp2(ByteSpan data, const Limits& limits, Warnings& warnings);

JpxResult<Jp2Header> parse_jp2h(ByteSpan payload, const Limits& limits, Warnings& warnings);
JpxResult<std::vector<uint8_t>> parse_bpcc(ByteSpan payload, uint16_t nc);
JpxResult<Palette> parse_pclr(ByteSpan payload);
JpxResult<std::vector<ComponentMapping>> parse_cmap(ByteSpan payload, uint16_t nc, Warnings& warnings);
JpxResult<std::vector<ChannelDefinition>> parse_cdef(ByteSpan payload);
JpxResult<std::optional<ColourSpec>> parse_colr(ByteSpan payload, uint64_t max_decoded_bytes, Warnings& warnings);

// The header-against-SIZ comparison, each difference a note (SIZ wins).
struct Siz;
void check_header_against_siz(const Jp2Header& header, const Siz& siz, Warnings& notes);

}  // namespace quorvel::jpx
