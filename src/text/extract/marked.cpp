// Marked content: "BMC", "BDC" and "EMC" keep a stack of open sequences per
// frame, with what optional content, /ActualText, /Alt, /Lang, /E, /MCID,
// the artifact class and /ReversedChars say about the content inside.

#include "core/numeric.h"
#include "text/extract/executor.h"

namespace quorvel::text::extract {
namespace {

const core::Name* direct_name(const core::Dict& d, std::string_view key) {
  const core::Object* v = d.get(key);
  return v ? v->as_name() : nullptr;
}

}  // namespace

// Each path pushes exactly one mark, whatever the properties hold, so that end_marked closes the
// sequence it belongs to.
void Executor::begin_marked(Frame& frame, const core::Name& tag, const core::Object* props) {
  Mark mark;
  mark.reversed_chars = tag == "ReversedChars";
  if (!props) {
    if (tag == "Artifact") mark.artifact = Artifact{ArtifactKind::Artifact, std::nullopt};
    frame.marks.push_back(std::move(mark));
    return;
  }
  if (options_.oc_state && tag == "OC") {
    std::vector<const core::Dict*> chain;
    chain.reserve(frame.resources.size());
    for (const auto& d : frame.resources) chain.push_back(d.get());
    mark.hidden = !options_.oc_state->props_visible_with(source_, chain, *props);
    // Counts sequences hidden by their own properties, even when an outer one already hides them.
    if (mark.hidden) ++report.hidden;
  }
  // Declared out here because list may point into it and is used until the end of the method.
  std::optional<core::Object> found;
  const core::Dict* list = nullptr;
  if (const core::Name* n = props->as_name()) {
    found = find_res(frame.resources, "Properties", n->view());
    if (found) list = found->dict_of();
  } else {
    list = props->as_dict();
  }
  if (list) {
    if (const core::Object* m = list->get("MCID"); m && m->as_int()) {
      // A negative number or one above 4294967295 leaves the mark without an identifier.
      if (auto v = core::checked_cast<uint32_t>(*m->as_int())) mark.mcid = *v;
    }
  }
  if (auto t = marked_text_string(frame.resources, *props, "ActualText")) {
    mark.actual_text = Mark::ActualText{std::move(*t), std::nullopt};
  }
  mark.alt = marked_text_string(frame.resources, *props, "Alt");
  mark.lang = marked_text_string(frame.resources, *props, "Lang");
  mark.expansion = marked_text_string(frame.resources, *props, "E");
  // An artifact whose property list cannot be found is still marked as one, with the default kind.
  if (tag == "Artifact") {
    Artifact a;
    if (list) {
      a.kind = artifact_kind_from_type(direct_name(*list, "Type"));
      if (const core::Name* sub = direct_name(*list, "Subtype")) a.subtype = sub->str();
    }
    mark.artifact = std::move(a);
  }
  frame.marks.push_back(std::move(mark));
}

void Executor::end_marked(Frame& frame) {
  // A surplus end is ignored, and since marks belong to the frame, a form cannot close a sequence
  // its caller opened.
  if (!frame.marks.empty()) frame.marks.pop_back();
}

}  // namespace quorvel::text::extract
