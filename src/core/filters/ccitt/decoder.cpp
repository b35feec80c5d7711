/*
 * Decodes facsimile data into a byte-per-pixel bitmap or packed rows. Rows turns one coded row at
 * a time into cur_, the list of columns where the colour changes, counted from a white start. The
 * painting code fills the black spans between pairs of changes, row by row when the height is
 * known, or after all rows are collected when it is not. The loops call advance() once they have
 * used a row and before they ask for the next. next_row() returns false when the data ends and an
 * error when it is damaged.
 */
#include "core/filters/ccitt/decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvel::core::filters::ccitt {

namespace {

constexpr uint32_t kMaxDimension = 65536;
// The side limit alone would still allow 2^32 pixels, so the area has its own cap.
constexpr uint64_t kMaxPixels = uint64_t{1} << 27;
// Also keeps the 32-bit sum in read_run() from overflowing, since the check follows each added
// code.
constexpr uint32_t kMaxRun = (uint32_t{1} << 27) + 1;
// Failures this close to the end are the data running out, not damage.
constexpr uint64_t kTailBits = 13;

}  // namespace

std::string CcittError::display() const {
  struct Visitor {
    std::string operator()(const cerr::NoSuchCode&) const { return "no such facsimile code"; }
    std::string operator()(const cerr::RunPastEnd&) const { return "run length past the end of the row"; }
    std::string operator()(const cerr::Malformed& e) const {
      return "malformed facsimile stream: " + std::string(e.what);
    }
    std::string operator()(const cerr::Unsupported& e) const {
      return "unsupported facsimile coding: " + std::string(e.what);
    }
    std::string operator()(const cerr::UnusableParameter& e) const {
      return "unusable facsimile parameter: " + std::string(e.what);
    }
    std::string operator()(const cerr::TooLarge& e) const {
      return "facsimile image too large: " + std::to_string(e.columns) + " by " + std::to_string(e.rows);
    }
  };
  return std::visit(Visitor{}, v_);
}

// k selects the coding in next_row(): negative is two-dimensional, zero one-dimensional, and
// positive reads a tag bit for each row. For k of zero or more, fill before an EOL is accepted
// even if end_of_line is false.
Rows::Rows(ByteSpan data, const FaxParams& params)
    : reader_(data),
      columns_(params.columns),
      k_(params.k),
      eols_expected_(params.end_of_line || params.k >= 0),
      byte_align_(params.encoded_byte_align) {
  // A row has at most columns + 1 changes (a zero-length first run adds none).
  ref_.reserve(size_t{columns_} + 2);
  cur_.reserve(size_t{columns_} + 2);
}

// Consumes at most two EOL codes and returns the count. next_row() treats one as a separator and
// two in succession as the end of the data. When EOLs are not expected, only eleven zeros and a 1
// match, and longer zero runs stay unread.
unsigned Rows::consume_eols() {
  unsigned count = 0;
  while (count < 2) {
    const uint32_t w = reader_.peek(12);
    if (w == 1) {
      reader_.skip(12);
    } else if (eols_expected_ && w == 0) {
      // Fill bits before an EOL: zeros up to and including the next 1.
      for (;;) {
        // Zeros that run to the end of the data are not counted as an EOL.
        if (reader_.bits_left() == 0) return count;
        const bool one = reader_.peek(1);
        reader_.skip(1);
        if (one) break;
      }
    } else {
      return count;
    }
    ++count;
  }
  return count;
}

// Even entries of cur_ start black and odd ones start white, and cancelling equal positions
// preserves that. White 3, black 0, white 4 pushes 3, removes it and pushes 7. A leading white run
// of 0 finds the list empty and pushes 0, so black starts at the first column.
[[gnu::always_inline]] inline void Rows::record(uint32_t pos) {
  if (!cur_.empty() && cur_.back() == pos) {
    cur_.pop_back();  // a zero-length run cancels the change before it
  } else {
    cur_.push_back(pos);
  }
}

namespace {

// A run's make-up codes and its terminating code; on failure kNoCode or
// kRunTooLong, which no run reaches (runs stay below kMaxRun).
constexpr uint32_t kNoCode = ~uint32_t{0};
// The two failures are the highest values of the type, so callers detect either with one test, run
// >= kRunTooLong.
constexpr uint32_t kRunTooLong = ~uint32_t{0} - 1;

CcittError run_error(uint32_t failure) {
  if (failure == kNoCode) return cerr::NoSuchCode{};
  return cerr::RunPastEnd{};
}

}  // namespace

