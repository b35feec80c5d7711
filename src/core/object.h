// The PDF object model: Object and its ten kinds, ObjRef, Name, Dict and
// Stream, structural equality, Debug text and text-string decoding.
//
// Dict is an open-addressing table whose probe and growth rules are fixed,
// so its iteration order (visible from Python) is the same everywhere.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/format.h"

namespace quorvel::core {

class Object;
using Array = std::vector<Object>;

struct ObjRef {
  uint32_t num = 0;
  uint16_t gen = 0;
  bool operator==(const ObjRef&) const = default;
  auto operator<=>(const ObjRef&) const = default;
};

struct ObjRefHash {
  size_t operator()(const ObjRef& r) const;
};

// A name's text without the slash; bytes that are not UTF-8 became U+FFFD.
class Name {
 public:
  Name() = default;
  explicit Name(std::string text) : text_(std::move(text)) {}
  explicit Name(std::string_view text) : text_(text) {}
  explicit Name(const char* text) : text_(text) {}
  // Decoded name bytes, read as UTF-8 with each ill-formed sequence replaced.
  static Name from_bytes(ByteSpan bytes);

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  bool operator==(const Name& o) const = default;
  bool operator==(std::string_view s) const { return text_ == s; }
  auto operator<=>(const Name& o) const = default;

 private:
  std::string text_;
};

struct DictEntry;

class Dict {
 public:
  Dict();
  Dict(const Dict&);
  Dict(Dict&&) noexcept;
  Dict& operator=(const Dict&);
  Dict& operator=(Dict&&) noexcept;
  ~Dict();

  const Object* get(std::string_view key) const;
  Object* get_mut(std::string_view key);
  // The old value under the key, if any; a present key keeps its slot.
  std::optional<Object> insert(Name key, Object value);
  std::optional<Object> remove(std::string_view key);
  // The elements when the value is a direct array (a reference is not followed).
  const Array* get_array(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }

  // f(Object&) on every value, in bucket order; the keys stay as they are.
  template <class F>
  void for_each_value(F&& f);

  // A copy with every value null: the same keys in the same buckets, so
  // that it iterates, and changes under insert and remove, as a full copy
  // would, without copying the values.
  Dict keys_only() const;

  size_t size() const { return t_ ? t_->items : 0; }
  bool empty() const { return size() == 0; }
  size_t capacity() const;

  class iterator;
  iterator begin() const;
  iterator end() const;

  bool operator==(const Dict& o) const;

 private:
  size_t find(std::string_view key, uint64_t hash) const;  // bucket or npos
  size_t find_insert_slot(uint64_t hash) const;
  void set_ctrl(size_t index, uint8_t ctrl);
  void reserve_one();
  void resize(size_t capacity);
  void rehash_in_place();

  // Behind one pointer, so that an Object holding a Dict or a Stream stays
  // small; no table at all while the dictionary is empty.
  struct Table {
    std::vector<uint8_t> ctrl;                   // buckets + 8 control bytes
    std::vector<std::optional<DictEntry>> slots;  // one per bucket
    size_t bucket_mask = 0;
    size_t items = 0;
    size_t growth_left = 0;
  };
  size_t buckets() const;  // defined once DictEntry is complete

  std::unique_ptr<Table> t_;
};

struct Stream {
  Dict dict;
  Bytes data;  // as in the file (decrypted), still encoded by its filters
  // Encrypted under a key the document was opened without: the data stays
  // as in the file, and decoding it fails.
  bool sealed = false;
  bool operator==(const Stream& o) const;
};

struct Null {
  bool operator==(const Null&) const = default;
};

enum class Kind : uint8_t { Null, Bool, Int, Real, String, Name, Array, Dict, Stream, Ref };

class Object {
 public:
  using Value = std::variant<Null, bool, int64_t, double, ByteVec, Name, Array, Dict, Stream, ObjRef>;

