// One-page documents built in a test and rendered through the page entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/pdf_fixture.h"
#include "render/render.h"

namespace quorvel::test {

// A document whose page has the given content stream; `page_extra` goes into
// the page dictionary and `more` are objects 5.. (so /Resources may name them).
inline std::string one_page_pdf(const std::string& content, const std::string& page_extra = "/MediaBox [0 0 100 100]",
                                const std::vector<std::string>& more = {}) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + " >>",
      stream_body("", content),
  };
  bodies.insert(bodies.end(), more.begin(), more.end());
  return build_pdf(bodies);
}

// As one_page_pdf, with the catalogue's extra entries (/OCProperties ...).
inline std::string doc_pdf(const std::string& content, const std::string& page_extra,
                           const std::vector<std::string>& more, const std::string& catalog_extra) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + " >>",
      stream_body("", content),
  };
  bodies.insert(bodies.end(), more.begin(), more.end());
  return build_pdf(bodies);
}

// An 8-bit image XObject's body: dictionary entries and raw sample bytes.
inline std::string image_body(const std::string& entries, const std::string& samples) {
  return stream_body("/Type /XObject /Subtype /Image " + entries, samples);
}

inline core::Document load(const std::string& pdf) {
  auto doc = core::Document::load_with_password(bytes_of(pdf), "");
  if (!doc) throw std::runtime_error("fixture does not load: " + doc.error().display());
  return std::move(*doc);
}

inline render::RenderResult render_pdf(const std::string& pdf, float scale = 1.0f, size_t page = 0) {
  core::Document doc = load(pdf);
  auto rec = doc.page(page);
  if (!rec) throw std::runtime_error("no page");
  return render::render_page_reporting(doc, *rec, render::RenderOptions{}, scale);
}

inline render::RenderResult render_content(const std::string& content, float scale = 1.0f,
                                           const std::string& page_extra = "/MediaBox [0 0 100 100]",
                                           const std::vector<std::string>& more = {}) {
  return render_pdf(one_page_pdf(content, page_extra, more), scale);
}

// Pixel (x, y) as 0xAABBGGRR.
inline std::uint32_t px(const render::Pixmap& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = p.pixel(x, y);
  return q[0] | (std::uint32_t{q[1]} << 8) | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[3]} << 24);
}

inline constexpr std::uint32_t kWhite = 0xFFFFFFFF;
inline constexpr std::uint32_t kBlack = 0xFF000000;
inline constexpr std::uint32_t kRed = 0xFF0000FF;

inline bool all_white(const render::Pixmap& p) {
  for (std::uint8_t b : p.data) {
    if (b != 0xFF) return false;
  }
  return true;
}

}  // namespace quorvel::test
