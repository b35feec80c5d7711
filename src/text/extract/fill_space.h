// Fill colour spaces whose components the executor cannot read by their
// count alone: Separation and DeviceN (tints), Indexed (palette indexes) and
// Lab. Colour spaces belong to a layer above this one; a caller that has
// them hands the executor a FillSpaces, and without one every space is read
// by its operand count.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "core/object.h"
#include "core/source.h"
#include "text/span.h"

namespace quorvel::text::extract {

class FillSpace {
 public:
  virtual ~FillSpace() = default;
  // The components as RGB in 0..1.
  virtual Rgb to_rgb(std::span<const float> components) const = 0;
  // The colour "cs" selects: tint 1, index 0, Lab zeros, converted.
  virtual Rgb initial() const = 0;
};

class FillSpaces {
 public:
  virtual ~FillSpaces() = default;
  // The space a resolved /ColorSpace resource value describes when it is
  // one that converts its components itself; null for every other space.
  virtual std::shared_ptr<const FillSpace> parse(core::ObjectSource& source, const core::Object& space) const = 0;
};

}  // namespace quorvel::text::extract
