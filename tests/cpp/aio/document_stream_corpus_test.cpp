// Every corpus PDF's element stream (physical, logical, content operations)
// equals the synchronous walker's item for item, over memory, from a file
// and over loopback HTTP. Files the synchronous reader repairs are left out
// and counted, as in the object comparison.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "aio/document/stream.h"
#include "common/stored_table.h"
#include "core/elements.h"
#include "corpus.h"
#include "range_server.h"

using namespace quorvel;
using namespace quorvel::aio;
namespace fs = std::filesystem;
namespace el = core::element;
using test::slurp;

namespace {

// Why two items differ, or empty when they agree.
std::string differ(const core::Element& a, const core::Element& s) {
  // Comparing the variant index first guarantees that both items hold the same type, so the
  // branches below can use the pointer from get_if on s without testing it.
  if (a.index() != s.index())
    return std::string(core::element_kind_name(a)) + " against " + std::string(core::element_kind_name(s));
  if (auto x = std::get_if<el::IndirectObject>(&a)) {
    auto y = std::get_if<el::IndirectObject>(&s);
    if (x->ref != y->ref || !(x->span == y->span) || !(x->object == y->object)) return "object " + std::to_string(x->ref.num);
    // in_stream is an optional pair. One side having it and the other not is a difference, and
    // when both have it each half must match.
    if (x->in_stream.has_value() != y->in_stream.has_value() ||
        (x->in_stream && (x->in_stream->first != y->in_stream->first || !(x->in_stream->second == y->in_stream->second))))
      return "container of object " + std::to_string(x->ref.num);
  } else if (auto x = std::get_if<el::Header>(&a)) {
    auto y = std::get_if<el::Header>(&s);
    if (x->major != y->major || x->minor != y->minor || !(x->span == y->span)) return "header";
  } else if (auto x = std::get_if<el::XrefSection>(&a)) {
    auto y = std::get_if<el::XrefSection>(&s);
    // Where a section's data ends is read differently by the two: the start
    // and the form are compared.
    if (x->is_stream != y->is_stream || x->span.start != y->span.start) return "xref";
  } else if (auto x = std::get_if<el::Trailer>(&a)) {
    // Only the dictionary is compared; a differing span would not be reported.
    if (!(x->dict == std::get<el::Trailer>(s).dict)) return "trailer";
  } else if (auto x = std::get_if<el::StartXref>(&a)) {
    auto y = std::get_if<el::StartXref>(&s);
    // The keyword's span here; the synchronous walker's runs on over the number.
    if (x->offset != y->offset || x->span.start != y->span.start) return "startxref";
  } else if (auto x = std::get_if<el::Eof>(&a)) {
    if (!(x->span == std::get<el::Eof>(s).span)) return "eof";
  } else if (auto x = std::get_if<el::PageStart>(&a)) {
    auto y = std::get_if<el::PageStart>(&s);
    if (x->index != y->index || x->ref != y->ref) return "page";
  } else if (auto x = std::get_if<el::Font>(&a)) {
    auto y = std::get_if<el::Font>(&s);
    if (x->ref != y->ref || x->page != y->page || x->subtype != y->subtype || x->base_font != y->base_font)
      return "font";
  } else if (auto x = std::get_if<el::Image>(&a)) {
    auto y = std::get_if<el::Image>(&s);
    if (x->ref != y->ref || x->page != y->page || x->width != y->width || x->height != y->height) return "image";
  } else if (auto x = std::get_if<el::Annotation>(&a)) {
    auto y = std::get_if<el::Annotation>(&s);
    if (x->ref != y->ref || x->page != y->page || x->subtype != y->subtype) return "annotation";
  } else if (auto x = std::get_if<el::ContentOp>(&a)) {
    // The operator's kind, page and span are compared, but operands are not looked at on their
    // own.
    auto y = std::get_if<el::ContentOp>(&s);
    if (x->page != y->page || !(x->span == y->span) || x->op.kind != y->op.kind) return "content_op";
  }
  // An item whose type has no branch above counts as equal once the index matches.
  return {};
}

enum class Via { Memory, File, Http };

// The result is also used as the suffix of the test's name, where GoogleTest accepts no spaces or
// punctuation such as hyphens.
const char* via_name(Via v) { return v == Via::Memory ? "memory" : v == Via::File ? "file" : "http"; }

// What the comparison leaves out of the corpus, by reason.
const std::map<std::string, size_t> kLeftOut = {{"not opened synchronously", 26},
                                                {"table rebuilt synchronously", 44},
                                                {"table moved synchronously", 13},
                                                {"no page of the tree read asynchronously", 3}};

class AioElementStreamCorpus : public ::testing::TestWithParam<Via> {};

// Opens each file with both readers, walks the two element sequences in step and keeps the first
// difference per file. Files go through a series of exclusions first, and only those that pass
// them all count as compared.
TEST_P(AioElementStreamCorpus, EqualsTheSynchronousWalker) {
  fs::path root = QUORVEL_CORPUS_DIR;
  auto files = test::corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << root;
  // The server is started for the HTTP run only. It is declared outside the loop so that it
  // outlives every document and stream reading from it.
  std::optional<test::RangeServer> server;
  if (GetParam() == Via::Http) server.emplace(root);
  size_t compared = 0, items = 0;
  test::LeftOut left_out;
  std::vector<std::string> mismatches;
  for (auto& p : files) {
    // The bytes are needed in all three runs, because the synchronous side always reads from
    // memory.
    auto bytes = slurp(p);
    auto pw = test::corpus_password(p);
    std::string name = fs::relative(p, root).string();
    auto sync = core::Document::load_with_password(core::Bytes(bytes), pw);
    // This check comes before the asynchronous open, so a file that only the asynchronous reader
    // could open is left out and not reported as a mismatch.
    if (!sync) {
      left_out["not opened synchronously"].push_back(name);
      continue;
    }
    if (auto kind = test::table_kind(*sync); kind != test::TableKind::Stored) {
      // The key is put together from the kind's name and has to come out exactly as in kLeftOut,
      // for example "table rebuilt synchronously".
      left_out[std::string("table ") + test::table_kind_name(kind) + " synchronously"].push_back(name);
      continue;
    }
    auto adoc = GetParam() == Via::Memory ? AsyncDocument::from_bytes_with_password(core::Bytes(bytes), pw)
                : GetParam() == Via::File
                    ? AsyncDocument::open_with_password(p.string(), pw)
                    : AsyncDocument::open_url_with_headers(server->url(fs::relative(p, root).string()), {}, pw);
    // A tree the asynchronous open reads no page of refuses the file.
    if (!adoc && adoc.error().display() ==
                     "parse: invalid or unrecoverable cross-reference data: no page of the page tree can be read") {
      // The refusal is recognised by its full message. If that wording changes, these files fall
      // through to the next check and become mismatches.
      left_out["no page of the tree read asynchronously"].push_back(name);
      continue;
    }
    if (!adoc) {
      // The synchronous reader has already opened this file, so any other failure here is a real
      // difference.
      mismatches.push_back(name + ": opens only synchronously: " + adoc.error().display());
      continue;
    }
    // The synchronous walker counts pages by /Count; this stream walks the
    // page records. Where the two disagree the logical stages differ.
    if (sync->page_count() != sync->pages().size()) {
      left_out["/Count differs from the pages"].push_back(name);
      continue;
    }
    ++compared;
    core::ElementOptions opts;
    // Both walkers receive the same options, so the content operations are switched on for both or
    // the sequences could not match.
    opts.content_ops = true;
    core::Elements walker(*sync, opts);
    ElementStream stream(*adoc, opts);
    // Each next() gives two layers: the outer one is empty at the end of the sequence, the inner
    // one holds an item or an error.
    for (size_t i = 0;; ++i) {
      auto s = walker.next();
      auto a = stream.next();
      if (!s && !a) break;
      // One side ended before the other. If a still has a value, the extra item is the
      // asynchronous one.
      if (!s || !a) {
        mismatches.push_back(name + ": item " + std::to_string(i) + (a ? " only asynchronously" : " only synchronously"));
        break;
      }
      ++items;
      // Both sides have an item here, and exactly one of them is an error; the message shown is
      // taken from the side that failed.
      if (s->has_value() != a->has_value()) {
        mismatches.push_back(name + ": item " + std::to_string(i) + " fails on one side only: " +
                             (*s ? a->error().display() : s->error().display()));
        break;
      }
      // Both sides failed at the same item. The two errors are not compared, and the walk goes on
      // with the next item.
      if (!*s) continue;
      if (auto why = differ(**a, **s); !why.empty()) {
        mismatches.push_back(name + ": item " + std::to_string(i) + ": " + why);
        // Stopping at the first difference gives one report per file, since a single missing item
        // would shift all that follow.
        break;
      }
    }
  }
  std::printf("element streams (%s): %zu files compared, %zu items\n", via_name(GetParam()), compared, items);
  if (server) std::printf("http: %zu HEAD, %zu GET\n", server->count("HEAD"), server->count("GET"));
  // Mismatches are reported only after the loop, so one bad file does not keep the rest of the
  // corpus from being compared.
  for (auto& m : mismatches) ADD_FAILURE() << m;
  test::expect_left_out(std::string("element streams ") + via_name(GetParam()), left_out, kLeftOut);
  // Without this, a run in which every file was left out would have no mismatch to fail on.
  EXPECT_GT(compared, 0u);
}

// The whole corpus is walked once per source, and the generator names each run memory, file or
// http in place of an index.
INSTANTIATE_TEST_SUITE_P(Sources, AioElementStreamCorpus, ::testing::Values(Via::Memory, Via::File, Via::Http),
                         [](const auto& info) { return std::string(via_name(info.param)); });

}  // namespace
