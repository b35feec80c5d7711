#include "aio/document/source.h"

namespace quorvel::aio {
namespace {

template <class T>
core::Result<T> to_core(Result<T> r) {
  if (!r) return core::fail(r.error().to_core());
  return std::move(*r);
}

}  // namespace

core::Result<core::Object> AsyncObjectSource::get(core::ObjRef ref) { return to_core(doc_.get_object(ref, stop_)); }

core::Result<core::Object> AsyncObjectSource::resolve(const core::Object& obj) {
  return to_core(doc_.resolve(obj, stop_));
}

core::Result<core::Bytes> AsyncObjectSource::stream_data(const core::Stream& stream) {
  return to_core(doc_.decode_stream(stream, stop_));
}

}  // namespace quorvel::aio
