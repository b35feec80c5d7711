/*
 * Turns the cross-reference data of a PDF file into one table from object number to location, plus
 * a merged trailer dictionary. Loading finds the last startxref, parses the section there as a
 * table or a stream, and follows its links to older sections, merging newest first. Since an entry
 * or trailer key that is already present is never replaced, that order decides which revision
 * wins. When the chain fails, decodes badly, is empty or lacks a Root, the file is scanned for
 * object headers and the table rebuilt, with the chain's compressed entries as a supplement.
 * Entries live in packed slots, with a hash map for outliers.
 */
#include "core/xref.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <unordered_set>

#include "core/filters/filter.h"
#include "core/lexer.h"
#include "core/numeric.h"
#include "core/parser.h"

namespace quorvel::core {

namespace {

// Slot layout: the low two bits are the kind (1 free, 2 in file, 3 in an
// object stream), 0 for no entry. In file: offset in bits 18..63 (below
// 2^46), generation in bits 2..17. In a stream: the stream's number in bits
// 32..63, the index in bits 2..31 (below 2^30). Wider values go to the map.
constexpr uint64_t kFreeSlot = 1;
// Caps the slot array at 2^24 entries of 8 bytes, 128 MiB, however many numbers are held.
constexpr uint64_t kMaxDense = uint64_t{1} << 24;

// Gives nullopt when a value is too wide for its bits, and add() then puts the entry in the map.
// Offset 100 with generation 0 packs to 100 << 18 | 2 = 26214402. A kind is never 0, so a packed
// slot can't be mistaken for an empty one, even for a free entry.
std::optional<uint64_t> pack(const XrefEntry& e) {
  if (std::holds_alternative<xref_entry::Free>(e)) return kFreeSlot;
  if (auto f = std::get_if<xref_entry::InFile>(&e)) {
    if (f->offset >= (uint64_t{1} << 46)) return std::nullopt;
    return f->offset << 18 | uint64_t{f->gen} << 2 | 2;
  }
  const auto& c = std::get<xref_entry::Compressed>(e);
  if (c.index >= (uint32_t{1} << 30)) return std::nullopt;
  return uint64_t{c.stream} << 32 | uint64_t{c.index} << 2 | 3;
}

// The slot must not be 0: the default branch would report an empty slot as a free entry, so
// callers test for 0 first.
XrefEntry unpack(uint64_t slot) {
  switch (slot & 3) {
    case 2:
      // The cast to 16 bits cuts off the offset bits that remain above the generation after the
      // shift.
      return xref_entry::InFile{slot >> 18, static_cast<uint16_t>(slot >> 2)};
    case 3:
      // After the shift by 2, the low two bits of the stream number sit in bits 30 and 31 of the
      // truncated value; the mask clears them so that only the index remains.
      return xref_entry::Compressed{static_cast<uint32_t>(slot >> 32), static_cast<uint32_t>(slot >> 2) & 0x3FFFFFFF};
    default:
      return xref_entry::Free{};
  }
}

}  // namespace

// The array stays dense: it grows to a number only while that number is at
// most about twice the entries held.
bool XrefEntries::dense_fits(uint64_t num) const { return num < kMaxDense && num <= 2 * uint64_t{count_} + 4096; }

// Only sets capacity aside. The size of dense_ stays as it was, so find() and the iterators see no
// new slots. A request that would break the density rule is dropped without effect, and add()
// still works.
void XrefEntries::reserve(uint64_t end, uint64_t entries) {
  if (end > kMaxDense || end > 2 * entries + 4096) return;
  if (end > dense_.size()) dense_.reserve(static_cast<size_t>(end));
}

std::optional<XrefEntry> XrefEntries::find(uint32_t num) const {
  // A zero slot does not settle the matter. A number inside the array may still live in the map,
  // because its value was too wide or because it was added before the array grew past it.
  if (num < dense_.size() && dense_[num] != 0) return unpack(dense_[num]);
  if (sparse_.empty()) return std::nullopt;
  auto it = sparse_.find(num);
  if (it == sparse_.end()) return std::nullopt;
  return it->second;
}

bool XrefEntries::add(uint32_t num, const XrefEntry& e) {
  // The first entry for a number wins, and merge() and the recovery build their precedence on
  // this. Checking both stores here also keeps a number from being in the array and the map at
  // once.
  if (contains(num)) return false;
  auto slot = pack(e);
  // A slot that already exists is used without the density test. In an empty table numbers up to
  // 4096 pass the test; with 1000 entries held, numbers up to 6096 do.
  if (slot && (num < dense_.size() || dense_fits(num))) {
    // New slots are filled with 0, which marks them as having no entry.
    if (num >= dense_.size()) dense_.resize(size_t{num} + 1, 0);
    dense_[num] = *slot;
  } else {
    sparse_.emplace(num, e);
  }
  ++count_;
  return true;
}

XrefEntries::iterator XrefEntries::begin() const {
  iterator it;
  it.owner_ = this;
  it.dense_ = 0;
  // The map position waits at its beginning while the array is walked. Both positions must reach
  // their ends before the iterator equals end().
  it.sparse_ = sparse_.begin();
  it.settle();
  return it;
}

XrefEntries::iterator XrefEntries::end() const {
  iterator it;
  it.owner_ = this;
  it.dense_ = dense_.size();
  it.sparse_ = sparse_.end();
  return it;
}

// Moves to the next occupied slot, or to the array's size if none is left, which is the state in
// which the iterator reads from the map.
void XrefEntries::iterator::settle() {
  while (dense_ < owner_->dense_.size() && owner_->dense_[dense_] == 0) ++dense_;
}

XrefEntries::iterator& XrefEntries::iterator::operator++() {
  if (dense_ < owner_->dense_.size()) {
    ++dense_;
    settle();
  } else {
    ++sparse_;
  }
  return *this;
}

XrefEntries::iterator::value_type XrefEntries::iterator::operator*() const {
  // Pairs are built on the fly and returned by value, so changing one does not change the table.
  // Growing the array or map during a walk breaks the iterator.
  if (dense_ < owner_->dense_.size()) return {static_cast<uint32_t>(dense_), unpack(owner_->dense_[dense_])};
  return *sparse_;
}

void Xref::merge(Xref other) {
  // Taking over the whole container spares the newest section, often the largest, from being
  // inserted entry by entry.
  if (entries.empty()) {
    entries = std::move(other.entries);
  } else {
    for (const auto& [num, e] : other.entries) entries.add(num, e);
  }
  for (const auto& e : other.trailer)
    if (!trailer.contains(e.key.view())) trailer.insert(e.key, e.value);
  // chain_looped and undecodable are not carried over from the other side; load_xref sets them on
  // the merged result directly.
  if (!newest_section) newest_section = other.newest_section;
}

namespace {

constexpr std::string_view kStartxref = "startxref";

std::optional<size_t> startxref_in(ByteSpan file, size_t window) {
  // Clamped to 0 so that a file shorter than the window is searched whole.
  size_t from = file.size() > window ? file.size() - window : 0;
  std::string_view tail(reinterpret_cast<const char*>(file.data()) + from, file.size() - from);
  // The last occurrence counts, since incremental updates append a new one. If its number is
  // missing or not below the file size, the result is none and earlier occurrences in the window
  // are not tried.
  size_t at = tail.rfind(kStartxref);
  if (at == std::string_view::npos) return std::nullopt;
  Lexer lex(file, from + at + kStartxref.size());
  Token t = lex.next_raw_token();
  if (t.kind == TokenKind::Int && t.int_value >= 0 && static_cast<uint64_t>(t.int_value) < file.size())
    return static_cast<size_t>(t.int_value);
  return std::nullopt;
}

Error invalid() { return err::InvalidXref{}; }

std::optional<int64_t> int_of(const Dict& d, std::string_view key) {
  const Object* o = d.get(key);
  return o ? o->as_int() : std::nullopt;
}

// The lexer must stand just after the "xref" keyword. Each pass of the outer loop reads either a
// subsection header and its rows or the trailer, which is the only successful way out.
Result<XrefSectionInfo> parse_table(const Bytes& file, size_t offset, Lexer& lex) {
  XrefSectionInfo info;
  info.start = offset;
  info.kind = SectionKind::Table;
  // Bounds the count a subsection may claim by the size of the file: in a file of 1100 bytes a
  // count above 101 is rejected before any row is read.
  const uint64_t max_count = file.size() / 11 + 1;
  Token t, count, off, gen, kind;  // reused: three tokens per entry
  for (;;) {
    size_t at = lex.next_raw_token_into(t);
    if (t.is_keyword("trailer")) {
      info.end = at;
      Parser p(file, lex.pos());
      auto trailer = p.parse_object(NoResolve::instance());
      if (!trailer) return fail(std::move(trailer.error()));
      Dict* d = trailer->as_dict();
      if (!d) return fail(invalid());
      // The span runs from the "trailer" keyword to the end of its dictionary, whereas info.end
      // stops where the keyword begins.
      info.trailer_span = std::pair{at, p.pos()};
      // The links must be read before the dictionary is moved into the result below.
      info.prev = int_of(*d, "Prev");
      info.xref_stm = int_of(*d, "XRefStm");
      info.xref.trailer = std::move(*d);
      return info;
    }
    if (t.kind != TokenKind::Int || t.int_value < 0) return fail(invalid());
    uint64_t start = static_cast<uint64_t>(t.int_value);
    lex.next_raw_token_into(count);
    if (count.kind != TokenKind::Int || count.int_value < 0 || static_cast<uint64_t>(count.int_value) > max_count)
      return fail(invalid());
    for (uint64_t i = 0; i < static_cast<uint64_t>(count.int_value); ++i) {
      lex.next_raw_token_into(off);
      lex.next_raw_token_into(gen);
      lex.next_raw_token_into(kind);
      if (off.kind != TokenKind::Int || off.int_value < 0 || gen.kind != TokenKind::Int || gen.int_value < 0)
        return fail(invalid());
      bool in_use = kind.is_keyword("n");
      if (!in_use && !kind.is_keyword("f")) return fail(invalid());
      uint64_t num = start + i;
      // The row's three tokens are already consumed, so skipping a number beyond 32 bits leaves
      // the lexer at the next row.
      if (num > 0xFFFFFFFFULL) continue;
      if (in_use) {
        info.xref.add(static_cast<uint32_t>(num), xref_entry::InFile{static_cast<uint64_t>(off.int_value),
                                                                     saturating_cast<uint16_t>(gen.int_value)});
      } else {
        info.xref.add(static_cast<uint32_t>(num), xref_entry::Free{});
      }
    }
  }
}

// Reads width bytes, most significant first: 01 02 gives 258. Width 0 gives 0, which is how an
// absent field reads. The caller makes sure the bytes exist and that width is at most 8, so the
// value fits.
uint64_t read_be(ByteSpan d, size_t pos, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | d[pos + static_cast<size_t>(i)];
  return v;
}

// `damaged` is set when the data did not decode to a sound table: fewer rows
// than the section lists, an entry type no writer makes, or an offset past
// the end of the file.
Result<XrefSectionInfo> parse_stream_section(const Bytes& file, size_t offset, bool& damaged) {
  XrefSectionInfo info;
  info.start = offset;
  info.kind = SectionKind::Stream;
  Parser p(file, offset);
  auto ind = p.parse_indirect(NoResolve::instance());
  if (!ind) return fail(std::move(ind.error()));
  info.end = p.pos();
  Stream* s = ind->second.as_stream();
  if (!s) return fail(invalid());
  auto data = filters::decode_stream(*s, NoResolve::instance());
  if (!data) return fail(std::move(data.error()));
  const Dict& d = s->dict;

  const Array* w = d.get_array("W");
  if (!w) return fail(invalid());
  int widths[3] = {0, 0, 0};
  for (size_t i = 0; i < w->size(); ++i) {
    auto v = (*w)[i].as_int();
    if (!v || *v < 0 || *v > 8) return fail(invalid());
    // Elements past the third are checked but add nothing to the row length. Missing ones stay 0.
    if (i < 3) widths[i] = static_cast<int>(*v);
  }
  const size_t entry_len = static_cast<size_t>(widths[0] + widths[1] + widths[2]);
  // With rows of zero length, the division below would be by zero and the row loop would never run
  // out of data.
  if (entry_len == 0) return fail(invalid());

  uint64_t size = static_cast<uint64_t>(std::max<int64_t>(int_of(d, "Size").value_or(0), 0));
  std::vector<std::pair<uint64_t, uint64_t>> subsections;
  if (const Array* index = d.get_array("Index")) {
    // Index holds pairs of first number and count. An odd last element is ignored, and so is a
    // pair with a negative or non-integer member.
    for (size_t i = 0; i + 1 < index->size(); i += 2) {
      auto a = (*index)[i].as_int(), b = (*index)[i + 1].as_int();
      if (a && b && *a >= 0 && *b >= 0) subsections.emplace_back(*a, *b);
    }
  } else {
    subsections.emplace_back(0, size);
  }

  // A few compressed bytes can describe hundreds of millions of entries, so
  // nothing above the ceiling is stored. /Size is no bound: damaged files
  // list objects beyond it that their trailer needs.
  const uint64_t limit = kMaxXrefObjectNumber;
  ByteSpan bytes = data->span();
  size_t pos = 0;
  // The rows the data holds bound the numbers more tightly than /Index.
  if (subsections.size() == 1) {
    const auto [start, count] = subsections[0];
    const uint64_t rows = std::min<uint64_t>(count, bytes.size() / entry_len);
    info.xref.entries.reserve(std::min(start + rows, limit), rows);
  }
  for (auto [start, count] : subsections) {
    for (uint64_t k = 0; k < count; ++k) {
      // This also ends the loop for an absurd count, since each round uses up at least one byte.
      // Rows read before the data ran out are kept.
      if (bytes.size() - pos < entry_len) {
        damaged = true;
        goto done;
      }
      // A type field of width 0 means type 1, an object in the file. With widths 1, 2, 1 the row
      // 01 00 10 00 reads as type 1, offset 16, generation 0.
      uint64_t type = widths[0] ? read_be(bytes, pos, widths[0]) : 1;
      uint64_t f2 = read_be(bytes, pos + static_cast<size_t>(widths[0]), widths[1]);
      uint64_t f3 = read_be(bytes, pos + static_cast<size_t>(widths[0] + widths[1]), widths[2]);
      pos += entry_len;
      uint64_t num = start + k;
      // pos has already moved on, so a skipped row does not shift the rows after it.
      if (num < start || num >= limit) continue;
      XrefEntry e = xref_entry::Free{};
      // The entry is stored even so: an unknown type as free, an offset past the end as it stands.
      // The flag makes load_xref try the scan first.
      if (type > 2 || (type == 1 && f2 >= file.size())) damaged = true;
      if (type == 1) {
        e = xref_entry::InFile{f2, saturating_cast<uint16_t>(f3)};
      } else if (type == 2 && f2 <= 0xFFFFFFFFULL && f3 <= 0xFFFFFFFFULL) {
        e = xref_entry::Compressed{static_cast<uint32_t>(f2), static_cast<uint32_t>(f3)};
      }
      info.xref.add(static_cast<uint32_t>(num), e);
    }
  }
done:
  info.prev = int_of(d, "Prev");
  info.xref.trailer = d;
  return info;
}

bool is_ws(uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }
bool is_ws_or_delim(uint8_t b) { return char_class(b) != CharClass::Regular; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }

// The header "num gen obj" ending just before `at` (the "o" of "obj").
std::optional<std::pair<size_t, std::pair<uint32_t, uint16_t>>> header_before(ByteSpan f, size_t at) {
  size_t i = at;
  auto skip_ws = [&] {
    size_t n = 0;
    while (i > 0 && is_ws(f[i - 1])) --i, ++n;
    return n;
  };
  auto digits = [&](uint64_t limit) -> std::optional<uint64_t> {
    size_t end = i;
    while (i > 0 && is_digit(f[i - 1])) --i;
    if (i == end) return std::nullopt;
    uint64_t v = 0;
    for (size_t k = i; k < end; ++k) {
      v = v * 10 + (f[k] - '0');
      // Stopping as soon as the limit is passed keeps a long run of digits from overflowing v.
      if (v > limit) return std::nullopt;
    }
    return v;
  };
  if (!skip_ws()) return std::nullopt;
  auto gen = digits(0xFFFF);
  if (!gen || !skip_ws()) return std::nullopt;
  auto num = digits(0xFFFFFFFFULL);
  if (!num) return std::nullopt;
  // The number must start the file or follow white space or a delimiter; otherwise digits at the
  // tail of a longer word would pass for an object number.
  if (i > 0 && !is_ws_or_delim(f[i - 1])) return std::nullopt;
  return std::pair{i, std::pair{static_cast<uint32_t>(*num), static_cast<uint16_t>(*gen)}};
}

std::vector<size_t> find_all(std::string_view hay, std::string_view needle) {
  std::vector<size_t> out;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size()))
    out.push_back(at);
  return out;
}

