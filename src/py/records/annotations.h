// The annotations group of record classes: Annotation, AnnotationFlags,
// Border, Markup, FileSpec, Action, Target, WindowsLaunch, TriggeredAction,
// and the converters from the engine's annotation and action records.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <vector>

#include "core/catalog/action.h"
#include "core/catalog/annotation.h"
#include "core/catalog/embedded_file.h"
#include "py/convert.h"
#include "py/records/catalog.h"

namespace quorvel::py {

struct PyFileSpec {
  core::FileSpec spec;
};

struct PyAnnotationFlags {
  uint32_t value = 0;
};

struct PyBorder {
  core::Border border;
};

struct PyMarkup {
  core::Markup markup;
};

struct PyWindowsLaunch {
  core::WindowsLaunch launch;
};

struct PyTarget {
  core::TargetStep step;
  nanobind::object next;  // the next step's Target, or None
};

struct PyAction {
  std::optional<core::ObjRef> ref;
  core::ActionKind kind;
  std::optional<PyDestination> destination;  // the go-to family's, page resolved
  nanobind::object target;                   // GoToE: the first Target, or None
  std::vector<nanobind::object> next;        // Action instances
};

struct PyTriggeredAction {
  uint8_t trigger = 0;
  nanobind::object action;
};

struct PyAnnotation {
  core::Annotation record;  // action and additional actions moved out
  std::optional<PyDestination> destination;
  nanobind::object action;                           // Action or None
  std::vector<nanobind::object> additional_actions;  // TriggeredAction instances
};

// Python display name of a file specification: /UF, else /F decoded, else ''.
std::string file_spec_name(const core::FileSpec& spec);

// New instances; all or nothing: a failure releases what the call made.
nanobind::object action_instance(core::Action action, const PageIndex& pages);
nanobind::list triggered_actions(std::vector<core::TriggeredAction> actions, const PageIndex& pages);
nanobind::list annotation_instances(std::vector<core::Annotation> records, const PageIndex& pages);

namespace annotations {
// Annotation, AnnotationFlags, Border, Markup, FileSpec, Action, Target,
// WindowsLaunch, TriggeredAction.
void register_classes(nanobind::module_& m);
}  // namespace annotations

}  // namespace quorvel::py
