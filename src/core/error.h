// The engine's one error type: a value returned through Result<T>, with the
// display texts users read and the Debug texts diagnostics show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::core {

namespace err {
struct Io {
  std::string text;   // the operating system's message
  std::string debug;  // its Debug form, e.g. Os { code: 2, kind: NotFound, message: "..." }
};
struct Syntax {
  size_t offset;
  std::string msg;
};
struct InvalidXref {};
struct ObjectNotFound {
  uint32_t num;
  uint16_t gen;
};
struct MissingKey {
  std::string_view key;  // static text, without the slash
};
struct TypeMismatch {
  std::string_view expected;
  std::string_view found;
};
struct UnsupportedFilter {
  std::string name;
};
struct Decode {
  std::string msg;
};
struct Encrypted {};
struct PageNotFound {
  size_t index;
  size_t count;
};
struct CircularReference {
  uint32_t num;
};
struct Transport {
  std::string msg;
};
struct RandomUnavailable {
  std::string msg;
};
struct Other {
  std::string msg;
};
}  // namespace err

class Error {
 public:
  using Variant = std::variant<err::Io, err::Syntax, err::InvalidXref, err::ObjectNotFound, err::MissingKey,
                               err::TypeMismatch, err::UnsupportedFilter, err::Decode, err::Encrypted,
                               err::PageNotFound, err::CircularReference, err::Transport,
                               err::RandomUnavailable, err::Other>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Error(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  const Variant& variant() const { return v_; }
  size_t index() const { return v_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  std::string display() const;
  std::string debug() const;

  // Io from errno.
  static Error io_from_errno(int errnum);
  static Error syntax(size_t offset, std::string msg) { return err::Syntax{offset, std::move(msg)}; }
  static Error decode(std::string msg) { return err::Decode{std::move(msg)}; }
  static Error other(std::string msg) { return err::Other{std::move(msg)}; }

  bool operator==(const Error& o) const { return display() == o.display() && index() == o.index(); }

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A broken invariant of the engine itself, never caused by input: it unwinds
// the thread's work and reaches Python as the internal-fault exception.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

}  // namespace quorvel::core
