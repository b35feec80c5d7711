// The /W and /W2 scans over arrays parsed from the input: no overrun, no
// endless range, and never more CIDs set than the budget allows.
#include <cstddef>
#include <cstdint>

#include "core/parser.h"
#include "text/font.h"

using namespace quorvel;

namespace {

class NoObjects final : public core::ObjectSource {
 public:
  core::Result<core::Object> get(core::ObjRef) override { return core::Object(); }
  core::Result<core::Object> resolve(const core::Object& o) override {
    if (o.as_ref()) return core::Object(7);
    return o;
  }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override { return s.data; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::Parser parser{core::ByteSpan(data, size)};
  auto obj = parser.parse_object(core::NoResolve::instance());
  if (!obj || !obj->as_array()) return 0;
  NoObjects src;
  constexpr uint64_t kBudget = 1 << 18;
  text::WidthMap w, v;
  text::Font::parse_cid_widths(src, *obj->as_array(), w, kBudget);
  text::Font::parse_cid_vwidths(src, *obj->as_array(), v, kBudget);
  if (w.size() > kBudget || v.size() > kBudget) __builtin_trap();
  return 0;
}
