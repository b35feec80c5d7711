/*
 * Builds the errors of asynchronous reading and converts them between layers. A byte source's
 * IoError enters through Error::from, which picks the variant, and leaves toward the engine
 * through to_core, which flattens all but parse errors into text.
 */
#include "aio/error.h"

#include "core/format.h"

namespace quorvel::aio {

// Gives "http 404: msg" with a status and "http -: msg" without one; Error::display instead leaves
// the missing status out, as "http: msg".
std::string TransportMarker::text() const {
  return "http " + (status ? std::to_string(*status) : std::string("-")) + ": " + msg;
}

std::string TransportMarker::debug() const {
  std::string s = "TransportMarker { status: ";
  s += status ? "Some(" + std::to_string(*status) + ")" : std::string("None");
  s += ", msg: " + core::quoted(msg) + " }";
  return s;
}

IoError IoError::from_errno(int errnum) {
  auto e = core::Error::io_from_errno(errnum);
  // The pointer is used unchecked, so this relies on io_from_errno returning the Io variant.
  return IoError{e.get_if<core::err::Io>()->text, std::nullopt, false};
}

IoError IoError::http(std::optional<uint16_t> status, std::string msg) {
  TransportMarker m{status, std::move(msg)};
  // The text has to be made before the marker is moved into the result.
  std::string text = m.text();
  return IoError{std::move(text), std::move(m), false};
}

IoError IoError::stopped() { return IoError{"cancelled", std::nullopt, true}; }

Error Error::from(IoError e) {
  // Cancellation is tested first, so it wins over a transport marker or text in the same error.
  if (e.cancelled) return err::Cancelled{};
  if (e.transport) return err::Http{e.transport->status, std::move(e.transport->msg)};
  return err::Io{std::move(e.text)};
}

std::string Error::display() const {
  struct Visit {
    std::string operator()(const err::Parse& e) const { return "parse: " + e.error.display(); }
    std::string operator()(const err::Io& e) const { return "io: " + e.text; }
    std::string operator()(const err::Http& e) const {
      return "http" + (e.status ? " " + std::to_string(*e.status) : std::string()) + ": " + e.msg;
    }
    std::string operator()(const err::Truncated& e) const {
      return "truncated read at offset " + std::to_string(e.offset) + ": wanted " + std::to_string(e.wanted) +
             " bytes, got " + std::to_string(e.got);
    }
    std::string operator()(const err::Cancelled&) const { return "cancelled"; }
  };
  return std::visit(Visit{}, v_);
}

core::Error Error::to_core() const {
  if (auto p = get_if<err::Parse>()) return p->error;
  return core::err::Transport{display()};
}

}  // namespace quorvel::aio
