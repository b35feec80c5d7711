// Numbers in generated content streams: the shortest digits that read back
// as the same 32-bit float, placed positionally (never an exponent).
#pragma once

#include <string>

namespace quorvel::render::annot {

// 1 for 1.0, 0.5, -3.25, 0.0000001 for 1e-7, -0 for negative zero; false
// (and nothing appended) for a value that is not finite.
bool append_number(std::string& out, float v);
std::string number_text(float v);

}  // namespace quorvel::render::annot
