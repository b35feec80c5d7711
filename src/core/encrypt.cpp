/*
 * Sets up AES-256 encryption with the standard security handler, revision 6, and encrypts objects
 * in place. A random file key encrypts the strings and streams; the passwords only wrap that key,
 * in the entries of the returned encryption dictionary. aes256() checks that the system's random
 * source works and passes a buffered form of it to aes256_with_rng(), which builds the dictionary
 * and an Encryptor holding the same key. The Encryptor expands the key once and draws its IVs from
 * the same random source.
 */
#include "core/encrypt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/crypt.h"
#include "core/crypt/primitives.h"
#include "core/crypt/saslprep.h"

namespace quorvel::core {
namespace {

// Cuts by bytes, after preparation: a password of 130 bytes keeps its first 127, even if that
// splits a UTF-8 character. The result is a view into the argument.
ByteSpan cut127(ByteSpan pw) { return pw.first(std::min<size_t>(pw.size(), 127)); }

std::string prepared(ByteSpan pw) {
  std::string_view text(reinterpret_cast<const char*>(pw.data()), pw.size());
  return saslprep(text).value_or(std::string(text));
}

ByteVec concat(std::initializer_list<ByteSpan> parts) {
  ByteVec out;
  for (ByteSpan p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// IV, padding and AES-256-CBC with keys expanded once per encryptor.
void encrypt_bytes(const AesRoundKeys& keys, FillRandom& random, ByteSpan data, ByteVec& out) {
  // Drawn anew for every string and stream, so equal plaintexts under the one key do not give
  // equal ciphertext.
  std::array<uint8_t, 16> iv;
  random(iv);
  aes_cbc_encrypt_padded(keys, iv, data, out);
}

// Walks the object tree and replaces strings and stream data; names, numbers and references stay
// as they are. A second pass would encrypt again, so each object must go through once. The
// encryption dictionary must not go through at all, since a reader needs its strings before it has
// the key.
void encrypt_object(Object& obj, const AesRoundKeys& keys, FillRandom& random) {
  switch (obj.kind()) {
    case Kind::String: {
      ByteVec& s = std::get<ByteVec>(obj.value());
      ByteVec out;
      encrypt_bytes(keys, random, s, out);
      s = std::move(out);
      break;
    }
    case Kind::Array:
      for (auto& e : *obj.as_array()) encrypt_object(e, keys, random);
      break;
    case Kind::Dict:
      obj.as_dict()->for_each_value([&](Object& v) { encrypt_object(v, keys, random); });
      break;
    case Kind::Stream: {
      Stream& s = *obj.as_stream();
      s.dict.for_each_value([&](Object& v) { encrypt_object(v, keys, random); });
      auto own = stream_crypt_filter(s.dict);
      // A stream whose own crypt filter is Identity keeps its data plain, but the strings in its
      // dictionary have been encrypted all the same.
      if (!(own && *own == "Identity")) {
        ByteVec out;
        encrypt_bytes(keys, random, s.data.span(), out);
        s.data = Bytes(std::move(out));
      }
      break;
    }
    default: break;
  }
}

AesRoundKeys expanded(const std::array<uint8_t, 32>& key) {
  auto k = aes_expand_key(key);
  // The key's size is fixed by its type, so a failure here is a fault in the program and not bad
  // input.
  if (!k) throw InternalFault("AES-256 key expansion failed");
  return *k;
}

// The operating system's bytes read 256 at a time and handed out in order:
// one system call serves sixteen IVs. Copies of the source share one
// buffer, so no two ever hand out the same bytes.
class BufferedOsRandom {
 public:
  // A request may span a refill: with 248 bytes used, a request for 32 takes the last 8, refills,
  // then takes 24. The pool has no lock, so copies of one source must not be called from two
  // threads at once.
  void operator()(std::span<uint8_t> out) const {
    Pool& p = *pool_;
    while (!out.empty()) {
      if (p.used == p.bytes.size()) {
        // There is no way to return an error from here, hence the throw; aes256() probes the
        // source beforehand to report the ordinary failure as a result.
        if (!fill_os_random(p.bytes)) {
          throw InternalFault("the OS random source was read successfully when this Encryptor was built");
        }
        p.used = 0;
      }
      const size_t n = std::min(out.size(), p.bytes.size() - p.used);
      std::memcpy(out.data(), p.bytes.data() + p.used, n);
      p.used += n;
      out = out.subspan(n);
    }
  }

 private:
  struct Pool {
    std::array<uint8_t, 256> bytes{};
    // Starts as fully used, so the first call fills the buffer instead of handing out its initial
    // zeros.
    size_t used = 256;
  };
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

}  // namespace

// Starts with every bit set but the lowest two and clears one for each permission refused. Bits
// are numbered from 1: all granted gives -4, and refusing only `print` clears bit 3 and gives -8.
int32_t Permissions::p_value() const {
  uint32_t p = 0xFFFFFFFCu;
  auto clear = [&](bool granted, uint32_t bit) {
    if (!granted) p &= ~(1u << (bit - 1));
  };
  clear(print, 3);
  clear(modify, 4);
  clear(copy, 5);
  clear(annotate, 6);
  clear(fill_forms, 9);
  clear(accessibility, 10);
  clear(assemble, 11);
  clear(print_hires, 12);
  return static_cast<int32_t>(p);
}

Result<void> fill_os_random(std::span<uint8_t> buf) {
  while (!buf.empty()) {
    // getentropy() refuses more than 256 bytes in one call. After a failure the earlier part of
    // the buffer may already be filled.
    size_t n = std::min<size_t>(buf.size(), 256);
    int r = getentropy(buf.data(), n);
    if (r == -1) {
      int e = errno;
      if (e > 0) return fail(err::RandomUnavailable{"OS Error: " + std::to_string(e)});
      return fail(err::RandomUnavailable{"errno: did not return a positive value"});
    }
    if (r != 0) return fail(err::RandomUnavailable{"unexpected situation"});
    buf = buf.subspan(n);
  }
  return {};
}

// Draws from `random` in a fixed order: the owner password if needed, the key, both salts, the end
// of the permissions block, then the IVs. A repeatable source therefore gives repeatable output.
std::pair<Encryptor, Dict> Encryptor::aes256_with_rng(ByteSpan user_password, ByteSpan owner_password,
                                                      const Permissions& perms, FillRandom random) {
  // Passwords are prepared with SASLprep as ISO 32000-2 asks; text the
  // profile refuses is used as given.
  std::string user_prep = prepared(user_password);
  std::string owner_prep = prepared(owner_password);
  // An empty owner password would let anyone open the file as its owner,
  // and the user password in its place would make every user the owner:
  // nobody knows the random one drawn instead.
  std::array<uint8_t, 32> random_owner;
  // These are views, so the prepared strings and random_owner must live until the last hash below.
  ByteSpan upw = cut127(as_bytes(user_prep));
  ByteSpan opw = cut127(as_bytes(owner_prep));
  if (owner_password.empty()) {
    random(random_owner);
    opw = random_owner;
  }
  std::array<uint8_t, 32> key;
  std::array<uint8_t, 16> user_salts, owner_salts;
  random(key);
  random(user_salts);
  random(owner_salts);
  // The first 8 bytes of each salt go into the hash that verifies a password, the last 8 into the
  // hash that wraps the file key.
  ByteSpan uvs(user_salts.data(), 8), uks(user_salts.data() + 8, 8);
  ByteSpan ovs(owner_salts.data(), 8), oks(owner_salts.data() + 8, 8);
  // The format fixes a zero IV for UE and OE, and no padding: the 32-byte key is exactly two
  // blocks.
  const std::array<uint8_t, 16> zero_iv{};

  auto u_hash = hash_2b(upw, uvs, {}, 6);
  // 32 bytes of hash and two salts of 8 make the 48 bytes of U.
  ByteVec u = concat({u_hash, uvs, uks});
  auto ue_key = hash_2b(upw, uks, {}, 6);
  ByteVec ue = aes_cbc_encrypt_blocks(ue_key, zero_iv, key);

  // The owner hashes also take in the whole of U, so U must be finished first, and a new user
  // password means computing O and OE again.
  auto o_hash = hash_2b(opw, ovs, u, 6);
  ByteVec o = concat({o_hash, ovs, oks});
  auto oe_key = hash_2b(opw, oks, u, 6);
  ByteVec oe = aes_cbc_encrypt_blocks(oe_key, zero_iv, key);

  int32_t p = perms.p_value();
  uint8_t block[16];
  uint32_t pu = static_cast<uint32_t>(p);
  // Low byte first: -4 becomes FC FF FF FF. The four FF bytes after it extend the value to 64
  // bits.
  for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(pu >> (8 * i));
  std::memset(block + 4, 0xFF, 4);
  // States that metadata is encrypted, which agrees with the dictionary below: it has no
  // EncryptMetadata entry, and the default is true.
  block[8] = 'T';
  std::memcpy(block + 9, "adb", 3);
  random(std::span<uint8_t>(block + 12, 4));
  auto round_keys = aes_expand_key(key);
  if (!round_keys) throw InternalFault("AES-256 key expansion failed");
  uint8_t perms_block[16];
  // A reader that has the file key decrypts this block to check that P was not changed.
  aes_encrypt_block(*round_keys, block, perms_block);

  Dict cf_inner;
  cf_inner.insert(Name("CFM"), Object::name("AESV3"));
  // Counted in bytes here, while the Length of the outer dictionary is in bits: 32 times 8 is 256.
  cf_inner.insert(Name("Length"), Object(32));
  Dict cf;
  cf.insert(Name("StdCF"), Object(std::move(cf_inner)));

  Dict d;
  d.insert(Name("Filter"), Object::name("Standard"));
  d.insert(Name("V"), Object(5));
  d.insert(Name("R"), Object(6));
  d.insert(Name("Length"), Object(256));
  d.insert(Name("CF"), Object(std::move(cf)));
  d.insert(Name("StmF"), Object::name("StdCF"));
  d.insert(Name("StrF"), Object::name("StdCF"));
  // Widened as a signed number, so -4 is written as -4 and not as 4294967292.
  d.insert(Name("P"), Object(static_cast<int64_t>(p)));
  d.insert(Name("U"), Object(std::move(u)));
  d.insert(Name("UE"), Object(std::move(ue)));
  d.insert(Name("O"), Object(std::move(o)));
  d.insert(Name("OE"), Object(std::move(oe)));
  d.insert(Name("Perms"), Object(ByteVec(perms_block, perms_block + 16)));
  return {Encryptor(std::move(random), key), std::move(d)};
}

Result<std::pair<Encryptor, Dict>> Encryptor::aes256(ByteSpan user_password, ByteSpan owner_password,
                                                     const Permissions& perms) {
  uint8_t probe[1];
  if (auto r = fill_os_random(probe); !r) return fail(std::move(r.error()));
  return aes256_with_rng(user_password, owner_password, perms, BufferedOsRandom{});
}

Encryptor::Encryptor(FillRandom random, const std::array<uint8_t, 32>& key)
    : random_(std::move(random)), key_(key), round_keys_(expanded(key)) {}

void Encryptor::encrypt(Object& obj) { encrypt_object(obj, round_keys_, random_); }

// Expands the key on every call; encrypt() reuses the round keys made by the constructor.
void Encryptor::encrypt_in_place(Object& obj, const std::array<uint8_t, 32>& key, FillRandom& random) {
  encrypt_object(obj, expanded(key), random);
}

}  // namespace quorvel::core
