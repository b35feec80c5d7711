// ExtractReport: what one page run skipped and why, how much optional
// content hid, and the reading order the results are in.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "text/reading_order.h"

namespace quorvel::text::extract {

namespace cause {
struct UnsupportedFilter {
  std::string filter;
  bool operator==(const UnsupportedFilter&) const = default;
};
struct ReadError {
  bool operator==(const ReadError&) const = default;
};
struct SyntaxError {
  bool operator==(const SyntaxError&) const = default;
};
struct MissingResource {
  bool operator==(const MissingResource&) const = default;
};
struct NestingLimit {
  bool operator==(const NestingLimit&) const = default;
};
}  // namespace cause

using SkipCause =
    std::variant<cause::UnsupportedFilter, cause::ReadError, cause::SyntaxError, cause::MissingResource, cause::NestingLimit>;

enum class SkippedKind : uint8_t { PageContent, FormContent, XObject, Font };

struct SkippedText {
  SkipCause cause;
  SkippedKind kind = SkippedKind::PageContent;
  bool operator==(const SkippedText&) const = default;
};

struct ExtractReport {
  std::vector<SkippedText> skipped;
  uint64_t hidden = 0;  // XObjects and marked-content sequences optional content excluded
  ReadingOrder order = ReadingOrder::Content;

  void skip(SkipCause c, SkippedKind k);
};

}  // namespace quorvel::text::extract
