// Files encrypted by qpdf at every supported strength open with the user and
// the owner password and hold the same objects qpdf itself decrypts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/document.h"
#include "core/filters/filter.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;

namespace {

using quorvel::test::file_bytes;

bool have_qpdf() { return std::system("qpdf --version >/dev/null 2>&1") == 0; }

// Puts strings and streams in different places: an annotation's string nested in the page with
// escaped parentheses, a UTF-16 author in hex, page content, and metadata that some cases leave
// unencrypted.
std::string source_pdf() {
  std::string content = "BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET";
  std::string meta = "<?xpacket?><x:xmpmeta>plain metadata</x:xmpmeta>";
  return quorvel::test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> "
       "/Annots [<< /Type /Annot /Subtype /Text /Rect [1 2 3 4] /Contents (a note \\(nested\\)) >>] >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(meta.size()) + " >>\nstream\n" + meta +
           "\nendstream",
       "<< /Title (Secret title) /Author <FEFF00C400D6> >>"},
      "/Root 1 0 R /Info 7 0 R");
}

// Stream data compared decoded: qpdf may recompress what it writes.
void expect_same_object(Document& a, Document& b, const Object& x, const Object& y, const std::string& where) {
  const Stream* sx = x.as_stream();
  const Stream* sy = y.as_stream();
  // If only one side is a stream, the plain comparison at the end reports the difference.
  if (sx && sy) {
    auto dx = filters::decode_stream(*sx, a);
    auto dy = filters::decode_stream(*sy, b);
    ASSERT_TRUE(dx && dy) << where;
    EXPECT_EQ(*dx, *dy) << where;
    for (const auto& e : sx->dict) {
      // These keys describe how the data is stored, which encryption and recompression change; the
      // decoded data has been compared already.
      if (e.key == "Length" || e.key == "Filter" || e.key == "DecodeParms") continue;
      const Object* o = sy->dict.get(e.key.view());
      ASSERT_NE(o, nullptr) << where << " /" << e.key.str();
      EXPECT_EQ(e.value, *o) << where << " /" << e.key.str();
    }
    return;
  }
  EXPECT_EQ(x, y) << where;
}

// name also becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct QpdfCase {
  const char* name;
  const char* args;  // after "qpdf --encrypt user owner"
  const char* write_options = "";
};

class SecurityQpdf : public testing::TestWithParam<QpdfCase> {};

