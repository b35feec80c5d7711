// The colour spaces of the renderer offered to text extraction, so that a
// fill set in a spot colour, a palette or Lab comes out as its colour: the
// FillSpaces every caller of the extraction entry points passes.
#pragma once

#include "text/extract/fill_space.h"

namespace quorvel::output {

class RenderFillSpaces final : public text::extract::FillSpaces {
 public:
  std::shared_ptr<const text::extract::FillSpace> parse(core::ObjectSource& source,
                                                        const core::Object& space) const override;
  // One instance serves every document: it holds nothing.
  static const RenderFillSpaces& instance();
};

}  // namespace quorvel::output
