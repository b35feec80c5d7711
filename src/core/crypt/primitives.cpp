/*
 * Computes the digests and ciphers the security handler is built on: MD5, SHA-256, the SHA-512
 * core, RC4 and AES in CBC mode. The digests run whole blocks straight from the input and build
 * the padded end in a small buffer. AES work starts with aes_expand_key, whose round keys serve
 * both directions. SHA-256 and AES ask accel at each call and otherwise take the portable code, so
 * both paths must produce identical bytes. The lookup tables are constants; the running state
 * lives in locals or in a Sha256 object.
 */
#include "core/crypt/primitives.h"

#include <bit>
#include <cstring>

#include "core/crypt/accel.h"

namespace quorvel::core {

namespace {

// The loaders and stores here assemble words byte by byte, so they work at any alignment and on
// hosts of either byte order.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t load_be64(const uint8_t* p) { return uint64_t(load_be32(p)) << 32 | load_be32(p + 4); }
void store_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// ---- MD5 (RFC 1321) ----

constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One shift per step; each row of the table serves one of the four 16-step rounds.
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Folds one 64-byte block into h. The old h is added back at the end, which is what keeps the
// steps from being run backwards.
void md5_block(uint32_t h[4], const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 message words in its own order. In this one, step 16 reads word
      // 1, step 17 word 6 and step 18 word 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved because it becomes the new a, while the sum below still needs the old a.
    // Moving c and b down first leaves b free to be updated last.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + std::rotl(a + f + kMd5K[i] + m[g], kMd5S[i]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

// ---- SHA-256 ----


// ---- SHA-512 ----

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// Folds one 128-byte block into h: the 16 message words are stretched to 80, then each drives one
// round. It has the shape of the SHA-256 code below, with 64-bit words, 80 rounds and other
// rotation counts.
void sha512_block(Sha512State& h, const uint8_t* block) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = load_be64(block + 8 * i);
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = std::rotr(w[i - 15], 1) ^ std::rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = std::rotr(w[i - 2], 19) ^ std::rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    // Reaches back 16 words at most, which is why the recurrence can start at i = 16.
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 80; ++i) {
    uint64_t s1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
    uint64_t ch = (e & f) ^ (~e & g);
    uint64_t t1 = hh + s1 + ch + kSha512K[i] + w[i];
    uint64_t s0 = std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
    uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint64_t t2 = s0 + maj;
    hh = g;
    g = f;
    f = e;
    // The order of these moves matters: d is read here before the next line overwrites it with c.
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

// ---- AES (FIPS 197) ----

constexpr uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82,
    0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26,
    0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96,
    0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0,
    0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb,
    0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f,
    0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff,
    0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32,
    0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d,
    0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6,
    0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e,
    0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e,
    0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f,
    0xb0, 0x54, 0xbb, 0x16};

// Inverts kSbox at compile time. The S-box is a permutation, so each of the 256 slots is written
// exactly once; kSbox[0] is 0x63, hence t[0x63] is 0.
struct InvSbox {
  uint8_t t[256];
  constexpr InvSbox() : t() {
    for (int i = 0; i < 256; ++i) t[kSbox[i]] = static_cast<uint8_t>(i);
  }
};
constexpr InvSbox kInvSbox;

// Multiplies by x in the AES field. The cast drops bit 8 and the 0x1b reduces it: 0x57 gives 0xae,
// and 0xae gives 0x15c, cut to 0x5c, then 0x47.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Shift-and-add multiplication in the same field, adding by XOR. For b = 3 the result is a ^
// xtime(a).
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// Round tables: one lookup per byte and column instead of field arithmetic.
struct AesTables {
  // Each entry is the whole column that one byte in row 0 contributes, with row 0 in the lowest
  // byte. For te[0] the S-box gives 0x63, so the entry is 0xa56363c6. Rows 1 to 3 use the same
  // table rotated left by 8, 16 or 24 bits, which saves three more tables.
  uint32_t te[256];
  uint32_t td[256];
  constexpr AesTables() : te(), td() {
    for (int i = 0; i < 256; ++i) {
      uint8_t s = kSbox[i];
      te[i] = uint32_t(gmul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 | uint32_t(gmul(s, 3)) << 24;
      // td includes the inverse S-box as te includes the forward one. A user that wants
      // InvMixColumns alone must cancel it first, as aes_decrypt_block_portable does.
      uint8_t v = kInvSbox.t[i];
      td[i] = uint32_t(gmul(v, 14)) | uint32_t(gmul(v, 9)) << 8 | uint32_t(gmul(v, 13)) << 16 |
              uint32_t(gmul(v, 11)) << 24;
    }
  }
};
constexpr AesTables kAes;

void add_round_key(uint8_t s[16], const uint8_t* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

}  // namespace

std::array<uint8_t, 16> md5(ByteSpan data) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t n = data.size();
  size_t full = n / 64 * 64;
  for (size_t i = 0; i < full; i += 64) md5_block(h, data.data() + i);
  // Two blocks are the most the ending can need: up to 63 leftover bytes, the 0x80 marker and the
  // 8-byte length. The zero fill is the padding itself.
  uint8_t tail[128] = {};
  size_t rest = n - full;
  if (rest) std::memcpy(tail, data.data() + full, rest);
  tail[rest] = 0x80;
  // With 55 bytes left, 55 + 1 + 8 fill one block exactly; with 56 the length no longer fits and a
  // second block is used.
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(n) * 8;
  // MD5 stores the length, like its words, with the low byte first; the SHA functions below store
  // it high byte first.
  for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tail_len; i += 64) md5_block(h, tail + i);
  std::array<uint8_t, 16> out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
  return out;
}

// RC4 only XORs a key stream onto the data, so the same call encrypts and decrypts. Each call
// starts the stream anew from the key.
ByteVec rc4(ByteSpan key, ByteSpan data) {
  ByteVec out(data.begin(), data.end());
  // An empty key returns the data unchanged; going on would take a remainder by zero in the key
  // schedule.
  if (key.empty()) return out;
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  // The 8-bit type does the modulo 256 of the algorithm and keeps each index inside s.
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + key[static_cast<size_t>(i) % key.size()]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0, b = 0;
  for (auto& byte : out) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    // The swap comes first: the key stream byte is chosen by the sum of the two entries, and
    // looked up in the table as the swap left it.
    byte ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
  return out;
}

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const uint8_t* block) { compress_blocks(block, 1); }

