// SASLprep (RFC 4013) of the passwords of the AES-256 security handlers
// (ISO 32000-2 7.6.4.3.3), through libidn's stringprep.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

// The prepared UTF-8 bytes; none when the text is not UTF-8, holds NUL, is
// refused by the profile (prohibited characters, bidirectional rules) or
// prepares to nothing, in which case callers use the bytes as they are.
std::optional<std::string> saslprep(std::string_view utf8);

}  // namespace quorvel::core