  Object() = default;
  Object(Null) {}                                     // NOLINT
  Object(bool b) : v_(b) {}                           // NOLINT
  Object(int i) : v_(static_cast<int64_t>(i)) {}      // NOLINT
  Object(int64_t i) : v_(i) {}                        // NOLINT
  Object(double d) : v_(d) {}                         // NOLINT
  Object(ByteVec s) : v_(std::move(s)) {}             // NOLINT
  Object(Name n) : v_(std::move(n)) {}                // NOLINT
  Object(Array a) : v_(std::move(a)) {}               // NOLINT
  Object(Dict d) : v_(std::move(d)) {}                // NOLINT
  Object(Stream s) : v_(std::move(s)) {}              // NOLINT
  Object(ObjRef r) : v_(r) {}                         // NOLINT
  Object(const char*) = delete;                       // would become a bool

  static Object string(std::string_view s) { return Object(ByteVec(s.begin(), s.end())); }
  static Object name(std::string_view s) { return Object(Name(s)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const Value& value() const { return v_; }
  Value& value() { return v_; }
  // "null", "boolean", "integer", ... for TypeMismatch errors.
  std::string_view type_name() const;
  static std::string_view type_name(Kind k);

  bool is_null() const { return kind() == Kind::Null; }
  std::optional<bool> as_bool() const { return get<bool>(); }
  std::optional<int64_t> as_int() const { return get<int64_t>(); }
  std::optional<double> as_real() const { return get<double>(); }
  // An Int or a Real as a double.
  std::optional<double> as_number() const;
  std::optional<ObjRef> as_ref() const { return get<ObjRef>(); }
  const ByteVec* as_string() const { return std::get_if<ByteVec>(&v_); }
  const Name* as_name() const { return std::get_if<Name>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Dict* as_dict() const { return std::get_if<Dict>(&v_); }
  Dict* as_dict() { return std::get_if<Dict>(&v_); }
  const Stream* as_stream() const { return std::get_if<Stream>(&v_); }
  Stream* as_stream() { return std::get_if<Stream>(&v_); }
  // The dictionary of a Dict or of a Stream.
  const Dict* dict_of() const;
  bool is_name(std::string_view n) const {
    auto p = as_name();
    return p && *p == n;
  }

  bool operator==(const Object& o) const;

 private:
  template <class T>
  std::optional<T> get() const {
    if (auto p = std::get_if<T>(&v_)) return *p;
    return std::nullopt;
  }
  Value v_;
};

struct DictEntry {
  Name key;
  Object value;
};

class Dict::iterator {
 public:
  using value_type = DictEntry;
  using difference_type = std::ptrdiff_t;
  iterator() = default;
  iterator(const Dict* d, size_t i) : d_(d), i_(i) { skip(); }
  const DictEntry& operator*() const { return *d_->t_->slots[i_]; }
  const DictEntry* operator->() const { return &*d_->t_->slots[i_]; }
  iterator& operator++() {
    ++i_;
    skip();
    return *this;
  }
  iterator operator++(int) {
    auto t = *this;
    ++*this;
    return t;
  }
  bool operator==(const iterator& o) const { return i_ == o.i_; }

 private:
  void skip() {
    while (i_ < d_->buckets() && !d_->t_->slots[i_]) ++i_;
  }
  const Dict* d_ = nullptr;
  size_t i_ = 0;
};

inline size_t Dict::buckets() const { return t_ ? t_->slots.size() : 0; }
inline Dict::iterator Dict::begin() const { return iterator(this, 0); }
inline Dict::iterator Dict::end() const { return iterator(this, buckets()); }
template <class F>
void Dict::for_each_value(F&& f) {
  if (!t_) return;
  for (auto& slot : t_->slots) {
    if (slot) f(slot->value);
  }
}

// PDF text string to UTF-8: UTF-16BE or UTF-8 with a byte-order mark,
// otherwise PDFDocEncoding. Never fails.
std::string decode_text_string(ByteSpan bytes);

// Debug text (the diagnostic form shown by Element.value).
void write_debug(DebugWriter& w, const Object& o);
void write_debug(DebugWriter& w, const Name& n);
void write_debug(DebugWriter& w, const ObjRef& r);
void write_debug(DebugWriter& w, const Dict& d);
void write_debug(DebugWriter& w, const Stream& s);
void write_debug(DebugWriter& w, const Array& a);
void write_debug(DebugWriter& w, const std::optional<Name>& n);
void write_debug(DebugWriter& w, const std::optional<ObjRef>& r);

}  // namespace quorvel::core