TEST_P(SecurityQpdf, OpensWithEitherPasswordAndMatchesQpdfDecrypt) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  const QpdfCase& c = GetParam();
  fs::path dir = fs::path(testing::TempDir()) / (std::string("security_") + c.name);
  fs::create_directories(dir);
  fs::path src = dir / "src.pdf", enc = dir / "enc.pdf", dec = dir / "dec.pdf";
  std::ofstream(src, std::ios::binary) << source_pdf();
  // qpdf wants --allow-weak-crypto before it writes RC4. The write options must come before
  // --encrypt, because what follows it up to "--" is read as encryption settings.
  std::string cmd = "qpdf --static-id --allow-weak-crypto " + std::string(c.write_options) + " --encrypt userpw ownerpw " + std::string(c.args) + " -- " +
                    src.string() + " " + enc.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // Made from enc.pdf and not from src.pdf, so the reference is qpdf's own decryption of the very
  // file under test.
  cmd = "qpdf --static-id --password=userpw --decrypt " + enc.string() + " " + dec.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  ByteVec enc_bytes = file_bytes(enc);
  auto wrong = Document::load_with_password(enc_bytes, "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "encrypted documents are not supported");
  // The user password is not empty here, so opening without one must fail as well.
  EXPECT_FALSE(Document::load_with_password(enc_bytes, ""));

  auto plain = Document::load_with_password(file_bytes(dec), "");
  ASSERT_TRUE(plain) << plain.error().display();
  // Shows that the reference really is unencrypted; otherwise both sides of the comparison would
  // go through the decryption being tested.
  ASSERT_EQ(plain->decryptor(), nullptr);
  for (const char* pw : {"userpw", "ownerpw"}) {
    auto doc = Document::load_with_password(enc_bytes, pw);
    ASSERT_TRUE(doc) << pw << ": " << doc.error().display();
    ASSERT_NE(doc->decryptor(), nullptr);
    EXPECT_EQ(doc->pages().size(), 1u);
    size_t compared = 0;
    // Objects are paired by number, which relies on both files numbering them alike. Walking the
    // decrypted file's table also leaves out the encryption dictionary, which that file does not
    // have.
    for (const auto& [num, e] : plain->xref().entries) {
      if (std::holds_alternative<xref_entry::Free>(e)) continue;
      auto want = plain->get(num, 0);
      if (!want) continue;
      const Stream* ws = want->as_stream();
      // A cross-reference stream records the layout of its own file, so its data differs between
      // the two.
      if (ws && ws->dict.get("Type") && ws->dict.get("Type")->is_name("XRef")) continue;
      auto got = doc->get(num, 0);
      ASSERT_TRUE(got) << pw << " object " << num << ": " << got.error().display();
      expect_same_object(*doc, *plain, *got, *want, std::string(pw) + " object " + std::to_string(num));
      ++compared;
    }
    // source_pdf has seven objects. The count keeps the loop from passing when lookups fail and
    // are skipped.
    EXPECT_GE(compared, 7u);
    // /Info is reached through the trailer, and its title is checked against the source text,
    // independently of qpdf's decrypted copy.
    auto info = doc->resolve(*doc->trailer().get("Info"));
    ASSERT_TRUE(info && info->as_dict());
    EXPECT_EQ(*info->as_dict()->get("Title"), Object::string("Secret title"));
  }
}

// The cases differ in what must be left alone as well as in cipher: with clear metadata that
// stream is not encrypted, and strings in object streams are covered by the encryption of the
// stream around them.
INSTANTIATE_TEST_SUITE_P(
    Strengths, SecurityQpdf,
    testing::Values(QpdfCase{"rc4_40", "40"}, QpdfCase{"rc4_128", "128 --use-aes=n"}, QpdfCase{"aes_128", "128 --use-aes=y"},
                    QpdfCase{"aes_128_objstm", "128 --use-aes=y", "--object-streams=generate"},
                    QpdfCase{"aes_128_clear_metadata", "128 --use-aes=y --cleartext-metadata"},
                    QpdfCase{"rc4_128_clear_metadata", "128 --use-aes=n --cleartext-metadata"},
                    QpdfCase{"aes_256_r6", "256"}, QpdfCase{"aes_256_r6_objstm", "256", "--object-streams=generate"},
                    QpdfCase{"aes_256_r5", "256 --force-R5"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty user password means that anyone can open the file. The owner password must still work
// beside it, at each of the three key lengths.
TEST(SecurityQpdf, EmptyUserPasswordOpensWithoutOne) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  fs::path dir = fs::path(testing::TempDir()) / "security_empty_user";
  fs::create_directories(dir);
  fs::path src = dir / "src.pdf";
  std::ofstream(src, std::ios::binary) << source_pdf();
  for (const char* bits : {"40", "128", "256"}) {
    fs::path enc = dir / (std::string(bits) + ".pdf");
    // The quotes make the shell pass an empty argument; without them "owner" would be taken as the
    // user password.
    std::string cmd = "qpdf --allow-weak-crypto --encrypt '' owner " + std::string(bits) + " -- " + src.string() +
                      " " + enc.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ByteVec b = file_bytes(enc);
    auto doc = Document::load_with_password(b, "");
    ASSERT_TRUE(doc) << bits;
    EXPECT_EQ(doc->pages().size(), 1u);
    EXPECT_TRUE(Document::load_with_password(b, "owner")) << bits;
  }
}

}  // namespace
