// The document readers the asynchronous API needs, over the engine's own
// readers: each runs them through a per-call object source.
#include "aio/document/source.h"

namespace quorvel::aio {

// A missing key, a failed resolve, cancellation and a value that is not a string all give none.
// The string pointer refers into r, so r must live until the text is decoded.
std::optional<std::string> AsyncDocument::meta_string(const core::Dict& dict, std::string_view key,
                                                      std::stop_token stop) const {
  const core::Object* v = dict.get(key);
  if (!v) return std::nullopt;
  auto r = resolve(*v, std::move(stop));
  const core::ByteVec* s = r ? r->as_string() : nullptr;
  if (!s) return std::nullopt;
  return core::decode_text_string(*s);
}

std::optional<std::vector<core::PageLabel>> AsyncDocument::page_labels(std::stop_token stop) const {
  // The source takes a copy of the handle, which shares the state, and carries this call's stop
  // token into the loads that the engine reader makes, starting from the merged trailer.
  AsyncObjectSource src(*this, std::move(stop));
  return core::page_labels_with(src, inner_->trailer);
}

std::optional<core::structure::StructureTree> AsyncDocument::structure_tree(std::stop_token stop) const {
  AsyncObjectSource src(*this, std::move(stop));
  return core::structure::StructureTree::load_with(src, inner_->trailer);
}

std::optional<core::oc::OcState> AsyncDocument::oc_state(std::stop_token stop) const {
  AsyncObjectSource src(*this, std::move(stop));
  return core::oc::OcState::load_with(src, inner_->trailer);
}

}  // namespace quorvel::aio
