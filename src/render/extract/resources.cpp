/*
 * Looks up named resources by trying dictionaries in the order given, and settles which
 * colour-space object an image uses. image_colorspace relies on find_res for names that are not
 * device spaces.
 */
#include "render/extract/resources.h"

namespace quorvel::render::extract {

std::optional<core::Object> find_res(core::ObjectSource& source, std::span<const SharedDict> resources,
                                     std::string_view category, std::string_view name,
                                     std::optional<core::ObjRef>* ref) {
  for (const SharedDict& res : resources) {
    if (!res) continue;
    const core::Object* cat = res->get(category);
    if (!cat) continue;
    auto cat_dict = source.resolve(*cat);
    if (!cat_dict) continue;
    const core::Dict* d = cat_dict->as_dict();
    if (!d) continue;
    const core::Object* entry = d->get(name);
    if (!entry) continue;
    auto value = source.resolve(*entry);
    // A null entry does not end the search, so an outer dictionary can still supply the name.
    if (!value || value->is_null()) continue;
    // Read from the entry as written, before resolving, and set only on success; after a failed
    // lookup the caller's value is unchanged.
    if (ref) *ref = entry->as_ref();
    return std::move(*value);
  }
  return std::nullopt;
}

bool is_device_space_name(std::string_view name) {
  return name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK" || name == "G" || name == "RGB" ||
         name == "CMYK";
}

std::optional<core::Object> image_colorspace(core::ObjectSource& source, const core::Dict& image,
                                             std::span<const SharedDict> resources) {
  const core::Object* cs = image.get("ColorSpace");
  if (!cs) return std::nullopt;
  auto resolved = source.resolve(*cs);
  if (!resolved) return std::nullopt;
  if (const core::Name* name = resolved->as_name()) {
    // Device names skip the lookup, so a resource entry called RGB cannot replace the device
    // space.
    if (is_device_space_name(name->str())) return std::move(*resolved);
    if (auto found = find_res(source, resources, "ColorSpace", name->str())) return found;
  }
  return std::move(*resolved);
}

}  // namespace quorvel::render::extract
