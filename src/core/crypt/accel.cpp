/*
 * Runs AES blocks, CBC chains and SHA-256 compression on the x86 instructions, and answers whether
 * they may be used. A caller asks aes() or sha256() first, then passes round keys in encryption
 * order; each AES call loads them into a local Keys, and the decrypting calls derive their own
 * reversed set. No key or hash state outlives a call: the one mutable global is the switch behind
 * allow(). On other processors the same names have empty bodies, so callers need no conditional
 * code.
 */
#include "core/crypt/accel.h"

#include <atomic>

#include "core/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUORVEL_X86 1
#endif

namespace quorvel::core::accel {
namespace {

// Atomic because allow() may run while other threads ask. Relaxed loads are enough, since the flag
// publishes no other data.
std::atomic<bool> allowed{true};

}  // namespace

bool aes() { return has_aes() && allowed.load(std::memory_order_relaxed); }
bool sha256() { return has_sha() && allowed.load(std::memory_order_relaxed); }
void allow(bool on) { allowed.store(on); }

// The alignment is required, not a hint: sha256_blocks reads this table four words at a time with
// _mm_load_si128, which faults on an unaligned address.
alignas(16) const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

#ifdef QUORVEL_X86

namespace {

// The attribute enables the instructions for single functions, so the rest of the program still
// runs on processors without them. The helpers carry it too, because an intrinsic can only be
// inlined into a function with a matching target.
#define QUORVEL_AES_TARGET __attribute__((target("aes,sse4.1")))
#define QUORVEL_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

QUORVEL_AES_TARGET inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QUORVEL_AES_TARGET inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Uses rounds + 1 keys: k[0] whitens, k[1] to k[rounds - 1] drive the full rounds, and k[rounds]
// the last one, which has no MixColumns.
QUORVEL_AES_TARGET inline __m128i encrypt(const __m128i* k, int rounds, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[rounds]);
}

// Expects the keys from decryption_keys; the plain encryption keys would give wrong bytes here.
QUORVEL_AES_TARGET inline __m128i decrypt(const __m128i* k, int rounds, __m128i x) {
  x = _mm_xor_si128(x, k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
  return _mm_aesdeclast_si128(x, k[rounds]);
}

// At most 15 round keys (AES-256).
struct Keys {
  __m128i k[15];
};

QUORVEL_AES_TARGET Keys encryption_keys(const uint8_t* round_keys, int rounds) {
  Keys out;
  for (int r = 0; r <= rounds; ++r) out.k[r] = load(round_keys + 16 * r);
  return out;
}

// The equivalent inverse cipher of FIPS 197 5.3.5: the keys in reverse order,
// the inner ones through InvMixColumns.
QUORVEL_AES_TARGET Keys decryption_keys(const uint8_t* round_keys, int rounds) {
  Keys out;
  out.k[0] = load(round_keys + 16 * rounds);
  // _mm_aesdec_si128 applies InvMixColumns before it adds the key, so the key must have gone
  // through the same transform. With 10 rounds, k[1] comes from round key 9 and k[9] from round
  // key 1; the two outer keys stay as they are.
  for (int r = 1; r < rounds; ++r) out.k[r] = _mm_aesimc_si128(load(round_keys + 16 * (rounds - r)));
  out.k[rounds] = load(round_keys);
  return out;
}

}  // namespace

QUORVEL_AES_TARGET void aes_encrypt_block(const uint8_t* round_keys, int rounds, const uint8_t in[16],
                                          uint8_t out[16]) {
  const Keys k = encryption_keys(round_keys, rounds);
  store(out, encrypt(k.k, rounds, load(in)));
}

QUORVEL_AES_TARGET void aes_decrypt_block(const uint8_t* round_keys, int rounds, const uint8_t in[16],
                                          uint8_t out[16]) {
  const Keys k = decryption_keys(round_keys, rounds);
  store(out, decrypt(k.k, rounds, load(in)));
}

QUORVEL_AES_TARGET void aes_cbc_encrypt(const uint8_t* round_keys, int rounds, const uint8_t iv[16],
                                        const uint8_t* in, uint8_t* out, size_t blocks) {
  const Keys k = encryption_keys(round_keys, rounds);
  // Each block needs the ciphertext before it, so encryption cannot be spread over four blocks as
  // decryption is.
  __m128i prev = load(iv);
  for (size_t i = 0; i < blocks; ++i) {
    prev = encrypt(k.k, rounds, _mm_xor_si128(load(in + 16 * i), prev));
    store(out + 16 * i, prev);
  }
}

QUORVEL_AES_TARGET void aes_cbc_decrypt(const uint8_t* round_keys, int rounds, const uint8_t iv[16],
                                        const uint8_t* in, uint8_t* out, size_t blocks) {
  const Keys k = decryption_keys(round_keys, rounds);
  __m128i prev = load(iv);
  size_t i = 0;
  // Blocks decrypt independently: four at a time keep the unit busy. Every
  // input block is read before its output is written, so in may be out.
  for (; i + 4 <= blocks; i += 4) {
    const __m128i c0 = load(in + 16 * i), c1 = load(in + 16 * i + 16), c2 = load(in + 16 * i + 32),
                  c3 = load(in + 16 * i + 48);
    __m128i p0 = _mm_xor_si128(c0, k.k[0]), p1 = _mm_xor_si128(c1, k.k[0]), p2 = _mm_xor_si128(c2, k.k[0]),
            p3 = _mm_xor_si128(c3, k.k[0]);
    for (int r = 1; r < rounds; ++r) {
      p0 = _mm_aesdec_si128(p0, k.k[r]);
      p1 = _mm_aesdec_si128(p1, k.k[r]);
      p2 = _mm_aesdec_si128(p2, k.k[r]);
      p3 = _mm_aesdec_si128(p3, k.k[r]);
    }
    // The chaining values come from the registers c0 to c2, not from in, which these stores may
    // already have overwritten.
    store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(p0, k.k[rounds]), prev));
    store(out + 16 * i + 16, _mm_xor_si128(_mm_aesdeclast_si128(p1, k.k[rounds]), c0));
    store(out + 16 * i + 32, _mm_xor_si128(_mm_aesdeclast_si128(p2, k.k[rounds]), c1));
    store(out + 16 * i + 48, _mm_xor_si128(_mm_aesdeclast_si128(p3, k.k[rounds]), c2));
    prev = c3;
  }
  // The zero to three blocks left over: of 7 blocks, four go through the loop above and three
  // through this one, with prev still the last ciphertext block.
  for (; i < blocks; ++i) {
    const __m128i c = load(in + 16 * i);
    store(out + 16 * i, _mm_xor_si128(decrypt(k.k, rounds, c), prev));
    prev = c;
  }
}


