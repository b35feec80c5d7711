// Small bases for the editing tests: documents built from object texts or
// through the Writer, loaded back, and the objects of an output looked up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document.h"
#include "core/pdf_fixture.h"
#include "core/stream_data.h"
#include "write/writer.h"

namespace quorvel::test {

inline core::Document load(const core::ByteVec& bytes, std::string_view password = "") {
  auto d = core::Document::load_with_password(core::Bytes(bytes), password);
  if (!d) {
    ADD_FAILURE() << d.error().display();
    return std::move(*core::Document::load_with_password(bytes_of(build_pdf({"<< /Type /Catalog >>"})), ""));
  }
  return std::move(*d);
}
inline core::Document load(const std::string& s) { return load(bytes_of(s)); }

inline std::string text(const core::ByteVec& b) { return std::string(b.begin(), b.end()); }

// Catalog 1, page tree 2, then n pages (3, 5, ...) each with its content
// stream ("(Page k) Tj"); the font is inherited from the tree.
inline std::string pages_pdf(size_t n, const std::string& trailer_extra = "/Root 1 0 R",
                             const std::string& tree_extra = "") {
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t k = 0; k < n; ++k) {
    size_t page = bodies.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R >>");
    bodies.push_back(stream_body("", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(k + 1) + ") Tj ET"));
  }
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
              " /MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
              "/Helvetica >> >> >> " + tree_extra + " >>";
  return build_pdf(bodies, trailer_extra);
}

// The page texts our reader finds, in page order ("Page 3" and so on).
inline std::vector<std::string> page_marks(core::Document& doc) {
  std::vector<std::string> out;
  for (size_t i = 0; i < doc.page_count(); ++i) {
    auto rec = doc.page(i);
    auto content = rec ? core::page_content(*rec, doc) : core::Result<core::Bytes>(std::unexpected(rec.error()));
    std::string s = content ? std::string(reinterpret_cast<const char*>(content->data()), content->size()) : "";
    size_t at = s.find("(Page ");
    out.push_back(at == std::string::npos ? s : s.substr(at + 1, s.find(')', at) - at - 1));
  }
  return out;
}

}  // namespace quorvel::test
