#include "render/function/function.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "render/function/calc_kernel.h"
#include "render/function/simd.h"

// Block vectors stay inside the kernels that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::render {

using core::Bytes;
using core::Dict;
using core::Error;
using core::fail;
using core::Object;
using core::ObjectSource;
using core::Result;

namespace {

// A double as the nearest float, none when that float would not be finite.
std::optional<float> to_f32(double d) {
  // Round-to-nearest reaches infinity from FLT_MAX + half an ulp (2^103) up.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  if (!(std::fabs(d) < kLimit)) return std::nullopt;
  return static_cast<float>(d);
}

std::optional<float> number_f32(const Object& o) {
  if (auto i = o.as_int()) return to_f32(static_cast<double>(*i));
  if (auto r = o.as_real()) return to_f32(*r);
  return std::nullopt;
}

std::optional<std::vector<float>> numbers_of(ObjectSource& source, const Object* object, std::optional<size_t> count) {
  if (!object) return std::nullopt;
  auto resolved = source.resolve(*object);
  if (!resolved) return std::nullopt;
  const core::Array* arr = resolved->as_array();
  if (!arr) return std::nullopt;
  size_t n = count.value_or(arr->size());
  if (arr->size() < n) return std::nullopt;
  std::vector<float> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Object& e = (*arr)[i];
    std::optional<float> v;
    if (e.kind() == core::Kind::Ref) {
      auto r = source.resolve(e);
      if (r) v = number_f32(*r);
    } else {
      v = number_f32(e);
    }
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

bool undecodable_filter(ObjectSource& source, const Dict& dict) {
  const Object* f = dict.get("Filter");
  if (!f) return false;
  auto resolved = source.resolve(*f);
  if (!resolved) return true;
  const Object* last = &*resolved;
  Result<Object> element = Object();
  if (auto arr = resolved->as_array()) {
    if (arr->empty()) return false;
    element = source.resolve(arr->back());
    if (!element) return true;
    last = &*element;
  }
  return last->is_name("DCTDecode") || last->is_name("DCT") || last->is_name("JPXDecode");
}

// The two-step clamp: first against lo, then against hi. Total even for a
// reversed pair (which then always gives hi); NaN passes through.
using Fn = Functions;
float clamp_pair(float x, float lo, float hi) { return Fn::clamp_pair(x, lo, hi); }
float input_at(std::span<const float> in, size_t i) { return Fn::input_at(in, i); }

Error other(const char* text) { return Error::other(text); }

// An array of at least one lower, upper pair.
std::optional<std::vector<float>> number_pairs(ObjectSource& source, const Object* object) {
  auto v = float_array(source, object);
  if (!v || v->size() < 2 || v->size() % 2 != 0) return std::nullopt;
  return v;
}

struct Pending {
  Object object;
  bool has_parent = false;
  uint32_t parent = 0;
  size_t slot = 0;
};

Result<Functions::Node> load_exponential(ObjectSource& source, const Dict& d, const float domain[2]) {
  Functions::Exponential e;
  e.c0 = float_array(source, d.get("C0")).value_or(std::vector<float>{0.0f});
  e.c1 = float_array(source, d.get("C1")).value_or(std::vector<float>{1.0f});
  if (e.c0.empty() || e.c1.size() != e.c0.size()) return fail(other("exponential function C0/C1 disagree"));
  if (auto n = floats(source, d.get("N"), 1)) {
    e.n = (*n)[0];
  } else if (const Object* o = d.get("N"); o && number_f32(*o)) {
    e.n = *number_f32(*o);
  }
  e.domain[0] = domain[0];
  e.domain[1] = domain[1];
  return e;
}

Result<Functions::Node> load_sampled(ObjectSource& source, const FunctionDict& f) {
  const Dict& d = f.dict;
  if (!f.data) return fail(other("sampled function carries no stream"));
  Functions::Sampled s;
  auto size = float_array(source, d.get("Size"));
  if (!size || size->empty() || size->size() > 8) return fail(other("sampled function /Size unusable"));
  for (float v : *size) {
    if (!(v >= 1.0f && v <= static_cast<float>(Functions::kMaxGrid))) return fail(other("sampled function /Size unusable"));
    s.size.push_back(static_cast<uint64_t>(v));
  }
  uint64_t grid = 1;
  for (uint64_t v : s.size) {
    grid *= v;  // each factor is at most 2^24 and the running product stays below 2^48
    if (grid > Functions::kMaxGrid) return fail(other("sampled function grid too large"));
  }
  size_t m = s.size.size();
  s.domain = floats(source, d.get("Domain"), 2 * m).value_or(std::vector<float>{});
  if (s.domain.empty()) {
    for (size_t i = 0; i < m; ++i) s.domain.insert(s.domain.end(), {0.0f, 1.0f});
  }
  const Object* bps = d.get("BitsPerSample");
  auto bits = bps ? bps->as_int() : std::nullopt;
  constexpr int64_t kBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
  if (!bits || std::find(std::begin(kBits), std::end(kBits), *bits) == std::end(kBits))
    return fail(other("sampled function bits unusable"));
  s.bits_per_sample = static_cast<uint32_t>(*bits);
  auto range = number_pairs(source, d.get("Range"));
  if (!range) return fail(other("sampled function has no /Range"));
  s.outputs = range->size() / 2;
  s.encode = floats(source, d.get("Encode"), 2 * m).value_or(std::vector<float>{});
  if (s.encode.empty()) {
    for (uint64_t v : s.size) s.encode.insert(s.encode.end(), {0.0f, static_cast<float>(v - 1)});
  }
  auto decode = float_array(source, d.get("Decode"));
  s.decode = decode && decode->size() == range->size() ? std::move(*decode) : std::move(*range);
  s.samples = *f.data;
  return s;
}

Result<Functions::Node> load_calculator(ObjectSource& source, const FunctionDict& f) {
  const Dict& d = f.dict;
  if (!f.data) return fail(other("calculator function carries no stream"));
  Functions::Calculator c;
  auto domain = number_pairs(source, d.get("Domain"));
  if (!domain || domain->size() > 16) return fail(other("calculator function /Domain unusable"));
  auto range = number_pairs(source, d.get("Range"));
  if (!range) return fail(other("calculator function has no /Range"));
  auto items = calc::parse_calculator(f.data->span());
  if (!items) return fail(items.error());
  if (auto r = calc::compile_calculator(*items, c.code); !r) return fail(r.error());
  c.domain = std::move(*domain);
  c.range = std::move(*range);
  return c;
}

}  // namespace

std::optional<std::vector<float>> floats(ObjectSource& source, const Object* object, size_t count) {
  return numbers_of(source, object, count);
}

std::optional<std::vector<float>> float_array(ObjectSource& source, const Object* object) {
  return numbers_of(source, object, std::nullopt);
}

std::optional<FunctionDict> function_dict(ObjectSource& source, const Object& object) {
  auto resolved = source.resolve(object);
  if (!resolved) return std::nullopt;
  if (auto d = resolved->as_dict()) return FunctionDict{std::move(*d), std::nullopt};
  auto s = resolved->as_stream();
  if (!s) return std::nullopt;
  if (undecodable_filter(source, s->dict)) return std::nullopt;
  auto data = source.stream_data(*s);
  if (!data) return std::nullopt;
  return FunctionDict{std::move(s->dict), std::move(*data)};
}

Result<Functions> load_functions(ObjectSource& source, const Object& object) {
  auto top = source.resolve(object);
  if (!top) return fail(top.error());
  Functions out;
  // Entry kMaxNodes of the pending list is the first one that can only fail
  // with "tree too large", so nothing after it is ever needed.
  constexpr size_t kMaxPending = Functions::kMaxNodes + 1;
  std::vector<Pending> pending;
  if (auto arr = top->as_array()) {
    for (size_t i = 0; i < arr->size() && pending.size() < kMaxPending; ++i) pending.push_back({(*arr)[i]});
  } else {
    pending.push_back({std::move(*top)});
  }
  for (size_t next = 0; next < pending.size(); ++next) {
    if (out.nodes.size() >= Functions::kMaxNodes) return fail(other("shading function tree too large"));
    auto f = function_dict(source, pending[next].object);
    if (!f) return fail(other("shading function is not one"));
    const Dict& d = f->dict;
    const Object* ft = d.get("FunctionType");
    auto type = ft ? ft->as_int() : std::nullopt;
    float domain[2] = {0.0f, 1.0f};
    if (auto dm = floats(source, d.get("Domain"), 2)) domain[0] = (*dm)[0], domain[1] = (*dm)[1];
    const auto index = static_cast<uint32_t>(out.nodes.size());
    Result<Functions::Node> node = fail(other("unknown function type"));
    if (type == 2) {
      node = load_exponential(source, d, domain);
    } else if (type == 0) {
      node = load_sampled(source, *f);
    } else if (type == 4) {
      node = load_calculator(source, *f);
    } else if (type == 3) {
      const Object* fns = d.get("Functions");
      if (!fns) return fail(other("stitching function has no /Functions"));
      auto resolved = source.resolve(*fns);
      if (!resolved || !resolved->as_array()) return fail(other("stitching /Functions is not an array"));
      const core::Array& parts = *resolved->as_array();
      size_t k = parts.size();
      if (k == 0) return fail(other("stitching function has no parts"));
      Functions::Stitching st;
      st.bounds = float_array(source, d.get("Bounds")).value_or(std::vector<float>{});
      if (auto enc = float_array(source, d.get("Encode"))) {
        st.encode = std::move(*enc);
      } else {
        st.encode.reserve(2 * k);
        for (size_t j = 0; j < k; ++j) st.encode.insert(st.encode.end(), {0.0f, 1.0f});
      }
      if (st.bounds.size() != k - 1 || st.encode.size() / 2 < k) return fail(other("stitching bounds do not partition"));
      st.domain[0] = domain[0];
      st.domain[1] = domain[1];
      st.children.assign(k, 0);
      for (size_t j = 0; j < k && pending.size() < kMaxPending; ++j) pending.push_back({parts[j], true, index, j});
      node = std::move(st);
    }
    if (!node) return fail(node.error());
    out.nodes.push_back(std::move(*node));
    const Pending& p = pending[next];
    if (p.has_parent) {
      std::get<Functions::Stitching>(out.nodes[p.parent]).children[p.slot] = index;
    } else {
      out.roots.push_back(index);
    }
  }
  return out;
}

namespace {

// bits consecutive bits from bit offset bit, most significant first; bytes
// past the end read as zero.
uint32_t read_bits(core::ByteSpan data, uint64_t bit, uint32_t bits) {
  uint64_t byte = bit >> 3;
  uint64_t acc = 0;
  for (uint64_t k = 0; k < 5; ++k) acc = (acc << 8) | (byte + k < data.size() ? data[byte + k] : 0u);
  unsigned shift = 40 - static_cast<unsigned>(bit & 7) - bits;
  return static_cast<uint32_t>((acc >> shift) & ((uint64_t{1} << bits) - 1));
}

// The sub-function a stitching node hands its input to, and that input
// re-encoded as xp; none when the interval has no sub-function to call.
std::optional<size_t> stitch_piece(const Functions::Stitching& st, size_t node, float input, float& xp) {
  const size_t k = st.children.size();
  if (k == 0) return std::nullopt;
  float x = Functions::clamp_pair(input, st.domain[0], st.domain[1]);
  size_t l = k - 1;
  for (size_t b = 0; b < st.bounds.size() && b < k - 1; ++b) {
    if (x < st.bounds[b]) {
      l = b;
      break;
    }
  }
  if (std::isnan(x)) l = 0;
  float lower = l == 0 ? st.domain[0] : st.bounds[l - 1];
  float upper = l < k - 1 ? st.bounds[l] : st.domain[1];
  float s = upper > lower ? (x - lower) / (upper - lower) : 0.0f;
  if (2 * l + 1 >= st.encode.size()) return std::nullopt;
  xp = st.encode[2 * l] + s * (st.encode[2 * l + 1] - st.encode[2 * l]);
  // Children always have larger indexes than their parent, so evaluation descends.
  if (st.children[l] <= node) return std::nullopt;
  return l;
}

// One sample of bits bits at bit offset bit; bytes past the end read as
// zero. Whole bytes, the common depths, are read directly.
uint32_t sample_at(core::ByteSpan data, uint64_t bit, uint32_t bits) {
  const uint64_t byte = bit >> 3;
  if (bits == 8) return byte < data.size() ? data[byte] : 0u;
  if (bits == 16 && byte + 1 < data.size()) return uint32_t{data[byte]} << 8 | data[byte + 1];
  return read_bits(data, bit, bits);
}

size_t eval_sampled(const Functions::Sampled& s, std::span<const float> in, std::span<float> out) {
  const size_t m = s.size.size();
  uint64_t i0[8], i1[8];
  float frac[8];
  for (size_t j = 0; j < m; ++j) {
    float lo = s.domain[2 * j], hi = s.domain[2 * j + 1];
    float x = clamp_pair(input_at(in, j), lo, hi);
    float sc = hi - lo > 0.0f ? (x - lo) / (hi - lo) : 0.0f;
    float e = s.encode[2 * j] + sc * (s.encode[2 * j + 1] - s.encode[2 * j]);
    const auto top = static_cast<float>(s.size[j] - 1);
    if (e < 0.0f) e = 0.0f;
    if (e > top) e = top;
    float fl = std::floor(e);
    i0[j] = fl >= 0.0f ? static_cast<uint64_t>(fl) : 0;  // NaN fails the test and gives 0
    i1[j] = std::min(i0[j] + 1, s.size[j] - 1);
    frac[j] = e - static_cast<float>(i0[j]);
  }
  size_t count = std::min({out.size(), static_cast<size_t>(std::min<uint64_t>(s.outputs, 8)), s.decode.size() / 2});
  if (count == 0) return 0;
  // The corners of the cell that weigh anything, in corner order: their
  // weights and the bit offset of their first sample, shared by every output.
  float weight[256];
  uint64_t first_bit[256];
  size_t live = 0;
  const size_t corners = size_t{1} << m;
  for (size_t c = 0; c < corners; ++c) {
    float w = 1.0f;
    uint64_t index = 0, stride = 1;
    for (size_t j = 0; j < m; ++j) {
      bool up = (c >> j) & 1;
      w *= up ? frac[j] : 1.0f - frac[j];
      index += (up ? i1[j] : i0[j]) * stride;
      stride *= s.size[j];
    }
    if (!(w > 0.0f)) continue;
    weight[live] = w;
    first_bit[live++] = index * s.outputs * s.bits_per_sample;
  }
  const float maxval = static_cast<float>((uint64_t{1} << s.bits_per_sample) - 1);
  const core::ByteSpan data = s.samples.span();
  for (size_t i = 0; i < count; ++i) {
    float sum = 0.0f;
    const uint64_t offset = i * s.bits_per_sample;
    for (size_t c = 0; c < live; ++c)
      sum += weight[c] * static_cast<float>(sample_at(data, first_bit[c] + offset, s.bits_per_sample));
    out[i] = s.decode[2 * i] + (sum / maxval) * (s.decode[2 * i + 1] - s.decode[2 * i]);
  }
  return count;
}

size_t eval_calculator(const Functions::Calculator& c, std::span<const float> in, std::span<float> out) {
  const size_t m = c.domain.size() / 2;
  const size_t n = c.range.size() / 2;
  calc::Stack stack;
  for (size_t j = 0; j < m; ++j)
    stack.v[j] = calc::Value::number(clamp_pair(input_at(in, j), c.domain[2 * j], c.domain[2 * j + 1]));
  stack.size = m;
  size_t count = std::min(out.size(), n);
  bool ok = calc::run_calculator(c.code, stack) && stack.size >= n;
  const size_t base = ok ? stack.size - n : 0;
  for (size_t i = 0; ok && i < count; ++i) {
    const calc::Value& v = stack.v[base + i];
    ok = !v.is_bool && std::isfinite(v.num);
  }
  for (size_t i = 0; i < count; ++i) {
    // fmax then fmin, written out: v and the range are never NaN here.
    float v = ok ? stack.v[base + i].num : 0.0f;
    v = v > c.range[2 * i] ? v : c.range[2 * i];
    out[i] = v < c.range[2 * i + 1] ? v : c.range[2 * i + 1];
  }
  return count;
}

}  // namespace

size_t Functions::eval_node(size_t node, std::span<const float> inputs, std::span<float> outputs) const {
  if (node >= nodes.size() || outputs.empty()) return 0;
  const Node& n = nodes[node];
  if (auto e = std::get_if<Exponential>(&n)) return Functions::eval_exponential(*e, inputs, outputs);
  if (auto s = std::get_if<Sampled>(&n)) return eval_sampled(*s, inputs, outputs);
  if (auto c = std::get_if<Calculator>(&n)) return eval_calculator(*c, inputs, outputs);
  const auto& st = std::get<Stitching>(n);
  float xp;
  auto l = stitch_piece(st, node, input_at(inputs, 0), xp);
  if (!l) return 0;
  return eval_node(st.children[*l], std::span<const float>(&xp, 1), outputs);
}

size_t Functions::eval_roots(std::span<const float> inputs, std::span<float, kMaxOutputs> outputs) const {
  size_t k = 0;
  for (uint32_t root : roots) {
    if (k >= kMaxOutputs) break;
    k += eval_node(root, inputs, outputs.subspan(k));
  }
  return k;
}

namespace {

using Floats = Functions::Floats;
using simd::kLanes;
static_assert(kLanes == Functions::kBatch);
// Batched stitching beyond this depth leaves the block to the per-point path.
constexpr size_t kMaxBatchDepth = 32;
constexpr size_t kMaxBatchInputs = 8;

// Point i of the block alone, through eval_node.
size_t lane_node(const Functions& f, size_t node, std::span<const Floats> in, size_t i, std::span<Floats> out) {
  float x[kMaxBatchInputs];
  const size_t m = std::min(in.size(), kMaxBatchInputs);
  for (size_t j = 0; j < m; ++j) x[j] = in[j][i];
  float y[Functions::kMaxOutputs];
  const size_t k = f.eval_node(node, std::span<const float>(x, m),
                               std::span<float>(y, std::min(out.size(), Functions::kMaxOutputs)));
  for (size_t q = 0; q < k; ++q) out[q][i] = y[q];
  return k;
}

size_t lanes_node(const Functions& f, size_t node, std::span<const Floats> in, size_t n, std::span<Floats> out) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k = lane_node(f, node, in, i, out);
  return k;  // sampled and calculator nodes write the same count for every point
}

template <size_t W>
[[gnu::always_inline]] inline size_t exponential_lanes_w(const Functions::Exponential& e, std::span<const Floats> in,
                                                         std::span<Floats> out) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  Floats t;
  static constexpr Floats kZero{};
  const Floats& x = in.empty() ? kZero : in[0];
  for (size_t o = 0; o < kLanes; o += W)
    simd::store(t, o, simd::clamp_pair<I>(simd::load<F>(x, o), e.domain[0], e.domain[1]));
  if (e.n != 1.0f)
    for (size_t i = 0; i < kLanes; ++i) t[i] = std::pow(t[i], e.n);
  const size_t count = std::min(out.size(), e.c0.size());
  for (size_t q = 0; q < count; ++q) {
    const float c0 = e.c0[q], dc = e.c1[q] - e.c0[q];
    for (size_t o = 0; o < kLanes; o += W) simd::store(out[q], o, c0 + simd::load<F>(t, o) * dc);
  }
  return count;
}
QUORVEL_SIMD_KERNEL(size_t, exponential_lanes,
                     (const Functions::Exponential& e, std::span<const Floats> in, std::span<Floats> out), (e, in, out))