// Advances h_ over whole blocks, and zero blocks leave it unchanged. The switch is asked per call,
// not per object; a hash may change path midway because both keep h_ in the same word order.
void Sha256::compress_blocks(const uint8_t* data, size_t blocks) {
  if (accel::sha256()) {
    accel::sha256_blocks(h_.data(), data, blocks);
    return;
  }
  for (; blocks > 0; --blocks, data += 64) compress_portable(data);
}

// The portable compression of one block, which sha256_blocks must match bit for bit. Both read the
// round constants from accel::kSha256K.
void Sha256::compress_portable(const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + accel::kSha256K[i] + w[i];
    uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

// Keeps buffered_ below 64 between calls: a block that fills up is compressed at once. With 40
// bytes buffered and 100 coming in, 24 complete the block, 64 are compressed straight from data
// and 12 stay in buf_.
void Sha256::update(ByteSpan data) {
  if (data.empty()) return;  // an empty span may carry a null pointer
  total_ += data.size();
  size_t i = 0;
  if (buffered_) {
    size_t take = std::min(data.size(), 64 - buffered_);
    std::memcpy(buf_.data() + buffered_, data.data(), take);
    buffered_ += take;
    i = take;
    // Still short of a block, so all of data has gone into the buffer and nothing is left to
    // compress.
    if (buffered_ < 64) return;
    compress(buf_.data());
    buffered_ = 0;
  }
  const size_t whole = (data.size() - i) / 64;
  compress_blocks(data.data() + i, whole);
  i += whole * 64;
  if (i < data.size()) {
    buffered_ = data.size() - i;
    std::memcpy(buf_.data(), data.data() + i, buffered_);
  }
}

// Callable only on an rvalue because it uses the object up: padding overwrites buf_ and the last
// blocks change h_, so neither update nor a second finalize would give a meaningful digest
// afterwards.
std::array<uint8_t, 32> Sha256::finalize() && {
  uint64_t bits = total_ * 8;
  // There is room for the marker, since update leaves at most 63 bytes buffered.
  buf_[buffered_++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes buffered the marker makes 56 and one block is
  // enough; with 56 it makes 57, so this block is closed with zeros and the length goes into
  // another.
  if (buffered_ > 56) {
    std::memset(buf_.data() + buffered_, 0, 64 - buffered_);
    compress(buf_.data());
    buffered_ = 0;
  }
  std::memset(buf_.data() + buffered_, 0, 56 - buffered_);
  store_be64(buf_.data() + 56, bits);
  compress(buf_.data());
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, h_[i]);
  return out;
}

std::array<uint8_t, 32> sha256(ByteSpan data) {
  Sha256 h;
  h.update(data);
  return std::move(h).finalize();
}

// Takes the starting state from the caller, so one routine serves the hashes that differ in it:
// SHA-384 is this with its own initial words and the first 48 bytes kept. It returns all 64 bytes,
// and shortening is up to the caller.
std::array<uint8_t, 64> sha512_core(ByteSpan message, const Sha512State& init) {
  Sha512State h = init;
  size_t n = message.size();
  size_t full = n / 128 * 128;
  for (size_t i = 0; i < full; i += 128) sha512_block(h, message.data() + i);
  uint8_t tail[256] = {};
  size_t rest = n - full;
  if (rest) std::memcpy(tail, message.data() + full, rest);
  tail[rest] = 0x80;
  // The length field has 16 bytes here, so 111 leftover bytes still fit one block (111 + 1 + 16 =
  // 128) and 112 need two.
  size_t tail_len = rest < 112 ? 128 : 256;
  // The 128-bit length: the high word holds the bits that overflow n * 8.
  store_be64(tail + tail_len - 16, static_cast<uint64_t>(n) >> 61);
  store_be64(tail + tail_len - 8, static_cast<uint64_t>(n) << 3);
  for (size_t i = 0; i < tail_len; i += 128) sha512_block(h, tail + i);
  std::array<uint8_t, 64> out;
  for (int i = 0; i < 8; ++i) store_be64(out.data() + 8 * i, h[i]);
  return out;
}

// Expands a 16-byte key to 11 round keys (44 words, 176 bytes) and a 32-byte key to 15 (60 words,
// 240 bytes). Other lengths, the 24 bytes of AES-192 included, give none.
std::optional<AesRoundKeys> aes_expand_key(ByteSpan key) {
  if (key.size() != 16 && key.size() != 32) return std::nullopt;
  AesRoundKeys k;
  const int nk = static_cast<int>(key.size() / 4);
  k.rounds = nk + 6;
  const int words = 4 * (k.rounds + 1);
  uint8_t* w = k.bytes.data();
  std::memcpy(w, key.data(), key.size());
  uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // The word is rotated by one byte while it is substituted, so the first byte has to be saved
      // before it is overwritten.
      uint8_t t0 = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[t0];
      // Goes 1, 2, 4 up to 0x80, then 0x1b and 0x36; a 16-byte key uses all ten values.
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Long keys get an extra substitution halfway through each group of eight words, first at
      // word 12, without rotation or round constant.
      for (auto& b : t) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
  }
  return k;
}

