/*
 * Parses a colour space object into a converter from fill components to RGB that also knows its
 * starting colour. Only kinds whose starting components are set here get a converter; the others
 * yield null.
 */
#include "output/fill_spaces.h"

#include <vector>

#include "render/color/color.h"

namespace quorvel::output {
namespace {

using render::ColorSpace;

class RenderFillSpace final : public text::extract::FillSpace {
 public:
  RenderFillSpace(ColorSpace space, std::vector<float> initial) : space_(std::move(space)), initial_(std::move(initial)) {}
  text::Rgb to_rgb(std::span<const float> components) const override {
    auto v = space_.to_rgb(components);
    return {v[0], v[1], v[2]};
  }
  // The starting components pass through the same conversion as painted ones, so both follow the
  // space's own rules.
  text::Rgb initial() const override { return to_rgb(initial_); }

 private:
  ColorSpace space_;
  std::vector<float> initial_;
};

}  // namespace

std::shared_ptr<const text::extract::FillSpace> RenderFillSpaces::parse(core::ObjectSource& source,
                                                                        const core::Object& object) const {
  ColorSpace space = ColorSpace::parse_with(source, object, nullptr);
  std::vector<float> initial;
  if (auto sep = space.get<ColorSpace::Separation>()) {
    // A space with three colourants starts at 1, 1, 1. The count is read through a pointer into
    // the space, so this must precede the move below.
    initial.assign(static_cast<size_t>(sep->n), 1.0f);  // full ink in every colourant
  } else if (space.get<ColorSpace::SeparationAll>() || space.get<ColorSpace::SeparationNone>()) {
    initial.assign(1, 1.0f);
  } else if (space.get<ColorSpace::Indexed>()) {
    initial.assign(1, 0.0f);
  } else if (space.get<ColorSpace::Lab>()) {
    initial.assign(3, 0.0f);  // clamped into the space's ranges by the conversion
  } else {
    return nullptr;  // read by their operand count
  }
  return std::make_shared<const RenderFillSpace>(std::move(space), std::move(initial));
}

const RenderFillSpaces& RenderFillSpaces::instance() {
  // Built on first use and shared from then on; C++ makes that initialisation thread-safe.
  static const RenderFillSpaces spaces;
  return spaces;
}

}  // namespace quorvel::output
