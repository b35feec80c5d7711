// The forms group of record classes: InteractiveForm, DefaultAppearance,
// FormField, FieldFlags, Widget, AppearanceCharacteristics, ChoiceOption and
// Signature.
#pragma once

#include <nanobind/nanobind.h>

#include "core/catalog/form.h"
#include "core/catalog/permission.h"

namespace quorvel::py {

struct PyInteractiveForm {
  core::InteractiveForm form;
};
struct PyFormField {
  core::FormField field;
};
struct PyFieldFlags {
  uint32_t bits = 0;
};
struct PyWidget {
  core::Widget widget;
};
struct PyAppearanceCharacteristics {
  core::AppearanceCharacteristics mk;
};
struct PyChoiceOption {
  core::ChoiceOption option;
};
struct PyDefaultAppearance {
  core::DefaultAppearance da;
};
struct PySignature {
  core::Signature signature;
};

namespace forms {
void register_classes(nanobind::module_& m);
}  // namespace forms

}  // namespace quorvel::py
