// The annotations group of record classes.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::annotations {
// Annotation, AnnotationFlags, Border, Markup, FileSpec, Action, Target,
// WindowsLaunch, TriggeredAction.
void register_classes(nanobind::module_& m);
}  // namespace quorvel::py::annotations
