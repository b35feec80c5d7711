/*
 * Tests the standard security handler piece by piece: crypt filters, key lengths, AES padding and
 * password checks. The first tests pass hand-written dictionaries, read by parse_dict, or raw
 * bytes to single functions. The later ones start from a file made by qpdf_encrypted and are
 * skipped when it returns nothing. They then alter the handler, or compare what the document
 * returns with the bytes in the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crypt.h"
#include "core/crypt/primitives.h"
#include "core/document.h"
#include "core/filters/filter.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
namespace fs = std::filesystem;

namespace {

Dict parse_dict(std::string_view text) {
  Parser p(as_bytes(text));
  auto o = p.parse_object(NoResolve::instance());
  // EXPECT and not ASSERT, since the function returns a value; after a failure the caller goes on
  // with an empty dictionary.
  EXPECT_TRUE(o && o->as_dict()) << text;
  return o && o->as_dict() ? *o->as_dict() : Dict();
}

TEST(Security, UnsupportedHandlersGiveNone) {
  // /U and /O get the 32 bytes these revisions expect, so that a refusal comes from the field
  // under test and not from a missing string.
  std::string u(32, 'u'), o(32, 'o');
  // In turn: an unsupported /V, an unsupported /R, another handler, an /R of the wrong type, and a
  // /StmF naming a filter that /CF lacks.
  for (std::string_view d : {"<< /Filter /Standard /V 3 /R 3 /P -4 >>", "<< /Filter /Standard /V 2 /R 7 /P -4 >>",
                             "<< /Filter /PubSec /V 2 /R 3 /P -4 >>", "<< /Filter /Standard /V 2 /R (3) /P -4 >>",
                             "<< /Filter /Standard /V 4 /R 4 /StmF /Missing /P -4 >>"}) {
    Dict dict = parse_dict(d);
    dict.insert(Name("U"), Object::string(u));
    dict.insert(Name("O"), Object::string(o));
    EXPECT_FALSE(Decryptor::from_standard_with_password(dict, {}, {})) << d;
  }
}

TEST(Security, CryptFiltersAndKeyLengths) {
  Dict d = parse_dict("<< /CF << /StdCF << /CFM /AESV2 /Length 16 >> /Other << /CFM /None >> >> /StmF /StdCF /StrF /Identity >>");
  auto cf = CryptFilters::parse(d);
  ASSERT_TRUE(cf);
  // Only StdCF is kept; the filter with /CFM /None adds no entry.
  EXPECT_EQ(cf->filters.size(), 1u);
  EXPECT_EQ(cf->stream, Cipher::AesV2);
  EXPECT_EQ(cf->string, Cipher::Identity);
  EXPECT_EQ(cf->embedded_file, Cipher::AesV2);  // /EFF absent: /StmF's
  // Lengths come back in bytes, though files give them in either unit: a filter's 16 is taken as
  // bytes and its 128 as bits, both giving 16. A top-level 40 is bits and gives 5, and with no
  // length at all the result is 16.
  EXPECT_EQ(v4_key_length(d), 16u);
  EXPECT_EQ(v4_key_length(parse_dict("<< /CF << /StdCF << /Length 128 >> >> /StmF /StdCF >>")), 16u);
  EXPECT_EQ(v4_key_length(parse_dict("<< /Length 40 >>")), 5u);
  EXPECT_EQ(v4_key_length(parse_dict("<< >>")), 16u);
  // A name that is neither Identity nor defined in /CF makes the whole parse fail.
  EXPECT_FALSE(CryptFilters::parse(parse_dict("<< /StrF /Nope >>")));
}

TEST(Security, StreamCryptFilter) {
  // Filters and parameters are matched by position: /Crypt comes first, so the first /DecodeParms
  // entry names its filter.
  EXPECT_EQ(stream_crypt_filter(parse_dict("<< /Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] >>")),
            "Identity");
  EXPECT_EQ(stream_crypt_filter(parse_dict("<< /Filter /Crypt /DecodeParms << /Name /StdCF >> >>")), "StdCF");
  // A /Crypt filter without a name means Identity, whereas a stream with no /Crypt at all gives no
  // value, as below.
  EXPECT_EQ(stream_crypt_filter(parse_dict("<< /Filter /Crypt >>")), "Identity");
  EXPECT_FALSE(stream_crypt_filter(parse_dict("<< /Filter /FlateDecode >>")));
}

TEST(Security, AesPaddingEdges) {
  ByteVec key(16, 9);
  // The first 16 bytes are the IV. Of 20 bytes only 4 are left, less than a block, and 8 bytes do
  // not even fill the IV; both give empty output.
  EXPECT_TRUE(decrypt_bytes(Cipher::AesV2, key, ByteVec(20, 1)).empty());
  EXPECT_TRUE(decrypt_bytes(Cipher::AesV2, key, ByteVec(8, 1)).empty());
  // A block whose plaintext ends in 0 keeps every byte.
  ByteVec data(32, 0);  // a zero IV, then one block
  ByteVec plain(16, 0);
  // The zero bytes at the front of data serve as the IV, and the single encrypted block fills the
  // 16 bytes after it.
  ByteVec ct = aes_cbc_encrypt_blocks(key, std::span<const uint8_t, 16>(data.data(), 16), plain);
  std::copy(ct.begin(), ct.end(), data.begin() + 16);
  // A padding length lies between 1 and 16, so a final 0 is not padding and nothing is cut off.
  EXPECT_EQ(decrypt_bytes(Cipher::AesV2, key, data), plain);
}

using quorvel::test::file_bytes;

// options must hold the whole encryption part up to its closing "--". The extra bodies become
// objects 3 and up, and the first must be the page, because /Kids points at 3 0 R. A failing
// command gives nothing, just as a missing qpdf does.
std::optional<ByteVec> qpdf_encrypted(const std::string& name, const std::string& options,
                                      const std::vector<std::string>& page_and_more = {
                                          "<< /Type /Page /Parent 2 0 R /Title (t) >>"}) {
  if (std::system("qpdf --version >/dev/null 2>&1") != 0) return std::nullopt;
  fs::path dir = fs::path(testing::TempDir()) / ("security_unit_" + name);
  fs::create_directories(dir);
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
  bodies.insert(bodies.end(), page_and_more.begin(), page_and_more.end());
  std::ofstream(dir / "src.pdf", std::ios::binary) << quorvel::test::build_pdf(bodies);
  std::string cmd = "qpdf " + options + " " + (dir / "src.pdf").string() + " " + (dir / "enc.pdf").string();
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return file_bytes(dir / "enc.pdf");
}

// The /Perms block alone must not admit a password: /U's validation hash decides.
TEST(Security, Aes256NeedsTheValidationHash) {
  auto bytes = qpdf_encrypted("perms", "--encrypt userpw ownerpw 256 --");
  if (!bytes) GTEST_SKIP() << "qpdf is not installed";
  auto doc = Document::load_with_password(*bytes, "userpw");
  ASSERT_TRUE(doc);
  auto enc_ref = doc->trailer().get("Encrypt")->as_ref();
  ASSERT_TRUE(enc_ref);
  // Fetched again after the handler is installed, it is still not decrypted.
  auto enc = doc->get(*enc_ref);
  ASSERT_TRUE(enc && enc->as_dict());
  Dict dict = *enc->as_dict();
  // For AES-256, /U is a 32-byte hash followed by an 8-byte validation salt and an 8-byte key
  // salt.
  ASSERT_EQ(dict.get("U")->as_string()->size(), 48u);
  ByteVec id;
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict, id, as_bytes("userpw")));
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict, id, as_bytes("ownerpw")));
  ByteVec u = *dict.get("U")->as_string();
  // One flipped bit spoils the hash but leaves both salts alone, so the key can still be derived
  // from the password and only the check against the hash fails.
  u[0] ^= 1;
  dict.insert(Name("U"), Object(u));
  // /UE and /Perms still agree on the user password's key.
  EXPECT_TRUE(perms_marker_valid(dict, doc->decryptor()->key()));
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict, id, as_bytes("userpw")));
  // Longer than the 127 bytes the standard uses of a password; it must be refused like any other
  // wrong one.
  std::string long_pw(200, 'p');
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict, id, as_bytes(long_pw)));
}

TEST(Security, CrossReferenceStreamIsNotDecrypted) {
  auto bytes = qpdf_encrypted("xrefstm", "--object-streams=generate --encrypt userpw ownerpw 128 --use-aes=y --");
  if (!bytes) GTEST_SKIP() << "qpdf is not installed";
  auto doc = Document::load_with_password(*bytes, "ownerpw");
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->xref().newest_section);
  ASSERT_EQ(doc->xref().newest_section->second, SectionKind::Stream);
  // Reads the cross-reference stream straight from its offset, with no decryption, as the
  // reference for the copy fetched through the document.
  Parser p(doc->bytes(), doc->xref().newest_section->first);
  auto raw = p.parse_indirect(NoResolve::instance());
  ASSERT_TRUE(raw && raw->second.as_stream());
  auto fetched = doc->get(raw->first);
  ASSERT_TRUE(fetched && fetched->as_stream());
  EXPECT_EQ(fetched->as_stream()->data, raw->second.as_stream()->data);
  EXPECT_EQ(doc->pages().size(), 1u);
  // Strings in an object stream are encrypted only as part of that stream; decrypting them once
  // more would garble the title.
  EXPECT_EQ(*doc->pages()[0].dict.get("Title"), Object::string("t"));
}

// An AESV2 filter takes a 128-bit key (ISO 32000-1 Table 25): a top-level
// /Length meant for RC4 (40 here) does not shorten it. qpdf's R4 file with
// clear metadata, and the same with /StrF /Identity.
TEST(Security, Aes128KeyIgnoresAShortLength) {
  auto bytes = qpdf_encrypted("aes128len",
                              "--static-id --object-streams=disable --encrypt \"\" \"\" 128 --use-aes=y "
                              "--cleartext-metadata --",
                              {"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                               quorvel::test::stream_body("", "BT (clear text) Tj ET")});
  if (!bytes) GTEST_SKIP() << "qpdf is not installed";
  std::string file(bytes->begin(), bytes->end());
  auto replace_once = [](std::string& s, std::string_view from, std::string_view to) {
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  // The extra space keeps the text as long as before, so the offsets in the cross-reference table
  // still hold.
  replace_once(file, "/Filter /Standard /Length 128", "/Filter /Standard /Length  40");
  // /StrF /Identity in place of /StdCF, the dictionary padded back to its
  // size so that the offsets stay right.
  std::string identity = file;
  // The 7 is the length of "/V 4 >>", which puts end just past the dictionary's closing brackets.
  const size_t start = identity.find("<< /CF << /StdCF"), end = identity.find("/V 4 >>", start) + 7;
  ASSERT_NE(start, std::string::npos);
  std::string dict = identity.substr(start, end - start);
  // Makes room for the longer name: 20 characters go and /Identity adds 3, leaving 17 to pad.
  // /AuthEvent may be left out, as DocOpen is its default.
  replace_once(dict, "/AuthEvent /DocOpen ", "");
  replace_once(dict, "/StrF /StdCF", "/StrF /Identity");
  // The subtraction below is unsigned and would wrap to a huge count if the new text were longer
  // than the old.
  ASSERT_LE(dict.size(), end - start);
  // The spaces go in before the closing ">>", so they fall between tokens and do not change the
  // dictionary's meaning.
  dict.insert(dict.size() - 2, end - start - dict.size(), ' ');
  identity.replace(start, end - start, dict);
  for (const std::string* f : {&file, &identity}) {
    SCOPED_TRACE(f == &file ? "strings under /StdCF" : "strings under /Identity");
    auto doc = Document::load_with_password(quorvel::test::bytes_of(*f), "");
    ASSERT_TRUE(doc) << doc.error().display();
    ASSERT_TRUE(doc->decryptor());
    // Taking the 40 bits at their word would give a key of 5 bytes.
    EXPECT_EQ(doc->decryptor()->key().size(), 16u);
    // In revision 4 this flag goes into the key computation, so reading it wrongly would yield a
    // wrong key.
    EXPECT_FALSE(doc->decryptor()->encrypt_metadata());
    EXPECT_EQ(doc->decryptor()->string_cipher(), f == &file ? Cipher::AesV2 : Cipher::Identity);
    ASSERT_EQ(doc->pages().size(), 1u);
    auto content = doc->get(4, 0);
    ASSERT_TRUE(content && content->as_stream());
    // Streams stay under StdCF in both files, so readable text here proves the key itself and not
    // just its length.
    auto data = filters::decode_stream(*content->as_stream(), *doc);
    ASSERT_TRUE(data) << data.error().display();
    EXPECT_EQ(data->as_chars(), "BT (clear text) Tj ET");
  }
}

}  // namespace