// The clamped inputs as the machine's first m slots; true when the first n
// lanes of every input agree.
template <size_t W>
[[gnu::always_inline]] inline bool calculator_inputs_w(const Functions::Calculator& c, std::span<const Floats> in,
                                                       size_t n, calc::LaneStack& stack) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  const size_t m = c.domain.size() / 2;
  static constexpr Floats kZero{};
  const uint32_t first_n = simd::first_lanes(n);
  I differ = I{};
  for (size_t j = 0; j < m; ++j) {
    auto& slot = stack.v[j];
    const Floats& x = j < in.size() ? in[j] : kZero;
    for (size_t o = 0; o < kLanes; o += W)
      simd::store(slot.num, o, simd::clamp_pair<I>(simd::load<F>(x, o), c.domain[2 * j], c.domain[2 * j + 1]));
    const I lane0 = I{} + std::bit_cast<int32_t>(slot.num[0]);
    for (size_t o = 0; o < kLanes; o += W)
      differ |= (simd::bits_as<I>(simd::load<F>(slot.num, o)) != lane0) & simd::mask_of<I>(first_n, o);
    slot.meta = 0;
  }
  stack.size = m;
  return simd::bits(differ, W) == 0;
}
QUORVEL_SIMD_KERNEL(bool, calculator_inputs,
                    (const Functions::Calculator& c, std::span<const Floats> in, size_t n, calc::LaneStack& stack),
                    (c, in, n, stack))

