// Hashes and ciphers of the standard security handler: MD5 (RFC 1321), RC4,
// SHA-256/384/512 (FIPS 180-4) and AES-128/256 (FIPS 197) in CBC mode
// (NIST SP 800-38A) and as a single-block cipher.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::core {

std::array<uint8_t, 16> md5(ByteSpan data);

// Data XOR the RC4 key stream; encrypts and decrypts alike. Key: 1 to 256 bytes.
ByteVec rc4(ByteSpan key, ByteSpan data);

class Sha256 {
 public:
  Sha256();
  void update(ByteSpan data);
  std::array<uint8_t, 32> finalize() &&;

 private:
  void compress(const uint8_t* block);
  void compress_blocks(const uint8_t* data, size_t blocks);
  void compress_portable(const uint8_t* block);
  std::array<uint8_t, 64> buf_{};
  size_t buffered_ = 0;
  uint64_t total_ = 0;
  std::array<uint32_t, 8> h_;
};

std::array<uint8_t, 32> sha256(ByteSpan data);

using Sha512State = std::array<uint64_t, 8>;
inline constexpr Sha512State kSha512Init = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
inline constexpr Sha512State kSha384Init = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

// The whole message in one call; all eight state words, big-endian. With
// kSha384Init the first 48 bytes are the SHA-384 digest.
std::array<uint8_t, 64> sha512_core(ByteSpan message, const Sha512State& init);

struct AesRoundKeys {
  std::array<uint8_t, 240> bytes{};
  int rounds = 0;  // 10 for a 16-byte key, 14 for a 32-byte key
};

// None unless the key is 16 or 32 bytes long.
std::optional<AesRoundKeys> aes_expand_key(ByteSpan key);
void aes_encrypt_block(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]);
// The same without the processor's AES instructions.
void aes_encrypt_block_portable(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block_portable(const AesRoundKeys& k, const uint8_t in[16], uint8_t out[16]);

// CBC encryption of whole blocks in place with expanded keys.
void aes_cbc_encrypt_in_place(const AesRoundKeys& k, std::span<const uint8_t, 16> iv, uint8_t* data, size_t blocks);
// IV, then the data with PKCS#7 padding encrypted in CBC mode, into out
// (resized; its storage is reused).
void aes_cbc_encrypt_padded(const AesRoundKeys& k, std::span<const uint8_t, 16> iv, ByteSpan data, ByteVec& out);

// Empty unless the key is 16 or 32 bytes and the data is a non-empty run of
// whole blocks. Padding is left in place.
ByteVec aes_cbc_decrypt_blocks(ByteSpan key, std::span<const uint8_t, 16> iv, ByteSpan data);
// Whole blocks only; a trailing partial block is ignored.
ByteVec aes_cbc_encrypt_blocks(ByteSpan key, std::span<const uint8_t, 16> iv, ByteSpan data);

using RandomSource = std::function<Result<void>(std::span<uint8_t>)>;
// AES-256-CBC with PKCS#7 padding: a fresh IV followed by the ciphertext.
Result<ByteVec> aes_cbc_encrypt(ByteSpan key32, const RandomSource& random, ByteSpan data);

}  // namespace quorvel::core