void aes_encrypt_block(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]) {
  if (accel::aes()) return accel::aes_encrypt_block(k.bytes.data(), k.rounds, in, out);
  aes_encrypt_block_portable(k, in, out);
}

void aes_decrypt_block(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]) {
  if (accel::aes()) return accel::aes_decrypt_block(k.bytes.data(), k.rounds, in, out);
  aes_decrypt_block_portable(k, in, out);
}

// Works on a copy of the input, so in and out may be the same block; the portable CBC encryption
// relies on that.
void aes_encrypt_block_portable(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, k.bytes.data());
  for (int r = 1; r <= k.rounds; ++r) {
    uint8_t t[16];
    if (r < k.rounds) {
      // SubBytes, ShiftRows and MixColumns through one table per column.
      for (int c = 0; c < 4; ++c) {
        // ShiftRows is done by the choice of index: row j of column c comes from column c + j. For
        // c = 3 the bytes are s[12], s[1], s[6] and s[11], each rotated into place for its row.
        uint32_t col = kAes.te[s[4 * c]] ^ std::rotl(kAes.te[s[4 * ((c + 1) % 4) + 1]], 8) ^
                       std::rotl(kAes.te[s[4 * ((c + 2) % 4) + 2]], 16) ^
                       std::rotl(kAes.te[s[4 * ((c + 3) % 4) + 3]], 24);
        for (int j = 0; j < 4; ++j) t[4 * c + j] = static_cast<uint8_t>(col >> (8 * j));
      }
    } else {
      // The last round has no MixColumns, so it uses the plain S-box with the same shifted
      // indexes.
      for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 4; ++j) t[4 * c + j] = kSbox[s[4 * ((c + j) % 4) + j]];
    }
    add_round_key(t, k.bytes.data() + 16 * r);
    std::memcpy(s, t, 16);
  }
  std::memcpy(out, s, 16);
}

