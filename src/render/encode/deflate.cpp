/*
 * Turns a byte span into one zlib stream: a two-byte header, a single final DEFLATE block with
 * dynamic Huffman codes, and an Adler-32 trailer. The input is first cut into tokens, each a count
 * of literals followed by an optional back-reference. The token list is then walked twice, once to
 * count symbols and once to write them, and both walks must step through the input alike, because
 * a symbol that was not counted has no code. Code lengths come from the counts, codes from the
 * lengths, and the block header carries only the lengths.
 */
#include "render/encode/deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::render::encode {

namespace {

// Marks a hash slot that holds no position yet.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;

// The copy through memcpy lets p be unaligned.
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian hosts only, as the build targets
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The shift leaves 15 bits, so the result is 0 to 32767 and indexes a table of kWindow entries;
// the shift and the table size must change together.
std::uint32_t hash4(const std::uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> 17; }

// Length of agreement of a and b, at most `limit`, 8 bytes a step.
std::size_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  while (i + 8 <= limit) {
    const std::uint64_t x = load64(a + i) ^ load64(b + i);
    // On a little-endian load the lowest set bit lies in the first differing byte: x = 0x050000
    // has 16 trailing zero bits, so two more bytes agree.
    if (x != 0) return i + static_cast<std::size_t>(__builtin_ctzll(x) / 8);
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// First non-zero byte at or after p, or n.
std::size_t zero_run_end(const std::uint8_t* d, std::size_t p, std::size_t n) {
  // Whole words are read only while they fit before n, so the load stays inside the buffer.
  while (p + 8 <= n) {
    const std::uint64_t x = load64(d + p);
    if (x != 0) return p + static_cast<std::size_t>(__builtin_ctzll(x) / 8);
    p += 8;
  }
  while (p < n && d[p] == 0) ++p;
  return p;
}

class Tokens {
 public:
  explicit Tokens(std::vector<LzToken>& out) : out_(out) {}
  // Literal counts past 32 bits go out as literal-only tokens first, so a
  // huge incompressible input never wraps a count.
  void emit(std::size_t literals, std::size_t length, std::size_t distance) {
    constexpr std::size_t kMaxLit = std::numeric_limits<std::uint32_t>::max();
    while (literals > kMaxLit) {
      out_.push_back({static_cast<std::uint32_t>(kMaxLit), 0, 0});
      literals -= kMaxLit;
    }
    // A length of 0 marks a token without a back-reference. The largest distance, 32768, still
    // fits in 16 bits.
    out_.push_back({static_cast<std::uint32_t>(literals), static_cast<std::uint16_t>(length),
                    static_cast<std::uint16_t>(distance)});
  }

 private:
  std::vector<LzToken>& out_;
};

// RFC 1951 section 3.2.5 length and distance alphabets.
constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                    15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kClOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct SymbolTables {
  std::array<std::uint8_t, 259> len_code{};   // length → index into kLenBase
  // Two-level lookup: distances up to 256 have a slot each, longer ones share a slot per 128.
  std::array<std::uint8_t, 512> dist_code{};  // see dist_index
  SymbolTables() {
    for (std::size_t c = 0; c < kLenBase.size(); ++c) {
      // Each code covers the lengths up to the next base: index 12 starts at 19 and the next at
      // 23, so 19 to 22 map to 12. Length 258 has an index of its own, 28, with no extra bits.
      const std::size_t hi = c + 1 < kLenBase.size() ? kLenBase[c + 1] : 259;
      for (std::size_t l = kLenBase[c]; l < hi && l < 259; ++l) len_code[l] = static_cast<std::uint8_t>(c);
    }
    len_code[258] = 28;
    for (std::size_t c = 0; c < kDistBase.size(); ++c) {
      const std::size_t hi = c + 1 < kDistBase.size() ? kDistBase[c + 1] : 32769;
      for (std::size_t d = kDistBase[c]; d < hi; ++d) dist_code[index(d)] = static_cast<std::uint8_t>(c);
    }
  }
  // Sharing slots works because every code above distance 256 starts just after a multiple of 128
  // and spans whole groups of 128. Distance 300 gives 256 + (299 >> 7) = 258, and 32768 gives 511,
  // the last slot.
  static std::size_t index(std::size_t d) { return d <= 256 ? d - 1 : 256 + ((d - 1) >> 7); }
};

const SymbolTables& symbols() {
  static const SymbolTables t;
  return t;
}

// Rebuilds the code from ever flatter counts until its longest length fits the limit. The counts
// are taken by value because they are scaled here.
std::vector<std::uint8_t> limited_lengths(std::vector<std::uint64_t> freqs, std::uint8_t limit) {
  for (;;) {
    auto lengths = huffman_lengths_unlimited(freqs);
    if (lengths.empty() || *std::max_element(lengths.begin(), lengths.end()) <= limit) return lengths;
    // Halving rounds up, so 5 becomes 3 and 1 stays 1: a used symbol never drops to zero and loses
    // its code. Once the counts are all equal the tree is balanced, which ends the loop for the
    // alphabets used here.
    for (auto& f : freqs) f -= f / 2;
  }
}

// DEFLATE sends Huffman codes from their top bit, while BitWriter fills bytes from the low bit.
// Code 110 of length 3 therefore becomes 011.
std::uint32_t reverse_bits(std::uint32_t code, std::uint8_t length) {
  std::uint32_t r = 0;
  for (std::uint8_t i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Codes bit-reversed once so writing one is a single add to the accumulator.
std::vector<HuffCode> reversed_codes(std::span<const std::uint8_t> lengths) {
  auto codes = canonical_codes(lengths);
  for (auto& c : codes) c.code = reverse_bits(c.code, c.length);
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(core::ByteVec& out) : out_(out) {}
  // The value must have no bits set at or above count, since it is ORed in unmasked and would
  // spoil later fields. At most 31 bits are pending on entry, so up to 33 more fit the
  // accumulator. A count of 0 with value 0 writes nothing.
  void put(std::uint64_t bits, unsigned count) {
    acc_ |= bits << pending_;
    pending_ += count;
    if (pending_ > 31) {
      // Draining whole bytes only leaves at most 7 bits pending.
      while (pending_ >= 8) {
        out_.push_back(static_cast<std::uint8_t>(acc_));
        acc_ >>= 8;
        pending_ -= 8;
      }
    }
  }
  void put(const HuffCode& c) { put(c.code, c.length); }
  // Pads the last partial byte with zero bits, so bytes appended to the output afterwards start on
  // a byte boundary.
  void flush() {
    while (pending_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      pending_ = pending_ >= 8 ? pending_ - 8 : 0;
    }
  }

 private:
  core::ByteVec& out_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

struct ClSymbol {
  std::uint8_t symbol;
  // Value of the extra bits that follow symbols 16, 17 and 18; 0 for plain lengths.
  std::uint8_t extra;
};

// Run-length coding of the concatenated code-length sequence (RFC 1951 3.2.7).
std::vector<ClSymbol> run_length(std::span<const std::uint8_t> seq) {
  std::vector<ClSymbol> out;
  std::size_t i = 0;
  while (i < seq.size()) {
    const std::uint8_t v = seq[i];
    std::size_t run = 1;
    while (i + run < seq.size() && seq[i + run] == v) ++run;
    i += run;
    std::size_t rem = run;
    if (v == 0) {
      // Symbol 17 covers 3 to 10 zeros and 18 covers 11 to 138. A run of 140 becomes one 18 with
      // extra 127, and the last two zeros go out singly below.
      while (rem > 2) {
        if (rem <= 10) {
          out.push_back({17, static_cast<std::uint8_t>(rem - 3)});
          rem = 0;
        } else {
          const std::size_t take = std::min<std::size_t>(rem, 138);
          out.push_back({18, static_cast<std::uint8_t>(take - 11)});
          rem -= take;
        }
      }
    } else {
      // Symbol 16 repeats the length before it, so the first copy must be written out. Eight fives
      // become 5, then 16 with extra 3 for six more, then a single 5.
      out.push_back({v, 0});
      rem -= 1;
      while (rem >= 3) {
        const std::size_t take = std::min<std::size_t>(rem, 6);
        out.push_back({16, static_cast<std::uint8_t>(take - 3)});
        rem -= take;
      }
    }
    for (; rem > 0; --rem) out.push_back({v, 0});
  }
  return out;
}

}  // namespace

// Greedy matching with one remembered position per hash. Bytes from lit to p are literals not yet
// emitted, and lit never passes p. Inputs under 4 bytes become one literal token, and empty input
// gives no tokens.
std::vector<LzToken> lz_tokens(core::ByteSpan data) {
  std::vector<LzToken> out;
  Tokens tokens(out);
  const std::size_t n = data.size();
  const std::uint8_t* d = data.data();
  if (n < 4) {
    if (n > 0) tokens.emit(n, 0, 0);
    return out;
  }
  std::vector<std::uint32_t> table(kWindow, kEmpty);
  std::size_t lit = 0, tries = 0, p = 0;
  while (p + 4 <= n) {
    ++tries;
    if (load32(d + p) == 0) {
      const std::size_t e = zero_run_end(d, p + 4, n);
      // A match at distance 1 copies the byte before it, so a zero must already precede the match
      // start. For 5,0,0,0,0,0,7 the run is met at p = 1 and ends at 6; s = 2, giving two literals
      // and a match of 4.
      const std::size_t s = p == 0 ? 1 : (d[p - 1] == 0 ? p : p + 1);
      const std::size_t r = e - s;
      if (r < 4) {
        ++p;
        continue;
      }
      std::size_t len = std::min(r, kMaxMatch);
      tokens.emit(s - lit, len, 1);
      std::size_t rest = r - len;
      while (rest >= 4) {
        len = std::min(rest, kMaxMatch);
        tokens.emit(0, len, 1);
        rest -= len;
      }
      // Up to three leftover zeros become literals of the next token. With r = 260, one match of
      // 258 leaves two.
      lit = e - rest;
      tries = 0;
      p = e;
      continue;
    }
    const std::uint32_t h = hash4(d + p);
    const std::uint32_t slot = table[h];
    table[h] = static_cast<std::uint32_t>(p);
    // Distances are taken modulo 2^32, so positions past 4 GiB stay sound:
    // the bytes are compared at p - distance whatever the slot held.
    const std::size_t dist = static_cast<std::uint32_t>(static_cast<std::uint32_t>(p) - slot);
    if (slot != kEmpty && dist >= 1 && dist <= kWindow && dist <= p && load32(d + p - dist) == load32(d + p)) {
      // The loop condition keeps n - p at 4 or more, so limit - 4 cannot underflow. The match may
      // overlap its own source, as when dist is smaller than len.
      const std::size_t limit = std::min(kMaxMatch, n - p);
      const std::size_t len = 4 + common_prefix(d + p - dist + 4, d + p + 4, limit - 4);
      tokens.emit(p >= lit ? p - lit : 0, len, dist);
      lit = p + len;
      // Only every seventh position inside the match enters the table, trading some later matches
      // for speed.
      for (std::size_t q = p + 1; q < p + len && q + 4 <= n; q += 7) {
        table[hash4(d + q)] = static_cast<std::uint32_t>(q);
      }
      tries = 0;
      p += len;
      continue;
    }
    // The step grows with failed tries, to 2 bytes at the 64th and 3 at the 128th, so
    // incompressible data passes quickly. Skipped bytes remain literals, and a match resets the
    // count.
    p += 1 + tries / 64;
  }
  if (lit < n) tokens.emit(n - lit, 0, 0);
  return out;
}

// Builds the Huffman tree with two queues in one vector: sorted leaves first, then inner nodes,
// which are created in non-decreasing weight. Symbols with count 0 get length 0.
std::vector<std::uint8_t> huffman_lengths_unlimited(std::span<const std::uint64_t> freqs) {
  struct Node {
    bool leaf;
    std::uint32_t left, right;
    std::uint64_t weight;
    std::uint32_t symbol;
  };
  std::vector<std::uint8_t> lengths(freqs.size(), 0);
  std::vector<Node> nodes;
  for (std::size_t s = 0; s < freqs.size(); ++s) {
    if (freqs[s] != 0) nodes.push_back({true, 0, 0, freqs[s], static_cast<std::uint32_t>(s)});
  }
  const std::size_t leaves = nodes.size();
  if (leaves == 0) return lengths;
  if (leaves == 1) {
    // A lone symbol would sit at depth 0, but needs a one-bit code to be written.
    lengths[nodes[0].symbol] = 1;
    return lengths;
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.weight < b.weight; });
  nodes.reserve(2 * leaves - 1);
  std::size_t next_leaf = 0, next_inner = leaves;
  auto take = [&]() -> std::uint32_t {
    // On a tie the leaf is taken first, which keeps the tree shallow. Weights 1, 1, 2, 4 get
    // lengths 3, 3, 2, 1.
    if (next_leaf >= leaves || (next_inner < nodes.size() && nodes[next_inner].weight < nodes[next_leaf].weight)) {
      return static_cast<std::uint32_t>(next_inner++);
    }
    return static_cast<std::uint32_t>(next_leaf++);
  };
  for (std::size_t i = 0; i + 1 < leaves; ++i) {
    const std::uint32_t a = take();
    const std::uint32_t b = take();
    nodes.push_back({false, a, b, nodes[a].weight + nodes[b].weight, 0});
  }
  // Children are made before their parents, so one backward sweep gives depths.
  std::vector<std::uint32_t> depth(nodes.size(), 0);
  for (std::size_t i = nodes.size(); i-- > leaves;) {
    depth[nodes[i].left] = depth[i] + 1;
    depth[nodes[i].right] = depth[i] + 1;
  }
  for (std::size_t i = 0; i < leaves; ++i) {
    // The cap keeps a very deep leaf from wrapping to a small length, so limited_lengths still
    // sees it as too long.
    lengths[nodes[i].symbol] = static_cast<std::uint8_t>(std::min<std::uint32_t>(depth[i], 255));
  }
  return lengths;
}

// Codes of one length are consecutive in symbol order, which lets a decoder rebuild them from
// lengths alone. Lengths 2, 1, 3, 3 give 10, 0, 110, 111.
std::vector<HuffCode> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, 256> count{};
  for (auto l : lengths) {
    if (l != 0) ++count[l];
  }
  std::array<std::uint32_t, 256> next{};
  std::uint32_t code = 0;
  for (std::size_t bits = 1; bits < 256; ++bits) {
    code = (code + count[bits - 1]) << 1;
    if (bits == 1) code = 0;
    next[bits] = code;
  }
  std::vector<HuffCode> out(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) out[s] = {next[lengths[s]]++, lengths[s]};
  }
  return out;
}

std::uint32_t adler32(core::ByteSpan data) {
  constexpr std::uint32_t kMod = 65521;
  constexpr std::size_t kBlock = 5552;  // the most bytes before b could pass 2^32
  std::uint32_t a = 1, b = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t end = std::min(data.size(), i + kBlock);
#if defined(__SSE2__)
    // Per 16-byte step b gains 16 a + Σ (16 − k) x_k and a gains Σ x_k; the
    // a of each step is summed apart (prior) and folded in at the block end.
    const __m128i zero = _mm_setzero_si128();
    const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero, prior = zero, weighted = zero;
    std::uint64_t steps = 0;
    for (; i + 16 <= end; i += 16, ++steps) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
      // Must come before sum is updated, since b gains 16 times the value a had before this step.
      prior = _mm_add_epi32(prior, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(x, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi));
    }
    alignas(16) std::uint32_t s[4], p[4], w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(p), prior);
    _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
    const std::uint64_t prior_sum = std::uint64_t{p[0]} + p[1] + p[2] + p[3];
    const std::uint64_t b64 = b + 16 * (steps * a + prior_sum) + std::uint64_t{w[0]} + w[1] + w[2] + w[3];
    // _mm_sad_epu8 leaves its two partial sums in 32-bit lanes 0 and 2; the other lanes are zero.
    a = static_cast<std::uint32_t>((a + std::uint64_t{s[0]} + s[2]) % kMod);
    b = static_cast<std::uint32_t>(b64 % kMod);
