// Immediate: the object source over a loaded document. Every operation is
// done when called; it is the source of every synchronous reader.
#pragma once

#include "core/document.h"
#include "core/source.h"

namespace quorvel::core {

class Immediate final : public ObjectSource {
 public:
  explicit Immediate(Document& doc) : doc_(doc) {}

  Result<Object> get(ObjRef ref) override { return doc_.get(ref); }
  Result<Object> resolve(const Object& obj) override { return doc_.resolve(obj); }
  Result<Bytes> stream_data(const Stream& stream) override;

  Document& document() { return doc_; }

 private:
  Document& doc_;
};

}  // namespace quorvel::core
