/*
 * Screens a password's bytes, runs a copy through libidn and returns the result as a string of its
 * own.
 */
#include "core/crypt/saslprep.h"

#include <stringprep.h>

#include <cstdlib>
#include <memory>

#include "core/utf8.h"

namespace quorvel::core {

std::optional<std::string> saslprep(std::string_view utf8) {
  // The C call below reads up to the first NUL, so text after one would be silently dropped.
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  if (!is_valid_utf8({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()})) return std::nullopt;
  std::string in(utf8);
  char* out = nullptr;
  if (stringprep_profile(in.c_str(), &out, "SASLprep", static_cast<Stringprep_profile_flags>(0)) != STRINGPREP_OK) {
    std::free(out);
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> held(out, &std::free);
  std::string prepared(out);
  if (prepared.empty()) return std::nullopt;
  return prepared;
}

}  // namespace quorvel::core
