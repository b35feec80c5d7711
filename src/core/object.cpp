/*
 * Decodes PDF strings to UTF-8, stores dictionaries in a hash table, and compares and prints
 * object values. A Dict owns one Table, created by the first insert, whose control bytes and slots
 * must change together. Lookups go through find and new entries through find_insert_slot, and both
 * rely on growth_left to keep at least one bucket empty. Comparison and debug output recurse from
 * Object into dictionaries, arrays and streams and back again.
 */
#include "core/object.h"

#include <bit>
#include <cstring>

#include "core/error.h"
#include "core/hash.h"
#include "core/utf8.h"

namespace quorvel::core {

size_t ObjRefHash::operator()(const ObjRef& r) const {
  FxHasher h;
  h.add(r.num);
  h.add(r.gen);
  return h.finish();
}

// ---------------------------------------------------------------- UTF-8

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ISO 32000-1 Annex D, codes 0x80 to 0x9E.
constexpr char16_t kPdfDoc80[31] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
constexpr char16_t kPdfDoc18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};

// Maps one PDFDocEncoding byte. Codes without a character, such as 0x00, 0x7F, 0x9F and 0xAD, give
// U+FFFD. 0xA0 is the euro sign here, not Latin-1's no-break space; the other codes from 0xA1 up
// equal their code points.
char32_t pdf_doc_char(uint8_t b) {
  if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7E)) return b;
  if (b >= 0x18 && b <= 0x1F) return kPdfDoc18[b - 0x18];
  if (b >= 0x80 && b <= 0x9E) return kPdfDoc80[b - 0x80];
  if (b == 0xA0) return 0x20AC;
  if (b >= 0xA1 && b != 0xAD) return b;
  return kReplacement;
}

}  // namespace

Name Name::from_bytes(ByteSpan bytes) {
  std::string s;
  s.reserve(bytes.size());
  append_utf8_lossy(s, bytes);
  return Name(std::move(s));
}

namespace {

// The units a language escape takes at unit i: ESC, a language code of two
// ASCII letters packed in one unit, optionally a country code packed the
// same way, ESC (ISO 32000-2 7.9.2.2). It tags the text that follows and is
// no text itself; 0 when none starts here.
size_t language_escape(ByteSpan units, size_t i, size_t n) {
  auto letter = [](uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_esc = [&](size_t k) { return units[2 * k] == 0 && units[2 * k + 1] == 0x1B; };
  if (!is_esc(i)) return 0;
  for (size_t codes = 1; codes <= 2; ++codes) {
    // The closing ESC must lie inside the string: with i = 0 and one code, n must be at least 3.
    // An unfinished escape returns 0, and its units are then decoded as ordinary text.
    if (i + codes + 1 >= n) return 0;
    const size_t k = i + codes;
    if (!letter(units[2 * k]) || !letter(units[2 * k + 1])) return 0;
    // The 2 counts both ESC units: ESC, "en", ESC gives 3, and ESC, "en", "US", ESC gives 4.
    if (is_esc(k + 1)) return codes + 2;
  }
  return 0;
}

}  // namespace

// The leading bytes pick the encoding: FE FF means big-endian UTF-16, EF BB BF means UTF-8, and
// anything else is read byte by byte as PDFDocEncoding. The marker itself is not part of the
// result, and empty input gives an empty string.
std::string decode_text_string(ByteSpan b) {
  std::string out;
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    // A lone last byte is no unit and is dropped.
    size_t n = (b.size() - 2) / 2;
    const ByteSpan units = b.subspan(2, 2 * n);
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
      if (size_t skip = language_escape(units, i, n)) {
        // One less than the escape's length, because the loop's own ++i steps over the last unit.
        i += skip - 1;
        continue;
      }
      char16_t u = static_cast<char16_t>(b[2 + 2 * i] << 8 | b[3 + 2 * i]);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < n) {
          char16_t v = static_cast<char16_t>(b[4 + 2 * i] << 8 | b[5 + 2 * i]);
          if (v >= 0xDC00 && v <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra ++i consumes the low half.
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
            ++i;
            continue;
          }
        }
        // A high surrogate without its low half costs one replacement character; the unit after it
        // is still decoded by itself in the next round.
        append_utf8(out, kReplacement);
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(out, kReplacement);
      } else {
        append_utf8(out, u);
      }
    }
    return out;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    append_utf8_lossy(out, b.subspan(3));
    return out;
  }
  out.reserve(b.size());
  for (uint8_t c : b) append_utf8(out, pdf_doc_char(c));
  return out;
}