// The SHA extensions keep the state as the words (A, B, E, F) and
// (C, D, G, H) and take four message words per pair of rounds.
QUORVEL_SHA_TARGET void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // Reverses the bytes within each 32-bit lane, since SHA-256 reads its message words big-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // From the lowest lane up, tmp becomes B A D C and state1 H G F E. The align then joins F E B A
  // into state0, and the blend leaves H G D C in state1.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      // The four vectors form a ring of the last 16 message words. At g = 4, cur holds W0 to W3
      // and is replaced by W16 to W19.
      __m128i& cur = w[g & 3];
      if (g < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
      } else {
        // W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]) for four t at once.
        cur = _mm_sha256msg1_epu32(cur, w[(g + 1) & 3]);
        // The align picks out W[t-7]: at g = 4 it takes W9 to W12 from the vectors W8 to W11 and
        // W12 to W15.
        cur = _mm_add_epi32(cur, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
        cur = _mm_sha256msg2_epu32(cur, w[(g + 3) & 3]);
      }
      __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
      // Two rounds use the low two words of msg. The result is the new ABEF, while the old ABEF
      // serves as the new CDGH, so the two variables swap roles; the second call below swaps them
      // back.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Brings the upper two words down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  // Undoes the lane order set up before the loop, so that state again holds A to D and then E to
  // H.
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

#else

// No such instructions: aes() and sha256() are false and these are never called.
void aes_encrypt_block(const uint8_t*, int, const uint8_t*, uint8_t*) {}
void aes_decrypt_block(const uint8_t*, int, const uint8_t*, uint8_t*) {}
void aes_cbc_encrypt(const uint8_t*, int, const uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void aes_cbc_decrypt(const uint8_t*, int, const uint8_t*, const uint8_t*, uint8_t*, size_t) {}
void sha256_blocks(uint32_t*, const uint8_t*, size_t) {}

#endif

}  // namespace quorvel::core::accel
