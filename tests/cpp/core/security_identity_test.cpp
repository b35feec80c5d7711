// Encryption that protects only embedded files (/StmF and /StrF Identity,
// the embedded files under /EFF): the document opens without the password,
// and only the embedded file's data needs it. The handler's values and the
// encrypted attachment come from a file qpdf encrypted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/document.h"
#include "core/filters/filter.h"
#include "core/stream_data.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;
using quorvel::test::stream_body;

namespace {

constexpr std::string_view kAttachment = "attached secret bytes";
// Compared in full with the decoder's message, so rewording that message breaks this test.
constexpr std::string_view kSealed = "stream decode failed: stream is encrypted and the document was opened without its password";

using quorvel::test::file_bytes;

// A PDF hex string, for example <c4d6> for the bytes C4 D6. File identifiers are arbitrary bytes,
// and in hex none of them needs escaping.
std::string hex(ByteSpan b) {
  static const char* d = "0123456789abcdef";
  std::string out = "<";
  for (uint8_t c : b) out += {d[c >> 4], d[c & 15]};
  return out + ">";
}

// Objects by number, a classic table over 0..max, and a trailer.
std::string numbered_pdf(const std::map<uint32_t, std::string>& objects, const std::string& trailer) {
  std::string out = "%PDF-1.7\n";
  std::map<uint32_t, size_t> offsets;
  for (const auto& [num, body] : objects) {
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  // The map is ordered, so its last key is the highest number: with 105 on top, /Size is 106. The
  // map must not be empty, since rbegin() is dereferenced.
  const uint32_t size = objects.rbegin()->first + 1;
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
  // The table is a single subsection starting at 0, so it needs a row for each number, gaps
  // included. Both kinds of row are 20 bytes long, as the classic format requires.
  for (uint32_t n = 0; n < size; ++n) {
    auto it = offsets.find(n);
    if (it == offsets.end()) {
      out += "0000000000 65535 f \n";
    } else {
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
      out += line;
    }
  }
  return out + "trailer\n<< /Size " + std::to_string(size) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// Changes the first match only. A missing pattern fails the test, but ASSERT returns from this
// helper alone, so the caller goes on with the text unchanged.
void replace_once(std::string& s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

struct Made {
  std::string full;      // as qpdf wrote it: everything encrypted
  std::string efs_only;  // the same handler and attachment, nothing else encrypted
};

// qpdf encrypts a file with one attachment; its handler, with /StmF and
// /StrF turned to Identity, and its encrypted attachment go into a file
// whose other objects are plain.
std::optional<Made> make(const std::string& name, const std::string& qpdf_args) {
  // A directory for each cipher, so that the parameterised runs do not overwrite each other's
  // files.
  fs::path dir = fs::path(testing::TempDir()) / ("identity_" + name);
  fs::create_directories(dir);
  fs::path src = dir / "src.pdf", enc = dir / "enc.pdf";
  std::ofstream(src, std::ios::binary) << build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(note.txt) 5 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      stream_body("", "(plain page) Tj"),
      "<< /Type /Filespec /F (note.txt) /EF << /F 6 0 R >> >>",
      stream_body("/Type /EmbeddedFile", kAttachment),
  });
  // Without object streams each object lies directly in the file, which the offset lookups and the
  // search for "obj" below depend on.
  std::string cmd = "qpdf --static-id --object-streams=disable --encrypt user owner " + qpdf_args + " -- " +
                    src.string() + " " + enc.string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  ByteVec bytes = file_bytes(enc);
  // The password is needed here to open a file in which everything is encrypted; its table then
  // shows where the attachment lies.
  auto doc = Document::load_with_password(bytes, "user");
  if (!doc) return std::nullopt;
  Made out;
  out.full.assign(bytes.begin(), bytes.end());
  // The plain objects are numbered from 101 up, clear of the low numbers qpdf gives the attachment
  // and the handler, which both keep theirs.
  std::map<uint32_t, std::string> objects = {
      {101, "<< /Type /Catalog /Pages 102 0 R /Names << /EmbeddedFiles << /Names [(note.txt) 105 0 R] >> >> >>"},
      {102, "<< /Type /Pages /Kids [103 0 R] /Count 1 >>"},
      {103, "<< /Type /Page /Parent 102 0 R /MediaBox [0 0 200 200] /Contents 104 0 R >>"},
      {104, stream_body("", "(plain page) Tj")},
  };
  // The attachment keeps its number: AES-128 keys depend on it.
  for (const auto& [num, e] : doc->xref().entries) {
    auto f = std::get_if<xref_entry::InFile>(&e);
    // An entry that is not directly in the file becomes an error and is skipped below, so f is not
    // null where its offset is read.
    auto o = f ? doc->get(num, 0) : Result<Object>(fail(err::ObjectNotFound{num, 0}));
    if (!o || !o->as_stream()) continue;
    const Object* type = o->as_stream()->dict.get("Type");
    if (!type || !type->is_name("EmbeddedFile")) continue;
    // Parsed again from the file's own bytes, without the document and its key, so the data is the
    // ciphertext to be copied.
    Parser raw(doc->bytes(), static_cast<size_t>(f->offset));
    auto ind = raw.parse_indirect(NoResolve::instance());
    if (!ind || !ind->second.as_stream()) return std::nullopt;
    ByteSpan data = ind->second.as_stream()->data.span();
    // qpdf may have compressed it.
    const Object* filter = ind->second.as_stream()->dict.get("Filter");
    // Decryption gives back what qpdf compressed, so the new dictionary must name the same filter
    // or the decoded text would be wrong.
    std::string flate = filter && filter->is_name("FlateDecode") ? " /Filter /FlateDecode" : "";
    // /Length counts the ciphertext, not the text: uncompressed, the 21 bytes of kAttachment take
    // 48, a 16-byte IV and two padded blocks.
    objects[num] = "<< /Type /EmbeddedFile" + flate + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                   std::string(data.begin(), data.end()) + "\nendstream";
    objects[105] = "<< /Type /Filespec /F (note.txt) /EF << /F " + std::to_string(num) + " 0 R >> >>";
  }
  auto enc_ref = doc->trailer().get("Encrypt")->as_ref();
  const auto enc_found = doc->xref().find(enc_ref->num);
  auto enc_entry = std::get_if<xref_entry::InFile>(&*enc_found);
  // The handler is cut out of the file as text, between "obj" and "endobj", so its password
  // strings reach the new file just as qpdf wrote them.
  std::string text = out.full.substr(static_cast<size_t>(enc_entry->offset));
  text = text.substr(text.find("obj") + 3);
  text = text.substr(0, text.find("endobj"));
  replace_once(text, "/AuthEvent /DocOpen", "/AuthEvent /EFOpen");
  // Streams and strings become plain while /EFF still names StdCF, so the embedded file keeps its
  // cipher and its key.
  replace_once(text, "/StmF /StdCF", "/StmF /Identity /EFF /StdCF");
  replace_once(text, "/StrF /StdCF", "/StrF /Identity");
  objects[enc_ref->num] = text;
  // For AES-128 the first /ID string goes into the file key; with another one the right password
  // would no longer fit.
  const Array& ids = *doc->trailer().get_array("ID");
  std::string trailer = "/Root 101 0 R /Encrypt " + std::to_string(enc_ref->num) + " 0 R /ID [" +
                        hex(*ids[0].as_string()) + " " + hex(*ids[1].as_string()) + "]";
  out.efs_only = numbered_pdf(objects, trailer);
  return out;
}

// Follows object 105 through /EF and /F to the embedded file's stream, without decoding it.
// Nothing comes back if a step has the wrong type.
std::optional<Object> attachment(Document& doc) {
  auto fs = doc.get(105, 0);
  if (!fs || !fs->as_dict()) return std::nullopt;
  const Object* ef = fs->as_dict()->get("EF");
  if (!ef || !ef->as_dict()) return std::nullopt;
  const Object* f = ef->as_dict()->get("F");
  auto s = doc.resolve(*f);
  if (!s || !s->as_stream()) return std::nullopt;
  return std::move(*s);
}

// The first string names the test and its directory; the second is what follows the two passwords
// in qpdf's --encrypt options.
class SecurityIdentity : public testing::TestWithParam<std::pair<const char*, const char*>> {};

}  // namespace

TEST_P(SecurityIdentity, OpensWithoutThePasswordAndOnlyTheAttachmentNeedsIt) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
  auto made = make(GetParam().first, GetParam().second);
  // qpdf is known to run by now, so a failure to make the files counts as a failed test and not as
  // a skip.
  ASSERT_TRUE(made);
  struct Case {
    const char* password;
    bool keyed;
  };
  // An empty and a wrong password act alike: the file opens, but without a key. Either real
  // password gives the key.
  for (const Case& c : {Case{"", false}, Case{"wrong", false}, Case{"user", true}, Case{"owner", true}}) {
    SCOPED_TRACE(c.password);
    auto doc = Document::load_with_password(bytes_of(made->efs_only), c.password);
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_EQ(doc->page_count(), 1u);
    auto page = doc->page(0);
    ASSERT_TRUE(page);
    auto content = page_content(*page, *doc);
    ASSERT_TRUE(content) << content.error().display();
    EXPECT_EQ(content->as_chars(), "(plain page) Tj");
    auto name = doc->get(105, 0);
    ASSERT_TRUE(name && name->as_dict());
    // The file name is a string, which /StrF Identity leaves in the clear, so it reads right under
    // each of the four passwords.
    EXPECT_EQ(*name->as_dict()->get("F"), Object::string("note.txt"));
    auto a = attachment(*doc);
    ASSERT_TRUE(a);
    // Finding the attachment works with or without a key; only decoding its data tells the cases
    // apart.
    auto data = filters::decode_stream(*a->as_stream(), *doc);
    if (c.keyed) {
      ASSERT_TRUE(data) << data.error().display();
      EXPECT_EQ(data->as_chars(), kAttachment);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.error().display(), kSealed);
      // Seeds carry the keyless handler: workers see the same.
      Document w = Document::from_seed(doc->seed());
      auto wa = attachment(w);
      ASSERT_TRUE(wa);
      EXPECT_FALSE(filters::decode_stream(*wa->as_stream(), w));
    }
  }
  // A file whose strings and streams are encrypted still needs its password.
  for (const char* pw : {"", "wrong"}) {
    // The same handler before the edits: with strings and streams under StdCF, a password that
    // does not fit already stops the load.
    auto full = Document::load_with_password(bytes_of(made->full), pw);
    ASSERT_FALSE(full) << pw;
    EXPECT_EQ(full.error().display(), "encrypted documents are not supported");
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SecurityIdentity,
                         testing::Values(std::pair{"aes128", "128 --use-aes=y"}, std::pair{"aes256", "256"}),
                         [](const auto& info) { return std::string(info.param.first); });
