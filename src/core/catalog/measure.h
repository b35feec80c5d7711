// Measurement (ISO 32000-1 12.9): a page's viewports with their measure
// dictionaries and chains of number formats, read as data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geom.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;
struct PageRec;

enum class FractionFormat : uint8_t { Decimal, Fraction, Round, Truncate };
enum class LabelPosition : uint8_t { Suffix, Prefix };
std::string_view fraction_name(FractionFormat f);  // "decimal", "fraction", "round", "truncate"
std::string_view label_position_name(LabelPosition p);  // "suffix", "prefix"

struct NumberFormat {
  std::string unit;
  double conversion = 0;
  FractionFormat fraction = FractionFormat::Decimal;
  uint32_t precision = 100;
  bool fixed_denominator = false;
  std::string thousands = ",", radix = ".", prefix_spacing = " ", suffix_spacing = " ";
  LabelPosition label = LabelPosition::Suffix;
  bool operator==(const NumberFormat&) const = default;
};

struct Measure {
  std::string subtype = "RL";
  std::optional<std::string> scale_ratio;
  std::vector<NumberFormat> x, y, distance, area, angle, slope;
  std::pair<double, double> origin{0.0, 0.0};
  std::optional<double> y_to_x;
  bool operator==(const Measure&) const = default;
};

struct Viewport {
  Rect bbox;
  std::optional<std::string> name;
  // Shared by the viewports of one read that name the same measure
  // dictionary: many viewports of one small file stay one record.
  std::shared_ptr<const Measure> measure;
};

namespace measure {

// Every element resolved and a finite number; none as a whole otherwise.
std::optional<std::vector<double>> numbers_of(ObjectSource& src, const std::optional<Object>& value);
std::vector<NumberFormat> formats_of(ObjectSource& src, const Dict& d, std::string_view key);
Measure measure_from(ObjectSource& src, const Dict& d);
std::vector<Viewport> viewports_with(ObjectSource& src, const Dict& page);

}  // namespace measure

std::vector<Viewport> viewports(Document& doc, const PageRec& page);

}  // namespace quorvel::core
