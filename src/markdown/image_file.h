// The bytes of a Markdown image, read only from inside the base directory:
// a document from the internet must not make the typesetter read
// /etc/passwd or follow a symlink out, and a FIFO must not block it.
#pragma once

#include <string>
#include <string_view>

#include "markdown/layout.h"

namespace quorvel::markdown {

// The decoded image, or Error::Image with the source as written.
Result<write::ImageData> load_image(std::string_view source, const std::string& base_dir);

}  // namespace quorvel::markdown
