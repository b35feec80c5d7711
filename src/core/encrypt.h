// The writing side of the standard security handler: AES-256 (/V 5, /R 6)
// as ISO 32000-2 defines it, and per-object encryption for the writer.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <utility>

#include "core/bytes.h"
#include "core/crypt/primitives.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core {

struct Permissions {
  bool print = true;
  bool modify = true;
  bool copy = true;
  bool annotate = true;
  bool fill_forms = true;
  bool accessibility = true;
  bool assemble = true;
  bool print_hires = true;

  // The /P word: reserved bits set, bits 1 and 2 clear, a bit cleared per
  // permission not granted.
  int32_t p_value() const;
};

// Fills the buffer with random bytes; trusted to succeed.
using FillRandom = std::function<void(std::span<uint8_t>)>;

// Fills from the operating system in pieces of at most 256 bytes.
Result<void> fill_os_random(std::span<uint8_t> buf);

class Encryptor {
 public:
  // Both passwords go through SASLprep (as given when the profile refuses
  // them); an empty owner password becomes 32 bytes drawn from `random`.
  static std::pair<Encryptor, Dict> aes256_with_rng(ByteSpan user_password, ByteSpan owner_password,
                                                    const Permissions& perms, FillRandom random);
  static Result<std::pair<Encryptor, Dict>> aes256(ByteSpan user_password, ByteSpan owner_password,
                                                   const Permissions& perms);

  const std::array<uint8_t, 32>& file_key() const { return key_; }
  FillRandom& random() { return random_; }
  // Strings and stream data encrypted (fresh IV each), recursively.
  void encrypt(Object& obj);

  static void encrypt_in_place(Object& obj, const std::array<uint8_t, 32>& key, FillRandom& random);

 private:
  Encryptor(FillRandom random, const std::array<uint8_t, 32>& key);
  FillRandom random_;
  std::array<uint8_t, 32> key_;
  AesRoundKeys round_keys_;
};

}  // namespace quorvel::core
