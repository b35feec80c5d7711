/*
 * Renders write-side errors as the text users read. The stored variant selects one message, and
 * errors from the core layer are flattened to text before they enter the same path.
 */
#include "write/error.h"

#include "core/format.h"

namespace quorvel::write {
namespace {

// Merges the lambdas into one callable, so overload resolution picks the message by payload type.
// As none of them is generic, a new variant alternative without its own lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::string ref_text(uint32_t num, uint16_t gen) { return std::to_string(num) + " " + std::to_string(gen); }

}  // namespace

std::string Error::display() const {
  // std::visit needs one return type from all the lambdas, which is why bare literals are wrapped
  // in std::string.
  return std::visit(
      Overload{
          [](const err::Io& e) { return "i/o error: " + e.text; },
          [](const err::AlreadyFilled& e) { return "object " + ref_text(e.num, e.gen) + " already has a body"; },
          [](const err::NeverFilled& e) {
            return "object " + ref_text(e.num, e.gen) + " was reserved but never filled";
          },
          [](const err::NestedStream&) { return std::string("stream objects must be indirect, not nested"); },
          [](const err::Unencodable& e) {
            return "character " + core::quoted_char(e.c) + " is not encodable in " + e.font;
          },
          [](const err::InvalidImage& e) { return "invalid image: " + e.msg; },
          [](const err::EncryptedSource&) {
            return std::string(
                "cannot update an encrypted document, or copy from an encrypted document not opened with its "
                "password");
          },
          [](const err::NoRoot&) { return std::string("trailer has no /Root"); },
          [](const err::NoStartxref&) { return std::string("no startxref in the base file"); },
          [](const err::NoChanges&) { return std::string("update has no changes"); },
          [](const err::Other& e) { return e.msg; },
      },
      v_);
}

// Only the text survives; callers can no longer tell core failures apart by type.
Error core_error(const core::Error& e) { return err::Other{e.display()}; }

}  // namespace quorvel::write
