// Every corpus PDF opened asynchronously from memory, from a file and over
// loopback HTTP holds what the synchronous Document holds: each object of
// its table (or both fail), the decoded data and the page records. Files the
// synchronous reader repairs (a rebuilt table, an entry whose offset holds
// another object) are told apart from the file alone and counted, not
// compared; every other file the synchronous reader opens, the asynchronous
// open must open too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "aio/document/source.h"
#include "aio/document/state.h"
#include "common/stored_table.h"
#include "core/document.h"
#include "core/immediate.h"
#include "corpus.h"
#include "range_server.h"
#include "test_backends.h"

using namespace quorvel;
using namespace quorvel::aio;
using test::corpus_files;
using test::corpus_password;
using test::slurp;
namespace fs = std::filesystem;

namespace {

struct Tally {
  size_t compared = 0, objects = 0;
  test::LeftOut left_out;
  std::vector<std::string> mismatches;
};

bool same_index(const core::XrefEntries& a, const core::XrefEntries& b) {
  if (a.size() != b.size()) return false;
  for (auto [num, e] : a)
    if (b.find(num) != e) return false;
  return true;
}

void compare(const fs::path& p, const core::ByteVec& bytes, const Result<AsyncDocument>& adoc, Tally& t,
             std::string_view password) {
  auto sync = core::Document::load_with_password(core::Bytes(bytes), password);
  std::string name = fs::relative(p, QUORVEL_CORPUS_DIR).string();
  if (!sync) {
    if (adoc)
      t.mismatches.push_back(name + ": only the asynchronous open succeeds");
    else
      t.left_out["opened by neither"].push_back(name);
    return;
  }
  if (auto kind = test::table_kind(*sync); kind != test::TableKind::Stored) {
    t.left_out[std::string("table ") + test::table_kind_name(kind) + " synchronously"].push_back(name);
    return;
  }
  // A tree the asynchronous open cannot read a page of refuses the file;
  // the synchronous reader finds its pages, if any, only by the file scan.
  if (!adoc && adoc.error().display() ==
                   "parse: invalid or unrecoverable cross-reference data: no page of the page tree can be read") {
    if (sync->pages_recovered() || sync->pages().empty()) {
      t.left_out["no page of the tree read asynchronously"].push_back(name);
    } else {
      t.mismatches.push_back(name + ": refused, while its tree reads synchronously");
    }
    return;
  }
  if (!adoc) {
    t.mismatches.push_back(name + ": opens only synchronously: " + adoc.error().display());
    return;
  }
  if (!same_index(sync->xref().entries, adoc->inner().xref)) {
    t.mismatches.push_back(name + ": the tables differ");
    return;
  }
  ++t.compared;
  core::Immediate imm(*sync);
  AsyncObjectSource src(*adoc, {});
  for (auto [num, e] : sync->xref().entries) {
    uint16_t gen = 0;
    if (auto f = std::get_if<core::xref_entry::InFile>(&e)) gen = f->gen;
    ++t.objects;
    auto a = src.get({num, gen});
    auto s = imm.get({num, gen});
    if (a.has_value() != s.has_value()) {
      t.mismatches.push_back(name + ": object " + std::to_string(num) + " " +
                             (a ? "fails only synchronously: " + s.error().display()
                                : "fails only asynchronously: " + a.error().display()));
      continue;
    }
    if (!a) continue;
    if (!(*a == *s)) {
      t.mismatches.push_back(name + ": object " + std::to_string(num) + " differs");
      continue;
    }
    if (const core::Stream* st = a->as_stream()) {
      auto da = src.stream_data(*st);
      auto ds = imm.stream_data(*s->as_stream());
      if (da.has_value() != ds.has_value() || (da && da->as_chars() != ds->as_chars()))
        t.mismatches.push_back(name + ": data of object " + std::to_string(num) + " differs");
    }
  }
  if (sync->pages().size() != adoc->page_count()) {
    t.mismatches.push_back(name + ": " + std::to_string(adoc->page_count()) + " pages, synchronously " +
                           std::to_string(sync->pages().size()));
    return;
  }
  for (size_t i = 0; i < adoc->page_count(); ++i) {
    auto r = *adoc->page_record(i);
    core::Page a = core::Page::from_tree_attrs(i, r.resources, r.media_box, r.crop_box, r.bleed_box, r.trim_box,
                                               r.art_box, r.rotate, r.dict, r.r);
    auto s = sync->page(i);
    if (!s || !(a.dict == s->dict) || !(a.resources == s->resources) || !(a.media_box == s->media_box) ||
        !(a.crop_box == s->crop_box) || !(a.bleed_box == s->bleed_box) || !(a.trim_box == s->trim_box) ||
        !(a.art_box == s->art_box) || a.rotation != s->rotation || a.page_ref != s->page_ref)
      t.mismatches.push_back(name + ": page " + std::to_string(i) + " differs");
  }
}

// What the comparison leaves out of the corpus, by reason: the files the
// synchronous reader does not open or repairs.
const std::map<std::string, size_t> kLeftOut = {
    {"opened by neither", 26},
    {"table rebuilt synchronously", 44},
    {"table moved synchronously", 13},
    {"no page of the tree read asynchronously", 3}};

void report(const char* source, const Tally& t) {
  std::printf("%s: %zu files compared (%zu objects)\n", source, t.compared, t.objects);
  for (auto& m : t.mismatches) ADD_FAILURE() << source << ": " << m;
  test::expect_left_out(source, t.left_out, kLeftOut);
  EXPECT_GT(t.compared, 0u);
}

enum class Via { Memory, File, Http };

const char* via_name(Via v) { return v == Via::Memory ? "memory" : v == Via::File ? "file" : "http"; }

class AioDocumentCorpus : public ::testing::TestWithParam<Via> {};

TEST_P(AioDocumentCorpus, EqualsTheSynchronousDocument) {
  auto files = corpus_files();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << QUORVEL_CORPUS_DIR;
  fs::path root = QUORVEL_CORPUS_DIR;
  std::optional<test::RangeServer> server;
  if (GetParam() == Via::Http) server.emplace(root);
  Tally t;
  for (auto& p : files) {
    auto bytes = slurp(p);
    auto pw = corpus_password(p);
    auto adoc = GetParam() == Via::Memory ? AsyncDocument::from_bytes_with_password(core::Bytes(bytes), pw)
                : GetParam() == Via::File
                    ? AsyncDocument::open_with_password(p.string(), pw)
                    // The server answers HEAD with the length; an empty file has nothing to open.
                    : AsyncDocument::open_url_with_headers(server->url(fs::relative(p, root).string()), {}, pw);
    compare(p, bytes, adoc, t, pw);
  }
  if (server) std::printf("http: %zu HEAD, %zu GET\n", server->count("HEAD"), server->count("GET"));
  report(via_name(GetParam()), t);
}

INSTANTIATE_TEST_SUITE_P(Sources, AioDocumentCorpus, ::testing::Values(Via::Memory, Via::File, Via::Http),
                         [](const auto& info) { return std::string(via_name(info.param)); });

// Encrypted with RC4 and AES, over object streams: the handler's own
// dictionary and the cross-reference stream stay as stored, every other
// object reads decrypted, as the synchronous reader has them.
TEST(AioDocumentCorpus, EncryptedFilesEqualTheSynchronousObjects) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  fs::path src = fs::path(QUORVEL_CORPUS_DIR) / "sample-files" / "004-pdflatex-4-pages" / "pdflatex-4-pages.pdf";
  if (!fs::exists(src)) GTEST_SKIP() << "no corpus file " << src;
  auto dir = test::temp_dir("enc");
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {{"rc4-40", "40"}, {"rc4-128", "128 --use-aes=n"}, {"aes-128", "128 --use-aes=y"}, {"aes-256", "256"}};
  for (auto& c : cases) {
    fs::path out = dir / (std::string(c.name) + ".pdf");
    std::string cmd = "qpdf --allow-weak-crypto --object-streams=generate --encrypt userpw ownerpw " +
                      std::string(c.args) + " -- '" + src.string() + "' '" + out.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto bytes = slurp(out);
    for (const char* pw : {"userpw", "ownerpw"}) {
      Tally t;
      auto doc = AsyncDocument::from_bytes_with_password(core::Bytes(bytes), pw);
      ASSERT_TRUE(doc) << c.name << ": " << doc.error().display();
      EXPECT_TRUE(doc->inner().decryptor) << c.name;
      compare(out, bytes, doc, t, pw);
      EXPECT_EQ(t.compared, 1u) << c.name;
      EXPECT_GT(t.objects, 3u) << c.name;
      for (auto& m : t.mismatches) ADD_FAILURE() << c.name << ": " << m;
    }
    auto wrong = AsyncDocument::from_bytes_with_password(core::Bytes(bytes), "nope");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "parse: encrypted documents are not supported");
  }
  fs::remove_all(dir);
}

}  // namespace
