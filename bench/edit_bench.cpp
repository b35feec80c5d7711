// The engine's editing operations from a file to files, for edit_bench.py:
//   edit_bench merge IN IN2 OUT    IN's pages, then IN2's
//   edit_bench split IN DIR EVERY  parts DIR/part-0001.pdf, ...
//   edit_bench rewrite IN OUT
// Loading counts: each run starts from the file's bytes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/document.h"
#include "write/operations.h"
#include "write/writer.h"

using namespace quorvel;

namespace {

// Each run loads its input into a Document, applies one operation and writes the bytes that come
// back. The three operations share this one set of options, so their outputs are written under the
// same settings. Problems reach main as an empty optional, an error or false, and it turns them
// into exit codes: 1 when loading, the operation or saving fails, 2 for wrong usage.
constexpr write::WriteOptions kOptions{true, true, true, 1, 7};

bool save(const std::string& path, const core::ByteVec& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state and write then does nothing, so this one
  // test covers both.
  return static_cast<bool>(f);
}

std::optional<core::Document> load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that can't
  // be opened yields no bytes, which go to the loader as empty input.
  core::ByteVec bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto doc = core::Document::load_with_password(core::Bytes(std::move(bytes)), "");
  if (!doc) {
    std::cerr << doc.error().display() << "\n";
    return std::nullopt;
  }
  return std::move(*doc);
}

int report(const write::Error& e) {
  std::cerr << e.display() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: edit_bench merge IN IN2 OUT | split IN DIR EVERY | rewrite IN OUT\n";
    return 2;
  }
  const std::string op = argv[1];
  auto doc = load(argv[2]);
  if (!doc) return 1;
  if (op == "merge" && argc == 5) {
    auto second = load(argv[3]);
    if (!second) return 1;
    // The inputs point at the two documents rather than owning them, so both must stay alive until
    // the merge returns.
    std::vector<write::MergeInput> inputs{{&*doc, std::nullopt}, {&*second, std::nullopt}};
    auto out = write::merge_documents(inputs, kOptions);
    if (!out) return report(out.error());
    return save(argv[4], *out) ? 0 : 1;
  }
  if (op == "split" && argc == 5) {
    auto parts = write::split_document(*doc, std::stoull(argv[4]), kOptions);
    if (!parts) return report(parts.error());
    for (size_t i = 0; i < parts->size(); ++i) {
      char name[32];
      // Part numbers start at 1, so i = 0 gives /part-0001.pdf. The width is a minimum: part 10000
      // simply takes five digits, and even a 20-digit number fits in the 32 bytes.
      std::snprintf(name, sizeof name, "/part-%04zu.pdf", i + 1);
      if (!save(std::string(argv[3]) + name, (*parts)[i])) return 1;
    }
    return 0;
  }
  if (op == "rewrite") {
    write::Writer w;
    w.options = kOptions;
    auto out = write::rewrite_into(std::move(w), *doc);
    if (!out) return report(out.error());
    return save(argv[3], *out) ? 0 : 1;
  }
  std::cerr << "unknown operation " << op << "\n";
  return 2;
}
