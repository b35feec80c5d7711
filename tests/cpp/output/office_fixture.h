// Documents LibreOffice makes in the tests: an HTML source exported as a
// tagged PDF in a temporary directory with a profile of its own, and
// a Python step over the result run by the project environment's
// interpreter (pikepdf edits). Callers ask have_tool("soffice") first and
// skip without it; a step that fails fails the test with its stderr (and
// gives none).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/command.h"
#include "core/bytes.h"
#include "output/latex_fixture.h"

namespace quorvel::output::fixture {

// `python` (if any) runs after the export with the PDF's path as its first
// argument and rewrites that file in place.
inline std::optional<core::ByteVec> tagged_office_pdf(const std::string& html, const std::string& python = "") {
  auto dir = fresh_dir("quorvel-office-");
  {
    std::ofstream f(dir / "doc.html");
    f << html;
  }
  const std::string filter = "'pdf:writer_pdf_Export:{\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}'";
  std::string cmd = "cd '" + dir.string() + "' && soffice '-env:UserInstallation=file://" + dir.string() +
                    "/profile' --headless '--infilter=HTML (StarWriter)' --convert-to " + filter +
                    " doc.html >/dev/null";
  bool ok = test::tool_output(cmd).has_value();
  if (ok && !std::filesystem::exists(dir / "doc.pdf")) {
    ADD_FAILURE() << "LibreOffice made no PDF";
    ok = false;
  }
  if (ok && !python.empty()) {
    {
      std::ofstream f(dir / "edit.py");
      f << python;
    }
    ok = test::tool_output("cd '" + dir.string() + "' && " + QUORVEL_VENV_PYTHON + " edit.py doc.pdf >/dev/null")
             .has_value();
  }
  std::optional<core::ByteVec> out;
  if (ok) out = read_bytes(dir / "doc.pdf");
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace quorvel::output::fixture
