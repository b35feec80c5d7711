/*
 * Decodes a text region segment, or an aggregate symbol of a symbol dictionary, by stamping symbol
 * bitmaps onto a region bitmap. One placement loop, Walk::run, serves both codings by pulling
 * values from either Arithmetic or Huffman, which offer it the same methods. decode_text_region
 * sets up its own tables and decoder from the segment header, while the aggregate versions borrow
 * the dictionary's, so their reads move the dictionary's position on. Values must be asked for in
 * stream order, as each read starts where the last one ended. The work budget is charged before
 * the region is allocated and again per instance.
 */
#include "core/filters/jbig2/text_region.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/numeric.h"

namespace quorvel::core::filters::jbig2 {

namespace {

Jbig2Error malformed(std::string_view m) { return Jbig2Error::malformed(m); }

// Positions are summed in 64 bits and pinned to 32 only when handed on, so an extreme sum ends far
// outside the region instead of wrapping back into it.
inline int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Arithmetic values: the IAx procedures over the region's contexts.
class Arithmetic {
 public:
  Arithmetic(MqDecoder& mq, IntCtxSet& ints, IaidCtx& iaid, MqContexts& rcx)
      : mq_(mq), ints_(ints), iaid_(iaid), rcx_(rcx) {}
  Jbig2Result<HuffValue> dt() { return decode_int(mq_, ints_.iadt); }
  Jbig2Result<HuffValue> fs() { return decode_int(mq_, ints_.iafs); }
  Jbig2Result<HuffValue> ds() { return decode_int(mq_, ints_.iads); }
  // The argument is unused because the coded integer carries its own length; it is there so Walk
  // can call both value sources alike.
  Jbig2Result<HuffValue> curt(uint32_t) { return decode_int(mq_, ints_.iait); }
  // IAID has no OOB, so the value is wrapped directly. An ID above INT32_MAX would turn negative
  // in the cast, which Walk rejects.
  Jbig2Result<HuffValue> symbol_id() { return HuffValue{static_cast<int32_t>(decode_iaid(mq_, iaid_))}; }
  Jbig2Result<HuffValue> ri() { return decode_int(mq_, ints_.iari); }
  Jbig2Result<HuffValue> rdw() { return decode_int(mq_, ints_.iardw); }
  Jbig2Result<HuffValue> rdh() { return decode_int(mq_, ints_.iardh); }
  Jbig2Result<HuffValue> rdx() { return decode_int(mq_, ints_.iardx); }
  Jbig2Result<HuffValue> rdy() { return decode_int(mq_, ints_.iardy); }
  Jbig2Result<Bitmap> refine(uint32_t w, uint32_t h, const Reference& ref, const RefineParams& p, uint64_t& work) {
    return decode_refinement_region(mq_, rcx_, work, w, h, ref, p);
  }