// Sums make-up codes until a terminating code, below 64, ends the run: white 200 arrives as 192,
// which continues the loop, and then 8.
[[gnu::always_inline]] inline uint32_t Rows::read_run(const CodeTable& table) {
  uint32_t total = 0;
  for (;;) {
    const uint32_t e = table.lookup[reader_.peek(13)];
    // An unknown code is not skipped, so its bits still count when next_row() decides whether the
    // data simply ran out.
    if (e == 0) return kNoCode;
    reader_.skip(e >> 16);
    const uint32_t run = (e & 0xFFFF) - 1;
    total += run;
    if (total >= kMaxRun) return kRunTooLong;
    if (run < 64) return total;
  }
}

// Alternates white and black runs until they fill the row exactly. In a row of 8 columns, runs 3,
// 2 and 3 leave 3, 5, 8 in cur_.
CcittResult<void> Rows::decode_1d() {
  uint32_t pos = 0;
  bool black = false;
  uint64_t runs = 0;
  while (pos < columns_) {
    const uint32_t run = read_run(black ? *black_ : *white_);
    if (run >= kRunTooLong) return std::unexpected(run_error(run));
    const uint64_t next = uint64_t{pos} + run;
    if (next > columns_) return std::unexpected(CcittError(cerr::RunPastEnd{}));
    pos = static_cast<uint32_t>(next);
    record(pos);
    black = !black;
    // Zero-length runs do not move pos, so their number has to be limited separately.
    if (++runs > uint64_t{columns_} + 2) {
      return std::unexpected(CcittError(cerr::Malformed{"a row that never reaches its end"}));
    }
  }
  return {};
}

CcittResult<void> Rows::decode_2d() {
  // Starts one place before the row, so that a reference change at column 0 still lies beyond a0.
  int64_t a0 = -1;
  bool black = false;
  uint64_t modes = 0;
  size_t ri = 0;  // first reference element beyond a0
  // Three stops at the row's end stand for "no more changes" (b1 and b2 may
  // both lie past the last one); ref_ is rebuilt as the next current row.
  ref_.insert(ref_.end(), 3, columns_);
  // Taken after the insert, which may reallocate ref_.
  const uint32_t* ref = ref_.data();
  // Since a0 is below columns_ here, the scan halts at the first stop at the latest, and bi + 1
  // reaches no further than the third. ri need not go back, because a0 only grows.
  while (a0 < int64_t{columns_}) {
    while (int64_t{ref[ri]} <= a0) ++ri;
    // b1 must be a change away from the current colour, and even reference entries turn black.
    // With black false and ri at 3, the parities differ and bi becomes 4; with black true it stays
    // 3.
    const size_t bi = ri + ((ri & 1) != static_cast<size_t>(black));
    const uint32_t b1 = ref[bi];
    const uint32_t b2 = ref[bi + 1];
    const ModeCode m = peek_mode(reader_);
    int64_t next;
    switch (m.mode) {
      case Mode::Pass:
        reader_.skip(m.length);
        // Nothing is recorded and black is not flipped, so the current run continues past b2.
        next = b2;
        break;
      // Two runs, one of each colour, leave black as it was.
      case Mode::Horizontal: {
        reader_.skip(m.length);
        const uint32_t r1 = read_run(black ? *black_ : *white_);
        if (r1 >= kRunTooLong) return std::unexpected(run_error(r1));
        const uint32_t r2 = read_run(black ? *white_ : *black_);
        if (r2 >= kRunTooLong) return std::unexpected(run_error(r2));
        // The starting a0 of -1 is raised to 0, so the first run is measured from column 0.
        const uint64_t a1 = uint64_t(std::max<int64_t>(a0, 0)) + r1;
        const uint64_t a2 = a1 + r2;
        if (a2 > columns_) return std::unexpected(CcittError(cerr::RunPastEnd{}));
        record(static_cast<uint32_t>(a1));
        record(static_cast<uint32_t>(a2));
        next = static_cast<int64_t>(a2);
        break;
      }
      case Mode::Vertical: {
        reader_.skip(m.length);
        const int64_t a1 = int64_t{b1} + m.offset;
        // b1 at 1 with offset -3 gives -2, which the cast to uint32_t would turn into a huge
        // column.
        if (a1 < 0 || a1 > int64_t{columns_}) return std::unexpected(CcittError(cerr::RunPastEnd{}));
        record(static_cast<uint32_t>(a1));
        black = !black;
        next = a1;
        break;
      }
      case Mode::Extension:
        return std::unexpected(CcittError(cerr::Unsupported{"2D extension code"}));
      default:
        return std::unexpected(CcittError(cerr::NoSuchCode{}));
    }
    // A negative offset can land at or before a0; refusing that keeps the recorded changes in
    // order and lets the loop end.
    if (next <= a0) return std::unexpected(CcittError(cerr::Malformed{"a coding mode that does not advance"}));
    a0 = next;
    if (++modes > uint64_t{columns_} + 2) {
      return std::unexpected(CcittError(cerr::Malformed{"a row that never reaches its end"}));
    }
  }
  return {};
}

