/*
 * Appends one entry to the report's skipped list, moving the cause in.
 */
#include "text/extract/report.h"

namespace quorvel::text::extract {

void ExtractReport::skip(SkipCause c, SkippedKind k) {
  SkippedText& t = skipped.emplace_back();
  t.cause = std::move(c);
  t.kind = k;
}

}  // namespace quorvel::text::extract