// Whether a stream could not be read for its filter alone.
bool unsupported_filter(const Error& e) { return e.get_if<err::UnsupportedFilter>() != nullptr; }

void note_undecodable(std::optional<Error>& slot, const Error& e) {
  if (!slot && unsupported_filter(e)) slot = e;
}

// Members of an object stream found by the scan, from its header alone.
void index_object_stream(uint32_t stream_num, const Stream& s, Xref& out) {
  auto n = int_of(s.dict, "N");
  auto first = int_of(s.dict, "First");
  if (!n || !first || *n < 0 || *first < 0) return;
  auto data = filters::decode_stream(s, NoResolve::instance());
  if (!data) {
    note_undecodable(out.undecodable, data.error());
    return;
  }
  Lexer lex(data->span());
  for (int64_t i = 0; i < *n && i <= 0xFFFFFFFFLL; ++i) {
    Token num = lex.next_raw_token();
    Token off = lex.next_raw_token();
    if (num.kind != TokenKind::Int || off.kind != TokenKind::Int || num.int_value < 0 ||
        num.int_value > 0xFFFFFFFFLL || off.int_value < 0)
      return;
    out.add(static_cast<uint32_t>(num.int_value), xref_entry::Compressed{stream_num, static_cast<uint32_t>(i)});
  }
}