#else
    for (; i + 16 <= end; i += 16) {
      for (std::size_t k = 0; k < 16; ++k) {
        a += data[i + k];
        b += a;
      }
    }
#endif
    // A full block is 347 steps of 16, so bytes are left here only in the last block.
    for (; i < end; ++i) {
      a += data[i];
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return (b << 16) | a;
}

// Appends to out and keeps what it already holds. Empty input still yields a valid block holding
// just the end symbol.
void deflate_zlib(core::ByteVec& out, core::ByteSpan data) {
  const auto& sym = symbols();
  const auto tokens = lz_tokens(data);

  std::vector<std::uint64_t> lit_freq(286, 0), dist_freq(30, 0);
  std::size_t pos = 0;
  for (const auto& t : tokens) {
    for (std::size_t i = 0; i < t.literals; ++i) ++lit_freq[data[pos + i]];
    pos += t.literals;
    if (t.length != 0) {
      ++lit_freq[257 + sym.len_code[t.length]];
      ++dist_freq[sym.dist_code[SymbolTables::index(t.distance)]];
      pos += t.length;
    }
  }
  // Symbol 256 ends the block and occurs once.
  lit_freq[256] = 1;
  // The header has to describe at least one distance code, even when no token has a match.
  if (std::all_of(dist_freq.begin(), dist_freq.end(), [](std::uint64_t f) { return f == 0; })) dist_freq[0] = 1;

  const auto lit_len = limited_lengths(lit_freq, 15);
  const auto dist_len = limited_lengths(dist_freq, 15);
  std::size_t hlit = 286;
  while (hlit > 257 && lit_len[hlit - 1] == 0) --hlit;
  std::size_t hdist = 30;
  while (hdist > 1 && dist_len[hdist - 1] == 0) --hdist;

  // Literal and distance lengths form one sequence, so a run may cross from one to the other.
  std::vector<std::uint8_t> seq(lit_len.begin(), lit_len.begin() + static_cast<std::ptrdiff_t>(hlit));
  seq.insert(seq.end(), dist_len.begin(), dist_len.begin() + static_cast<std::ptrdiff_t>(hdist));
  const auto cl_syms = run_length(seq);
  std::vector<std::uint64_t> cl_freq(19, 0);
  for (const auto& s : cl_syms) ++cl_freq[s.symbol];
  // These lengths are written in 3 bits each, hence the limit of 7.
  const auto cl_len = limited_lengths(cl_freq, 7);
  std::size_t hclen = 19;
  while (hclen > 4 && cl_len[kClOrder[hclen - 1]] == 0) --hclen;

  const auto lit_codes = reversed_codes(lit_len);
  const auto dist_codes = reversed_codes(dist_len);
  const auto cl_codes = reversed_codes(cl_len);

  out.reserve(out.size() + data.size() / 2 + 64);
  // The header names DEFLATE with a 32 KiB window, in line with kWindow; the two bytes read as
  // 30876, a multiple of 31 as zlib requires.
  out.push_back(0x78);
  out.push_back(0x9C);
  BitWriter bw(out);
  bw.put(5, 3);  // BFINAL 1, BTYPE 2
  bw.put(hlit - 257, 5);
  bw.put(hdist - 1, 5);
  bw.put(hclen - 4, 4);
  for (std::size_t i = 0; i < hclen; ++i) bw.put(cl_len[kClOrder[i]], 3);
  for (const auto& s : cl_syms) {
    bw.put(cl_codes[s.symbol]);
    if (s.symbol == 16) bw.put(s.extra, 2);
    if (s.symbol == 17) bw.put(s.extra, 3);
    if (s.symbol == 18) bw.put(s.extra, 7);
  }
  pos = 0;
  for (const auto& t : tokens) {
    for (std::size_t i = 0; i < t.literals; ++i) bw.put(lit_codes[data[pos + i]]);
    pos += t.literals;
    if (t.length != 0) {
      const std::size_t lc = sym.len_code[t.length];
      bw.put(lit_codes[257 + lc]);
      // Extra bits go low bit first and are not reversed. Length 20 is symbol 269 with extra 1 in
      // 2 bits; distance 300 is code 16 with extra 43 in 7 bits.
      bw.put(t.length - kLenBase[lc], kLenExtra[lc]);
      const std::size_t dc = sym.dist_code[SymbolTables::index(t.distance)];
      bw.put(dist_codes[dc]);
      bw.put(t.distance - kDistBase[dc], kDistExtra[dc]);
      pos += t.length;
    }
  }
  bw.put(lit_codes[256]);
  bw.flush();
  const std::uint32_t adler = adler32(data);
  // The checksum covers the uncompressed data and is stored high byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
}

}  // namespace quorvel::render::encode
