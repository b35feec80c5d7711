// The engine's object source over an asynchronous document, for one call:
// the document handle and the call's stop token. Every operation blocks the
// calling worker until its bytes arrive, so every engine reader runs over it
// unchanged; a failure leaves as the engine's error (a parse failure as
// itself, anything else as Transport).
#pragma once

#include <stop_token>

#include "aio/document/state.h"
#include "core/source.h"

namespace quorvel::aio {

class AsyncObjectSource final : public core::ObjectSource {
 public:
  // blocked: see Loader.
  AsyncObjectSource(AsyncDocument doc, std::stop_token stop, bool* blocked = nullptr)
      : doc_(std::move(doc)), stop_(std::move(stop)), blocked_(blocked) {}

  core::Result<core::Object> get(core::ObjRef ref) override;
  core::Result<core::Object> resolve(const core::Object& obj) override;
  core::Result<core::Bytes> stream_data(const core::Stream& stream) override;

  const AsyncDocument& document() const { return doc_; }
  bool stopped() const { return stop_.stop_requested(); }

 private:
  AsyncDocument doc_;
  std::stop_token stop_;
  bool* blocked_;
};

}  // namespace quorvel::aio
