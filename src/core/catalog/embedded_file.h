// File specifications (ISO 32000-1 7.11) and the document's attachments in
// /Names /EmbeddedFiles, with the string entry readers other readers share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/error.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

// A string entry resolved: its raw bytes, decoded text, or parsed date.
std::optional<ByteVec> bytes_entry(ObjectSource& src, const Dict& d, std::string_view key);
std::optional<std::string> text_entry(ObjectSource& src, const Dict& d, std::string_view key);
std::optional<Date> date_entry(ObjectSource& src, const Dict& d, std::string_view key);

struct FileSpec {
  std::optional<ByteVec> file;  // /F, or the whole specification when it is a string
  std::optional<std::string> unicode_file;
  std::optional<std::string> description;
  std::optional<std::string> file_system;
  std::optional<ObjRef> ref;  // the embedded file stream named in /EF
  bool volatile_ = false;
  bool operator==(const FileSpec&) const = default;
};

struct EmbeddedFile {
  std::string name;
  FileSpec spec;
  std::optional<std::string> mime;
  std::optional<uint64_t> size;
  std::optional<Date> created, modified;
  std::optional<ByteVec> checksum;
  bool operator==(const EmbeddedFile&) const = default;
};

std::optional<FileSpec> file_spec_with(ObjectSource& src, const Object& obj);
// The embedded stream decoded; the one reader here that fails.
Result<Bytes> file_spec_data_with(ObjectSource& src, const FileSpec& spec);
// The attachments in name-tree order.
std::vector<EmbeddedFile> embedded_files_with(ObjectSource& src, const Dict& trailer);

std::vector<EmbeddedFile> embedded_files(Document& doc);
Result<Bytes> file_spec_data(Document& doc, const FileSpec& spec);

}  // namespace quorvel::core
