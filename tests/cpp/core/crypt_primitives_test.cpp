/*
 * Checks the hashes, AES and RC4 in three ways: against known vectors, against Python's answers
 * for seeded random messages, and, for SHA-256, AES and the password hash, by running the same
 * input with the processor's instructions allowed and then forbidden. Results mostly meet as
 * lowercase hex text, so a mismatch prints readably. The last comparison flips a switch through
 * accel::allow that outlives the call, so it has to be turned back on before other code relies on
 * the faster path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/crypt.h"
#include "core/crypt/accel.h"
#include "core/crypt/primitives.h"
#include "common/command.h"

using namespace quorvel::core;

namespace {

// The high four bits come first, so 0xd4 gives "d4". Digits are lowercase because the expected
// strings and Python's hexdigest are compared as text.
std::string hex(ByteSpan b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
// Reads two digits per step, and the bound i + 1 < size drops an odd last digit. An empty string
// gives no bytes, which the Python comparison relies on for empty fields.
ByteVec unhex(std::string_view h) {
  ByteVec out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The lengths run from 0 to 80 bytes around MD5's 64-byte block. The 62-byte message has no room
// left for the 9 bytes of padding and length, so it needs a second block; the 80-byte one fills a
// block and leaves 16 bytes over.
TEST(CryptPrimitives, Md5Rfc1321Vectors) {
  struct Case {
    std::string msg, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(md5(as_bytes(c.msg))), c.digest) << c.msg;
}

TEST(CryptPrimitives, ShaFips180Vectors) {
  std::string abc = "abc";
  // 56 bytes: with 9 bytes of padding and length that makes 65, one more than a SHA-256 block, so
  // the padding spills into a second block.
  std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 112 bytes, the same edge for the 128-byte blocks of SHA-512: 112 + 17 is 129, so a second
  // block is needed.
  std::string four =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  EXPECT_EQ(hex(sha256(as_bytes(abc))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256(as_bytes(two))), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto s512 = sha512_core(as_bytes(abc), kSha512Init);
  EXPECT_EQ(hex(s512),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha512_core(as_bytes(four), kSha512Init)),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
            "c7d329eeb6dd26545e96e55b874be909");
  auto s384 = sha512_core(as_bytes(abc), kSha384Init);
  // SHA-384 is the SHA-512 core started from other initial values and cut short: the core returns
  // 64 bytes and the caller keeps the first 48.
  EXPECT_EQ(hex(ByteSpan(s384).first(48)),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  auto s384b = sha512_core(as_bytes(four), kSha384Init);
  EXPECT_EQ(hex(ByteSpan(s384b).first(48)),
            "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039");
  // 1,000,000 is exactly 15,625 blocks of 64 bytes, so the padding takes up a block of its own.
  std::string million(1000000, 'a');
  EXPECT_EQ(hex(sha256(as_bytes(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptPrimitives, Sha256StreamingMatchesOneShot) {
  std::string msg = repeat("The quick brown fox ", 17);
  Sha256 h;
  // One byte per call makes the object carry a partial block from call to call. The message is 17
  // * 20 = 340 bytes, five full blocks and 20 bytes left for finalize.
  for (char c : msg) h.update(as_bytes(std::string_view(&c, 1)));
  EXPECT_EQ(hex(std::move(h).finalize()), hex(sha256(as_bytes(msg))));
}

TEST(CryptPrimitives, AesFips197AndSp800_38aVectors) {
  // FIPS 197 appendix C.1 and C.3.
  auto pt = unhex("00112233445566778899aabbccddeeff");
  auto k128 = aes_expand_key(unhex("000102030405060708090a0b0c0d0e0f"));
  auto k256 = aes_expand_key(unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  // Key expansion can fail, so both results are checked before they are dereferenced below.
  ASSERT_TRUE(k128 && k256);
  uint8_t out[16], back[16];
  aes_encrypt_block(*k128, pt.data(), out);
  EXPECT_EQ(hex(ByteSpan(out, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  // The same expanded key serves both directions; decrypting the block just made must give the
  // plaintext back.
  aes_decrypt_block(*k128, out, back);
  EXPECT_EQ(hex(ByteSpan(back, 16)), hex(pt));
  aes_encrypt_block(*k256, pt.data(), out);
  EXPECT_EQ(hex(ByteSpan(out, 16)), "8ea2b7ca516745bfeafc49904b496089");
  aes_decrypt_block(*k256, out, back);
  EXPECT_EQ(hex(ByteSpan(back, 16)), hex(pt));

  // SP 800-38A F.2.1 and F.2.5 (CBC), the first two blocks.
  auto iv = unhex("000102030405060708090a0b0c0d0e0f");
  // Two blocks are the least that shows chaining: the second ciphertext block depends on the first
  // as well as on the key.
  auto plain = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  auto key128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  auto key256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // A span of fixed extent must be given exactly 16 bytes, and it only borrows them, so iv has to
  // stay alive while ivs is in use.
  std::span<const uint8_t, 16> ivs(iv.data(), 16);
  auto c128 = aes_cbc_encrypt_blocks(key128, ivs, plain);
  EXPECT_EQ(hex(c128), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(hex(aes_cbc_decrypt_blocks(key128, ivs, c128)), hex(plain));
  auto c256 = aes_cbc_encrypt_blocks(key256, ivs, plain);
  EXPECT_EQ(hex(c256), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(hex(aes_cbc_decrypt_blocks(key256, ivs, c256)), hex(plain));
}

TEST(CryptPrimitives, AesEdges) {
  std::array<uint8_t, 16> iv{};
  ByteVec k16(16, 1), k24(24, 1), k32(32, 1);
  // Bad input gives an empty result, not an error: 17 bytes is not a whole number of blocks, and a
  // 24-byte key is not accepted. Empty input also gives empty output, so a caller cannot tell
  // these cases apart by the result.
  EXPECT_TRUE(aes_cbc_decrypt_blocks(k16, iv, ByteVec(17, 0)).empty());
  EXPECT_TRUE(aes_cbc_decrypt_blocks(k24, iv, ByteVec(16, 0)).empty());
  EXPECT_TRUE(aes_cbc_decrypt_blocks(k16, iv, {}).empty());
  // The block function adds no padding: of 20 bytes it encrypts the first 16 and drops the last 4.
  EXPECT_EQ(aes_cbc_encrypt_blocks(k16, iv, ByteVec(20, 0)).size(), 16u);
  // A constant source in place of a random one keeps the output the same from run to run.
  RandomSource rnd = [](std::span<uint8_t> b) -> Result<void> {
    for (auto& x : b) x = 7;
    return {};
  };
  auto e16 = aes_cbc_encrypt(k32, rnd, ByteVec(16, 3));
  ASSERT_TRUE(e16);
  // 48 is 16 bytes of IV, 16 of data and 16 of padding: input that already ends on a block edge
  // still gets a full padding block.
  EXPECT_EQ(e16->size(), 48u);
  auto e0 = aes_cbc_encrypt(k32, rnd, {});
  ASSERT_TRUE(e0);
  // Empty input still yields the IV and one block of padding, 16 + 16.
  EXPECT_EQ(e0->size(), 32u);
  // The IV is the first 16 bytes of the output. Decrypting blocks does not strip the padding, so
  // sixteen bytes of value 16 follow the data.
  ByteVec dec = aes_cbc_decrypt_blocks(k32, ByteSpan(*e16).first<16>(), ByteSpan(*e16).subspan(16));
  EXPECT_EQ(dec, (ByteVec{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                          16, 16, 16, 16, 16, 16}));
  // A failing random source must fail the whole encryption, even when there is no data to encrypt.
  RandomSource broken = [](std::span<uint8_t>) -> Result<void> { return fail(err::RandomUnavailable{"no"}); };
  EXPECT_FALSE(aes_cbc_encrypt(k32, broken, {}));
}

TEST(CryptPrimitives, Rc4VectorsAndInvolution) {
  EXPECT_EQ(hex(rc4(as_bytes("Key"), as_bytes("Plaintext"))), "bbf316e8d940af0ad3");
  EXPECT_EQ(hex(rc4(as_bytes("Wiki"), as_bytes("pedia"))), "1021bf0420");
  EXPECT_EQ(hex(rc4(as_bytes("Secret"), as_bytes("Attack at dawn"))), "4543cb48deea40ac797757fb1333");
  // 256 bytes is the longest key RC4 can use. As 7 is odd, i * 7 modulo 256 gives each byte value
  // once.
  ByteVec key(256);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
  std::string msg = repeat("roundtrip", 50);
  // RC4 XORs the data with a keystream, so applying it twice with one key restores the message. At
  // 450 bytes the run also goes past the 256 entries of the cipher's state.
  EXPECT_EQ(rc4(key, rc4(key, as_bytes(msg))), ByteVec(msg.begin(), msg.end()));
}

// Random messages checked against Python's hashlib and the cryptography package.
TEST(CryptPrimitives, DifferentialAgainstPython) {
  // Prints one line per case with seven comma-separated fields; their order is the index order of
  // want below, so the two must change together. The message is cut to whole blocks for AES, as
  // aes_cbc_encrypt_blocks does itself.
  const char* script = R"PY(
import sys, hashlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
except ImportError:
    ARC4 = algorithms.ARC4
for line in open(sys.argv[1]):
    key, iv, msg = [bytes.fromhex(x) for x in line.split(',')]
    out = [hashlib.md5(msg).hexdigest(), hashlib.sha256(msg).hexdigest(), hashlib.sha384(msg).hexdigest(),
           hashlib.sha512(msg).hexdigest()]
    e = Cipher(ARC4(key[:16]), None).encryptor()
    out.append((e.update(msg) + e.finalize()).hex())
    blocks = msg[:len(msg) // 16 * 16]
    for k in (key[:16], key):
        e = Cipher(algorithms.AES(k), modes.CBC(iv)).encryptor()
        out.append((e.update(blocks) + e.finalize()).hex())
    print(','.join(out))
)PY";
  std::string dir = testing::TempDir();
  std::string in_path = dir + "/crypt_diff_in.txt", py_path = dir + "/crypt_diff.py";
  // The temporary stream closes at the end of the statement, so the script is fully on disk before
  // Python starts.
  std::ofstream(py_path) << script;
  std::mt19937 rng(1234);
  std::vector<std::array<ByteVec, 3>> cases;
  {
    std::ofstream in(in_path);
    // 55, 56, 111 and 112 sit at the padding edges: 55 + 9 fills a 64-byte block and 111 + 17 a
    // 128-byte one, while one byte more needs another block.
    for (size_t len : {0, 1, 15, 16, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 200, 1000, 4099}) {
      std::array<ByteVec, 3> c{ByteVec(32), ByteVec(16), ByteVec(len)};
      for (auto& v : c)
        for (auto& b : v) b = static_cast<uint8_t>(rng());
      in << hex(c[0]) << ',' << hex(c[1]) << ',' << hex(c[2]) << '\n';
      cases.push_back(std::move(c));
    }
  }
  if (std::system((std::string(QUORVEL_VENV_PYTHON) + " -c 'import cryptography' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the cryptography package is not installed in " << QUORVEL_VENV_PYTHON
                 << " (deps/requirements-dev.txt; make setup)";
  auto out = quorvel::test::tool_output(std::string(QUORVEL_VENV_PYTHON) + " " + py_path + " " + in_path);
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> want;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) want.push_back(f);
    // A trailing empty field is not returned by getline. A 1-byte message has two empty AES fields
    // but yields only six strings, so the resize supplies want[6] as empty and keeps the indexing
    // in range.
    want.resize(8);
    ByteSpan key = c[0], msg = c[2];
    std::span<const uint8_t, 16> iv(c[1].data(), 16);
    EXPECT_EQ(hex(md5(msg)), want[0]);
    EXPECT_EQ(hex(sha256(msg)), want[1]);
    auto s384 = sha512_core(msg, kSha384Init);
    EXPECT_EQ(hex(ByteSpan(s384).first(48)), want[2]);
    EXPECT_EQ(hex(sha512_core(msg, kSha512Init)), want[3]);
    EXPECT_EQ(hex(rc4(key.first(16), msg)), want[4]);
    EXPECT_EQ(hex(aes_cbc_encrypt_blocks(key.first(16), iv, msg)), want[5]);
    EXPECT_EQ(hex(aes_cbc_encrypt_blocks(key, iv, msg)), want[6]);
    ByteVec blocks(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(msg.size() / 16 * 16));
    if (!blocks.empty()) {
      // Decrypts Python's ciphertext, not our own, so an error shared by our two directions would
      // still show.
      EXPECT_EQ(hex(aes_cbc_decrypt_blocks(key, iv, unhex(want[6]))), hex(blocks));
    }
  }
}

}  // namespace

// The processor's instructions and the portable code give the same bytes,
// on every length around the block edges and for the R6 password hash.
TEST(CryptPrimitives, ProcessorPathsMatchPortable) {
  // With neither instruction set both runs would take the portable code and the comparison would
  // prove nothing. One of them is enough to go on.
  if (!accel::aes() && !accel::sha256()) GTEST_SKIP() << "no AES or SHA-256 instructions on this processor";
  std::mt19937 rng(99);
  auto random_bytes = [&](size_t n) {
    ByteVec v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  struct Out {
    std::string sha, cbc128, cbc256, dec256, block, hash;
  };
  auto run = [&](const ByteVec& key, const ByteVec& iv, const ByteVec& msg, const ByteVec& extra) {
    std::span<const uint8_t, 16> iv16(iv.data(), 16);
    Out o;
    o.sha = hex(sha256(msg));
    o.cbc128 = hex(aes_cbc_encrypt_blocks(ByteSpan(key).first(16), iv16, msg));
    o.cbc256 = hex(aes_cbc_encrypt_blocks(key, iv16, msg));
    ByteVec whole(msg.begin(), msg.begin() + static_cast<std::ptrdiff_t>(msg.size() / 16 * 16));
    o.dec256 = hex(aes_cbc_decrypt_blocks(key, iv16, whole));
    // Dereferenced unchecked below, which holds only while the caller passes a 32-byte key.
    auto k = aes_expand_key(key);
    uint8_t enc[16], dec[16];
    aes_encrypt_block(*k, iv.data(), enc);
    aes_decrypt_block(*k, enc, dec);
    o.block = hex(ByteSpan(enc, 16)) + hex(ByteSpan(dec, 16));
    // The password is capped at 127 bytes and the salt is 8. Odd lengths add the 48 extra bytes
    // and even ones none, so both forms are run: 129 gives 127 bytes with the extra, 16 gives 16
    // without.
    o.hash = hex(hash_2b(ByteSpan(msg).first(std::min<size_t>(msg.size(), 127)), ByteSpan(iv).first(8),
                         ByteSpan(extra).first(msg.size() % 2 ? 48 : 0), 6));
    return o;
  };
  for (size_t len : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000, 4099}) {
    SCOPED_TRACE(len);
    const ByteVec key = random_bytes(32), iv = random_bytes(16), msg = random_bytes(len), extra = random_bytes(48);
    const Out fast = run(key, iv, msg, extra);
    accel::allow(false);
    const Out slow = run(key, iv, msg, extra);
    // Restored before the checks; otherwise the next length's "fast" run would be portable too and
    // would match trivially.
    accel::allow(true);
    EXPECT_EQ(fast.sha, slow.sha);
    EXPECT_EQ(fast.cbc128, slow.cbc128);
    EXPECT_EQ(fast.cbc256, slow.cbc256);
    EXPECT_EQ(fast.dec256, slow.dec256);
    EXPECT_EQ(fast.block, slow.block);
    EXPECT_EQ(fast.hash, slow.hash);
  }
  // Streaming in uneven pieces crosses the buffered and the whole-block paths.
  const ByteVec msg = random_bytes(5000);
  Sha256 h;
  // The piece sizes go 1, 4, 13, 40, 121, 107, 65 and so on. The + 1 keeps a step from being 0,
  // which would loop forever, and min cuts the last piece to what is left.
  for (size_t at = 0, step = 1; at < msg.size(); at += step, step = step * 3 % 257 + 1) {
    h.update(ByteSpan(msg).subspan(at, std::min(step, msg.size() - at)));
  }
  EXPECT_EQ(hex(std::move(h).finalize()), hex(sha256(msg)));
}