// Precedence follows from the order of the add() calls: scanned headers first, then compressed
// entries from the chain and from the object streams, whose order depends on `chain_damaged`. The
// chain's in-file entries are not used, as the scan has measured those offsets itself.
std::optional<Xref> recover(const Bytes& file, const Xref* chain, bool chain_damaged = false) {
  const auto found = scan_object_headers(file.span());
  std::string_view text = file.as_chars();
  if (found.empty()) return std::nullopt;

  Xref out;
  if (chain) out.undecodable = chain->undecodable;
  // The headers are sorted by number, so the last one holds the highest.
  out.entries.reserve(uint64_t{found.back().first} + 1, found.size());
  for (const auto& [num, e] : found) out.add(num, e);

  std::optional<Dict> trailer;
  auto trailers = find_all(text, "trailer");
  // Goes from the end of the file backwards. The last trailer with a Root wins; if none has one,
  // the last that parses as a dictionary is kept.
  for (auto it = trailers.rbegin(); it != trailers.rend(); ++it) {
    Parser p(file, *it + 7);
    auto o = p.parse_object(NoResolve::instance());
    if (!o || !o->as_dict()) continue;
    bool has_root = o->as_dict()->contains("Root");
    if (has_root || !trailer) trailer = std::move(*o->as_dict());
    if (has_root) break;
  }
  if (!trailer) trailer.emplace();

  // One pass over the objects found: the catalogue, the newest
  // cross-reference stream dictionary (files written without any "trailer"
  // keep /Root, /Encrypt and /ID there) and the object streams.
  std::optional<ObjRef> catalog;
  std::optional<std::pair<size_t, Dict>> xref_dict;
  std::vector<std::pair<uint32_t, Stream>> object_streams;
  for (const auto& [num, e] : found) {
    Parser p(file, static_cast<size_t>(e.offset));
    auto ind = p.parse_indirect(NoResolve::instance());
    if (!ind) continue;
    const Dict* d = ind->second.dict_of();
    if (!d) continue;
    const Object* type = d->get("Type");
    if (!type) continue;
    // The headers come in ascending order of number, so with several catalogues the
    // lowest-numbered one is taken, whereas the cross-reference dictionary is chosen by highest
    // offset.
    if (type->is_name("Catalog") && !catalog) catalog = ind->first;
    if (const Stream* s = ind->second.as_stream()) {
      if (type->is_name("XRef") && d->contains("Root") && (!xref_dict || xref_dict->first < e.offset))
        xref_dict.emplace(static_cast<size_t>(e.offset), *d);
      if (type->is_name("ObjStm")) object_streams.emplace_back(num, *s);
    }
  }
  if (!trailer->contains("Root") && xref_dict) {
    for (std::string_view key : {"Root", "Info", "ID", "Encrypt"})
      if (const Object* v = xref_dict->second.get(key)) trailer->insert(Name(key), *v);
  }
  // The scanned catalogue is the last resort, used when neither a trailer nor a cross-reference
  // stream names a Root.
  if (!trailer->contains("Root") && catalog) trailer->insert(Name("Root"), Object(*catalog));

  // Objects inside object streams have no header of their own: keep what the
  // sections that did read said about them, then read the streams found. A
  // damaged section's word comes after the streams' own headers.
  if (chain_damaged) {
    for (const auto& [num, s] : object_streams) index_object_stream(num, s, out);
  }
  if (chain) {
    for (const auto& [num, e] : chain->entries)
      if (auto c = std::get_if<xref_entry::Compressed>(&e); c && out.find(c->stream)) out.add(num, *c);
  }
  if (!chain_damaged) {
    for (const auto& [num, s] : object_streams) index_object_stream(num, s, out);
  }

  if (!trailer->contains("Size")) {
    int64_t size = static_cast<int64_t>(found.back().first) + 1;
    trailer->insert(Name("Size"), Object(size));
  }
  out.trailer = std::move(*trailer);
  return out;
}

}  // namespace

