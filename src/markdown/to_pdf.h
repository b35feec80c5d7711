// The Markdown typesetter's entry: text and options in, a ready write
// document and the report of what had to be replaced or skipped out. It
// writes no bytes and never touches the Python interpreter, so any number
// of calls may run at once.
#pragma once

#include <string_view>

#include "markdown/layout.h"
#include "markdown/report.h"
#include "write/pdf.h"

namespace quorvel::markdown {

struct Typeset {
  write::pdf::Pdf pdf;
  Report report;
};

Result<Typeset> to_pdf(std::string_view markdown, Options options);

// The pages laid out and not yet emitted, the report filled.
Result<Engine> lay_out(std::string_view markdown, Options options, Report& report);

// The style every block inherits: the body element over 11 pt black Helvetica.
TextStyle base_style(const style::Theme& theme);

}  // namespace quorvel::markdown