// Walks the encryption keys from last to first and undoes each step in turn. The key is added
// before InvMixColumns, so the keys need no transform, unlike those for the processor's
// instructions.
void aes_decrypt_block_portable(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]) {
  uint8_t s[16];
  std::memcpy(s, in, 16);
  add_round_key(s, k.bytes.data() + 16 * k.rounds);
  for (int r = k.rounds - 1; r >= 0; --r) {
    uint8_t t[16];
    // InvShiftRows and InvSubBytes.
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < 4; ++j) t[4 * c + j] = kInvSbox.t[s[4 * ((c - j + 4) % 4) + j]];
    add_round_key(t, k.bytes.data() + 16 * r);
    if (r > 0) {
      for (int c = 0; c < 4; ++c) {
        // td applies the inverse S-box, which this round has already done above. Passing the byte
        // through kSbox first cancels that, so the lookup yields InvMixColumns alone.
        uint32_t col = kAes.td[kSbox[t[4 * c]]] ^ std::rotl(kAes.td[kSbox[t[4 * c + 1]]], 8) ^
                       std::rotl(kAes.td[kSbox[t[4 * c + 2]]], 16) ^ std::rotl(kAes.td[kSbox[t[4 * c + 3]]], 24);
        for (int j = 0; j < 4; ++j) s[4 * c + j] = static_cast<uint8_t>(col >> (8 * j));
      }
    } else {
      std::memcpy(s, t, 16);
    }
  }
  std::memcpy(out, s, 16);
}

// Encrypts blocks * 16 bytes where they lie and adds no padding; the caller supplies whole blocks.
void aes_cbc_encrypt_in_place(const AesRoundKeys& k, std::span<const uint8_t, 16> iv, uint8_t* data, size_t blocks) {
  if (accel::aes()) return accel::aes_cbc_encrypt(k.bytes.data(), k.rounds, iv.data(), data, data, blocks);
  uint8_t prev[16];
  std::memcpy(prev, iv.data(), 16);
  for (size_t i = 0; i < blocks; ++i) {
    uint8_t* block = data + 16 * i;
    for (int j = 0; j < 16; ++j) block[j] ^= prev[j];
    aes_encrypt_block_portable(k, block, block);
    // The ciphertext just written becomes the mask for the next block.
    std::memcpy(prev, block, 16);
  }
}

// Returns the raw plaintext with any padding still on it. A key of the wrong size, empty data or a
// length that is not a multiple of 16 gives an empty result, so a caller cannot tell these cases
// apart.
ByteVec aes_cbc_decrypt_blocks(ByteSpan key, std::span<const uint8_t, 16> iv, ByteSpan data) {
  auto k = aes_expand_key(key);
  if (!k || data.empty() || data.size() % 16 != 0) return {};
  ByteVec out(data.size());
  if (accel::aes()) {
    accel::aes_cbc_decrypt(k->bytes.data(), k->rounds, iv.data(), data.data(), out.data(), data.size() / 16);
    return out;
  }
  // Points into the ciphertext instead of copying it, which works because the plaintext goes to a
  // separate buffer.
  const uint8_t* prev = iv.data();
  for (size_t i = 0; i < data.size(); i += 16) {
    aes_decrypt_block_portable(*k, data.data() + i, out.data() + i);
    for (int j = 0; j < 16; ++j) out[i + j] ^= prev[j];
    prev = data.data() + i;
  }
  return out;
}

// Adds no padding and drops an incomplete last block: 35 bytes in give 32 out.
ByteVec aes_cbc_encrypt_blocks(ByteSpan key, std::span<const uint8_t, 16> iv, ByteSpan data) {
  auto k = aes_expand_key(key);
  if (!k) return {};
  size_t n = data.size() / 16 * 16;
  ByteVec out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  aes_cbc_encrypt_in_place(*k, iv, out.data(), n / 16);
  return out;
}

// Writes the IV, then the ciphertext, replacing whatever out held. data must not point into out,
// since the resize may move the buffer and the IV overwrites its start.
void aes_cbc_encrypt_padded(const AesRoundKeys& k, std::span<const uint8_t, 16> iv, ByteSpan data, ByteVec& out) {
  // Between 1 and 16, never 0, so the last byte can tell a reader how much to remove. 20 bytes get
  // 12 of padding and 16 bytes get a full 16; both make 48 bytes with the IV.
  const size_t pad = 16 - data.size() % 16;
  out.resize(16 + data.size() + pad);
  std::memcpy(out.data(), iv.data(), 16);
  if (!data.empty()) std::memcpy(out.data() + 16, data.data(), data.size());
  std::memset(out.data() + 16 + data.size(), static_cast<int>(pad), pad);
  aes_cbc_encrypt_in_place(k, iv, out.data() + 16, (data.size() + pad) / 16);
}

Result<ByteVec> aes_cbc_encrypt(ByteSpan key32, const RandomSource& random, ByteSpan data) {
  std::array<uint8_t, 16> iv;
  // Draws a new IV for each call, so equal data does not encrypt to equal bytes. If the source
  // fails, its error is passed on before anything is encrypted.
  if (auto r = random(iv); !r) return fail(std::move(r.error()));
  auto k = aes_expand_key(key32);
  if (!k) return ByteVec(iv.begin(), iv.end());
  ByteVec out;
  aes_cbc_encrypt_padded(*k, iv, data, out);
  return out;
}

}  // namespace quorvel::core