std::vector<std::pair<uint32_t, xref_entry::InFile>> scan_object_headers(ByteSpan f) {
  std::string_view text(reinterpret_cast<const char*>(f.data()), f.size());
  std::vector<std::pair<uint32_t, xref_entry::InFile>> found;
  for (size_t at : find_all(text, "obj")) {
    // Rejects longer words such as "object", where a regular character follows.
    if (at + 3 < f.size() && !is_ws_or_delim(f[at + 3])) continue;
    auto h = header_before(f, at);
    if (!h) continue;
    found.emplace_back(h->second.first, xref_entry::InFile{h->first, h->second.second});
  }
  // Stable, so that among equal numbers file order remains: keep the last.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    // Skips all but the last of a run of equal numbers, compacting in place. Headers 3 at 10, 5 at
    // 40 and 3 at 90 sort to 3 at 10, 3 at 90, 5 at 40, and leave 3 at 90 and 5 at 40.
    if (i + 1 < found.size() && found[i + 1].first == found[i].first) continue;
    found[kept++] = found[i];
  }
  found.resize(kept);
  return found;
}

const std::vector<std::pair<uint32_t, xref_entry::InFile>>& HeaderIndex::all(ByteSpan file) const {
  // Only the first call scans. Later calls ignore their argument, so one index must always be
  // given the same file.
  std::call_once(once_, [&] { headers_ = scan_object_headers(file); });
  return headers_;
}

