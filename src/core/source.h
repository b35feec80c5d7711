// ObjectSource: the interface every object reader is written against. A
// loaded document implements it directly (Immediate); the asynchronous
// document implements it with reads that block the calling worker until the
// bytes arrive.
#pragma once

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core {

class ObjectSource {
 public:
  virtual ~ObjectSource() = default;

  // The object with this number and generation.
  virtual Result<Object> get(ObjRef ref) = 0;
  // A copy of a direct object, or the end of a reference chain. A missing,
  // free or unreadable object gives Null; only CircularReference (a cycle or
  // a chain past 31 references) is an error.
  virtual Result<Object> resolve(const Object& obj) = 0;
  // The stream's data through its filter chain (DCT and JPX left encoded),
  // indirect filter names and parameters looked up in this source.
  virtual Result<Bytes> stream_data(const Stream& stream) = 0;
};

}  // namespace quorvel::core