// The order of reads matters: alignment first, then EOL codes, then the tag bit when k is
// positive, then the row itself.
CcittResult<bool> Rows::next_row() {
  if (byte_align_) reader_.align();
  if (reader_.bits_left() == 0) return false;
  if (consume_eols() == 2) return false;
  bool two_d = k_ < 0;
  if (k_ > 0) {
    if (reader_.bits_left() == 0) return false;
    // A tag bit of 1 announces a one-dimensional row, 0 a two-dimensional one.
    two_d = reader_.peek(1) == 0;
    reader_.skip(1);
  }
  // No row begins with eleven zeros; this is another EOL, fill, or the zeros read past the end.
  if (reader_.peek(12) <= 1) return false;
  cur_.clear();
  auto r = two_d ? decode_2d() : decode_1d();
  if (!r) {
    if (reader_.bits_left() < kTailBits) return false;
    return std::unexpected(r.error());
  }
  return true;
}

// Writes only black pixels, so the row must start zeroed. Changes 3, 5, 8 in 8 columns paint
// columns 3 and 4; the unpaired 8 would run to the row's end, which is empty here.
void paint_row(uint8_t* row, uint32_t columns, std::span<const uint32_t> e) {
  for (size_t i = 0; i < e.size(); i += 2) {
    const uint32_t from = std::min(e[i], columns);
    const uint32_t to = i + 1 < e.size() ? std::min(e[i + 1], columns) : columns;
    if (from < to) std::memset(row + from, 1, to - from);
  }
}

namespace {

// Sets (or, for ink 0, clears) bits [from, to) of a row packed MSB first.
// A span inside one 64-bit word is one load, mask and store while that word
// lies inside the image (`room` bytes from row on); longer spans memset their
// whole bytes and mask the two edges.
template <bool kInk>
[[gnu::always_inline]] inline void paint_bits(uint8_t* row, size_t room, uint32_t from, uint32_t to) {
  const uint32_t fb = from >> 3;
  const uint32_t off = from & 7;
  const uint32_t len = to - from;
  if (off + len <= 64 && fb + 8 <= room) {
    // Offset 2 and length 3 give 0x38 in the top byte. Callers skip empty spans, so len is at
    // least 1 and the shift stays below 64.
    uint64_t mask = (~uint64_t{0} << (64 - len)) >> off;
    // The mask has the leftmost pixel in its top bit, so it is swapped to match the byte order in
    // memory.
    if constexpr (std::endian::native == std::endian::little) mask = std::byteswap(mask);
    uint64_t w;
    std::memcpy(&w, row + fb, 8);
    w = kInk ? w | mask : w & ~mask;
    std::memcpy(row + fb, &w, 8);
    return;
  }
  const uint32_t tb = to >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> off);
  const uint8_t tail = static_cast<uint8_t>(~(0xFFu >> (to & 7)));
  auto put = [row](uint32_t i, uint8_t mask) {
    if constexpr (kInk) {
      row[i] |= mask;
    } else {
      row[i] &= static_cast<uint8_t>(~mask);
    }
  };
  if (fb == tb) {
    put(fb, head & tail);
    return;
  }
  put(fb, head);
  if (tb > fb + 1) std::memset(row + fb + 1, kInk ? 0xFF : 0x00, tb - fb - 1);
  // When to falls on a byte boundary, tb is the byte after the span and may lie outside the
  // buffer.
  if (to & 7) put(tb, tail);
}

// room reaches to the end of the image, not of the row: a word may overlap the next row, whose
// bits are written back unchanged.
template <bool kInk>
void paint_packed_row(uint8_t* row, size_t room, uint32_t columns, std::span<const uint32_t> e) {
  for (size_t i = 0; i < e.size(); i += 2) {
    const uint32_t from = std::min(e[i], columns);
    const uint32_t to = i + 1 < e.size() ? std::min(e[i + 1], columns) : columns;
    if (from < to) paint_bits<kInk>(row, room, from, to);
  }
}

