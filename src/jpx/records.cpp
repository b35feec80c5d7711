/*
 * Builds the message text of a JpxError by visiting its variant, adding the payload's details
 * where it has some.
 */
#include "jpx/records.h"

namespace quorvel::jpx {

std::string JpxError::display() const {
  // No catch-all overload, so a new variant alternative fails to compile until it has a text here.
  struct Visit {
    std::string operator()(const jpxerr::NotJpx&) const { return "not a JPEG 2000 file or codestream"; }
    std::string operator()(const jpxerr::Malformed& e) const { return "malformed JPEG 2000 data: " + e.text; }
    std::string operator()(const jpxerr::LimitExceeded& e) const {
      return cat("decode limit exceeded: ", e.name, " = ", e.value, " > ", e.limit);
    }
    std::string operator()(const jpxerr::Unsupported& e) const {
      return cat("unsupported JPEG 2000 feature: ", e.text);
    }
  };
  return std::visit(Visit{}, v_);
}

}  // namespace quorvel::jpx