// Rows of values as outputs: every output of a lane is 0 when the lane
// failed (its bit set) or any of its values is not a finite number, then
// each is clamped to its range.
using Rows = std::array<const Floats*, Functions::kMaxOutputs>;
template <size_t W>
[[gnu::always_inline]] inline void calculator_outputs_w(const Functions::Calculator& c, const Rows& rows, size_t count,
                                                        uint32_t failed, std::span<Floats> out) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  for (size_t o = 0; o < kLanes; o += W) {
    I ok = ~simd::mask_of<I>(failed, o);
    for (size_t q = 0; q < count; ++q) ok &= simd::finite<I>(simd::load<F>(*rows[q], o));
    for (size_t q = 0; q < count; ++q) {
      const float lo = c.range[2 * q], hi = c.range[2 * q + 1];
      const F x = simd::select<I>(ok, simd::load<F>(*rows[q], o), F{});
      simd::store(out[q], o, calc::range_clamp(x, lo, hi));
    }
  }
}
QUORVEL_SIMD_KERNEL(void, calculator_outputs,
                    (const Functions::Calculator& c, const Rows& rows, size_t count, uint32_t failed,
                     std::span<Floats> out),
                    (c, rows, count, failed, out))

// The node's kernel, compiled on its first block; none when the program
// does not compile for lanes.
const calc::LaneKernel* kernel_of(const Functions& f, size_t node, const Functions::Calculator& c,
                                  Functions::Batch& b) {
  if (b.tree != &f || b.kernels.size() != f.nodes.size()) {
    b.tree = &f;
    b.kernels.assign(f.nodes.size(), std::nullopt);
    b.compiled.assign(f.nodes.size(), false);
  }
  if (!b.compiled[node]) {
    b.kernels[node] = calc::compile_lanes(c.code, c.domain.size() / 2);
    b.compiled[node] = true;
  }
  return b.kernels[node] ? &*b.kernels[node] : nullptr;
}

