// Named resources through a chain of resource dictionaries, innermost
// first, and the colour-space object an image is drawn in. The executor and
// the image extraction walk share these.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::render::extract {

using SharedDict = std::shared_ptr<const core::Dict>;

// The first present, non-null entry `name` of the `category` dictionary,
// resolved; dictionaries whose category or entry cannot be read are passed over.
// `ref`, when given, receives the reference the entry was written as.
std::optional<core::Object> find_res(core::ObjectSource& source, std::span<const SharedDict> resources,
                                     std::string_view category, std::string_view name,
                                     std::optional<core::ObjRef>* ref = nullptr);

// The image's /ColorSpace resolved; a name other than the device spaces and
// their short forms looked up in the resources, or the name itself when no
// dictionary defines it.
std::optional<core::Object> image_colorspace(core::ObjectSource& source, const core::Dict& image,
                                             std::span<const SharedDict> resources);

// DeviceGray, DeviceRGB, DeviceCMYK and the inline-image forms G, RGB, CMYK.
bool is_device_space_name(std::string_view name);

}  // namespace quorvel::render::extract
