/*
 * Decodes a symbol dictionary: flags, tables and counts first, then height classes of symbols,
 * then the runs that choose which input and new symbols are exported. Values come from the bit
 * reader in Huffman mode and from the arithmetic decoder otherwise, both opened on the same bytes.
 * Arithmetic contexts adapt from symbol to symbol, so nothing may be decoded out of order. Symbols
 * are decoded one by one, except in Huffman mode without refinement, where a class's widths come
 * first and its pixels follow as one bitmap. Work is charged to the caller's counter along the
 * way, and a refused charge ends decoding.
 */
#include "core/filters/jbig2/symbol_dict.h"

#include <memory>
#include <optional>

#include "core/filters/jbig2/generic.h"

namespace quorvel::core::filters::jbig2 {

namespace {

Jbig2Error malformed(std::string_view m) { return Jbig2Error::malformed(m); }

// Cuts a class's symbols out of its collective bitmap, left to right.
void cut_symbols(const Bitmap& collective, std::span<const uint32_t> widths, uint32_t height,
                 std::vector<Bitmap>& out) {
  uint64_t x0 = 0;
  for (uint32_t w : widths) {
    Bitmap s = *Bitmap::filled(w, height, 0);  // fits: no larger than the class
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < w; ++x) s.set(x, y, collective.at_or_zero(static_cast<int64_t>(x0 + x), y));
    // Symbols lie edge to edge: widths 5 and 3 start at columns 0 and 5.
    x0 += w;
    out.push_back(std::move(s));
  }
}

// Reads rows padded to whole bytes, leftmost pixel in the top bit: at width 10 a row takes 2
// bytes, and pixel 10 of a wider row would be bit 5 of its second byte. The reader must already be
// byte-aligned. The length is checked before anything is charged or allocated.
Jbig2Result<Bitmap> uncompressed_collective(BitReader& r, uint32_t width, uint32_t height, uint64_t& work) {
  const uint64_t stride = (uint64_t{width} + 7) / 8;
  if (r.bytes_left() < stride * height) return jbig2_fail(jerr::Truncated{});
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  auto b = Bitmap::filled(width, height, 0);
  if (!b) return b;
  const auto bytes = r.rest();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) b->set(x, y, (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1);
  r.skip_bytes(static_cast<size_t>(stride * height));
  return b;
}

}  // namespace