size_t calculator_lanes(const Functions& f, size_t node, const Functions::Calculator& c, std::span<const Floats> in,
                        size_t n, std::span<Floats> out, Functions::Batch& b) {
  const size_t nout = c.range.size() / 2;
  calc::LaneStack stack;
  // Points whose clamped inputs agree (a domain smaller than the shading's)
  // get the one result, computed once.
  if (calculator_inputs(c, in, n, stack)) {
    const size_t count = lane_node(f, node, in, 0, out);
    for (size_t q = 0; q < count; ++q) {
      const float v = out[q][0];
      out[q].fill(v);
    }
    return count;
  }
  const size_t count = std::min(out.size(), nout);
  Rows rows;
  uint32_t failed = 0;
  if (const calc::LaneKernel* k = kernel_of(f, node, c, b)) {
    static constexpr Floats kZero{};
    if (k->fails || k->stack.size() < nout) {
      rows.fill(&kZero);
      failed = simd::first_lanes(kLanes);
    } else {
      calc::load_constants(*k, b.slots);
      for (size_t j = 0; j < k->inputs; ++j) b.slots[j] = stack.v[j].num;
      failed = calc::run_lanes(*k, b.slots);
      for (size_t q = 0; q < count; ++q) rows[q] = &b.slots[k->stack[k->stack.size() - nout + q]];
    }
  } else {
    if (!calc::run_calculator_lanes(c.code, stack) || stack.size < nout) return lanes_node(f, node, in, n, out);
    for (size_t q = 0; q < count; ++q) {
      const auto& slot = stack.v[stack.size - nout + q];
      rows[q] = &slot.num;
      if (slot.is_bool()) failed = simd::first_lanes(kLanes);
    }
  }
  calculator_outputs(c, rows, count, failed, out);
  return count;
}

