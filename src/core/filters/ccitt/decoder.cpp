#include "core/filters/ccitt/decoder.h"

#include <algorithm>
#include <cstring>

namespace quorvel::core::filters::ccitt {

namespace {

constexpr uint32_t kMaxDimension = 65536;
constexpr uint64_t kMaxPixels = uint64_t{1} << 27;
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

Rows::Rows(ByteSpan data, const FaxParams& params)
    : reader_(data),
      columns_(params.columns),
      k_(params.k),
      eols_expected_(params.end_of_line || params.k >= 0),
      byte_align_(params.encoded_byte_align) {}

unsigned Rows::consume_eols() {
  unsigned count = 0;
  while (count < 2) {
    const uint32_t w = reader_.peek(12);
    if (w == 1) {
      reader_.skip(12);
    } else if (eols_expected_ && w == 0) {
      // Fill bits before an EOL: zeros up to and including the next 1.
      for (;;) {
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

void Rows::record(uint32_t pos) {
  if (!cur_.empty() && cur_.back() == pos) {
    cur_.pop_back();  // a zero-length run cancels the change before it
  } else {
    cur_.push_back(pos);
  }
}

CcittResult<uint32_t> Rows::read_run(const CodeTable& table) {
  uint32_t total = 0;
  for (;;) {
    auto c = match_code(reader_, table);
    if (!c) return std::unexpected(CcittError(cerr::NoSuchCode{}));
    total += c->run;
    if (total >= kMaxRun) return std::unexpected(CcittError(cerr::RunPastEnd{}));
    if (c->run < 64) return total;
  }
}

CcittResult<void> Rows::decode_1d() {
  uint32_t pos = 0;
  bool black = false;
  uint64_t runs = 0;
  while (pos < columns_) {
    auto run = read_run(black ? black_codes() : white_codes());
    if (!run) return std::unexpected(run.error());
    const uint64_t next = uint64_t{pos} + *run;
    if (next > columns_) return std::unexpected(CcittError(cerr::RunPastEnd{}));
    pos = static_cast<uint32_t>(next);
    record(pos);
    black = !black;
    if (++runs > uint64_t{columns_} + 2) {
      return std::unexpected(CcittError(cerr::Malformed{"a row that never reaches its end"}));
    }
  }
  return {};
}

CcittResult<void> Rows::decode_2d() {
  int64_t a0 = -1;
  bool black = false;
  uint64_t modes = 0;
  size_t ri = 0;  // first reference element beyond a0
  const size_t nref = ref_.size();
  while (a0 < int64_t{columns_}) {
    while (ri < nref && int64_t{ref_[ri]} <= a0) ++ri;
    size_t bi = ri;
    if ((bi & 1) != static_cast<size_t>(black)) ++bi;
    const uint32_t b1 = bi < nref ? ref_[bi] : columns_;
    const uint32_t b2 = bi + 1 < nref ? ref_[bi + 1] : columns_;
    const ModeCode m = peek_mode(reader_);
    int64_t next;
    switch (m.mode) {
      case Mode::Pass:
        reader_.skip(m.length);
        next = b2;
        break;
      case Mode::Horizontal: {
        reader_.skip(m.length);
        auto r1 = read_run(black ? black_codes() : white_codes());
        if (!r1) return std::unexpected(r1.error());
        auto r2 = read_run(black ? white_codes() : black_codes());
        if (!r2) return std::unexpected(r2.error());
        const uint64_t a1 = uint64_t(std::max<int64_t>(a0, 0)) + *r1;
        const uint64_t a2 = a1 + *r2;
        if (a2 > columns_) return std::unexpected(CcittError(cerr::RunPastEnd{}));
        record(static_cast<uint32_t>(a1));
        record(static_cast<uint32_t>(a2));
        next = static_cast<int64_t>(a2);
        break;
      }
      case Mode::Vertical: {
        reader_.skip(m.length);
        const int64_t a1 = int64_t{b1} + m.offset;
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
    if (next <= a0) return std::unexpected(CcittError(cerr::Malformed{"a coding mode that does not advance"}));
    a0 = next;
    if (++modes > uint64_t{columns_} + 2) {
      return std::unexpected(CcittError(cerr::Malformed{"a row that never reaches its end"}));
    }
  }
  return {};
}

CcittResult<bool> Rows::next_row() {
  if (byte_align_) reader_.align();
  if (reader_.bits_left() == 0) return false;
  if (consume_eols() == 2) return false;
  bool two_d = k_ < 0;
  if (k_ > 0) {
    if (reader_.bits_left() == 0) return false;
    two_d = reader_.peek(1) == 0;
    reader_.skip(1);
  }
  if (reader_.peek(12) <= 1) return false;
  cur_.clear();
  auto r = two_d ? decode_2d() : decode_1d();
  if (!r) {
    if (reader_.bits_left() < kTailBits) return false;
    return std::unexpected(r.error());
  }
  return true;
}

void paint_row(uint8_t* row, uint32_t columns, const std::vector<uint32_t>& e) {
  for (size_t i = 0; i < e.size(); i += 2) {
    const uint32_t from = std::min(e[i], columns);
    const uint32_t to = i + 1 < e.size() ? std::min(e[i + 1], columns) : columns;
    if (from < to) std::memset(row + from, 1, to - from);
  }
}

CcittResult<Bitmap> Rows::paint(uint32_t count) {
  if (uint64_t{columns_} * count > kMaxPixels) return std::unexpected(CcittError(cerr::TooLarge{columns_, count}));
  auto bitmap = Bitmap::filled(columns_, count, 0);
  if (!bitmap) return std::unexpected(CcittError(cerr::TooLarge{columns_, count}));
  for (uint32_t y = 0; y < count; ++y) {
    auto r = next_row();
    if (!r) return std::unexpected(r.error());
    if (!*r) break;
    paint_row(bitmap->row(y), columns_, cur_);
    advance();
  }
  return std::move(*bitmap);
}

CcittResult<Bitmap> decode(ByteSpan data, const FaxParams& params) {
  if (params.columns == 0) return std::unexpected(CcittError(cerr::UnusableParameter{"an image with no columns"}));
  if (params.columns > kMaxDimension || params.rows > kMaxDimension) {
    return std::unexpected(CcittError(cerr::TooLarge{params.columns, params.rows}));
  }
  Rows rows(data, params);
  if (params.rows > 0) return rows.paint(params.rows);

  // Unknown height: keep each row's changing elements, paint at the end.
  const uint32_t max_rows = static_cast<uint32_t>(std::min<uint64_t>(kMaxPixels / params.columns, kMaxDimension));
  std::vector<uint32_t> elements;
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
  auto bitmap = Bitmap::filled(params.columns, static_cast<uint32_t>(starts.size()), 0);
  if (!bitmap) return std::unexpected(CcittError(cerr::TooLarge{params.columns, static_cast<uint32_t>(starts.size())}));
  std::vector<uint32_t> row;
  for (size_t y = 0; y < starts.size(); ++y) {
    const size_t end = y + 1 < starts.size() ? starts[y + 1] : elements.size();
    row.assign(elements.begin() + static_cast<ptrdiff_t>(starts[y]), elements.begin() + static_cast<ptrdiff_t>(end));
    paint_row(bitmap->row(static_cast<uint32_t>(y)), params.columns, row);
  }
  return std::move(*bitmap);
}

}  // namespace quorvel::core::filters::ccitt
