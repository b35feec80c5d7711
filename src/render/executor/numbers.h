// The renderer's readers of numbers from operands and dictionary entries:
// only finite 32-bit floats come out; anything else counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::render::executor {

// References followed; an Int or a Real whose 32-bit value is finite.
std::optional<float> num_f32(core::ObjectSource& source, const core::Object& object);
// None when the key is absent, else num_f32 of the entry.
std::optional<float> dict_f32(core::ObjectSource& source, const core::Dict& dict, std::string_view key);
// The first n elements of an array (elements beyond are ignored), all of
// them numbers; none for anything less.
std::optional<std::vector<float>> floats_from(core::ObjectSource& source, const core::Object* object, std::size_t n);

}  // namespace quorvel::render::executor
