// Fetcher: exact byte ranges over a document's Backend, the only place where
// byte-source failures become the asynchronous error (an HTTP failure back
// into Http, a source that stops delivering into Truncated).
#pragma once

#include <cstdint>
#include <stop_token>

#include "aio/backend.h"
#include "aio/error.h"
#include "core/bytes.h"

namespace quorvel::aio {

class Fetcher {
 public:
  Fetcher(BackendPtr backend, uint64_t len) : backend_(std::move(backend)), len_(len) {}

  // Exactly end - start bytes of [start, end); none when end <= start.
  Result<core::ByteVec> read_range(uint64_t start, uint64_t end, std::stop_token stop) const;
  // [offset, offset + length) cut at the document's length; possibly empty.
  Result<core::ByteVec> window(uint64_t offset, uint64_t length, std::stop_token stop) const;

  const BackendPtr& backend() const { return backend_; }
  uint64_t len() const { return len_; }

 private:
  BackendPtr backend_;
  uint64_t len_;
};

}  // namespace quorvel::aio
