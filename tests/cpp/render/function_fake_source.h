// A small in-memory object source for function tests: indirect objects parsed
// from PDF text, references followed up to 32 hops, stream data handed back
// as stored (tests use unfiltered streams).
#pragma once

#include <map>
#include <string_view>

#include "core/parser.h"
#include "core/source.h"

namespace quorvel::testing {

class FakeSource final : public core::ObjectSource {
 public:
  // "1 0 obj ... endobj" sections one after another.
  explicit FakeSource(std::string_view text = {}) {
    bytes_ = core::Bytes::copy_of(core::as_bytes(text));
    core::Parser p(bytes_);
    while (!p.lexer().at_end()) {
      auto r = p.parse_indirect(core::NoResolve::instance());
      if (!r) break;
      objects[r->first] = std::move(r->second);
    }
  }
  // One direct object from PDF text.
  static core::Object parse(std::string_view text) {
    auto b = core::Bytes::copy_of(core::as_bytes(text));
    core::Parser p(b);
    auto r = p.parse_object(core::NoResolve::instance());
    return r ? std::move(*r) : core::Object();
  }

  core::Result<core::Object> get(core::ObjRef ref) override {
    auto it = objects.find(ref);
    return it == objects.end() ? core::Object() : it->second;
  }
  core::Result<core::Object> resolve(const core::Object& obj) override {
    core::Object cur = obj;
    for (int hops = 0; auto r = cur.as_ref(); ++hops) {
      if (hops == 32 || fail_ref == *r) return core::fail(core::err::CircularReference{r->num});
      auto next = get(*r);
      cur = std::move(*next);
    }
    return cur;
  }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override {
    if (s.dict.contains("Filter")) return core::fail(core::err::UnsupportedFilter{"Filter"});
    return s.data;
  }

  std::map<core::ObjRef, core::Object> objects;
  std::optional<core::ObjRef> fail_ref;

 private:
  core::Bytes bytes_;
};

}  // namespace quorvel::testing
