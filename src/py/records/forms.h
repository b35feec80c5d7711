// The forms group of record classes.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::forms {
// InteractiveForm, DefaultAppearance, FormField, FieldFlags, Widget,
// AppearanceCharacteristics, ChoiceOption, Signature.
void register_classes(nanobind::module_& m);
}  // namespace quorvel::py::forms