// eval_sampled for a block of points on a grid of at most four dimensions:
// the cell of every lane and its corners' weights and sample indexes in
// vectors, then each point's sums in corner order, as the point alone has
// them. The clamped encoded position lies in 0..2^24 or is NaN, so a
// truncating conversion gives its floor.
constexpr size_t kMaxLaneCorners = 16;
using CornerWeights = std::array<Floats, kMaxLaneCorners>;
using CornerIndexes = std::array<std::array<int32_t, kLanes>, kMaxLaneCorners>;

// M, the grid's dimensions, known at compile time lets every loop but the
// lanes' unroll.
template <size_t W, size_t M>
[[gnu::always_inline]] inline void sampled_corners_m(const Functions::Sampled& s, std::span<const Floats> in,
                                                     CornerWeights& weight, CornerIndexes& index) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  static constexpr Floats kZero{};
  float lo[M], span[M], e0[M], de[M], top[M];
  int32_t last[M], stride[M];
  const Floats* x[M];
  int32_t step = 1;
  for (size_t j = 0; j < M; ++j) {
    lo[j] = s.domain[2 * j];
    span[j] = s.domain[2 * j + 1] - lo[j];
    e0[j] = s.encode[2 * j];
    de[j] = s.encode[2 * j + 1] - s.encode[2 * j];
    top[j] = static_cast<float>(s.size[j] - 1);
    last[j] = static_cast<int32_t>(s.size[j] - 1);
    x[j] = j < in.size() ? &in[j] : &kZero;
    stride[j] = step;
    step *= static_cast<int32_t>(s.size[j]);  // the grid holds at most 2^24 points
  }
  for (size_t o = 0; o < kLanes; o += W) {
    I i0[M], i1[M];
    F fr[M], rest[M];
#pragma GCC unroll 4
    for (size_t j = 0; j < M; ++j) {
      const F v = simd::clamp_pair<I>(simd::load<F>(*x[j], o), lo[j], s.domain[2 * j + 1]);
      // A unit span, the common domain, divides exactly: skip the division.
      const F sc = span[j] == 1.0f ? v - lo[j] : span[j] > 0.0f ? (v - lo[j]) / span[j] : F{};
      F e = e0[j] + sc * de[j];
      e = simd::select<I>(e < 0.0f, F{}, e);
      e = simd::select<I>(e > top[j], simd::splat<F>(top[j]), e);
      // NaN (failing the test) converts as 0; nothing out of range is converted.
      i0[j] = __builtin_convertvector(simd::select<I>(e >= 0.0f, e, F{}), I);
      i1[j] = simd::select<I>(i0[j] < last[j], i0[j] + 1, I{} + last[j]);
      fr[j] = e - __builtin_convertvector(i0[j], F);
      rest[j] = 1.0f - fr[j];
    }
#pragma GCC unroll 16
    for (size_t c = 0; c < (size_t{1} << M); ++c) {
      F w = simd::splat<F>(1.0f);
      I at{};
#pragma GCC unroll 4
      for (size_t j = 0; j < M; ++j) {
        const bool up = (c >> j) & 1;
        w *= up ? fr[j] : rest[j];
        at += (up ? i1[j] : i0[j]) * stride[j];
      }
      simd::store(weight[c], o, w);
      simd::store(index[c], o, at);
    }
  }
}

