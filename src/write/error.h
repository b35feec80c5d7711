// The error of the write side (writer, composition, editing, Markdown): one
// variant per failure class, each with the lower-case text users read.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/error.h"

namespace quorvel::write {

namespace err {
struct Io {
  std::string text;  // the operating system's message
};
struct AlreadyFilled {
  uint32_t num;
  uint16_t gen;
};
struct NeverFilled {
  uint32_t num;
  uint16_t gen;
};
struct NestedStream {};
struct Unencodable {
  char32_t c;
  std::string font;
};
struct InvalidImage {
  std::string msg;
};
struct EncryptedSource {};
struct NoRoot {};
struct NoStartxref {};
struct NoChanges {};
struct Other {
  std::string msg;
};
}  // namespace err

class Error {
 public:
  using Variant = std::variant<err::Io, err::AlreadyFilled, err::NeverFilled, err::NestedStream, err::Unencodable,
                               err::InvalidImage, err::EncryptedSource, err::NoRoot, err::NoStartxref,
                               err::NoChanges, err::Other>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Error(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  static Error other(std::string msg) { return err::Other{std::move(msg)}; }
  static Error invalid_image(std::string msg) { return err::InvalidImage{std::move(msg)}; }

  const Variant& variant() const { return v_; }
  size_t index() const { return v_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A core error carried as free text.
Error core_error(const core::Error& e);

}  // namespace quorvel::write