const xref_entry::InFile* HeaderIndex::find(ByteSpan file, uint32_t num) const {
  const auto& headers = all(file);
  auto it = std::lower_bound(headers.begin(), headers.end(), num,
                             [](const auto& h, uint32_t n) { return h.first < n; });
  // The pointer leads into headers_, which does not change after the scan, so it stays good as
  // long as the index lives.
  return it != headers.end() && it->first == num ? &it->second : nullptr;
}

std::optional<size_t> find_startxref(ByteSpan file) {
  if (auto at = startxref_in(file, 1024)) return at;
  // Tries a wider tail only if the first window did not already cover the file.
  if (file.size() > 1024) return startxref_in(file, 65536);
  return std::nullopt;
}

namespace {

// One section of a hybrid file (ISO 32000-1 7.5.8.4): the table's own
// in-use entries win, and the stream its /XRefStm names adds only the
// objects the table leaves out or marks free (writers mark the compressed
// objects free there, for readers that know no streams). The stream's
// dictionary keys still come before the trailer's.
Xref table_over_stream(Xref table, Xref stream) {
  Xref out;
  for (const auto& [num, e] : table.entries)
    if (!std::holds_alternative<xref_entry::Free>(e)) out.add(num, e);
  out.merge(std::move(stream));
  // Adds what remains of the table: free entries for numbers the stream does not mention, which
  // then hide entries in older sections, and trailer keys the stream lacks.
  out.merge(std::move(table));
  return out;
}

Result<XrefSectionInfo> parse_section(const Bytes& file, size_t offset, bool& damaged) {
  Lexer lex(file.span(), offset);
  Token first = lex.next_raw_token();
  if (first.is_keyword("xref")) return parse_table(file, offset, lex);
  // Starts again from `offset`, as the token read above is part of the stream object's header.
  // `damaged` is only ever set, never cleared, so one flag can gather the state of a whole chain.
  return parse_stream_section(file, offset, damaged);
}

}  // namespace