template <size_t W>
[[gnu::always_inline]] inline void sampled_corners_w(const Functions::Sampled& s, std::span<const Floats> in,
                                                     CornerWeights& weight, CornerIndexes& index) {
  switch (s.size.size()) {
    case 1: return sampled_corners_m<W, 1>(s, in, weight, index);
    case 2: return sampled_corners_m<W, 2>(s, in, weight, index);
    case 3: return sampled_corners_m<W, 3>(s, in, weight, index);
    default: return sampled_corners_m<W, 4>(s, in, weight, index);
  }
}
QUORVEL_SIMD_KERNEL(void, sampled_corners,
                    (const Functions::Sampled& s, std::span<const Floats> in, CornerWeights& weight,
                     CornerIndexes& index),
                    (s, in, weight, index))

// Each output's sum over the weighing corners in corner order, then its
// decoding. read(at) gives the sample at index at.
// Sample q of the points o, o + 1, ... as one vector.
template <class F, class Read, size_t... L>
[[gnu::always_inline]] inline F gathered(Read& read, const std::array<int32_t, kLanes>& at, size_t o,
                                         uint64_t outputs, uint64_t q, std::index_sequence<L...>) {
  return F{static_cast<float>(read(uint64_t(at[o + L]) * outputs + q))...};
}

template <size_t W, class Read>
[[gnu::always_inline]] inline void sampled_sums_w(const Functions::Sampled& s, size_t corners, size_t count,
                                                  const CornerWeights& weight, const CornerIndexes& index,
                                                  Read read, std::span<Floats> out) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  const uint64_t outputs = s.outputs;
  for (size_t q = 0; q < count; ++q) {
    Floats& sum = out[q];
    sum.fill(0.0f);
    for (size_t c = 0; c < corners; ++c) {
      for (size_t o = 0; o < kLanes; o += W) {
        // The samples put together in a register: a vector read back from
        // lane-by-lane stores would wait for every one of them.
        const F sample = gathered<F>(read, index[c], o, outputs, q, std::make_index_sequence<W>{});
        const F w = simd::load<F>(weight[c], o), v = simd::load<F>(sum, o);
        simd::store(sum, o, simd::select<I>(w > 0.0f, v + w * sample, v));
      }
    }
    const float maxval = static_cast<float>((uint64_t{1} << s.bits_per_sample) - 1);
    const float d0 = s.decode[2 * q], dd = s.decode[2 * q + 1] - s.decode[2 * q];
    for (size_t o = 0; o < kLanes; o += W) simd::store(sum, o, d0 + (simd::load<F>(sum, o) / maxval) * dd);
  }
}

