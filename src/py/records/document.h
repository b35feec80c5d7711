// The document group of record classes, headed by Linearization.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/linearization.h"
#include "core/catalog/measure.h"
#include "core/oc.h"
#include "core/catalog/presentation.h"
#include "core/structure.h"
#include "core/catalog/thumbnail.h"
#include "core/catalog/permission.h"
#include "core/catalog/piece_info.h"
#include "py/convert.h"

namespace quorvel::py {

struct PyLinearization {
  core::Linearization record;
};

struct PyPermissionHandlers {
  core::PermissionHandlers handlers;
};

struct PyOutputIntent {
  core::OutputIntent intent;
};
struct PyPagePiece {
  core::PagePiece piece;
};
struct PyBead {
  core::Bead bead;
  std::optional<uint64_t> page;
};
struct PyArticleThread {
  std::optional<core::ObjRef> ref;
  core::Metadata info;
  std::vector<PyBead> beads;
};
struct PyRequirement {
  core::Requirement requirement;
};
struct PyRequirementHandler {
  core::RequirementHandler handler;
};
struct PyLegalAttestation {
  core::LegalAttestation legal;
};

struct PyThumbnail {
  core::Thumbnail thumb;
};
struct PyTransition {
  core::Transition transition;
};
struct PyPresentation {
  core::Presentation presentation;
};
struct PyViewport {
  core::Viewport viewport;
};
struct PyMeasure {
  core::Measure measure;
};
struct PyNumberFormat {
  core::NumberFormat format;
};
struct PySeparationInfo {
  core::SeparationInfo info;
  std::vector<std::optional<uint64_t>> pages;

  // Page indexes through the map; touches no Python object.
  static PySeparationInfo make(core::SeparationInfo info, const PageIndex& pages);
};
struct PyContentItem {
  core::structure::PlacedItem item;
};
struct PyOptionalContentGroup {
  core::oc::OcGroup group;
};
struct PyOptionalContentUsage {
  core::oc::OcUsage usage;
};

namespace document {

// None, or "view", "print" or "export"; ValueError for any other text.
std::optional<core::oc::OcEvent> event_from_py(const std::optional<std::string>& event);
// The `event` argument: a str through event_from_py, or None; TypeError
// naming the argument for anything else.
std::optional<core::oc::OcEvent> event_arg(nanobind::handle event);

// Bead pages through the page map; touches no Python object.
std::vector<PyArticleThread> article_threads(std::vector<core::ArticleThread> threads, const PageIndex& pages);

// Linearization, OutputIntent, OptionalContentGroup, ... ContentItem.
void register_classes(nanobind::module_& m);
}  // namespace document

}  // namespace quorvel::py
