// The processor's AES and SHA-256 instructions for the block functions of
// the primitives, chosen once at run time; each entry has a portable twin in
// primitives.cpp that gives the same bytes where the instructions are
// missing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::core::accel {

// True when the processor has the instructions and they are not switched off.
bool aes();
bool sha256();

// Tests compare both paths on one machine: false makes aes() and sha256()
// answer false until it is set back.
void allow(bool on);

// Round keys as FIPS 197 lays them out (16 bytes a round key, rounds + 1 of
// them). Only call these when aes() is true.
void aes_encrypt_block(const uint8_t* round_keys, int rounds, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block(const uint8_t* round_keys, int rounds, const uint8_t in[16], uint8_t out[16]);
// CBC over whole blocks; in and out may be the same buffer.
void aes_cbc_encrypt(const uint8_t* round_keys, int rounds, const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                     size_t blocks);
void aes_cbc_decrypt(const uint8_t* round_keys, int rounds, const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                     size_t blocks);

// The SHA-256 round constants (FIPS 180-4 4.2.2), 16-byte aligned.
extern const uint32_t kSha256K[64];

// The SHA-256 compression of whole 64-byte blocks into the eight hash
// words. Only call when sha256() is true.
void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace quorvel::core::accel
