#include "core/crypt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/crypt/primitives.h"
#include "core/crypt/saslprep.h"

namespace quorvel::core {

const std::array<uint8_t, 32> kPasswordPadding = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

const ByteVec* string_entry(const Dict& d, std::string_view key, size_t min_len) {
  const Object* o = d.get(key);
  const ByteVec* s = o ? o->as_string() : nullptr;
  return s && s->size() >= min_len ? s : nullptr;
}

std::optional<int64_t> int_entry(const Dict& d, std::string_view key) {
  const Object* o = d.get(key);
  return o ? o->as_int() : std::nullopt;
}

std::array<uint8_t, 32> pad_password(ByteSpan pw) {
  std::array<uint8_t, 32> out;
  size_t n = std::min<size_t>(pw.size(), 32);
  std::copy_n(pw.begin(), n, out.begin());
  std::copy_n(kPasswordPadding.begin(), 32 - n, out.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

ByteVec rc4_xor_passes(ByteSpan key, ByteVec data, int from, int to, int step) {
  ByteVec k(key.begin(), key.end());
  for (int i = from; i != to + step; i += step) {
    for (size_t j = 0; j < k.size(); ++j) k[j] = static_cast<uint8_t>(key[j] ^ i);
    data = rc4(k, data);
  }
  return data;
}

std::optional<Cipher> cipher_named(const std::vector<std::pair<std::string, Cipher>>& filters,
                                   const Object* entry, bool* absent) {
  const Name* n = entry ? entry->as_name() : nullptr;
  if (absent) *absent = n == nullptr;
  if (!n || *n == "Identity") return Cipher::Identity;
  for (const auto& [name, c] : filters)
    if (name == n->view()) return c;
  return std::nullopt;
}

bool ct_equal(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

}  // namespace

std::optional<CryptFilters> CryptFilters::parse(const Dict& encrypt) {
  CryptFilters out;
  const Object* cf = encrypt.get("CF");
  if (const Dict* d = cf ? cf->dict_of() : nullptr) {
    for (const auto& e : *d) {
      if (e.key == "Identity") continue;
      const Dict* f = e.value.dict_of();
      if (!f) continue;
      const Object* cfm = f->get("CFM");
      if (!cfm) continue;
      if (cfm->is_name("V2")) out.filters.emplace_back(e.key.str(), Cipher::Rc4);
      else if (cfm->is_name("AESV2")) out.filters.emplace_back(e.key.str(), Cipher::AesV2);
      else if (cfm->is_name("AESV3")) out.filters.emplace_back(e.key.str(), Cipher::AesV3);
    }
  }
  auto stm = cipher_named(out.filters, encrypt.get("StmF"), nullptr);
  auto str = cipher_named(out.filters, encrypt.get("StrF"), nullptr);
  bool eff_absent = false;
  auto eff = cipher_named(out.filters, encrypt.get("EFF"), &eff_absent);
  if (!stm || !str || !eff) return std::nullopt;
  out.stream = *stm;
  out.string = *str;
  out.embedded_file = eff_absent ? *stm : *eff;
  return out;
}

std::vector<ObjRef> crypt_filter_refs(const Dict& encrypt) {
  std::vector<ObjRef> out;
  const Object* cf = encrypt.get("CF");
  if (!cf) return out;
  if (auto r = cf->as_ref()) {
    out.push_back(*r);
  } else if (const Dict* d = cf->as_dict()) {
    for (const auto& e : *d)
      if (auto r = e.value.as_ref()) out.push_back(*r);
  }
  return out;
}

std::optional<std::string> stream_crypt_filter(const Dict& sd) {
  const Object* f = sd.get("Filter");
  if (!f) return std::nullopt;
  bool crypt = f->is_name("Crypt");
  if (const Array* a = f->as_array(); a && !a->empty() && (*a)[0].is_name("Crypt")) crypt = true;
  if (!crypt) return std::nullopt;
  const Dict* parms = nullptr;
  if (const Object* p = sd.get("DecodeParms")) {
    if (const Dict* d = p->as_dict()) parms = d;
    else if (const Array* a = p->as_array(); a && !a->empty()) parms = (*a)[0].dict_of();
  }
  if (parms)
    if (const Object* n = parms->get("Name"))
      if (const Name* name = n->as_name()) return name->str();
  return std::string("Identity");
}

ByteVec decrypt_bytes(Cipher cipher, ByteSpan key, ByteSpan data) {
  switch (cipher) {
    case Cipher::Identity:
      return ByteVec(data.begin(), data.end());
    case Cipher::Rc4:
      return rc4(key, data);
    case Cipher::AesV2:
    case Cipher::AesV3: {
      if (data.size() < 16) return {};
      ByteVec out = aes_cbc_decrypt_blocks(key, data.first<16>(), data.subspan(16));
      if (!out.empty()) {
        uint8_t n = out.back();
        if (n >= 1 && n <= 16 && out.size() >= n &&
            std::all_of(out.end() - n, out.end(), [n](uint8_t b) { return b == n; })) {
          out.resize(out.size() - n);
        }
      }
      return out;
    }
  }
  return {};
}

std::optional<ByteVec> md5_file_key(const Dict& encrypt, ByteSpan padded, ByteSpan id, int revision,
                                    size_t key_len, bool encrypt_metadata) {
  const ByteVec* o = string_entry(encrypt, "O", 32);
  auto p = int_entry(encrypt, "P");
  if (!o || !p) return std::nullopt;
  ByteVec msg(padded.begin(), padded.end());
  msg.insert(msg.end(), o->begin(), o->begin() + 32);
  uint32_t pv = static_cast<uint32_t>(static_cast<uint64_t>(*p));
  for (int i = 0; i < 4; ++i) msg.push_back(static_cast<uint8_t>(pv >> (8 * i)));
  msg.insert(msg.end(), id.begin(), id.end());
  if (revision >= 4 && !encrypt_metadata) msg.insert(msg.end(), 4, 0xFF);
  auto digest = md5(msg);
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) digest = md5(ByteSpan(digest).first(key_len));
  return ByteVec(digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(key_len));
}

bool verify_user_password(const Dict& encrypt, ByteSpan key, ByteSpan id, int revision) {
  if (revision == 2) {
    const ByteVec* u = string_entry(encrypt, "U", 32);
    return u && ct_equal(rc4(key, kPasswordPadding), ByteSpan(*u).first(32));
  }
  const ByteVec* u = string_entry(encrypt, "U", 16);
  if (!u) return false;
  ByteVec msg(kPasswordPadding.begin(), kPasswordPadding.end());
  msg.insert(msg.end(), id.begin(), id.end());
  auto digest = md5(msg);
  ByteVec out = rc4_xor_passes(key, ByteVec(digest.begin(), digest.end()), 0, 19, 1);
  return ct_equal(out, ByteSpan(*u).first(16));
}

std::optional<ByteVec> rc4_family_key(const Dict& encrypt, ByteSpan password, ByteSpan id, int revision,
                                      size_t key_len, bool encrypt_metadata) {
  if (!string_entry(encrypt, "U", 0)) return std::nullopt;
  auto try_user = [&](ByteSpan padded) -> std::optional<ByteVec> {
    auto key = md5_file_key(encrypt, padded, id, revision, key_len, encrypt_metadata);
    if (key && verify_user_password(encrypt, *key, id, revision)) return key;
    return std::nullopt;
  };
  auto padded = pad_password(password);
  if (auto k = try_user(padded)) return k;

  const ByteVec* o = string_entry(encrypt, "O", 32);
  if (!o) return std::nullopt;
  auto digest = md5(padded);
  if (revision >= 3)
    for (int i = 0; i < 50; ++i) digest = md5(ByteSpan(digest).first(key_len));
  ByteSpan okey = ByteSpan(digest).first(key_len);
  ByteVec user;
  if (revision == 2) {
    user = rc4(okey, ByteSpan(*o).first(32));
  } else {
    user = rc4_xor_passes(okey, *o, 19, 0, -1);
  }
  if (user.size() < 32) return std::nullopt;
  return try_user(ByteSpan(user).first(32));
}

size_t v4_key_length(const Dict& encrypt) {
  int64_t len = 16;
  if (auto l = int_entry(encrypt, "Length")) {
    len = *l / 8;
  } else {
    const Object* cf = encrypt.get("CF");
    const Dict* filters = cf ? cf->dict_of() : nullptr;
    for (std::string_view which : {"StmF", "StrF"}) {
      const Object* n = encrypt.get(which);
      const Name* name = n ? n->as_name() : nullptr;
      const Object* f = name && filters ? filters->get(name->view()) : nullptr;
      const Dict* fd = f ? f->dict_of() : nullptr;
      if (auto l = fd ? int_entry(*fd, "Length") : std::nullopt) {
        len = *l < 40 ? *l : *l / 8;
        break;
      }
    }
  }
  return static_cast<size_t>(std::clamp<int64_t>(len, 5, 16));
}

std::array<uint8_t, 32> hash_2b(ByteSpan password, ByteSpan salt, ByteSpan extra, int revision) {
  Sha256 first;
  first.update(password);
  first.update(salt);
  first.update(extra);
  auto k0 = std::move(first).finalize();
  if (revision < 6) return k0;

  // ISO 32000-2 Algorithm 2.B. Each round encrypts 64 copies of password,
  // K and extra; with a password of at most 127 bytes and /U as the extra
  // that is at most 64 x 239 bytes, so one buffer on the stack serves every
  // round of the usual case.
  constexpr size_t kStackUnit = 127 + 64 + 48;
  alignas(16) uint8_t stack_buf[64 * kStackUnit];
  const size_t max_unit = password.size() + 64 + extra.size();
  std::vector<uint8_t> heap_buf;
  uint8_t* buf = stack_buf;
  if (max_unit > kStackUnit) {
    heap_buf.resize(64 * max_unit);
    buf = heap_buf.data();
  }
  uint8_t k[64];
  size_t k_len = 32;
  std::memcpy(k, k0.data(), 32);
  for (int round = 1;; ++round) {
    const size_t unit = password.size() + k_len + extra.size();
    uint8_t* p = buf;
    if (!password.empty()) std::memcpy(p, password.data(), password.size());
    std::memcpy(p + password.size(), k, k_len);
    if (!extra.empty()) std::memcpy(p + password.size() + k_len, extra.data(), extra.size());
    for (size_t have = unit; have < 64 * unit; have *= 2) std::memcpy(buf + have, buf, std::min(have, 64 * unit - have));
    const size_t total = 64 * unit;  // a multiple of 16: 64 copies
    auto keys = aes_expand_key(ByteSpan(k, 16));
    if (!keys) throw InternalFault("AES-128 key expansion of a 16-byte key failed");
    aes_cbc_encrypt_in_place(*keys, std::span<const uint8_t, 16>(k + 16, 16), buf, total / 16);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += buf[i];
    const ByteSpan e(buf, total);
    switch (sum % 3) {
      case 0: {
        auto d = sha256(e);
        std::memcpy(k, d.data(), 32);
        k_len = 32;
        break;
      }
      case 1: {
        auto d = sha512_core(e, kSha384Init);
        std::memcpy(k, d.data(), 48);
        k_len = 48;
        break;
      }
      default: {
        auto d = sha512_core(e, kSha512Init);
        std::memcpy(k, d.data(), 64);
        k_len = 64;
        break;
      }
    }
    if (round >= 64 && buf[total - 1] <= round - 32) break;
  }
  std::array<uint8_t, 32> out;
  std::memcpy(out.data(), k, 32);
  return out;
}

bool perms_marker_valid(const Dict& encrypt, ByteSpan file_key) {
  const ByteVec* perms = string_entry(encrypt, "Perms", 16);
  auto k = aes_expand_key(file_key);
  if (!perms || !k) return false;
  uint8_t block[16];
  aes_decrypt_block(*k, perms->data(), block);
  return block[9] == 'a' && block[10] == 'd' && block[11] == 'b';
}

std::optional<ByteVec> aesv3_key(const Dict& encrypt, ByteSpan password, int revision) {
  const ByteVec* u = string_entry(encrypt, "U", 48);
  if (!u) return std::nullopt;
  password = password.first(std::min<size_t>(password.size(), 127));
  ByteSpan us(*u);
  static constexpr std::array<uint8_t, 16> kZeroIv{};
  // /UE and /OE are 32 bytes (ISO 32000-2 Table 21). The key unwrapped from
  // the first 32 bytes of a longer string is taken only when /Perms
  // confirms it: a wrong key would read the file as garbage, and a copy
  // would write that garbage out as plain data.
  auto unwrap = [&](const ByteVec& wrapped, ByteSpan salt, ByteSpan extra) -> std::optional<ByteVec> {
    auto ik = hash_2b(password, salt, extra, revision);
    auto key = aes_cbc_decrypt_blocks(ik, kZeroIv, ByteSpan(wrapped).first(32));
    if (wrapped.size() != 32 && !perms_marker_valid(encrypt, key)) return std::nullopt;
    return key;
  };
  // Only the validation hash of /U or /O admits a password: the /Perms
  // block is readable with any key that happens to produce "adb" there.
  if (const ByteVec* ue = string_entry(encrypt, "UE", 32)) {
    if (ct_equal(hash_2b(password, us.subspan(32, 8), {}, revision), us.first(32)))
      if (auto key = unwrap(*ue, us.subspan(40, 8), {})) return key;
  }
  const ByteVec* o = string_entry(encrypt, "O", 48);
  const ByteVec* oe = string_entry(encrypt, "OE", 32);
  if (o && oe) {
    ByteSpan os(*o);
    if (ct_equal(hash_2b(password, os.subspan(32, 8), us.first(48), revision), os.first(32)))
      return unwrap(*oe, os.subspan(40, 8), us.first(48));
  }
  return std::nullopt;
}

std::optional<Decryptor> Decryptor::from_standard_with_password(const Dict& encrypt, ByteSpan id,
                                                                ByteSpan password) {
  const Object* filter = encrypt.get("Filter");
  if (!filter || !filter->is_name("Standard")) return std::nullopt;
  int64_t v = int_entry(encrypt, "V").value_or(0);
  auto r = int_entry(encrypt, "R");
  if (!r) return std::nullopt;
  bool encrypt_metadata = true;
  if (const Object* em = encrypt.get("EncryptMetadata"))
    if (auto b = em->as_bool()) encrypt_metadata = *b;
  int revision = static_cast<int>(std::clamp<int64_t>(*r, -1, 100));

  Decryptor d;
  d.encrypt_metadata_ = encrypt_metadata;
  std::optional<ByteVec> key;
  if ((v == 1 || v == 2) && (revision == 2 || revision == 3)) {
    size_t len = 5;
    if (v == 2)
      if (auto l = int_entry(encrypt, "Length")) len = static_cast<size_t>(std::clamp<int64_t>(*l / 8, 5, 16));
    key = rc4_family_key(encrypt, password, id, revision, len, encrypt_metadata);
    d.stream_ = d.string_ = d.embedded_file_ = Cipher::Rc4;
  } else if ((v == 4 && revision == 4) || (v == 5 && (revision == 5 || revision == 6))) {
    auto filters = CryptFilters::parse(encrypt);
    if (!filters) return std::nullopt;
    if (v == 4) {
      const size_t len = v4_key_length(encrypt);
      key = rc4_family_key(encrypt, password, id, revision, len, encrypt_metadata);
      // An AESV2 filter's key is 128 bits (ISO 32000-1 Table 25), whatever
      // a /Length meant for RC4 says.
      const bool aes128 = filters->stream == Cipher::AesV2 || filters->string == Cipher::AesV2;
      if (!key && aes128 && len != 16) key = rc4_family_key(encrypt, password, id, revision, 16, encrypt_metadata);
    } else {
      key = aesv3_key(encrypt, password, revision);
    }
    d.filters_ = std::move(filters->filters);
    d.stream_ = filters->stream;
    d.string_ = filters->string;
    d.embedded_file_ = filters->embedded_file;
  } else {
    return std::nullopt;
  }
  if (!key) return std::nullopt;
  d.key_ = std::move(*key);
  return d;
}

std::optional<Decryptor> Decryptor::without_password(const Dict& encrypt) {
  const Object* filter = encrypt.get("Filter");
  if (!filter || !filter->is_name("Standard")) return std::nullopt;
  int64_t v = int_entry(encrypt, "V").value_or(0);
  auto r = int_entry(encrypt, "R");
  if (!r || !((v == 4 && *r == 4) || (v == 5 && (*r == 5 || *r == 6)))) return std::nullopt;
  auto filters = CryptFilters::parse(encrypt);
  if (!filters || filters->stream != Cipher::Identity || filters->string != Cipher::Identity) return std::nullopt;
  Decryptor d;
  if (const Object* em = encrypt.get("EncryptMetadata"))
    if (auto b = em->as_bool()) d.encrypt_metadata_ = *b;
  d.filters_ = std::move(filters->filters);
  d.stream_ = d.string_ = Cipher::Identity;
  d.embedded_file_ = filters->embedded_file;
  d.keyless_ = true;
  return d;
}

std::optional<Decryptor> Decryptor::from_standard_with_password_str(const Dict& encrypt, ByteSpan id,
                                                                    std::string_view password) {
  // The AES-256 handlers prepare passwords with SASLprep; files whose
  // password was set from the raw text open with the raw bytes below.
  const Object* v = encrypt.get("V");
  if (v && v->as_int() == 5) {
    if (auto prepared = saslprep(password); prepared && *prepared != password) {
      if (auto d = from_standard_with_password(encrypt, id, as_bytes(*prepared))) return d;
    }
  }
  auto first = from_standard_with_password(encrypt, id, as_bytes(password));
  if (first) return first;
  // Passwords typed as text may have been set as ISO 8859-1 bytes.
  ByteVec latin1;
  bool non_ascii = false;
  for (size_t i = 0; i < password.size();) {
    auto c = static_cast<uint8_t>(password[i]);
    if (c < 0x80) {
      latin1.push_back(c);
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < password.size()) {
      latin1.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (static_cast<uint8_t>(password[i + 1]) & 0x3F)));
      non_ascii = true;
      i += 2;
    } else {
      return first;
    }
  }
  if (!non_ascii) return first;
  return from_standard_with_password(encrypt, id, latin1);
}

