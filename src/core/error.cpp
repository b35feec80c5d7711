/*
 * Renders an Error as text in two forms, one for users and one for diagnostics. Both visit the
 * variant in v_ with one lambda per alternative, so an alternative added to Error::Variant does
 * not compile until each form handles it. I/O errors take another path: io_from_errno() builds
 * both of their texts when the error is created, and the visitors only wrap the stored strings.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

#include "core/format.h"

namespace quorvel::core {
namespace {

// Merges several lambdas into one callable by inheriting from them. The using-declaration puts
// their call operators into one overload set; without it the call would be ambiguous between the
// bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The views returned point at string literals, so they stay valid after the call. A value not
// listed still gets a name, Uncategorized.
std::string_view errno_kind(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case EFBIG: return "FileTooLarge";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    default: return "Uncategorized";
  }
}

}  // namespace

// Takes the number as an argument, so the caller must save errno before another library call can
// overwrite it. On Linux, 2 is ENOENT and gives a text ending in "(os error 2)" and a debug form
// with "code: 2, kind: NotFound".
Error Error::io_from_errno(int e) {
  // Copied at once, because a later strerror call may reuse its buffer.
  std::string msg = std::strerror(e);
  std::string text = msg + " (os error " + std::to_string(e) + ")";
  std::string debug = "Os { code: " + std::to_string(e) + ", kind: " + std::string(errno_kind(e)) +
                      ", message: " + quoted(msg) + " }";
  return err::Io{std::move(text), std::move(debug)};
}

// The lambdas must share one return type, hence the std::string around fixed messages. operator==
// compares these texts along with the variant index, so a field left out of a message, such as the
// debug text of Io, does not count in equality.
std::string Error::display() const {
  return std::visit(
      Overload{
          [](const err::Io& e) { return "i/o error: " + e.text; },
          [](const err::Syntax& e) { return "syntax error at byte " + std::to_string(e.offset) + ": " + e.msg; },
          [](const err::InvalidXref&) { return std::string("invalid or unrecoverable cross-reference data"); },
          [](const err::ObjectNotFound& e) {
            return "object " + std::to_string(e.num) + " " + std::to_string(e.gen) + " not found";
          },
          [](const err::MissingKey& e) { return "missing required key /" + std::string(e.key); },
          [](const err::TypeMismatch& e) {
            return "type mismatch: expected " + std::string(e.expected) + ", found " + std::string(e.found);
          },
          [](const err::UnsupportedFilter& e) { return "unsupported filter /" + e.name; },
          [](const err::Decode& e) { return "stream decode failed: " + e.msg; },
          [](const err::Encrypted&) { return std::string("encrypted documents are not supported"); },
          [](const err::PageNotFound& e) {
            return "page index " + std::to_string(e.index) + " out of bounds (" + std::to_string(e.count) +
                   " pages)";
          },
          [](const err::CircularReference& e) {
            return "circular reference involving object " + std::to_string(e.num);
          },
          [](const err::Transport& e) { return "transport: " + e.msg; },
          [](const err::RandomUnavailable& e) { return "random source unavailable: " + e.msg; },
          [](const err::Other& e) { return e.msg; },
      },
      v_);
}

std::string Error::debug() const {
  // Joins a name and an already rendered payload: PageNotFound with index 5 and count 3 becomes
  // PageNotFound(5, 3). The debug string of Io goes in without quoted(), since it is a complete
  // rendering already.
  auto tuple = [](std::string_view name, std::string inner) { return std::string(name) + "(" + inner + ")"; };
  return std::visit(
      Overload{
          [&](const err::Io& e) { return tuple("Io", e.debug); },
          [](const err::Syntax& e) {
            return "Syntax { offset: " + std::to_string(e.offset) + ", msg: " + quoted(e.msg) + " }";
          },
          [](const err::InvalidXref&) { return std::string("InvalidXref"); },
          [&](const err::ObjectNotFound& e) {
            return tuple("ObjectNotFound", std::to_string(e.num) + ", " + std::to_string(e.gen));
          },
          [&](const err::MissingKey& e) { return tuple("MissingKey", quoted(e.key)); },
          [](const err::TypeMismatch& e) {
            return "TypeMismatch { expected: " + quoted(e.expected) + ", found: " + quoted(e.found) + " }";
          },
          [&](const err::UnsupportedFilter& e) { return tuple("UnsupportedFilter", quoted(e.name)); },
          [&](const err::Decode& e) { return tuple("Decode", quoted(e.msg)); },
          [](const err::Encrypted&) { return std::string("Encrypted"); },
          [&](const err::PageNotFound& e) {
            return tuple("PageNotFound", std::to_string(e.index) + ", " + std::to_string(e.count));
          },
          [&](const err::CircularReference& e) { return tuple("CircularReference", std::to_string(e.num)); },
          [&](const err::Transport& e) { return tuple("Transport", quoted(e.msg)); },
          [&](const err::RandomUnavailable& e) { return tuple("RandomUnavailable", quoted(e.msg)); },
          [&](const err::Other& e) { return tuple("Other", quoted(e.msg)); },
      },
      v_);
}

}  // namespace quorvel::core