template <size_t W>
[[gnu::always_inline]] inline void sampled_values_w(const Functions::Sampled& s, size_t corners, size_t count,
                                                    const CornerWeights& weight, const CornerIndexes& index,
                                                    std::span<Floats> out) {
  const core::ByteSpan data = s.samples.span();
  const uint32_t bits = s.bits_per_sample;
  uint64_t grid = 1;
  for (uint64_t v : s.size) grid *= v;
  if (bits == 8 && s.outputs <= data.size() / grid) {
    // Every sample of the grid is in the data: bytes read unchecked.
    const uint8_t* bytes = data.data();
    sampled_sums_w<W>(s, corners, count, weight, index, [bytes](uint64_t at) { return bytes[at]; }, out);
  } else {
    sampled_sums_w<W>(
        s, corners, count, weight, index, [&](uint64_t at) { return sample_at(data, at * bits, bits); }, out);
  }
}
QUORVEL_SIMD_KERNEL(void, sampled_values,
                    (const Functions::Sampled& s, size_t corners, size_t count, const CornerWeights& weight,
                     const CornerIndexes& index, std::span<Floats> out),
                    (s, corners, count, weight, index, out))

// The cells a sampled function found for a block, kept for the functions
// after it that take the same inputs onto the same grid (an array of one
// function per colorant, say).
struct SampledCells {
  const Functions::Sampled* of = nullptr;
  CornerWeights weight;
  CornerIndexes index;
};

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) {
           return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
         });
}

// Same cells and weights for every input: the grid, domain and encoding agree.
bool same_grid(const Functions::Sampled& a, const Functions::Sampled& b) {
  return a.size == b.size && same_bits(a.domain, b.domain) && same_bits(a.encode, b.encode);
}

// None for a grid of more than four dimensions, left to the point path.
// Kept out of node_lanes, so that stitchings' recursion never carries the cells.
[[gnu::noinline]] std::optional<size_t> sampled_lanes(const Functions::Sampled& s, std::span<const Floats> in,
                                                      std::span<Floats> out, SampledCells* shared) {
  const size_t m = s.size.size();
  if (m > 4) return std::nullopt;
  const size_t count =
      std::min({out.size(), static_cast<size_t>(std::min<uint64_t>(s.outputs, 8)), s.decode.size() / 2});
  if (count == 0) return 0;
  SampledCells own;
  SampledCells& cells = shared ? *shared : own;
  if (!cells.of || !same_grid(*cells.of, s)) {
    sampled_corners(s, in, cells.weight, cells.index);
    cells.of = &s;
  }
  sampled_values(s, size_t{1} << m, count, cells.weight, cells.index, out);
  return count;
}

// cells, when given, holds what the sampled nodes before this one with the
// same inputs found.
std::optional<size_t> node_lanes(const Functions& f, size_t node, std::span<const Floats> in, size_t n,
                                 std::span<Floats> out, size_t depth, Functions::Batch& b,
                                 SampledCells* cells = nullptr);

constexpr uint32_t kNone = 0xFFFFFFFFu;  // a point whose interval has no sub-function
// Stitchings of this many pieces or fewer find them a block at a time.
constexpr size_t kMaxLanePieces = 16;
using Picks = std::array<uint32_t, kLanes>;

// stitch_piece for every lane: the piece (kNone where there is none to call)
// and the re-encoded input.
template <size_t W>
[[gnu::always_inline]] inline void stitch_pieces_w(const Functions::Stitching& st, size_t node, const Floats& in,
                                                   Floats& xp, Picks& pick) {
  using F = typename simd::V<W>::F;
  using I = typename simd::V<W>::I;
  const size_t k = st.children.size();
  const size_t cuts = k - 1;  // as many bounds, as loading ensures
  for (size_t o = 0; o < kLanes; o += W) {
    const F x = simd::clamp_pair<I>(simd::load<F>(in, o), st.domain[0], st.domain[1]);
    // The first bound above x, taken from the last one down.
    I l = I{} + static_cast<int32_t>(k - 1);
    for (size_t b = cuts; b-- > 0;) l = simd::select<I>(x < st.bounds[b], I{} + static_cast<int32_t>(b), l);
    l = simd::select<I>(x != x, I{}, l);
    F lower{}, upper{}, e0{}, de{};
    I usable{};
    for (size_t p = 0; p < k; ++p) {
      const I at = l == static_cast<int32_t>(p);
      const float lo = p == 0 ? st.domain[0] : st.bounds[p - 1];
      const float hi = p < k - 1 ? st.bounds[p] : st.domain[1];
      lower = simd::select<I>(at, simd::splat<F>(lo), lower);
      upper = simd::select<I>(at, simd::splat<F>(hi), upper);
      if (2 * p + 1 >= st.encode.size() || st.children[p] <= node) continue;
      e0 = simd::select<I>(at, simd::splat<F>(st.encode[2 * p]), e0);
      de = simd::select<I>(at, simd::splat<F>(st.encode[2 * p + 1] - st.encode[2 * p]), de);
      usable |= at;
    }
    // Lanes whose piece lies outside the bounds divide nothing.
    const I wide = upper > lower;
    const F sv = simd::select<I>(wide, (x - lower) / simd::select<I>(wide, upper - lower, simd::splat<F>(1.0f)), F{});
    simd::store(xp, o, simd::select<I>(usable, e0 + sv * de, F{}));
    simd::store(pick, o, simd::select<I>(usable, l, I{} + static_cast<int32_t>(kNone)));
  }
}
QUORVEL_SIMD_KERNEL(void, stitch_pieces,
                    (const Functions::Stitching& st, size_t node, const Floats& in, Floats& xp, Picks& pick),
                    (st, node, in, xp, pick))
