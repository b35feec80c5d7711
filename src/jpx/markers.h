// The codestream syntax of ITU-T T.800 Annex A: the main header, tile-part
// headers and bodies, packed packet headers, and the rules that give each
// tile-component its effective coding and quantization parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jpx/reader.h"
#include "jpx/records.h"

namespace quorvel::jpx {

struct SizComponent {
  bool is_signed = false;
  uint8_t precision = 0;  // 1..38
  uint8_t xrsiz = 1;
  uint8_t yrsiz = 1;
  uint8_t ssiz() const { return static_cast<uint8_t>((is_signed ? 0x80 : 0) | (precision - 1)); }
};

struct Siz {
  uint16_t rsiz = 0;
  uint32_t xsiz = 0, ysiz = 0, xosiz = 0, yosiz = 0;
  uint32_t xtsiz = 0, ytsiz = 0, xtosiz = 0, ytosiz = 0;
  std::vector<SizComponent> components;
};

struct PrecinctExponents {
  uint8_t ppx = 15;
  uint8_t ppy = 15;
};

// The code-block style bits of SPcod and SPcoc, ISO/IEC 15444-1 Table A.19.
namespace code_block_style {
inline constexpr uint8_t kSelectiveBypass = 0x01;         // selective arithmetic coding bypass
inline constexpr uint8_t kResetContexts = 0x02;           // reset context probabilities at each pass
inline constexpr uint8_t kTerminateEachPass = 0x04;       // termination on each coding pass
inline constexpr uint8_t kVerticallyCausal = 0x08;        // vertically causal context
inline constexpr uint8_t kPredictableTermination = 0x10;  // predictable termination
inline constexpr uint8_t kSegmentationSymbols = 0x20;     // segmentation symbols

// The kind of a block's coding pass k, counted from 0, the first cleanup pass: 0 significance
// propagation, 1 magnitude refinement, 2 cleanup.
constexpr uint32_t pass_type(uint32_t k) { return k == 0 ? 2 : (k - 1) % 3; }
// Whether pass k is raw: under selective bypass, the significance and refinement passes after
// the first ten (the first cleanup and three whole bit-planes), T.800 Table D.9.
constexpr bool raw_pass(uint8_t style, uint32_t k) {
  return (style & kSelectiveBypass) != 0 && k >= 10 && pass_type(k) != 2;
}
// Whether a codeword segment ends with pass k: after every pass when each is terminated, else
// where the passes switch between MQ and raw coding (B.10.7.1).
constexpr bool segment_ends_after(uint8_t style, uint32_t k) {
  return (style & kTerminateEachPass) != 0 || raw_pass(style, k) != raw_pass(style, k + 1);
}
}  // namespace code_block_style

struct ComponentCoding {
  std::vector<PrecinctExponents> precincts;  // empty: 2^15 precincts everywhere
  uint8_t transformation = 0;                // 0 the 9-7, 1 the 5-3 filter
  uint8_t levels = 0;                        // NL
  uint8_t xcb = 6;                           // exponents, stored value plus 2
  uint8_t ycb = 6;
  uint8_t style = 0;  // code-block style bits of Table A.19
};

struct Cod {
  ComponentCoding coding;
  uint16_t layers = 1;
  bool sop = false;
  bool eph = false;
  uint8_t progression = 0;  // 0 LRCP .. 4 CPRL
  uint8_t mct = 0;
};

struct Coc {
  uint16_t component = 0;
  ComponentCoding coding;
};

struct QuantStep {
  uint16_t mantissa = 0;
  uint8_t exponent = 0;
  bool operator==(const QuantStep&) const = default;
};

namespace quant {
struct NoQuantization {
  std::vector<uint8_t> exponents;
};
struct ScalarDerived {
  QuantStep step;
};
struct ScalarExpounded {
  std::vector<QuantStep> steps;
};
}  // namespace quant
using QuantizationStyle = std::variant<quant::NoQuantization, quant::ScalarDerived, quant::ScalarExpounded>;

struct Quantization {
  QuantizationStyle style;
  uint8_t guard_bits = 0;
};

struct Qcc {
  uint16_t component = 0;
  Quantization quant;
};

struct Rgn {
  uint16_t component = 0;
  uint8_t shift = 0;
};

struct PocSegment {
  uint16_t cspoc = 0, lyepoc = 0, cepoc = 0;
  uint8_t rspoc = 0, repoc = 0, ppoc = 0;
};

struct Ppm {
  uint8_t index = 0;
  ByteSpan data;
};
struct Ppt {
  uint8_t index = 0;
  ByteSpan data;
};

struct Sot {
  uint32_t psot = 0;
  uint16_t isot = 0;
  uint8_t tpsot = 0;
  uint8_t tnsot = 0;
};

struct TileOverrides {
  std::vector<Coc> coc;
  std::vector<Qcc> qcc;
  std::vector<Rgn> rgn;
  std::vector<PocSegment> poc;
  std::vector<Ppt> ppt;
  std::optional<Cod> cod;
  std::optional<Quantization> qcd;
};

// Bodies are views into the codestream bytes, which the caller keeps alive.
struct TilePart {
  TileOverrides header;
  ByteSpan body;
  Sot sot;
};

struct MainHeader {
  Siz siz;
  Cod cod;
  Quantization qcd;
  std::vector<Coc> coc;
  std::vector<Qcc> qcc;
  std::vector<Rgn> rgn;
  std::vector<PocSegment> poc;
  std::vector<Ppm> ppm;
};

struct Codestream {
  MainHeader main;
  std::vector<TilePart> tile_parts;
  Warnings warnings;
};

JpxResult<Codestream> parse_codestream(ByteSpan data, uint16_t max_components);

std::string_view marker_name(uint16_t code);
JpxResult<ByteSpan> segment_payload(Reader& r, std::string_view label);
uint16_t component_index(Reader& r, uint16_t csiz);

JpxResult<Siz> parse_siz(ByteSpan payload, uint16_t max_components, Warnings& warnings);
JpxResult<Cod> parse_cod(ByteSpan payload);
JpxResult<Coc> parse_coc(ByteSpan payload, uint16_t csiz);
JpxResult<ComponentCoding> parse_coding_style(Reader& r, bool precincts_flag, std::string_view label);
JpxResult<Quantization> parse_quantization(Reader& r, std::string_view label);
JpxResult<Qcc> parse_qcc(ByteSpan payload, uint16_t csiz);
JpxResult<std::optional<Rgn>> parse_rgn(ByteSpan payload, uint16_t csiz, Warnings& warnings);
JpxResult<std::vector<PocSegment>> parse_poc(ByteSpan payload, uint16_t csiz, uint16_t ce_default);
JpxResult<Ppm> parse_ppm(ByteSpan payload);
JpxResult<Ppt> parse_ppt(ByteSpan payload);
JpxResult<Sot> parse_sot(ByteSpan payload);

JpxResult<TileOverrides> scan_tile_part_header(Reader& r, uint16_t csiz, const Sot& sot, Warnings& warnings);

// Tile-part appearance indexes per tile, with the grouping warnings.
std::vector<std::vector<size_t>> group_tile_parts(const Codestream& cs, uint32_t tile_count, Warnings& warnings);
// The TPsot order note for tile `tile` when its parts are out of order.
void check_tile_part_order(const Codestream& cs, std::span<const size_t> parts, uint32_t tile, Warnings& warnings);
TileOverrides merge_tile_overrides(const Codestream& cs, std::span<const size_t> parts);
std::vector<uint8_t> tile_body(const Codestream& cs, std::span<const size_t> parts);

JpxResult<std::vector<std::vector<uint8_t>>> split_packed_headers(std::span<const Ppm> ppm_list,
                                                                  size_t tile_part_count);
std::optional<std::vector<uint8_t>> packed_headers_for_tile(std::span<const size_t> parts,
                                                            std::span<const Ppt> merged_ppt,
                                                            std::span<const std::vector<uint8_t>> ppm_chunks);

// Effective parameters of one tile (T.800 A.6: tile over main, COC over COD).
struct ComponentParams {
  const ComponentCoding* coding = nullptr;
  const Quantization* quant = nullptr;
  std::optional<uint8_t> roi_shift;
};
struct TileParams {
  uint16_t layers = 1;
  uint8_t progression = 0;
  bool sop = false;
  bool eph = false;
  uint8_t mct = 0;
  const std::vector<PocSegment>* poc = nullptr;
  std::vector<ComponentParams> components;
};
// Pointers refer into `main` and `tile`, which must outlive the result.
TileParams effective_params(const MainHeader& main, const TileOverrides& tile);

}  // namespace quorvel::jpx