 private:
  MqDecoder& mq_;
  IntCtxSet& ints_;
  IaidCtx& iaid_;
  MqContexts& rcx_;
};

struct RefineTables {
  const Table* rdw;
  const Table* rdh;
  const Table* rdx;
  const Table* rdy;
  const Table* rsize;
};

// Huffman values: the region's tables over one bit reader.
class Huffman {
 public:
  // A non-null `ids` reads symbol IDs through that table; null reads them as plain `code_len`-bit
  // numbers, as aggregates do. Everything but the length is borrowed and must outlive this object.
  Huffman(BitReader& r, const Table& fs, const Table& ds, const Table& dt, const Table* ids, uint32_t code_len,
          RefineTables rt, MqContexts& rcx)
      : r_(r), fs_(fs), ds_(ds), dt_(dt), ids_(ids), code_len_(code_len), rt_(rt), rcx_(rcx) {}
  Jbig2Result<HuffValue> dt() { return dt_.decode(r_); }
  Jbig2Result<HuffValue> fs() { return fs_.decode(r_); }
  Jbig2Result<HuffValue> ds() { return ds_.decode(r_); }
  Jbig2Result<HuffValue> curt(uint32_t log_strips) { return bits(log_strips); }
  Jbig2Result<HuffValue> symbol_id() {
    if (ids_ == nullptr) return bits(code_len_);
    auto v = ids_->decode(r_);
    if (!v) return v;
    if (!*v) return jbig2_fail(malformed("unexpected OOB decoding a symbol id"));
    if (**v < 0) return jbig2_fail(malformed("symbol id out of range"));
    return v;
  }
  Jbig2Result<HuffValue> ri() { return bits(1); }
  Jbig2Result<HuffValue> rdw() { return rt_.rdw->decode(r_); }
  Jbig2Result<HuffValue> rdh() { return rt_.rdh->decode(r_); }
  Jbig2Result<HuffValue> rdx() { return rt_.rdx->decode(r_); }
  Jbig2Result<HuffValue> rdy() { return rt_.rdy->decode(r_); }
  // A refined instance carries its own run of arithmetic-coded bytes inside the Huffman stream, so
  // a new MqDecoder starts on each run. The contexts in rcx_ are not reset, so statistics carry
  // over from one instance to the next.
  Jbig2Result<Bitmap> refine(uint32_t w, uint32_t h, const Reference& ref, const RefineParams& p, uint64_t& work) {
    auto bytes = read_refinement_data(r_, *rt_.rsize);
    if (!bytes) return jbig2_fail(bytes.error());
    MqDecoder mq(*bytes);
    return decode_refinement_region(mq, rcx_, work, w, h, ref, p);
  }

