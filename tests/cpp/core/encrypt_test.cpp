/*
 * Checks the AES-256 Encryptor, its password handling and the random source without writing a PDF.
 * An Encryptor is created together with its encryption dictionary, and that dictionary is given to
 * Decryptor with right and wrong passwords. Most of these tests draw bytes from counter_source(),
 * so their salts and keys repeat from run to run. Further tests encrypt objects in place and check
 * their sizes or decrypt them again, and a table covers password preparation by saslprep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "core/crypt.h"
#include "core/crypt/primitives.h"
#include "core/crypt/saslprep.h"
#include "core/encrypt.h"

using namespace quorvel::core;

namespace {

// Deterministic source for repeatable dictionaries.
FillRandom counter_source() {
  auto n = std::make_shared<uint8_t>(0);
  return [n](std::span<uint8_t> b) {
    for (auto& x : b) x = (*n)++;
  };
}

ByteSpan pw(std::string_view s) { return as_bytes(s); }

}  // namespace

TEST(Encryptor, PermissionWord) {
  Permissions all;
  // Seen as 32 bits, -4 has all bits set but the lowest two. The eight permissions account for
  // 3900 in total, so clearing them gives -3904, and granting print alone adds 4 back.
  EXPECT_EQ(all.p_value(), -4);
  Permissions none{false, false, false, false, false, false, false, false};
  EXPECT_EQ(none.p_value(), -3904);
  Permissions print_only = none;
  print_only.print = true;
  EXPECT_EQ(print_only.p_value(), -3900);
}

TEST(Encryptor, DictionaryAndPasswords) {
  auto [enc, dict] = Encryptor::aes256_with_rng(pw("user"), pw("owner"), Permissions{}, counter_source());
  // The 48 bytes of /U and /O are a 32-byte hash, an 8-byte validation salt and an 8-byte key
  // salt. /UE and /OE each hold the 32-byte file key, encrypted.
  EXPECT_EQ(dict.get("U")->as_string()->size(), 48u);
  EXPECT_EQ(dict.get("O")->as_string()->size(), 48u);
  EXPECT_EQ(dict.get("UE")->as_string()->size(), 32u);
  EXPECT_EQ(dict.get("OE")->as_string()->size(), 32u);
  EXPECT_EQ(dict.get("Perms")->as_string()->size(), 16u);
  EXPECT_EQ(*dict.get("V"), Object(5));
  EXPECT_EQ(*dict.get("R"), Object(6));
  EXPECT_EQ(*dict.get("P"), Object(-4));
  EXPECT_EQ(debug_text(*dict.get("CF")),
            "Dict(Dict({Name(\"StdCF\"): Dict(Dict({Name(\"CFM\"): Name(Name(\"AESV3\")), Name(\"Length\"): "
            "Int(32)}))}))");

  // /Perms decrypts with the file key to P, FF FF FF FF, "T", "adb".
  auto rk = aes_expand_key(enc.file_key());
  ASSERT_TRUE(rk);
  uint8_t plain[16];
  aes_decrypt_block(*rk, dict.get("Perms")->as_string()->data(), plain);
  // /P is stored with the low byte first, so -4 begins with FC and continues with FF. The T at
  // byte 8 records that metadata is encrypted.
  EXPECT_EQ(plain[0], 0xFC);
  EXPECT_EQ(plain[3], 0xFF);
  EXPECT_EQ(plain[7], 0xFF);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain + 8), 4), "Tadb");

  for (std::string_view good : {"user", "owner"}) {
    EXPECT_TRUE(Decryptor::from_standard_with_password(dict, {}, pw(good))) << good;
  }
  // Neither password is empty here, so opening without a password has to fail just like a wrong
  // one.
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict, {}, pw("nope")));
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict, {}, pw("")));
}

TEST(Encryptor, EmptyUserPasswordAndLongPasswords) {
  auto [enc, dict] = Encryptor::aes256_with_rng(pw(""), pw("o"), Permissions{}, counter_source());
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict, {}, pw("")));
  std::string long_pw(200, 'x');
  auto [enc2, dict2] = Encryptor::aes256_with_rng(pw(long_pw), pw("o"), Permissions{}, counter_source());
  // Passwords are cut to 127 bytes. The first 127 of the 200 characters therefore open the file,
  // while 126 give a different password.
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict2, {}, pw(std::string(127, 'x'))));
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict2, {}, pw(std::string(126, 'x'))));
}

TEST(Encryptor, ObjectsRoundTrip) {
  auto made = Encryptor::aes256(pw("u"), pw("o"), Permissions{});
  ASSERT_TRUE(made) << made.error().display();
  auto& [enc, dict] = *made;
  auto dec = Decryptor::from_standard_with_password(dict, {}, pw("u"));
  ASSERT_TRUE(dec);

  Dict sd;
  sd.insert(Name("Title"), Object::string("secret"));
  Object stream(Stream{sd, Bytes(ByteVec{'a', 'b', 'c'})});
  // Keeps an untouched copy, because encrypt() and decrypt_in_place() change the object they are
  // given.
  Object original = stream;
  enc.encrypt(stream);
  EXPECT_NE(stream, original);
  // Three bytes are padded to one 16-byte block and preceded by a 16-byte IV, which makes 32. The
  // six-byte title inside the stream dictionary ends up at the same size.
  EXPECT_EQ(stream.as_stream()->data.size(), 32u);
  EXPECT_EQ(stream.as_stream()->dict.get("Title")->as_string()->size(), 32u);
  Object again = original;
  enc.encrypt(again);
  EXPECT_NE(again, stream);  // fresh IVs
  // The object numbers 7 and 9 are arbitrary: with AES-256 the key does not depend on them, so
  // both copies decrypt to the same original.
  dec->decrypt_in_place(stream, 7, 0);
  dec->decrypt_in_place(again, 9, 0);
  EXPECT_EQ(stream, original);
  EXPECT_EQ(again, original);

  Object empty = Object::string("");
  enc.encrypt(empty);
  // Padding is always added. An empty string still becomes the IV plus a full padding block, 32
  // bytes, and 16 bytes grow to 48.
  EXPECT_EQ(empty.as_string()->size(), 32u);
  Object sixteen = Object::string("0123456789abcdef");
  enc.encrypt(sixteen);
  EXPECT_EQ(sixteen.as_string()->size(), 48u);
}

TEST(Encryptor, IdentityCryptFilterLeavesStreamData) {
  auto [enc, dict] = Encryptor::aes256_with_rng(pw("u"), pw("o"), Permissions{}, counter_source());
  // The parameters belong to the filter at the same array position. A Crypt filter named Identity
  // exempts only the stream data; strings in the stream's dictionary are still encrypted, as the
  // 32-byte /Note shows.
  Dict parms;
  parms.insert(Name("Name"), Object::name("Identity"));
  Dict sd;
  sd.insert(Name("Filter"), Object(Array{Object::name("Crypt")}));
  sd.insert(Name("DecodeParms"), Object(Array{Object(parms)}));
  sd.insert(Name("Note"), Object::string("x"));
  Object s(Stream{sd, Bytes(ByteVec{'p', 'l', 'a', 'i', 'n'})});
  enc.encrypt(s);
  EXPECT_EQ(s.as_stream()->data.as_chars(), "plain");
  EXPECT_EQ(s.as_stream()->dict.get("Note")->as_string()->size(), 32u);
}

TEST(FillOsRandom, FillsLargeBuffers) {
  std::vector<uint8_t> buf(1000, 0);
  ASSERT_TRUE(fill_os_random(buf));
  // The buffer starts as zeros, so a stretch of 30 or more bytes left unfilled exceeds the bound.
  // Truly random data contains about 4 zeros in 1000 bytes.
  size_t zeros = 0;
  for (uint8_t b : buf) zeros += b == 0;
  EXPECT_LT(zeros, 30u);
  EXPECT_EQ(Error(err::RandomUnavailable{"OS Error: 38"}).display(), "random source unavailable: OS Error: 38");
}

// The owner hash of /O checked directly: the decryptor accepts either
// password and does not say which one matched.
bool opens_as_owner(const Dict& dict, ByteSpan password) {
  const ByteVec& o = *dict.get("O")->as_string();
  const ByteVec& u = *dict.get("U")->as_string();
  // Hashes the password with the validation salt at bytes 32 to 39 of /O and the whole 48-byte /U,
  // then compares the result with the start of /O. Both entries must come from the same
  // dictionary, and the password is hashed exactly as given.
  auto h = hash_2b(password, ByteSpan(o).subspan(32, 8), ByteSpan(u).first(48), 6);
  return std::equal(h.begin(), h.end(), o.begin());
}

TEST(Encryptor, EmptyOwnerPasswordBecomesRandom) {
  auto [enc, dict] = Encryptor::aes256_with_rng(pw("user"), pw(""), Permissions{}, counter_source());
  EXPECT_FALSE(Decryptor::from_standard_with_password(dict, {}, pw("")));
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict, {}, pw("user")));
  // An empty owner password must not fall back to the user password, nor stay empty, since either
  // would give away owner access.
  EXPECT_FALSE(opens_as_owner(dict, pw("user")));
  EXPECT_FALSE(opens_as_owner(dict, pw("")));
  auto [enc2, dict2] = Encryptor::aes256_with_rng(pw("user"), pw("owner"), Permissions{}, counter_source());
  // Shows that the helper does accept a correct owner password, which gives the negative results
  // above their meaning.
  EXPECT_TRUE(opens_as_owner(dict2, pw("owner")));
  EXPECT_FALSE(opens_as_owner(dict2, pw("user")));
}

TEST(Saslprep, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // An empty optional means that the input cannot be prepared. The literal "a\x07" "b" is split so
  // that b is not read as a further hex digit, and the explicit length 3 keeps the NUL inside the
  // string.
  const Case cases[] = {
      {"user", "user"},
      {"I\u00ADX", "IX"},          // soft hyphen maps to nothing
      {"\u2168", "IX"},            // NFKC of ROMAN NUMERAL NINE
      {"a\u00A0b", "a b"},         // non-ASCII space becomes a space
      {"\u00AD", std::nullopt},    // prepares to nothing
      {"a\x07" "b", std::nullopt},    // control characters are prohibited
      {"\xC3\x28", std::nullopt},  // not UTF-8
      {std::string("a\0b", 3), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(saslprep(c.in), c.out) << c.in;
}

TEST(Saslprep, PasswordsArePreparedWritingAndReading) {
  // The user password contains a soft hyphen and the owner password is a single numeral character,
  // but both prepare to IX. One typed form therefore matches either entry.
  auto [enc, dict] = Encryptor::aes256_with_rng(pw("I\u00ADX"), pw("\u2168"), Permissions{}, counter_source());
  EXPECT_TRUE(Decryptor::from_standard_with_password(dict, {}, pw("IX")));
  EXPECT_TRUE(opens_as_owner(dict, pw("IX")));
  for (const char* typed : {"IX", "I\u00ADX", "\u2168"})
    EXPECT_TRUE(Decryptor::from_standard_with_password_str(dict, {}, typed)) << typed;
  // An ordinary hyphen is a real character that preparation keeps, unlike the soft hyphen.
  EXPECT_FALSE(Decryptor::from_standard_with_password_str(dict, {}, "I-X"));
  // A password the profile refuses is used as given.
  auto [enc2, dict2] = Encryptor::aes256_with_rng(pw("a\x07" "b"), pw("o"), Permissions{}, counter_source());
  EXPECT_TRUE(Decryptor::from_standard_with_password_str(dict2, {}, "a\x07" "b"));
}
