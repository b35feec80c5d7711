// The standard security handler for reading (ISO 32000-1 7.6, ISO 32000-2):
// RC4 40 to 128 bits, crypt filters with RC4 or AES-128, AES-256 R5 and R6.
// A handler that cannot be set up, or a password that opens nothing, gives
// no Decryptor.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/object.h"

namespace quorvel::core {

enum class Cipher : uint8_t { Identity, Rc4, AesV2, AesV3 };

struct CryptFilters {
  std::vector<std::pair<std::string, Cipher>> filters;
  Cipher stream = Cipher::Identity;
  Cipher string = Cipher::Identity;
  Cipher embedded_file = Cipher::Identity;

  // None when /StmF, /StrF or /EFF name a filter that does not exist.
  static std::optional<CryptFilters> parse(const Dict& encrypt);
};

// The references the caller fetches and substitutes into /CF first.
std::vector<ObjRef> crypt_filter_refs(const Dict& encrypt);
// A stream's own crypt filter name ("Identity" by default); none without a
// leading /Crypt filter.
std::optional<std::string> stream_crypt_filter(const Dict& stream_dict);

ByteVec decrypt_bytes(Cipher cipher, ByteSpan key, ByteSpan data);

// The 32-byte password padding of ISO 32000-1 Algorithm 2 step (a).
extern const std::array<uint8_t, 32> kPasswordPadding;

// Key derivation (exposed for the writer and for tests).
std::optional<ByteVec> md5_file_key(const Dict& encrypt, ByteSpan padded_password, ByteSpan id, int revision,
                                    size_t key_len, bool encrypt_metadata);
bool verify_user_password(const Dict& encrypt, ByteSpan key, ByteSpan id, int revision);
std::optional<ByteVec> rc4_family_key(const Dict& encrypt, ByteSpan password, ByteSpan id, int revision,
                                      size_t key_len, bool encrypt_metadata);
size_t v4_key_length(const Dict& encrypt);
std::array<uint8_t, 32> hash_2b(ByteSpan password, ByteSpan salt, ByteSpan extra, int revision);
bool perms_marker_valid(const Dict& encrypt, ByteSpan file_key);
std::optional<ByteVec> aesv3_key(const Dict& encrypt, ByteSpan password, int revision);

class Decryptor {
 public:
  static std::optional<Decryptor> from_standard_with_password(const Dict& encrypt, ByteSpan id,
                                                              ByteSpan password);
  static std::optional<Decryptor> from_standard_with_password_str(const Dict& encrypt, ByteSpan id,
                                                                  std::string_view password);

  // A handler whose strings and streams are unencrypted (/StmF and /StrF
  // Identity, as with /AuthEvent /EFOpen): it opens without the password,
  // and only the streams under an encrypting filter, embedded files above
  // all, come out sealed. None for any other handler.
  static std::optional<Decryptor> without_password(const Dict& encrypt);
  bool keyless() const { return keyless_; }

  void decrypt_in_place(Object& obj, uint32_t num, uint16_t gen) const;
  // The bytes replaced by their decryption under this object's key.
  static void apply(ByteSpan file_key, Cipher cipher, uint32_t num, uint16_t gen, ByteVec& data);

  const ByteVec& key() const { return key_; }
  Cipher stream_cipher() const { return stream_; }
  Cipher string_cipher() const { return string_; }
  Cipher embedded_file_cipher() const { return embedded_file_; }
  bool encrypt_metadata() const { return encrypt_metadata_; }

 private:
  void decrypt_stream(Stream& s, uint32_t num, uint16_t gen) const;

  ByteVec key_;
  std::vector<std::pair<std::string, Cipher>> filters_;
  Cipher stream_ = Cipher::Rc4;
  Cipher string_ = Cipher::Rc4;
  Cipher embedded_file_ = Cipher::Rc4;
  bool encrypt_metadata_ = true;
  bool keyless_ = false;
};

}  // namespace quorvel::core