// ---------------------------------------------------------------- Dict
//
// A SwissTable with 8-byte control groups read as little-endian words.
// Control bytes: 0xFF empty, 0x80 deleted, else the hash's top 7 bits.

namespace {

// Both special values have bit 7 set, while a 7-bit tag never does, so "below 0x80" means a full
// bucket.
constexpr uint8_t kEmpty = 0xFF;
constexpr uint8_t kDeleted = 0x80;
constexpr size_t kGroup = 8;
constexpr uint64_t kHi = 0x8080808080808080ULL;
constexpr uint64_t kLo = 0x0101010101010101ULL;

uint8_t h2(uint64_t hash) { return static_cast<uint8_t>(hash >> 57); }

// memcpy because a probe may start at any bucket, aligned or not. The swap on big-endian hosts
// keeps the first control byte in the lowest bits, which the bit scans below depend on.
uint64_t load_group(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// Bit 7 of byte i set where byte i may equal the tag (false positives are
// possible and resolved by comparing keys).
uint64_t match_byte(uint64_t group, uint8_t tag) {
  // A byte equal to the tag becomes 0 and borrows in the subtraction. The borrow can also flag the
  // next byte: with tag 0x12, the bytes 0x12, 0x13 are both reported.
  uint64_t cmp = group ^ (kLo * tag);
  return (cmp - kLo) & ~cmp & kHi;
}
// Only 0xFF has bits 7 and 6 both set; 0x80 lacks bit 6, so deleted buckets are not counted as
// empty.
uint64_t match_empty(uint64_t group) { return group & (group << 1) & kHi; }
uint64_t match_empty_or_deleted(uint64_t group) { return group & kHi; }

size_t lowest_byte(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }
size_t leading_bytes(uint64_t mask) { return static_cast<size_t>(std::countl_zero(mask)) / 8; }
size_t trailing_bytes(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }

// The number of entries allowed before the table must be rebuilt, always below the bucket count: 4
// buckets hold 3, 8 hold 7, 16 hold 14.
size_t mask_to_capacity(size_t bucket_mask) {
  return bucket_mask < 8 ? bucket_mask : (bucket_mask + 1) / 8 * 7;
}

// The inverse of mask_to_capacity, rounded up to a power of two as the probe masks need: 14 gives
// 16 buckets, 15 gives 17 and so 32.
size_t capacity_to_buckets(size_t cap) {
  if (cap < 8) return cap < 4 ? 4 : 8;
  size_t adjusted = cap * 8 / 7;
  return std::bit_ceil(adjusted);
}

// The steps grow by 8 each time, which visits each group once in a power-of-two table: from 0 with
// 32 buckets the positions are 0, 8, 24, 16.
struct ProbeSeq {
  size_t pos;
  size_t stride = 0;
  void next(size_t mask) {
    stride += kGroup;
    pos = (pos + stride) & mask;
  }
};

}  // namespace

Dict::Dict() = default;
// Copies the whole table, so the two dictionaries share no entries afterwards.
Dict::Dict(const Dict& o) : t_(o.t_ ? std::make_unique<Table>(*o.t_) : nullptr) {}
Dict::Dict(Dict&& o) noexcept = default;
Dict& Dict::operator=(const Dict& o) {
  if (this != &o) t_ = o.t_ ? std::make_unique<Table>(*o.t_) : nullptr;
  return *this;
}
Dict& Dict::operator=(Dict&& o) noexcept = default;
Dict::~Dict() = default;

// Copies the control bytes unchanged, so each key keeps its bucket and nothing is hashed again.
// The values become default Objects, and growth_left is carried over because deleted marks are
// copied too.
Dict Dict::keys_only() const {
  Dict out;
  if (!t_) return out;
  auto t = std::make_unique<Table>();
  t->ctrl = t_->ctrl;
  t->slots.resize(t_->slots.size());
  for (size_t i = 0; i < t_->slots.size(); ++i) {
    if (t_->slots[i]) t->slots[i].emplace(DictEntry{t_->slots[i]->key, Object()});
  }
  t->bucket_mask = t_->bucket_mask;
  t->items = t_->items;
  t->growth_left = t_->growth_left;
  out.t_ = std::move(t);
  return out;
}

size_t Dict::capacity() const { return t_ ? mask_to_capacity(t_->bucket_mask) : 0; }

// Returns the bucket of the key, or SIZE_MAX. It dereferences t_ unchecked, so callers must first
// make sure that a table exists.
size_t Dict::find(std::string_view key, uint64_t hash) const {
  const Table& t = *t_;
  uint8_t tag = h2(hash);
  ProbeSeq seq{hash & t.bucket_mask};
  for (;;) {
    uint64_t group = load_group(&t.ctrl[seq.pos]);
    for (uint64_t m = match_byte(group, tag); m; m &= m - 1) {
      size_t index = (seq.pos + lowest_byte(m)) & t.bucket_mask;
      const auto& slot = t.slots[index];
      if (slot && slot->key == key) return index;
    }
    // An insert would have used this empty bucket, so the key cannot lie further on. Deleted
    // buckets do not stop the search, and without at least one empty bucket the loop would not end
    // for a missing key.
    if (match_empty(group)) return SIZE_MAX;
    seq.next(t.bucket_mask);
  }
}

// Finds the first empty or deleted bucket on the probe path without looking for the key, so
// callers must already know that it is absent.
size_t Dict::find_insert_slot(uint64_t hash) const {
  const Table& t = *t_;
  ProbeSeq seq{hash & t.bucket_mask};
  for (;;) {
    uint64_t m = match_empty_or_deleted(load_group(&t.ctrl[seq.pos]));
    if (m) {
      size_t index = (seq.pos + lowest_byte(m)) & t.bucket_mask;
      // In tables smaller than a group the repeated tail can point at a full
      // bucket; the group at 0 then has the free one.
      if (t.ctrl[index] < 0x80) index = lowest_byte(match_empty_or_deleted(load_group(&t.ctrl[0])));
      return index;
    }
    seq.next(t.bucket_mask);
  }
}

// The first 8 control bytes are repeated after the end, so a group read near the last bucket wraps
// round. With 16 buckets, index 2 is also written at 18, while index 10 maps to itself.
void Dict::set_ctrl(size_t index, uint8_t ctrl) {
  t_->ctrl[index] = ctrl;
  t_->ctrl[((index - kGroup) & t_->bucket_mask) + kGroup] = ctrl;
}

// The pointer leads into the slots; an insert that rebuilds the table, or removing the key,
// invalidates it.
const Object* Dict::get(std::string_view key) const {
  if (size() == 0) return nullptr;
  size_t i = find(key, fx_hash_str(key));
  return i == SIZE_MAX ? nullptr : &t_->slots[i]->value;
}

Object* Dict::get_mut(std::string_view key) {
  return const_cast<Object*>(static_cast<const Dict*>(this)->get(key));
}

const Array* Dict::get_array(std::string_view key) const {
  const Object* o = get(key);
  return o ? o->as_array() : nullptr;
}

// Replaces the value of an existing key and returns the old one, keeping the stored key. Room is
// made before the lookup, so even a replacement can rebuild the table.
std::optional<Object> Dict::insert(Name key, Object value) {
  uint64_t hash = fx_hash_str(key.view());
  if (!t_ || t_->growth_left == 0) reserve_one();
  Table& t = *t_;
  size_t existing = find(key.view(), hash);
  if (existing != SIZE_MAX) {
    Object old = std::move(t.slots[existing]->value);
    t.slots[existing]->value = std::move(value);
    return old;
  }
  size_t index = find_insert_slot(hash);
  // Reusing a deleted bucket costs no growth, since it was already counted when first filled.
  if (t.ctrl[index] == kEmpty) --t.growth_left;
  set_ctrl(index, h2(hash));
  t.slots[index].emplace(DictEntry{std::move(key), std::move(value)});
  ++t.items;
  return std::nullopt;
}

std::optional<Object> Dict::remove(std::string_view key) {
  if (size() == 0) return std::nullopt;
  size_t index = find(key, fx_hash_str(key));
  if (index == SIZE_MAX) return std::nullopt;
  Table& t = *t_;
  // Measures the run of non-empty buckets around this one: lead counts those just before it, trail
  // those from it onward.
  size_t before = (index - kGroup) & t.bucket_mask;
  uint64_t empty_before = match_empty(load_group(&t.ctrl[before]));
  uint64_t empty_after = match_empty(load_group(&t.ctrl[index]));
  size_t lead = empty_before ? leading_bytes(empty_before) : kGroup;
  size_t trail = empty_after ? trailing_bytes(empty_after) : kGroup;
  uint8_t ctrl;
  // With a run of 8 or more, some probe may have seen a group without an empty byte here and moved
  // on, so a deleted mark must keep that path open. With lead 2 and trail 3, every group covering
  // the bucket also shows an empty one, and the bucket can become empty again.
  if (lead + trail >= kGroup) {
    ctrl = kDeleted;
  } else {
    ctrl = kEmpty;
    ++t.growth_left;
  }
  set_ctrl(index, ctrl);
  Object old = std::move(t.slots[index]->value);
  t.slots[index].reset();
  --t.items;
  return old;
}

// Runs when growth_left is 0. At capacity 14, 6 entries mean that deleted marks fill the rest, and
// rebuilding at the same size frees 8 places; 7 entries grow the table to 32 buckets. A new Dict
// starts with 4.
void Dict::reserve_one() {
  size_t n = size() + 1;
  size_t cap = capacity();
  if (n <= cap / 2) {
    rehash_in_place();
  } else {
    resize(std::max(n, cap + 1));
  }
}

void Dict::resize(size_t cap) {
  if (!t_) t_ = std::make_unique<Table>();
  Table& t = *t_;
  size_t buckets = capacity_to_buckets(cap);
  std::vector<std::optional<DictEntry>> old_slots = std::move(t.slots);
  t.ctrl.assign(buckets + kGroup, kEmpty);
  t.slots.clear();
  t.slots.resize(buckets);
  t.bucket_mask = buckets - 1;
  for (auto& slot : old_slots) {
    if (!slot) continue;
    uint64_t hash = fx_hash_str(slot->key.view());
    size_t index = find_insert_slot(hash);
    set_ctrl(index, h2(hash));
    t.slots[index] = std::move(slot);
  }
  // Computed afresh because the new control bytes hold no deleted marks; items is unchanged by the
  // move.
  t.growth_left = mask_to_capacity(t.bucket_mask) - t.items;
}

// Reclaims deleted buckets at the same size. Entries are placed again in
// ascending order of their old bucket.
void Dict::rehash_in_place() {
  Table& t = *t_;
  std::vector<std::optional<DictEntry>> old = std::move(t.slots);
  t.ctrl.assign(t.bucket_mask + 1 + kGroup, kEmpty);
  t.slots.clear();
  t.slots.resize(t.bucket_mask + 1);
  for (auto& slot : old) {
    if (!slot) continue;
    uint64_t hash = fx_hash_str(slot->key.view());
    size_t index = find_insert_slot(hash);
    set_ctrl(index, h2(hash));
    t.slots[index] = std::move(slot);
  }
  t.growth_left = mask_to_capacity(t.bucket_mask) - t.items;
}

// Bucket order does not matter: keys are unique, so equal sizes and a match for each entry are
// enough.
bool Dict::operator==(const Dict& o) const {
  if (size() != o.size()) return false;
  for (const auto& e : *this) {
    const Object* v = o.get(e.key.view());
    if (!v || !(*v == e.value)) return false;
  }
  return true;
}

// sealed counts for equality but is not printed by write_debug, so unequal streams can print
// alike.
bool Stream::operator==(const Stream& o) const { return dict == o.dict && data == o.data && sealed == o.sealed; }

// ---------------------------------------------------------------- Object

std::string_view Object::type_name(Kind k) {
  // Indexed by the enum value, so the names must stay in the order of Kind; kVariant below has the
  // same tie.
  static constexpr std::string_view kNames[] = {"null",   "boolean", "integer",    "real",   "string",
                                                "name",   "array",   "dictionary", "stream", "reference"};
  return kNames[static_cast<size_t>(k)];
}

std::string_view Object::type_name() const { return type_name(kind()); }

std::optional<double> Object::as_number() const {
  // Integers beyond 2^53 in magnitude may be rounded by the conversion to double.
  if (auto i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

const Dict* Object::dict_of() const {
  if (auto d = as_dict()) return d;
  if (auto s = as_stream()) return &s->dict;
  return nullptr;
}

// The alternatives must match first, so the integer 1 and the real 1.0 are unequal, and std::get
// below cannot throw.
bool Object::operator==(const Object& o) const {
  if (v_.index() != o.v_.index()) return false;
  return std::visit(
      [&](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        return a == std::get<T>(o.v_);  // double compares by IEEE rules
      },
      v_);
}

// ---------------------------------------------------------------- Debug

void write_debug(DebugWriter& w, const Name& n) {
  w.begin(DebugWriter::Form::Tuple, "Name");
  w.item();
  write_quoted(w.out(), n.view());
  w.item_end();
  w.end();
}

// Prints only the two numbers and does not follow the reference, so objects that refer to each
// other cannot cause endless recursion.
void write_debug(DebugWriter& w, const ObjRef& r) {
  w.begin(DebugWriter::Form::Record, "ObjRef");
  w.field("num");
  w.out() += std::to_string(r.num);
  w.item_end();
  w.field("gen");
  w.out() += std::to_string(r.gen);
  w.item_end();
  w.end();
}

void write_debug(DebugWriter& w, const Dict& d) {
  w.begin(DebugWriter::Form::Tuple, "Dict");
  w.item();
  w.begin(DebugWriter::Form::Map);
  for (const auto& e : d) {
    w.item();
    write_debug(w, e.key);
    w.out() += ": ";
    write_debug(w, e.value);
    w.item_end();
  }
  w.end();
  w.item_end();
  w.end();
}

// Compact output writes the list in one call; pretty output needs an item per byte so that the
// writer can lay each one out.
static void write_bytes_debug(DebugWriter& w, ByteSpan bytes) {
  if (!w.pretty()) {
    write_byte_list(w.out(), bytes);
    return;
  }
  w.begin(DebugWriter::Form::List);
  for (uint8_t b : bytes) {
    w.item();
    w.out() += std::to_string(b);
    w.item_end();
  }
  w.end();
}

void write_debug(DebugWriter& w, const Stream& s) {
  w.begin(DebugWriter::Form::Record, "Stream");
  w.field("dict");
  write_debug(w, s.dict);
  w.item_end();
  w.field("data");
  write_bytes_debug(w, s.data.span());
  w.item_end();
  w.end();
}

void write_debug(DebugWriter& w, const Array& a) {
  w.begin(DebugWriter::Form::List);
  for (const auto& o : a) {
    w.item();
    write_debug(w, o);
    w.item_end();
  }
  w.end();
}

template <class T>
static void write_optional(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.out() += "None";
    return;
  }
  w.begin(DebugWriter::Form::Tuple, "Some");
  w.item();
  write_debug(w, *v);
  w.item_end();
  w.end();
}

void write_debug(DebugWriter& w, const std::optional<Name>& n) { write_optional(w, n); }
void write_debug(DebugWriter& w, const std::optional<ObjRef>& r) { write_optional(w, r); }

void write_debug(DebugWriter& w, const Object& o) {
  static constexpr std::string_view kVariant[] = {"Null", "Bool", "Int",  "Real",   "String",
                                                  "Name", "Array", "Dict", "Stream", "Ref"};
  if (o.is_null()) {
    w.out() += "Null";
    return;
  }
  w.begin(DebugWriter::Form::Tuple, kVariant[static_cast<size_t>(o.kind())]);
  w.item();
  // Null has returned above, but the visitor is compiled for each alternative, so it still needs
  // its own empty branch.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          w.out() += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.out() += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          write_float(w.out(), v);
        } else if constexpr (std::is_same_v<T, ByteVec>) {
          write_bytes_debug(w, v);
        } else if constexpr (std::is_same_v<T, Null>) {
        } else {
          write_debug(w, v);
        }
      },
      o.value());
  w.item_end();
  w.end();
}

}  // namespace quorvel::core
