// An in-memory object source for reader tests: objects by number, with
// per-reference failure injection.
#pragma once

#include <map>
#include <set>

#include "core/parser.h"
#include "core/source.h"

namespace quorvel::test {

class MemSource : public core::ObjectSource {
 public:
  void put(uint32_t num, core::Object obj) { objects_[num] = std::move(obj); }
  void put_text(uint32_t num, std::string_view text);
  void fail_on(uint32_t num) { failing_.insert(num); }
  void heal(uint32_t num) { failing_.erase(num); }
  size_t reads() const { return reads_; }
  size_t decodes() const { return decodes_; }

  core::Result<core::Object> get(core::ObjRef r) override {
    ++reads_;
    if (failing_.contains(r.num)) return core::fail(core::Error(core::err::Io{"injected", "injected"}));
    auto it = objects_.find(r.num);
    if (it == objects_.end()) return core::fail(core::Error(core::err::ObjectNotFound{r.num, r.gen}));
    return it->second;
  }
  core::Result<core::Object> resolve(const core::Object& o) override {
    core::Object cur = o;
    for (int hop = 0; hop < 32; ++hop) {
      auto r = cur.as_ref();
      if (!r) return cur;
      auto got = get(*r);
      if (!got) {
        if (got.error().get_if<core::err::ObjectNotFound>()) return core::Object();
        return got;
      }
      cur = std::move(*got);
    }
    return core::fail(core::Error(core::err::CircularReference{0}));
  }
  core::Result<core::Bytes> stream_data(const core::Stream& s) override {
    ++decodes_;
    return s.data;
  }

 private:
  std::map<uint32_t, core::Object> objects_;
  std::set<uint32_t> failing_;
  size_t reads_ = 0;
  size_t decodes_ = 0;
};

// One object from PDF syntax; Null when the text does not parse.
inline core::Object parse(std::string_view text) {
  core::Parser p(core::as_bytes(text));
  auto o = p.parse_object(core::NoResolve::instance());
  return o ? std::move(*o) : core::Object();
}

inline core::Object stream(std::string_view dict_text, std::string_view data) {
  core::Stream s;
  s.dict = *parse(dict_text).as_dict();
  s.data = core::Bytes(core::ByteVec(data.begin(), data.end()));
  return core::Object(std::move(s));
}

inline core::Object ref(uint32_t n) { return core::Object(core::ObjRef{n, 0}); }
inline core::Object str(std::string_view s) { return core::Object::string(s); }
inline core::Object nm(std::string_view s) { return core::Object::name(s); }
inline core::Object arr(std::initializer_list<core::Object> items) { return core::Object(core::Array(items)); }
inline core::Dict dict(std::initializer_list<std::pair<std::string_view, core::Object>> items) {
  core::Dict d;
  for (auto& [k, v] : items) d.insert(core::Name(k), v);
  return d;
}

inline void MemSource::put_text(uint32_t num, std::string_view text) { put(num, parse(text)); }

// The trailer the catalogue readers' tests read through: the catalogue is object 1.
inline const core::Dict& trailer() {
  static const core::Dict t = *parse("<< /Root 1 0 R >>").as_dict();
  return t;
}

}  // namespace quorvel::test
