// Small catalogue and trailer records: developer extensions, requirements,
// output intents, a page's separation information, the legal attestation,
// the document language and the document information dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

// Forward declarations are enough for the references below and keep core/document.h out of this
// header.
class Document;
struct PageRec;

// One entry of /Extensions: prefix is its key, and base_version is the name in /BaseVersion, kept
// as text.
struct DeveloperExtension {
  std::string prefix, base_version;
  int64_t extension_level = 0;
  bool operator==(const DeveloperExtension&) const = default;
};

// kind is the name in /S; a handler without one isn't returned.
struct RequirementHandler {
  std::string kind;
  std::optional<std::string> script;
  bool operator==(const RequirementHandler&) const = default;
};

struct Requirement {
  std::string kind;
  std::vector<RequirementHandler> handlers;
  bool operator==(const Requirement&) const = default;
};

struct OutputIntent {
  std::string subtype;
  std::optional<std::string> output_condition, output_condition_identifier, registry_name, info;
  // The reference in /DestOutputProfile, left unresolved, so reading the intent doesn't fetch the
  // profile.
  std::optional<ObjRef> destination_profile;
  bool operator==(const OutputIntent&) const = default;
};

struct SeparationInfo {
  std::vector<ObjRef> page_refs;
  // The one entry a result can't lack. It may come from a name or a string, and the record doesn't
  // say which.
  std::string device_colorant;
  std::optional<Array> color_space;
  bool operator==(const SeparationInfo&) const = default;
};

struct LegalAttestation {
  // Sizes all three arrays. A table with too few entries would still compile and end in empty
  // names, so change this together with both tables.
  static constexpr size_t kCounts = 21;
  // The entries of /Legal and the attribute names, in table order.
  static const std::array<std::string_view, kCounts> kKeys;
  static const std::array<std::string_view, kCounts> kNames;
  // A 0 may be a stored zero, a missing entry or a value that didn't fit.
  std::array<uint32_t, kCounts> counts{};
  std::optional<std::string> attestation;
  bool operator==(const LegalAttestation&) const = default;
};

// The eight text entries of an information dictionary; dates stay as written.
struct Metadata {
  std::optional<std::string> title, author, subject, keywords, creator, producer, creation_date, mod_date;
  bool operator==(const Metadata&) const = default;
};

std::vector<DeveloperExtension> extensions_with(ObjectSource& src, const Dict& trailer);
std::vector<RequirementHandler> handlers_with(ObjectSource& src, const Dict& requirement);
std::vector<Requirement> requirements_with(ObjectSource& src, const Dict& trailer);
std::vector<OutputIntent> output_intents_with(ObjectSource& src, const Dict& trailer);
// Takes a page's dictionary, not the trailer.
std::optional<SeparationInfo> separation_info_with(ObjectSource& src, const Dict& page);
std::optional<LegalAttestation> legal_attestation_with(ObjectSource& src, const Dict& trailer);
std::optional<std::string> language_with(ObjectSource& src, const Dict& trailer);
// Takes the information dictionary itself; document_metadata_with finds it from the trailer.
Metadata metadata_with(ObjectSource& src, const Dict& info);
Metadata document_metadata_with(ObjectSource& src, const Dict& trailer);

// Each of these calls builds its own source over doc. To read several records through one source,
// use the `_with` readers.
std::vector<DeveloperExtension> extensions(Document& doc);
std::vector<Requirement> requirements(Document& doc);
std::vector<OutputIntent> output_intents(Document& doc);
std::optional<SeparationInfo> separation_info(Document& doc, const PageRec& page);
std::optional<LegalAttestation> legal_attestation(Document& doc);
std::optional<std::string> language(Document& doc);
Metadata metadata(Document& doc);

}  // namespace quorvel::core
