/*
 * Serves the engine's object requests by building a fresh Loader for each one over the shared
 * document state, the call's stop token and the blocked pointer, then converting a failure to the
 * engine's own error type.
 */
#include "aio/document/source.h"

#include "aio/document/loader.h"

namespace quorvel::aio {
namespace {

template <class T>
core::Result<T> to_core(Result<T> r) {
  if (!r) return core::fail(r.error().to_core());
  return std::move(*r);
}

}  // namespace

core::Result<core::Object> AsyncObjectSource::get(core::ObjRef ref) {
  return to_core(Loader(doc_.inner(), stop_, blocked_).fetch(ref));
}

core::Result<core::Object> AsyncObjectSource::resolve(const core::Object& obj) {
  return to_core(Loader(doc_.inner(), stop_, blocked_).resolve(obj));
}

core::Result<core::Bytes> AsyncObjectSource::stream_data(const core::Stream& stream) {
  return to_core(Loader(doc_.inner(), stop_, blocked_).decode(stream));
}

}  // namespace quorvel::aio