Jbig2Result<SymbolDictionary> decode_symbol_dictionary(std::span<const uint8_t> data, Symbols inputs,
                                                       std::span<const Table* const> tables, uint64_t& work,
                                                       const SymbolContexts* inherited) {
  if (data.size() < 2) return jbig2_fail(jerr::Truncated{});
  const uint16_t flags = read_be16(data, 0);
  const bool huff = flags & 1;
  const bool refagg = (flags >> 1) & 1;
  const uint8_t sd_template = (flags >> 10) & 3;
  const bool context_used = (flags >> 8) & 1;
  const bool context_retained = (flags >> 9) & 1;
  RefineParams rp;
  rp.gr_template = (flags >> 12) & 1;
  // Bits 8 to 11 hold the context flags and the generic template. With refinement the context
  // flags stay legal under Huffman coding, because refinement pixels are arithmetic-coded even
  // then.
  if (huff && ((refagg && sd_template != 0) || (!refagg && (flags & 0x0F00))))
    return jbig2_fail(malformed("Huffman dictionary sets an arithmetic-only flag"));
  std::optional<Table> t_dh, t_dw, t_bmsize, t_agg;
  constexpr std::string_view kCount = "Huffman table count disagrees with the dictionary flags";
  if (huff) {
    // Counts the custom tables taken so far. They are matched to the selectors by position, so the
    // four pick calls must keep their order, and a table left over at the end is an error.
    size_t cursor = 0;
    auto pick = [&](uint32_t sel, int std_for_0, int std_for_1, bool two_bit, std::string_view reserved,
                    std::optional<Table>& out) -> Jbig2Result<void> {
      // A two-bit selector has 3 for custom and 2 reserved. A one-bit selector has 1 for custom,
      // so its std_for_1 and reserved arguments are never reached.
      const uint32_t custom_sel = two_bit ? 3 : 1;
      if (sel == custom_sel) {
        auto t = take_custom(tables, cursor, kCount, work);
        if (!t) return jbig2_fail(t.error());
        out = std::move(*t);
      } else if (sel == 0) {
        out = standard(std_for_0);
      } else if (sel == 1) {
        out = standard(std_for_1);
      } else {
        return jbig2_fail(malformed(reserved));
      }
      return {};
    };
    if (auto r = pick((flags >> 2) & 3, 4, 5, true, "reserved SDHUFFDH selection", t_dh); !r) return jbig2_fail(r.error());
    if (auto r = pick((flags >> 4) & 3, 2, 3, true, "reserved SDHUFFDW selection", t_dw); !r) return jbig2_fail(r.error());
    if (auto r = pick((flags >> 6) & 1, 1, 1, false, "", t_bmsize); !r) return jbig2_fail(r.error());
    // Encoders set SDHUFFAGGINST without aggregate coding too, and refer to
    // the custom table it selects: that table is taken, and never used.
    if (auto r = pick((flags >> 7) & 1, 1, 1, false, "", t_agg); !r) return jbig2_fail(r.error());
    // Dropped only after the cursor has counted it, which also exempts it from the OOB check
    // below.
    if (!refagg) t_agg.reset();
    if (cursor != tables.size()) return jbig2_fail(malformed(kCount));
    // OOB is what ends a height class in the width loop, so a width table without it could never
    // close one.
    if (!t_dw->has_oob()) return jbig2_fail(malformed("SDHUFFDW cannot code OOB"));
    if (t_dh->has_oob() || t_bmsize->has_oob() || (t_agg && t_agg->has_oob()))
      return jbig2_fail(malformed("SDHUFFDH, SDHUFFBMSIZE or SDHUFFAGGINST codes OOB"));
  } else if (!tables.empty()) {
    return jbig2_fail(malformed(kCount));
  }
  size_t pos = 2;
  GenericParams gp;
  gp.gb_template = sd_template;
  if (!huff) {
    const size_t n = sd_template == 0 ? 4 : 1;
    if (data.size() < pos + 2 * n) return jbig2_fail(jerr::Truncated{});
    for (size_t k = 0; k < n; ++k)
      gp.at[k] = {static_cast<int8_t>(data[pos + 2 * k]), static_cast<int8_t>(data[pos + 2 * k + 1])};
    pos += 2 * n;
  }
  if (refagg && rp.gr_template == 0) {
    if (data.size() < pos + 4) return jbig2_fail(jerr::Truncated{});
    rp.ra1x = static_cast<int8_t>(data[pos]);
    rp.ra1y = static_cast<int8_t>(data[pos + 1]);
    rp.ra2x = static_cast<int8_t>(data[pos + 2]);
    rp.ra2y = static_cast<int8_t>(data[pos + 3]);
    pos += 4;
  }
  if (data.size() < pos + 8) return jbig2_fail(jerr::Truncated{});
  const uint32_t num_ex = read_be32(data, pos);
  const uint32_t num_new = read_be32(data, pos + 4);
  pos += 8;
  const uint64_t num_in = inputs.size();
  // Bounds the reserve and the export array below, and lets the total fit in 32 bits.
  if (num_ex > 65536 || num_new > 65536 || num_in > 65536 || num_in + num_new > 65536)
    return jbig2_fail(malformed("symbol count exceeds the limit"));
  const auto coded = data.subspan(pos);

  // Arithmetic state, shared by every symbol of the dictionary.
  MqDecoder mq(coded);
  std::unique_ptr<IntCtxSet> ints;
  std::unique_ptr<MqContexts> gcx;
  std::unique_ptr<IaidCtx> iaid;
  std::unique_ptr<MqContexts> rcx;
  BitReader reader(coded);
  const uint32_t total = static_cast<uint32_t>(num_in + num_new);
  uint32_t code_len = symbol_code_length(total);
  const SymbolContexts* from = context_used ? inherited : nullptr;
  if (!huff) {
    ints = std::make_unique<IntCtxSet>();
    // Inherited contexts are copied, so the dictionary they came from keeps its own unchanged for
    // later use. The sizes cover the largest templates: 16 context bits here, 13 for refinement
    // (8192).
    gcx = from ? std::make_unique<MqContexts>(from->generic) : std::make_unique<MqContexts>(65536);
    if (refagg) iaid = std::make_unique<IaidCtx>(code_len);
  } else if (code_len == 0) {
    // A Huffman-coded symbol ID takes at least one bit, even when there is nothing to choose
    // between.
    code_len = 1;
  }
  if (refagg) rcx = from ? std::make_unique<MqContexts>(from->refinement) : std::make_unique<MqContexts>(8192);

  std::vector<Bitmap> fresh;
  // The known list holds pointers into this vector, so it must never reallocate. The reserve, with
  // the check against num_new in the width loop, guarantees that.
  fresh.reserve(num_new);
  // Input symbols, then the new ones so far: what refinement and aggregation
  // may refer to.
  std::vector<const Bitmap*> known(inputs.begin(), inputs.end());
  // Reads one integer by whichever coding is in use. The outer result carries a decoding failure,
  // the inner optional is empty for OOB, and callers must test both before using the value.
  auto int_value = [&](MqContexts IntCtxSet::* arith, const std::optional<Table>& table) -> Jbig2Result<HuffValue> {
    if (huff) return table->decode(reader);
    return decode_int(mq, (*ints).*arith);
  };

  int64_t hc_height = 0;
  uint64_t classes = 0;
  while (fresh.size() < num_new) {
    // A class may hold no symbols, so the loop could run on without progress. With 3 new symbols,
    // the ninth class is refused.
    if (++classes > 2 * uint64_t{num_new} + 2) return jbig2_fail(malformed("too many symbol height classes"));
    auto dh = int_value(&IntCtxSet::iadh, t_dh);
    if (!dh) return jbig2_fail(dh.error());
    if (!*dh) return jbig2_fail(malformed("unexpected OOB decoding a height class"));
    // Heights are coded as differences from the previous class: 10 then 4 gives 10 and 14. The sum
    // is kept in 64 bits so that it can be range-checked before narrowing.
    hc_height += **dh;
    if (hc_height < 0) return jbig2_fail(malformed("negative symbol height class"));
    if (hc_height > UINT32_MAX) return jbig2_fail(malformed("symbol too tall"));
    const uint32_t height = static_cast<uint32_t>(hc_height);
    int64_t sym_width = 0;
    uint64_t tot_width = 0;
    std::vector<uint32_t> class_widths;
    for (;;) {
      auto dw = int_value(&IntCtxSet::iadw, t_dw);
      if (!dw) return jbig2_fail(dw.error());
      if (!*dw) break;
      // Widths accumulate within a class and restart from 0 in the next: 12 then -3 gives 12 and
      // 9.
      sym_width += **dw;
      if (sym_width < 0) return jbig2_fail(malformed("negative symbol width"));
      if (sym_width > UINT32_MAX) return jbig2_fail(malformed("symbol too wide"));
      // Widths still waiting for their collective bitmap count too, since those symbols are not
      // yet in fresh.
      if (fresh.size() + class_widths.size() >= num_new) return jbig2_fail(malformed("more symbols coded than declared"));
      if (auto c = charge(work, 512); !c) return jbig2_fail(c.error());
      const uint32_t width = static_cast<uint32_t>(sym_width);
      if (huff && !refagg) {
        class_widths.push_back(width);
        tot_width += width;
        continue;
      }
      Jbig2Result<Bitmap> sym = Bitmap{};
      if (!refagg) {
        sym = decode_generic_region(mq, *gcx, work, width, height, gp, nullptr);
      } else {
        auto n = huff ? t_agg->decode(reader) : decode_int(mq, ints->iaai);
        if (!n) return jbig2_fail(n.error());
        if (!*n) return jbig2_fail(malformed("unexpected OOB decoding an aggregate instance count"));
        if (**n < 1) return jbig2_fail(malformed("aggregate instance count below one"));
        // Several instances are composed into one bitmap from known symbols. A single instance has
        // a shorter form, with just an ID and two offsets before the refinement.
        if (**n > 1) {
          if (huff)
            sym = decode_aggregate_region(HuffmanAggregate{reader, *rcx, code_len}, known, width, height,
                                          static_cast<uint32_t>(**n), rp, work);
          else
            sym = decode_aggregate_region(ArithAggregate{mq, *ints, *iaid, *rcx}, known, width, height,
                                          static_cast<uint32_t>(**n), rp, work);
        } else {
          // T.88 6.5.8.2.2: one refined symbol.
          uint32_t id;
          HuffValue rdx, rdy;
          // Under Huffman coding the refinement data is a byte run of its own, so each symbol gets
          // a new decoder, while the contexts in rcx carry on from symbol to symbol.
          std::optional<MqDecoder> own;
          if (huff) {
            auto bits = reader.bits(code_len);
            if (!bits) return jbig2_fail(jerr::Truncated{});
            id = *bits;
            auto x = standard(15).decode(reader);
            if (!x) return jbig2_fail(x.error());
            auto y = standard(15).decode(reader);
            if (!y) return jbig2_fail(y.error());
            rdx = *x, rdy = *y;
            auto bytes = read_refinement_data(reader, standard(1));
            if (!bytes) return jbig2_fail(bytes.error());
            own.emplace(*bytes);
          } else {
            id = decode_iaid(mq, *iaid);
            rdx = decode_int(mq, ints->iardx);
            rdy = decode_int(mq, ints->iardy);
          }
          // Only the inputs and the symbols finished so far can be named. The ID's bit width
          // allows larger values: 4 bits reach 15 when 10 symbols are known.
          if (id >= known.size()) return jbig2_fail(malformed("symbol id out of range"));
          if (!rdx || !rdy) return jbig2_fail(malformed("unexpected OOB decoding a refinement delta"));
          const Reference ref{known[id], *rdx, *rdy};
          sym = decode_refinement_region(own ? *own : mq, *rcx, work, width, height, ref, rp);
        }
      }
      if (!sym) return jbig2_fail(sym.error());
      fresh.push_back(std::move(*sym));
      known.push_back(&fresh.back());
    }
    if (huff && !refagg) {
      // T.88 6.5.9: the class's collective bitmap.
      if (tot_width > UINT32_MAX) return jbig2_fail(malformed("height class too wide"));
      const uint32_t tw = static_cast<uint32_t>(tot_width);
      auto size = t_bmsize->decode(reader);
      if (!size) return jbig2_fail(size.error());
      if (!*size) return jbig2_fail(malformed("unexpected OOB decoding a collective bitmap size"));
      if (**size < 0) return jbig2_fail(malformed("negative collective bitmap size"));
      reader.align();
      Jbig2Result<Bitmap> collective = Bitmap{};
      // A size of 0 marks uncompressed rows, whose length follows from the class's width and
      // height instead.
      if (**size == 0) {
        collective = uncompressed_collective(reader, tw, height, work);
      } else {
        const size_t bytes = static_cast<size_t>(**size);
        if (reader.bytes_left() < bytes) return jbig2_fail(jerr::Truncated{});
        if (tw == 0) return jbig2_fail(malformed("an image with no columns"));
        if (tw > 65536 || height > 65536) return jbig2_fail(jerr::TooLarge{tw, height});
        if (height == 0) return jbig2_fail(malformed("MMR region of no rows"));
        collective = decode_mmr_region(reader.rest().first(bytes), work, tw, height);
        // Skips the declared size, however much of it the MMR decoder needed, so the next class is
        // read from the right place.
        reader.skip_bytes(bytes);
      }
      if (!collective) return jbig2_fail(collective.error());
      cut_symbols(*collective, class_widths, height, fresh);
      // The class just cut is the tail of fresh, so the loop starts at its first symbol.
      for (size_t i = fresh.size() - class_widths.size(); i < fresh.size(); ++i) known.push_back(&fresh[i]);
    }
  }

  // T.88 6.5.10: export flags as alternating runs.
  std::vector<uint8_t> exported(total, 0);
  uint32_t covered = 0;
  // The first run covers symbols that are not exported. With 2 inputs and 3 new symbols, runs of 2
  // and 3 export just the new ones, while a first run of 0 starts exporting at once.
  uint8_t flag = 0;
  for (uint64_t run = 0; covered < total; ++run) {
    // Runs of length 0 are legal but cover nothing, so their number is capped: 12 runs for 5
    // symbols.
    if (run >= 2 * uint64_t{total} + 2) return jbig2_fail(malformed("too many symbol export runs"));
    auto len = huff ? standard(1).decode(reader) : decode_int(mq, ints->iaex);
    if (!len) return jbig2_fail(len.error());
    if (!*len) return jbig2_fail(malformed("unexpected OOB decoding export flags"));
    if (**len < 0) return jbig2_fail(malformed("negative export run"));
    if (static_cast<uint32_t>(**len) > total - covered) return jbig2_fail(malformed("export run runs past the symbol list"));
    std::fill_n(exported.begin() + covered, **len, flag);
    covered += static_cast<uint32_t>(**len);
    flag ^= 1;
  }
  SymbolDictionary result;
  std::vector<Bitmap>& out = result.exported;
  for (size_t i = 0; i < num_in; ++i) {
    if (!exported[i]) continue;
    const Bitmap& s = *inputs[i];
    // Inputs belong to the caller and are copied, which is charged again. New symbols were charged
    // when decoded and are moved out, so known must not be read after that.
    if (auto c = charge(work, 512 + bitmap_cost(s.width(), s.height())); !c) return jbig2_fail(c.error());
    out.push_back(s);
  }
  for (size_t i = 0; i < fresh.size(); ++i)
    if (exported[num_in + i]) out.push_back(std::move(fresh[i]));
  if (out.size() != num_ex) return jbig2_fail(malformed("exported symbol count disagrees with the header"));
  if (context_retained) {
    if (auto c = charge(work, kSymbolContextsCost); !c) return jbig2_fail(c.error());
    SymbolContexts& kept = result.retained.emplace();
    // Moving is fine because all decoding is over. A Huffman dictionary has no generic contexts,
    // and one without refinement has no refinement contexts, so that member keeps its initial
    // state.
    if (gcx) kept.generic = std::move(*gcx);
    if (rcx) kept.refinement = std::move(*rcx);
  }
  return result;
}

}  // namespace quorvel::core::filters::jbig2
