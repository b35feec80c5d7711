// One request's object access over an asynchronous document: the objects
// and object streams it is loading (the chain, which catches loads that need
// themselves) and the caller's stop token, checked at every fetch.
#pragma once

#include <stop_token>
#include <vector>

#include "aio/document/state.h"

namespace quorvel::aio {

class Loader {
 public:
  // blocked, when given, makes every read of bytes not yet at hand fail
  // (as a stop does, so nothing is cached) and is raised when one did.
  Loader(const DocumentInner& doc, std::stop_token stop, bool* blocked = nullptr)
      : doc_(doc), stop_(std::move(stop)), blocked_(blocked) {}

  Result<core::Object> fetch(core::ObjRef ref);
  Result<std::shared_ptr<const ObjStmCache>> objstm(uint32_t num);
  Result<core::Object> resolve(const core::Object& obj);
  Result<core::Bytes> decode(const core::Stream& stream);
  Result<std::tuple<uint64_t, uint64_t, core::Object>> parse_in_file(uint64_t offset);
  // With num already loading in this request (a /Length naming it reads as absent).
  Result<std::tuple<uint64_t, uint64_t, core::Object>> parse_in_file_as(uint32_t num, uint64_t offset);

  // Lenient typed entries: none for anything absent, unusable or unreadable.
  std::optional<core::Array> array_value(const core::Dict& d, std::string_view key);
  std::optional<core::Rect> rect_value(const core::Dict& d, std::string_view key);

  bool stopped() const { return stop_.stop_requested(); }
  const std::stop_token& stop() const { return stop_; }

 private:
  Result<core::Object> load(core::ObjRef ref);
  Result<std::shared_ptr<const ObjStmCache>> build_objstm(uint32_t num, uint64_t offset);
  Result<void> push(uint32_t num);
  void pop() { chain_.pop_back(); }

  const DocumentInner& doc_;
  std::stop_token stop_;
  bool* blocked_;
  std::vector<uint32_t> chain_;
};

// A stop was requested or a failure is a stop: it is never dropped.
inline bool is_cancel(const Error& e) { return e.cancelled(); }

}  // namespace quorvel::aio