void Decryptor::apply(ByteSpan file_key, Cipher cipher, uint32_t num, uint16_t gen, ByteVec& data) {
  if (cipher == Cipher::Identity) return;
  if (cipher == Cipher::AesV3) {
    data = decrypt_bytes(cipher, file_key, data);
    return;
  }
  ByteVec msg(file_key.begin(), file_key.end());
  for (int i = 0; i < 3; ++i) msg.push_back(static_cast<uint8_t>(num >> (8 * i)));
  msg.push_back(static_cast<uint8_t>(gen));
  msg.push_back(static_cast<uint8_t>(gen >> 8));
  if (cipher == Cipher::AesV2) msg.insert(msg.end(), {'s', 'A', 'l', 'T'});
  auto digest = md5(msg);
  size_t n = cipher == Cipher::AesV2 ? 16 : std::min<size_t>(file_key.size() + 5, 16);
  data = decrypt_bytes(cipher, ByteSpan(digest).first(n), data);
}

void Decryptor::decrypt_in_place(Object& obj, uint32_t num, uint16_t gen) const {
  auto& v = obj.value();
  if (auto* s = std::get_if<ByteVec>(&v)) {
    apply(key_, string_, num, gen, *s);
  } else if (auto* a = std::get_if<Array>(&v)) {
    for (auto& e : *a) decrypt_in_place(e, num, gen);
  } else if (auto* d = std::get_if<Dict>(&v)) {
    for (const auto& e : *d) decrypt_in_place(*d->get_mut(e.key.view()), num, gen);
  } else if (auto* st = std::get_if<Stream>(&v)) {
    decrypt_stream(*st, num, gen);
  }
}

void Decryptor::decrypt_stream(Stream& s, uint32_t num, uint16_t gen) const {
  for (const auto& e : s.dict) decrypt_in_place(*s.dict.get_mut(e.key.view()), num, gen);
  const Object* type = s.dict.get("Type");
  if (!encrypt_metadata_ && type && type->is_name("Metadata")) return;
  Cipher c = stream_;
  if (auto own = stream_crypt_filter(s.dict)) {
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const auto& f) { return f.first == *own; });
    if (*own == "Identity" || it == filters_.end()) return;
    c = it->second;
  } else if (type && type->is_name("EmbeddedFile")) {
    c = embedded_file_;
  }
  if (c == Cipher::Identity) return;
  if (keyless_) {
    s.sealed = true;
    return;
  }
  ByteVec data(s.data.span().begin(), s.data.span().end());
  apply(key_, c, num, gen, data);
  s.data = Bytes(std::move(data));
}

}  // namespace quorvel::core
