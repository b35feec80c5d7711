// Documents LibreOffice makes in the tests: an HTML source exported as a
// tagged PDF in a temporary directory with a profile of its own, and
// a Python step over the result run by the project environment's
// interpreter (pikepdf edits). None when a tool is missing or fails, so the
// caller can skip.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "output/latex_fixture.h"

namespace quorvel::output::fixture {

// `python` (if any) runs after the export with the PDF's path as its first
// argument and rewrites that file in place.
inline std::optional<core::ByteVec> tagged_office_pdf(const std::string& html, const std::string& python = "") {
  if (!have_tool("soffice")) return std::nullopt;
  auto dir = fresh_dir("quorvel-office-");
  {
    std::ofstream f(dir / "doc.html");
    f << html;
  }
  const std::string filter = "'pdf:writer_pdf_Export:{\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}'";
  std::string cmd = "cd '" + dir.string() + "' && soffice '-env:UserInstallation=file://" + dir.string() +
                    "/profile' --headless '--infilter=HTML (StarWriter)' --convert-to " + filter +
                    " doc.html >/dev/null 2>&1";
  bool ok = std::system(cmd.c_str()) == 0;
  if (ok && !python.empty()) {
    {
      std::ofstream f(dir / "edit.py");
      f << python;
    }
    ok = std::system(("cd '" + dir.string() + "' && " QUORVEL_VENV_PYTHON " edit.py doc.pdf >/dev/null 2>&1").c_str()) == 0;
  }
  std::optional<core::ByteVec> out;
  if (ok) out = read_bytes(dir / "doc.pdf");
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace quorvel::output::fixture