Result<XrefSectionInfo> parse_section_at(const Bytes& file, size_t offset) {
  bool damaged = false;
  return parse_section(file, offset, damaged);
}

std::optional<Xref> recover_xref(const Bytes& file) { return recover(file, nullptr); }

Result<Xref> load_xref(const Bytes& file) {
  const size_t len = file.size();
  Xref merged;
  bool chain_ok = false;
  // A section that read but decoded wrong or partly: the scan is tried
  // first, as for a chain without a catalogue.
  bool damaged = false;
  if (auto sx = find_startxref(file.span())) {
    // Holds the offset of each section tried, XRefStm targets included, so that links forming a
    // cycle cannot keep the loop running.
    std::unordered_set<size_t, FxHash> visited;
    visited.insert(*sx);
    auto section = parse_section(file, *sx, damaged);
    if (!section) note_undecodable(merged.undecodable, section.error());
    if (section) {
      merged.newest_section = std::pair{*sx, section->kind};
      chain_ok = true;
      for (;;) {
        if (auto stm = section->xref_stm; stm && *stm >= 0 && static_cast<uint64_t>(*stm) < len &&
                                          visited.insert(static_cast<size_t>(*stm)).second) {
          auto hybrid = parse_section(file, static_cast<size_t>(*stm), damaged);
          if (hybrid) {
            section->xref = table_over_stream(std::move(section->xref), std::move(hybrid->xref));
          } else {
            // A failed XRefStm section does not break the chain: the table's own entries are used
            // without it.
            note_undecodable(merged.undecodable, hybrid.error());
          }
        }
        auto prev = section->prev;
        merged.merge(std::move(section->xref));
        // A missing or out-of-range Prev is a normal end, and chain_ok stays true.
        if (!prev || *prev < 0 || static_cast<uint64_t>(*prev) >= len) break;
        if (!visited.insert(static_cast<size_t>(*prev)).second) {
          merged.chain_looped = true;
          break;
        }
        section = parse_section(file, static_cast<size_t>(*prev), damaged);
        if (!section) {
          note_undecodable(merged.undecodable, section.error());
          // Sections merged so far are not thrown away: they go to recover() as the chain, though
          // they are no longer good enough to return by themselves.
          chain_ok = false;
          break;
        }
      }
    }
  }
  if (chain_ok && !damaged && !merged.entries.empty() && merged.trailer.contains("Root")) return merged;
  const bool have_chain = chain_ok && !merged.entries.empty();
  // The rebuilt table replaces the merged one. If the scan finds no header, a chain that was read
  // to its end is still returned, even if damaged or without a Root.
  if (auto rebuilt = recover(file, &merged, damaged)) return std::move(*rebuilt);
  if (have_chain) return merged;
  return fail(invalid());
}

}  // namespace quorvel::core
