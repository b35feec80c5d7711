// The error of asynchronous reading: a wrapped engine error, an input/output
// failure, an HTTP failure, a read cut short, or a stop. Byte sources fail
// only with IoError; an HTTP failure rides inside one as a TransportMarker
// and becomes Http again where the bytes are taken (Fetcher).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/error.h"

namespace quorvel::aio {

struct TransportMarker {
  std::optional<uint16_t> status;
  std::string msg;

  std::string text() const;
  std::string debug() const;
};

// What a byte source reports: the operating system's text, an HTTP failure,
// or that the caller's stop was requested.
struct IoError {
  std::string text;
  std::optional<TransportMarker> transport;
  bool cancelled = false;

  static IoError from_errno(int errnum);
  static IoError http(std::optional<uint16_t> status, std::string msg);
  static IoError stopped();
};

template <class T>
using IoResult = std::expected<T, IoError>;

namespace err {
struct Parse {
  core::Error error;
};
struct Io {
  std::string text;
};
struct Http {
  std::optional<uint16_t> status;
  std::string msg;
};
struct Truncated {
  uint64_t offset = 0;
  uint64_t wanted = 0;
  uint64_t got = 0;
};
// The caller asked the work to stop; whoever asked discards the result.
struct Cancelled {};
}  // namespace err

class Error {
 public:
  using Variant = std::variant<err::Parse, err::Io, err::Http, err::Truncated, err::Cancelled>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Error(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload
  Error(core::Error e) : v_(err::Parse{std::move(e)}) {}  // NOLINT: every engine failure is Parse

  static Error from(IoError e);

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  bool cancelled() const { return std::holds_alternative<err::Cancelled>(v_); }

  std::string display() const;
  // The engine's error for a failure leaving through an object source: a
  // parse failure keeps its own error, anything else becomes Transport.
  core::Error to_core() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<IoError> io_fail(IoError e) { return std::unexpected<IoError>(std::move(e)); }

}  // namespace quorvel::aio
