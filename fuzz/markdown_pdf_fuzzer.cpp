// Markdown typeset through to_pdf, assembled and finished: the first byte
// gives the length of a theme sheet that follows (the built-in theme when it
// does not parse), the rest is the Markdown. The file must load again with
// one page a laid page.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/document.h"
#include "markdown/to_pdf.h"
#include "render/encode/png.h"

using namespace quorvel;

namespace {

// A base directory with one small image, so image paths have something to find.
const std::string& base_dir() {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("quorvel-md-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    core::ByteVec rgba(4 * 6 * 4, 90), png;
    render::encode::encode_rgba(png, 6, 4, rgba);
    std::ofstream(d / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    return d.string();
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t theme_len = std::min<size_t>(data[0], size - 1);
  std::string_view css(reinterpret_cast<const char*>(data + 1), theme_len);
  std::string_view md(reinterpret_cast<const char*>(data + 1 + theme_len), size - 1 - theme_len);
  markdown::Options options;
  auto theme = style::Theme::parse(css);
  options.theme = theme ? std::move(*theme) : style::Theme::default_theme();
  options.page_size = *write::pdf::PageSize::parse("a4");
  options.base_dir = base_dir();
  auto typeset = markdown::to_pdf(md, std::move(options));
  if (!typeset) return 0;
  size_t pages = typeset->pdf.pages.size();
  auto assembled = write::pdf::Pdf::assemble(std::move(typeset->pdf));
  if (!assembled) return 0;
  auto file = std::move(assembled->first).finish(assembled->second);
  if (!file) return 0;
  auto doc = core::Document::load_with_password(std::move(*file), "");
  if (!doc || doc->page_count() != pages) std::abort();
  return 0;
}
