// find_res: a named resource of one category along a frame's resource
// chain, with the run's category cache for ExtGState and XObject.

#include "text/extract/executor.h"

namespace quorvel::text::extract {
namespace {

// The code is the second half of the cache key; nullopt sends a category past the cache, to be
// resolved on each lookup.
std::optional<uint8_t> category_code(std::string_view category) {
  if (category == "ExtGState") return 0;
  if (category == "XObject") return 1;
  return std::nullopt;
}

}  // namespace

// The first dictionary whose entry resolves wins, innermost first: a missing category, a missing
// name or an entry that fails to resolve moves on to the next one out. ref is written only on
// success.
std::optional<core::Object> Executor::find_res(const ResourceChain& chain, std::string_view category,
                                               std::string_view name, std::optional<core::ObjRef>* ref) {
  const std::optional<uint8_t> code = category_code(category);
  for (const auto& dict : chain) {
    std::shared_ptr<const core::Dict> sub;
    bool cached = false;
    // Without a code the key reads 0, the same as ExtGState, but both uses of it test code first.
    const ResKey key{reinterpret_cast<uintptr_t>(dict.get()), code.value_or(0)};
    if (code && !res_cache_.empty()) {
      if (auto it = res_cache_.find(key); it != res_cache_.end()) {
        sub = it->second.sub;
        cached = true;
      }
    }
    if (!cached) {
      if (const core::Object* cat = dict->get(category)) {
        auto value = source_.resolve(*cat);
        if (value && value->as_dict()) sub = std::make_shared<const core::Dict>(std::move(*value->as_dict()));
      }
      // A null sub is stored too, so an absent or unusable category is not resolved again. Once
      // the cache is full, further lookups still work but resolve each time.
      if (code && res_cache_.size() < kMaxResCache) res_cache_.emplace(key, ResEntry{dict, sub});
    }
    if (!sub) continue;
    const core::Object* entry = sub->get(name);
    if (!entry) continue;
    auto value = source_.resolve(*entry);
    if (value) {
      if (ref) *ref = entry->as_ref();
      return std::move(*value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> Executor::marked_text_string(const ResourceChain& chain, const core::Object& operand,
                                                        std::string_view key) {
  // Kept at function scope because props may point into it until the string is read.
  std::optional<core::Object> found;
  const core::Dict* props = nullptr;
  if (const core::Name* n = operand.as_name()) {
    found = find_res(chain, "Properties", n->view());
    if (found) props = found->dict_of();
  } else {
    props = operand.as_dict();
  }
  if (!props) return std::nullopt;
  const core::Object* entry = props->get(key);
  if (!entry) return std::nullopt;
  auto value = source_.resolve(*entry);
  if (!value || !value->as_string()) return std::nullopt;
  return core::decode_text_string(*value->as_string());
}

}  // namespace quorvel::text::extract
