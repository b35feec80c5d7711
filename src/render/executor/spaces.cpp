// Resources and colour spaces as content names them: the resource chain
// lookup, colour-space operands, the page's default spaces standing in for
// the device spaces, and an image's colour space.
#include "render/executor/executor.h"
#include "render/extract/resources.h"

namespace quorvel::render::executor {

namespace {

// Indexed, Lab and the component-count fallback never stand in for a device space.
bool may_be_default(const ColorSpace& s) {
  return !s.get<ColorSpace::Indexed>() && !s.get<ColorSpace::Lab>() && !s.get<ColorSpace::Fallback>();
}

}  // namespace

std::optional<core::Object> Executor::find_res(const Frame& frame, std::string_view category, std::string_view name) {
  return extract::find_res(source_, frame.resources, category, name);
}

// The bool tells whether the name means a Pattern space; the space beside it is then the one for
// the colour given with an uncoloured pattern. Built-in names are tested before the resources, so
// an entry under such a name is not looked at.
std::pair<ColorSpace, bool> Executor::resolve_colorspace(const Frame& frame, std::string_view name) {
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return {ColorSpace{ColorSpace::DeviceGray{}}, false};
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return {ColorSpace{ColorSpace::DeviceRGB{}}, false};
  if (name == "DeviceCMYK" || name == "CMYK") return {ColorSpace{ColorSpace::DeviceCMYK{}}, false};
  if (name == "Pattern") return {ColorSpace{ColorSpace::DeviceGray{}}, true};
  std::optional<core::Object> found = find_res(frame, "ColorSpace", name);
  // An unknown name yields gray without a report, so the caller still has a space to work with.
  if (!found) return {ColorSpace{ColorSpace::DeviceGray{}}, false};
  // An array of /Pattern alone has no underlying space and gets gray as a placeholder. With
  // /Pattern /DeviceCMYK the second element is parsed and returned with true.
  if (const core::Array* a = found->as_array(); a && !a->empty() && (*a)[0].is_name("Pattern")) {
    if (a->size() == 1) return {ColorSpace{ColorSpace::DeviceGray{}}, true};
    return {ColorSpace::parse_with(source_, (*a)[1], icc_.get()), true};
  }
  return {ColorSpace::parse_with(source_, *found, icc_.get()), false};
}

// Returns the object as found along with the parsed space, since image_colorspace passes on the
// former and default_space the latter.
std::optional<std::pair<core::Object, ColorSpace>> Executor::default_space_entry(const Frame& frame,
                                                                                 std::string_view name,
                                                                                 std::uint64_t n) {
  std::optional<core::Object> found = find_res(frame, "ColorSpace", name);
  if (!found) return std::nullopt;
  ColorSpace space = ColorSpace::parse_with(source_, *found, icc_.get());
  // The device colour's values are used unchanged in the replacement, so the component counts must
  // agree: a DefaultRGB with 4 components is ignored.
  if (space.components() != n || !may_be_default(space)) return std::nullopt;
  return std::pair{std::move(*found), std::move(space)};
}

std::optional<ColorSpace> Executor::default_space(const Frame& frame, std::string_view name, std::uint64_t n) {
  auto entry = default_space_entry(frame, name, n);
  if (!entry) return std::nullopt;
  return std::move(entry->second);
}

// Swaps a device space for the page's default when there is one; any other space comes back as it
// was given.
ColorSpace Executor::device_or_default(Frame& frame, ColorSpace space) {
  const bool gray = space.get<ColorSpace::DeviceGray>() != nullptr;
  const bool rgb = space.get<ColorSpace::DeviceRGB>() != nullptr;
  const bool cmyk = space.get<ColorSpace::DeviceCMYK>() != nullptr;
  if (!gray && !rgb && !cmyk) return space;
  // The three lookups happen once per frame, at the first device colour. An absent default is
  // remembered too, as an empty slot. Resources changed on the frame after that would not be
  // noticed.
  if (!frame.default_spaces) {
    DefaultSpaces d;
    d.gray = default_space(frame, "DefaultGray", 1);
    d.rgb = default_space(frame, "DefaultRGB", 3);
    d.cmyk = default_space(frame, "DefaultCMYK", 4);
    frame.default_spaces = std::move(d);
  }
  const std::optional<ColorSpace>& slot =
      gray ? frame.default_spaces->gray : (rgb ? frame.default_spaces->rgb : frame.default_spaces->cmyk);
  // A copy is returned, because the frame keeps its slot for later colours.
  return slot ? *slot : space;
}

// Works on objects and not on parsed spaces, as the image's space is handed on unparsed. Only a
// plain device name is replaced; an array, or a name that is_device_space_name refuses, is
// returned as found.
std::optional<core::Object> Executor::image_colorspace(const Frame& frame, const core::Dict& image) {
  std::optional<core::Object> cs = extract::image_colorspace(source_, image, frame.resources);
  if (!cs) return cs;
  const core::Name* name = cs->as_name();
  if (!name || !extract::is_device_space_name(name->view())) return cs;
  const std::string_view n = name->view();
  std::optional<std::pair<core::Object, ColorSpace>> entry;
  if (n == "G" || n == "DeviceGray") {
    entry = default_space_entry(frame, "DefaultGray", 1);
  } else if (n == "RGB" || n == "DeviceRGB") {
    entry = default_space_entry(frame, "DefaultRGB", 3);
  } else {
    // Whatever other names is_device_space_name accepts end up here and are treated as having four
    // components.
    entry = default_space_entry(frame, "DefaultCMYK", 4);
  }
  // Without a usable default the image keeps its device name.
  if (entry) return std::move(entry->first);
  return cs;
}

}  // namespace quorvel::render::executor
