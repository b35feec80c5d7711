// The async error's texts at the Python boundary; kept apart from the call
// machinery so that the test hooks can show them.
#include <string>
#include <variant>

#include "py/aio/call.h"

namespace quorvel::py {

DeferredPdfError aio_err(const aio::Error& error) {
  struct Visit {
    std::string operator()(const aio::err::Parse& e) const { return "parse: " + e.error.display(); }
    std::string operator()(const aio::err::Io& e) const { return "io: " + e.text; }
    std::string operator()(const aio::err::Http& e) const {
      return "http: " + (e.status ? std::to_string(*e.status) + ": " : std::string()) + e.msg;
    }
    std::string operator()(const aio::err::Truncated& e) const {
      return "io: truncated read at offset " + std::to_string(e.offset) + ": wanted " + std::to_string(e.wanted) +
             " bytes, got " + std::to_string(e.got);
    }
    // Only reaches a caller whose future was not cancelled; said plainly.
    std::string operator()(const aio::err::Cancelled&) const { return "io: cancelled"; }
  };
  return DeferredPdfError(std::visit(Visit{}, error.variant()));
}

}  // namespace quorvel::py
