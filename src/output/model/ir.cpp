/*
 * Translates block kinds, roles and pitch choices into fixed names, and pitch names back into
 * values.
 */
#include "output/model/ir.h"

#include <array>

namespace quorvel::output {

std::string_view block_kind_name(const Block& b) {
  // Must follow the order of the alternatives in Block, since the variant's index selects the
  // name.
  static constexpr std::array<std::string_view, 4> kNames{"heading", "paragraph", "list", "table"};
  return kNames.at(b.index());
}

std::string_view role_name(Role r) {
  // Must follow the order of Role's enumerators.
  static constexpr std::array<std::string_view, 4> kNames{"body", "quote", "page_header", "page_footer"};
  return kNames.at(static_cast<size_t>(r));
}

std::optional<ParagraphPitch> paragraph_pitch_from_name(std::string_view name) {
  if (name == "median") return ParagraphPitch::Median;
  if (name == "lower_half_median") return ParagraphPitch::LowerHalfMedian;
  return std::nullopt;
}

std::string_view paragraph_pitch_name(ParagraphPitch p) {
  return p == ParagraphPitch::Median ? "median" : "lower_half_median";
}

}  // namespace quorvel::output