 private:
  Jbig2Result<HuffValue> bits(uint32_t n) {
    auto v = r_.bits(n);
    if (!v) return jbig2_fail(jerr::Truncated{});
    return HuffValue{static_cast<int32_t>(*v)};
  }
  BitReader& r_;
  const Table& fs_;
  const Table& ds_;
  const Table& dt_;
  const Table* ids_;
  uint32_t code_len_;
  RefineTables rt_;
  MqContexts& rcx_;
};

// Separates the two layers of a result: an outer error is passed on, an empty inner value is OOB
// and becomes a malformed error. Delta S must not go through here, since its OOB is the normal end
// of a strip.
template <class V>
Jbig2Result<int32_t> need(Jbig2Result<HuffValue> v, std::string_view oob_message) {
  if (!v) return jbig2_fail(v.error());
  if (!*v) return jbig2_fail(malformed(oob_message));
  return **v;
}

// T.88 6.4.5, once per coding.
template <class V>
struct Walk {
  // Draws into `region` in place. A failure midway leaves it partly drawn, and the callers then
  // return the error instead of the bitmap.
  static Jbig2Result<void> run(V& values, Bitmap& region, Symbols symbols, const TextParams& p, uint64_t& work) {
    const int64_t strips = int64_t{1} << p.log_strips;
    auto dt0 = need<V>(values.dt(), "unexpected OOB decoding the leading strip offset");
    if (!dt0) return jbig2_fail(dt0.error());
    // The leading offset counts backwards. With log_strips 2, a leading value of 3 gives -12, a
    // first strip delta of 5 moves that to 8, and a T of 2 inside the strip places the instance at
    // 10.
    int64_t strip_t = -(int64_t{*dt0} * strips);
    int64_t first_s = 0;
    uint32_t done = 0;
    while (done < p.num_instances) {
      auto dt = need<V>(values.dt(), "unexpected OOB decoding a strip offset");
      if (!dt) return jbig2_fail(dt.error());
      strip_t = saturating_add(strip_t, int64_t{*dt} * strips);
      auto dfs = need<V>(values.fs(), "unexpected OOB decoding a first S coordinate");
      if (!dfs) return jbig2_fail(dfs.error());
      // A strip's first S is relative to the first S of the strip before, not to where that strip
      // ended, hence a running value apart from cur_s.
      first_s = saturating_add(first_s, int64_t{*dfs});
      int64_t cur_s = first_s;
      for (;;) {
        int64_t cur_t = 0;
        // Strips one row high have no T value in the stream, so reading one would throw off all
        // later values.
        if (strips != 1) {
          auto t = need<V>(values.curt(p.log_strips), "unexpected OOB decoding a T coordinate");
          if (!t) return jbig2_fail(t.error());
          cur_t = *t;
        }
        const int64_t ti = saturating_add(strip_t, cur_t);
        auto id = values.symbol_id();
        if (!id) return jbig2_fail(id.error());
        if (!*id || **id < 0 || static_cast<uint64_t>(**id) >= symbols.size())
          return jbig2_fail(malformed("symbol id out of range"));
        // A flat price per instance on top of the size-based one below, so a long run of tiny
        // symbols still uses up the budget.
        if (auto c = charge(work, 64); !c) return jbig2_fail(c.error());
        const Bitmap& symbol = *symbols[static_cast<size_t>(**id)];
        const Bitmap* instance = &symbol;
        Bitmap refined;
        if (p.refine) {
          auto ri = need<V>(values.ri(), "unexpected OOB decoding a refinement flag");
          if (!ri) return jbig2_fail(ri.error());
          if (*ri != 0) {
            int32_t d[4];
            for (int k = 0; k < 4; ++k) {
              // The conditional runs just one read per pass, keeping the stream order of width,
              // height, x and y deltas.
              auto raw = k == 0 ? values.rdw() : k == 1 ? values.rdh() : k == 2 ? values.rdx() : values.rdy();
              auto v = need<V>(std::move(raw), "unexpected OOB decoding a refinement delta");
              if (!v) return jbig2_fail(v.error());
              d[k] = *v;
            }
            // Widened so that a large delta cannot wrap. A result of zero is accepted; the check
            // below makes the later casts to uint32_t lossless.
            const int64_t w = int64_t{symbol.width()} + d[0];
            const int64_t h = int64_t{symbol.height()} + d[1];
            if (w < 0 || w > UINT32_MAX || h < 0 || h > UINT32_MAX)
              return jbig2_fail(malformed("refined instance size out of range"));
            // floor division of the size deltas, T.88 6.4.11.
            auto floor_half = [](int32_t v) { return v >= 0 ? v / 2 : -((-int64_t{v} + 1) / 2); };
            // A width delta of -3 halves to -2 here, where plain division would give -1; with an x
            // delta of 1 the reference offset is then -1. The lambda widens before negating so
            // that INT32_MIN does not overflow.
            const Reference ref{&symbol, clamp32(floor_half(d[0]) + d[2]), clamp32(floor_half(d[1]) + d[3])};
            auto r = values.refine(static_cast<uint32_t>(w), static_cast<uint32_t>(h), ref, p.refine_params, work);
            if (!r) return jbig2_fail(r.error());
            refined = std::move(*r);
            instance = &refined;
          }
        }
        const int64_t wi = instance->width(), hi = instance->height();
        // Priced by the size actually drawn, which after refinement can differ from the dictionary
        // symbol's.
        if (auto c = charge(work, bitmap_cost(instance->width(), instance->height())); !c) return jbig2_fail(c.error());
        int64_t x, y;
        if (!p.transposed) {
          // For right-hand corners S moves across the instance before drawing, for left-hand ones
          // after it. Either way the bitmap starts at the old cur_s: from 10, a width of 5 covers
          // 10 to 14 and leaves cur_s at 14, so a following delta of 2 with no offset starts the
          // next one at 16.
          if (p.ref_corner >= 2) cur_s = saturating_add(cur_s, wi - 1);
          x = p.ref_corner >= 2 ? cur_s - wi + 1 : cur_s;
          // Odd corners make T the top row, even ones the bottom row: T 20 with height 8 starts at
          // row 13.
          y = (p.ref_corner & 1) ? ti : ti - hi + 1;
          if (p.ref_corner < 2) cur_s = saturating_add(cur_s, wi - 1);
        } else {
          // Transposed, S runs down the page, so the height advances it and T gives the column.
          // Corners 0 and 2 are the bottom ones, which here take the role the right-hand ones have
          // above.
          const bool before = p.ref_corner == 0 || p.ref_corner == 2;
          if (before) cur_s = saturating_add(cur_s, hi - 1);
          x = p.ref_corner >= 2 ? ti - wi + 1 : ti;
          y = before ? cur_s - hi + 1 : cur_s;
          if (!before) cur_s = saturating_add(cur_s, hi - 1);
        }
        Bitmap::combine(region, *instance, clamp32(x), clamp32(y), p.op);
        ++done;
        // Read even after the last instance, so that an aggregate consumes the strip's closing OOB
        // and the dictionary resumes behind it.
        auto ids = values.ds();
        if (!ids) return jbig2_fail(ids.error());
        if (!*ids) break;
        cur_s = saturating_add(cur_s, int64_t{**ids} + p.ds_offset);
        // A last strip that goes on with another delta instead of OOB is accepted; the instance
        // count decides.
        if (done >= p.num_instances) break;
      }
    }
    return {};
  }
};

Jbig2Error table_count() { return malformed("Huffman table count disagrees with the text region flags"); }

}  // namespace

// Reads the symbol ID code lengths, themselves run-length coded with a small Huffman code, and
// builds the ID table from them. The charge comes first so that the count is paid for before
// memory is reserved.
Jbig2Result<Table> decode_symbol_id_codes(BitReader& reader, uint32_t num_symbols, uint64_t& work) {
  if (auto c = charge(work, uint64_t{32} * num_symbols); !c) return jbig2_fail(c.error());
  uint8_t run_lengths[35];
  for (uint8_t& l : run_lengths) {
    auto v = reader.bits(4);
    if (!v) return jbig2_fail(jerr::Truncated{});
    l = static_cast<uint8_t>(*v);
  }
  auto runs = from_code_lengths(run_lengths, false);
  if (!runs) return jbig2_fail(runs.error());
  std::vector<uint8_t> lengths;
  lengths.reserve(num_symbols);
  while (lengths.size() < num_symbols) {
    auto code = runs->decode(reader);
    if (!code) return jbig2_fail(code.error());
    if (!*code) return jbig2_fail(malformed("unexpected OOB decoding a symbol ID run code"));
    const int32_t c = **code;
    uint8_t value = 0;
    uint32_t repeat = 1;
    if (c < 32) {
      value = static_cast<uint8_t>(c);
    } else {
      // Codes 0 to 31 are lengths themselves. 32 repeats the previous length 3 to 6 times, 33
      // writes 3 to 10 zeros and 34 writes 11 to 138; code 34 with extra bits 5 gives 16 zeros.
      const uint32_t extra_bits = c == 32 ? 2 : c == 33 ? 3 : 7;
      auto extra = reader.bits(extra_bits);
      if (!extra) return jbig2_fail(jerr::Truncated{});
      if (c == 32) {
        if (lengths.empty()) return jbig2_fail(malformed("RUNCODE32 with no previous symbol ID code length"));
        value = lengths.back();
        repeat = 3 + *extra;
      } else {
        repeat = (c == 33 ? 3 : 11) + *extra;
      }
    }
    if (lengths.size() + repeat > num_symbols) return jbig2_fail(malformed("symbol ID run past the last symbol"));
    lengths.insert(lengths.end(), repeat, value);
  }
  // The instance data starts on a byte boundary, so the padding bits must be dropped before the
  // walk reads on.
  reader.align();
  return from_code_lengths(lengths, true);
}

Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_text_region(std::span<const uint8_t> data, Symbols symbols,
                                                              std::span<const Table* const> tables, uint64_t& work) {
  auto info = parse_region_info(data);
  if (!info) return jbig2_fail(info.error());
  if (data.size() < 19) return jbig2_fail(jerr::Truncated{});
  const uint16_t flags = read_be16(data, 17);
  const bool huff = flags & 1;
  TextParams p;
  p.refine = (flags >> 1) & 1;
  p.log_strips = (flags >> 2) & 3;
  p.ref_corner = (flags >> 4) & 3;
  p.transposed = (flags >> 6) & 1;
  p.op = static_cast<CombineOp>((flags >> 7) & 3);
  p.def_pixel = (flags >> 9) & 1;
  const int32_t dso = (flags >> 10) & 0x1F;
  // Sign-extends the five-bit field: 15 stays 15, 16 becomes -16 and 31 becomes -1.
  p.ds_offset = dso >= 16 ? dso - 32 : dso;
  p.refine_params.gr_template = (flags >> 15) & 1;
  size_t pos = 19;
  std::vector<Table> chosen;  // FS, DS, DT, then RDW, RDH, RDX, RDY, RSIZE
  if (huff) {
    if (data.size() < 21) return jbig2_fail(jerr::Truncated{});
    const uint16_t hf = read_be16(data, 19);
    pos = 21;
    if (hf & 0x8000) return jbig2_fail(malformed("reserved bit set in the text region Huffman flags"));
    if (!p.refine && (hf & 0x7FC0)) return jbig2_fail(malformed("refinement Huffman table selected without refinement"));
    size_t cursor = 0;
    // Appends one table to `chosen`. Selector 3 takes the next custom table, so calls must follow
    // the order in which the segment refers to them; a 0 in the list marks a reserved selector.
    auto pick = [&](uint32_t sel, std::initializer_list<int> std_tables, std::string_view reserved) -> Jbig2Result<void> {
      const int* st = std_tables.begin();
      if (sel == 3) {
        auto t = take_custom(tables, cursor, "Huffman table count disagrees with the text region flags", work);
        if (!t) return jbig2_fail(t.error());
        chosen.push_back(std::move(*t));
        return {};
      }
      if (sel >= std_tables.size() || st[sel] == 0) return jbig2_fail(malformed(reserved));
      chosen.push_back(standard(st[sel]));
      return {};
    };
    if (auto r = pick(hf & 3, {6, 7, 0}, "reserved SBHUFFFS selection"); !r) return jbig2_fail(r.error());
    if (auto r = pick((hf >> 2) & 3, {8, 9, 10}, ""); !r) return jbig2_fail(r.error());
    if (auto r = pick((hf >> 4) & 3, {11, 12, 13}, ""); !r) return jbig2_fail(r.error());
    if (p.refine) {
      for (int shift : {6, 8, 10, 12})
        if (auto r = pick((hf >> shift) & 3, {14, 15, 0}, "reserved refinement Huffman table selection"); !r)
          return jbig2_fail(r.error());
      // RSIZE has a one-bit selector, so a set bit is mapped to 3 to reach the custom branch of
      // `pick`.
      if ((hf >> 14) & 1) {
        if (auto r = pick(3, {}, ""); !r) return jbig2_fail(r.error());
      } else {
        chosen.push_back(standard(1));
      }
      for (size_t i = 3; i < 8; ++i)
        if (chosen[i].has_oob()) return jbig2_fail(malformed("a refinement Huffman table codes OOB"));
    }
    // Every table passed in must have been used; a leftover means the flags and the references
    // disagree.
    if (cursor != tables.size()) return jbig2_fail(table_count());
    // Walk ends a strip on an OOB from this table, while the FS and DT tables have no use for one.
    if (!chosen[1].has_oob()) return jbig2_fail(malformed("SBHUFFDS cannot code OOB"));
    if (chosen[0].has_oob() || chosen[2].has_oob()) return jbig2_fail(malformed("SBHUFFFS or SBHUFFDT codes OOB"));
  } else if (!tables.empty()) {
    return jbig2_fail(table_count());
  }
  if (p.refine && p.refine_params.gr_template == 0) {
    if (data.size() < pos + 4) return jbig2_fail(jerr::Truncated{});
    p.refine_params.ra1x = static_cast<int8_t>(data[pos]);
    p.refine_params.ra1y = static_cast<int8_t>(data[pos + 1]);
    p.refine_params.ra2x = static_cast<int8_t>(data[pos + 2]);
    p.refine_params.ra2y = static_cast<int8_t>(data[pos + 3]);
    pos += 4;
  }
  if (data.size() < pos + 4) return jbig2_fail(jerr::Truncated{});
  p.num_instances = read_be32(data, pos);
  pos += 4;
  if (p.num_instances > 0x400000) return jbig2_fail(malformed("instance count exceeds the limit"));
  // Encoders write blank pages as a dictionary of no symbols and a text
  // region of no instances over it.
  if (symbols.empty() && p.num_instances > 0) return jbig2_fail(malformed("text region with no symbols"));
  if (auto c = charge(work, bitmap_cost(info->width, info->height)); !c) return jbig2_fail(c.error());
  auto region = Bitmap::filled(info->width, info->height, p.def_pixel);
  if (!region) return jbig2_fail(region.error());
  // A region without instances is complete once filled, so the coded data is not looked at, not
  // even for symbol ID codes.
  if (p.num_instances == 0) return std::pair{*info, std::move(*region)};
  MqContexts rcx(p.refine ? 8192 : 0);
  const auto coded = data.subspan(pos);
  if (huff) {
    BitReader reader(coded);
    auto ids = decode_symbol_id_codes(reader, static_cast<uint32_t>(symbols.size()), work);
    if (!ids) return jbig2_fail(ids.error());
    RefineTables rt{};
    // These pointers reach into `chosen`, which must not grow from here on. Without refinement
    // they stay null, and Walk reads them only when p.refine is set.
    if (p.refine) rt = {&chosen[3], &chosen[4], &chosen[5], &chosen[6], &chosen[7]};
    Huffman values(reader, chosen[0], chosen[1], chosen[2], &*ids, 0, rt, rcx);
    if (auto r = Walk<Huffman>::run(values, *region, symbols, p, work); !r) return jbig2_fail(r.error());
  } else {
    MqDecoder mq(coded);
    IntCtxSet ints;
    IaidCtx iaid(symbol_code_length(symbols.size()));
    Arithmetic values(mq, ints, iaid, rcx);
    if (auto r = Walk<Arithmetic>::run(values, *region, symbols, p, work); !r) return jbig2_fail(r.error());
  }
  return std::pair{*info, std::move(*region)};
}

namespace {

Jbig2Result<Bitmap> aggregate_prologue(Symbols symbols, uint32_t width, uint32_t height, uint32_t instances,
                                       uint64_t& work) {
  if (symbols.empty()) return jbig2_fail(malformed("text region with no symbols"));
  if (instances > 0x400000) return jbig2_fail(malformed("instance count exceeds the limit"));
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  return Bitmap::filled(width, height, 0);
}

// Fields not set here keep the TextParams defaults: strips one row high, so no T values are read,
// the top-left corner as reference, and OR drawing.
TextParams aggregate_params(uint32_t instances, const RefineParams& refine) {
  TextParams p;
  p.num_instances = instances;
  p.refine = true;
  p.refine_params = refine;
  p.refine_params.tpgron = 0;
  return p;
}

}  // namespace

template <>
Jbig2Result<Bitmap> decode_aggregate_region<ArithAggregate>(ArithAggregate c, Symbols symbols, uint32_t width,
                                                           uint32_t height, uint32_t instances,
                                                           const RefineParams& refine, uint64_t& work) {
  auto region = aggregate_prologue(symbols, width, height, instances, work);
  if (!region) return region;
  // The decoder and contexts are the dictionary's own, so adaptation made here carries on into its
  // later symbols.
  Arithmetic values(c.mq, c.ints, c.iaid, c.refine_cx);
  if (auto r = Walk<Arithmetic>::run(values, *region, symbols, aggregate_params(instances, refine), work); !r)
    return jbig2_fail(r.error());
  return region;
}

template <>
Jbig2Result<Bitmap> decode_aggregate_region<HuffmanAggregate>(HuffmanAggregate c, Symbols symbols, uint32_t width,
                                                             uint32_t height, uint32_t instances,
                                                             const RefineParams& refine, uint64_t& work) {
  auto region = aggregate_prologue(symbols, width, height, instances, work);
  if (!region) return region;
  const Table& b15 = standard(15);
  // No ID table is coded for an aggregate, so null selects the fixed-width IDs. The other tables
  // are fixed standard ones, and only the reader and refinement contexts are shared with the
  // dictionary.
  Huffman values(c.reader, standard(6), standard(8), standard(11), nullptr, c.symcode_len,
                 RefineTables{&b15, &b15, &b15, &b15, &standard(1)}, c.refine_cx);
  if (auto r = Walk<Huffman>::run(values, *region, symbols, aggregate_params(instances, refine), work); !r)
    return jbig2_fail(r.error());
  return region;
}

}  // namespace quorvel::core::filters::jbig2