// Where decoded rows go: a byte-per-pixel Bitmap, or packed rows.
struct BitmapImage {
  using Type = Bitmap;
  CcittResult<Bitmap> make(uint32_t columns, uint32_t rows) const {
    if (uint64_t{columns} * rows > kMaxPixels) return std::unexpected(CcittError(cerr::TooLarge{columns, rows}));
    auto b = Bitmap::filled(columns, rows, 0);
    if (!b) return std::unexpected(CcittError(cerr::TooLarge{columns, rows}));
    return std::move(*b);
  }
  void paint(Bitmap& b, uint32_t y, uint32_t columns, std::span<const uint32_t> e) const {
    paint_row(b.row(y), columns, e);
  }
};

// Black is 1 as T.4 paints it; for PDF's default (black 0) every bit, row
// padding included, is the inverse, so rows start as ones and black clears.
struct PackedImage {
  using Type = ByteVec;
  bool black_is_1;
  CcittResult<ByteVec> make(uint32_t columns, uint32_t rows) const {
    if (uint64_t{columns} * rows > kMaxPixels) return std::unexpected(CcittError(cerr::TooLarge{columns, rows}));
    return ByteVec(stride(columns) * rows, black_is_1 ? 0x00 : 0xFF);
  }
  void paint(ByteVec& b, uint32_t y, uint32_t columns, std::span<const uint32_t> e) const {
    const size_t at = stride(columns) * y;
    if (black_is_1) {
      paint_packed_row<true>(b.data() + at, b.size() - at, columns, e);
    } else {
      paint_packed_row<false>(b.data() + at, b.size() - at, columns, e);
    }
  }
  // Rounds up to whole bytes: 10 columns take 2.
  static size_t stride(uint32_t columns) { return (size_t{columns} + 7) / 8; }
};

// If the data ends early, the remaining rows keep the white that make() gave them; an error
// discards the whole image.
template <class Image>
CcittResult<typename Image::Type> paint_rows(Rows& rows, uint32_t count, const Image& image) {
  auto out = image.make(rows.columns(), count);
  if (!out) return out;
  for (uint32_t y = 0; y < count; ++y) {
    auto r = rows.next_row();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    image.paint(*out, y, rows.columns(), rows.current());
    rows.advance();
  }
  return out;
}

// Zero columns are refused before the division below, and both sides are capped before Rows
// reserves its lists.
template <class Image>
CcittResult<typename Image::Type> decode_image(ByteSpan data, const FaxParams& params, const Image& image) {
  if (params.columns == 0) return std::unexpected(CcittError(cerr::UnusableParameter{"an image with no columns"}));
  if (params.columns > kMaxDimension || params.rows > kMaxDimension) {
    return std::unexpected(CcittError(cerr::TooLarge{params.columns, params.rows}));
  }
  Rows rows(data, params);
  if (params.rows > 0) return paint_rows(rows, params.rows, image);

  // Unknown height: keep each row's changing elements, paint at the end.
  const uint32_t max_rows = static_cast<uint32_t>(std::min<uint64_t>(kMaxPixels / params.columns, kMaxDimension));
  std::vector<uint32_t> elements;
  // Row y owns the elements from starts[y] up to the next start, or to the end of the list for the
  // last row.
  std::vector<size_t> starts;
  uint64_t last_pos = rows.reader().position();
  while (starts.size() < max_rows) {
    auto r = rows.next_row();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    const uint64_t pos = rows.reader().position();
    if (pos == last_pos) break;  // a row that consumed nothing
    last_pos = pos;
    starts.push_back(elements.size());
    elements.insert(elements.end(), rows.current().begin(), rows.current().end());
    rows.advance();
  }
  const uint32_t height = static_cast<uint32_t>(starts.size());
  auto out = image.make(params.columns, height);
  if (!out) return out;
  const std::span<const uint32_t> all(elements);
  for (uint32_t y = 0; y < height; ++y) {
    const size_t end = y + 1 < height ? starts[y + 1] : elements.size();
    image.paint(*out, y, params.columns, all.subspan(starts[y], end - starts[y]));
  }
  return out;
}

}  // namespace

// Continues from the reader's current position and skips the side checks of decode_image(), though
// make() still limits the area.
CcittResult<Bitmap> Rows::paint(uint32_t count) { return paint_rows(*this, count, BitmapImage{}); }

CcittResult<Bitmap> decode(ByteSpan data, const FaxParams& params) {
  return decode_image(data, params, BitmapImage{});
}

CcittResult<ByteVec> decode_packed(ByteSpan data, const FaxParams& params, bool black_is_1) {
  return decode_image(data, params, PackedImage{black_is_1});
}

}  // namespace quorvel::core::filters::ccitt