// Points that pick different sub-functions are evaluated group by group;
// none when the groups disagree on the count.
std::optional<size_t> stitching_lanes(const Functions& f, size_t node, const Functions::Stitching& st,
                                      std::span<const Floats> in, size_t n, std::span<Floats> out, size_t depth,
                                      Functions::Batch& b) {
  if (st.children.empty()) return 0;
  Floats xp;
  Picks pick;
  static constexpr Floats kZero{};
  if (st.children.size() <= kMaxLanePieces && st.bounds.size() + 1 == st.children.size()) {
    stitch_pieces(st, node, in.empty() ? kZero : in[0], xp, pick);
  } else {
    for (size_t i = 0; i < n; ++i) {
      xp[i] = 0.0f;
      auto l = stitch_piece(st, node, in.empty() ? 0.0f : in[0][i], xp[i]);
      pick[i] = l ? static_cast<uint32_t>(*l) : kNone;
    }
  }
  for (size_t i = n; i < kLanes; ++i) xp[i] = xp[0];
  std::optional<size_t> count;
  uint32_t done = 0;
  for (size_t i = 0; i < n; ++i) {
    if (done >> i & 1) continue;
    const uint32_t l = pick[i];
    std::array<uint8_t, kLanes> members;
    size_t size = 0;
    for (size_t j = i; j < n; ++j)
      if (pick[j] == l) members[size++] = static_cast<uint8_t>(j), done |= uint32_t{1} << j;
    std::optional<size_t> c = 0;
    if (l != kNone && size == n) {
      c = node_lanes(f, st.children[l], std::span<const Floats>(&xp, 1), n, out, depth + 1, b);
    } else if (l != kNone) {
      Floats gx;
      for (size_t p = 0; p < kLanes; ++p) gx[p] = xp[members[p < size ? p : 0]];
      std::array<Floats, Functions::kMaxOutputs> tmp;
      c = node_lanes(f, st.children[l], std::span<const Floats>(&gx, 1), size,
                     std::span<Floats>(tmp.data(), out.size()), depth + 1, b);
      for (size_t q = 0; c && q < *c; ++q)
        for (size_t p = 0; p < size; ++p) out[q][members[p]] = tmp[q][p];
    }
    if (!c || (count && *count != *c)) return std::nullopt;
    count = c;
  }
  return count.value_or(0);
}

std::optional<size_t> node_lanes(const Functions& f, size_t node, std::span<const Floats> in, size_t n,
                                 std::span<Floats> out, size_t depth, Functions::Batch& b, SampledCells* cells) {
  if (node >= f.nodes.size() || out.empty()) return 0;
  if (depth > kMaxBatchDepth) return std::nullopt;
  const Functions::Node& v = f.nodes[node];
  if (auto e = std::get_if<Functions::Exponential>(&v)) return exponential_lanes(*e, in, out);
  if (auto st = std::get_if<Functions::Stitching>(&v))
    return stitching_lanes(f, node, *st, in, n, out, depth, b);
  if (auto c = std::get_if<Functions::Calculator>(&v)) return calculator_lanes(f, node, *c, in, n, out, b);
  if (auto c = sampled_lanes(std::get<Functions::Sampled>(v), in, out, cells)) return c;
  return lanes_node(f, node, in, n, out);
}

}  // namespace

void Functions::eval_batch(std::span<const Floats> inputs, size_t n, Batch& out) const {
  n = std::min(n, kBatch);
  inputs = inputs.first(std::min(inputs.size(), kMaxBatchInputs));
  size_t k = 0;
  bool batched = true;
  SampledCells cells;
  for (uint32_t root : roots) {
    if (k >= kMaxOutputs) break;
    auto c = node_lanes(*this, root, inputs, n, std::span<Floats>(out.values).subspan(k), 0, out, &cells);
    if (!c) {
      batched = false;
      break;
    }
    k += *c;
  }
  if (batched) {
    out.counts.fill(static_cast<uint8_t>(k));
    out.uniform = true;
    return;
  }
  // Points whose counts differ: each one alone.
  out.uniform = false;
  for (size_t i = 0; i < n; ++i) {
    float x[kMaxBatchInputs];
    for (size_t j = 0; j < inputs.size(); ++j) x[j] = inputs[j][i];
    std::array<float, kMaxOutputs> y;
    const size_t c = eval(std::span<const float>(x, inputs.size()), y);
    for (size_t q = 0; q < c; ++q) out.values[q][i] = y[q];
    out.counts[i] = static_cast<uint8_t>(c);
  }
}

}  // namespace quorvel::render
