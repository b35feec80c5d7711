// PDF functions (ISO 32000-1, 7.10): types 0, 2, 3 and 4 loaded once through
// an object source into one flat tree of nodes, every number converted,
// sampled data decoded and calculator programs compiled, then evaluated per
// colour or pixel without reading the file or allocating.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"
#include "core/source.h"
#include "render/function/ps_calc.h"

namespace quorvel::render {

struct Functions {
  static constexpr size_t kMaxNodes = 256;
  static constexpr uint64_t kMaxGrid = 16777216;
  static constexpr size_t kMaxOutputs = 8;

  struct Exponential {
    std::vector<float> c0, c1;
    float domain[2] = {0.0f, 1.0f};
    float n = 1.0f;
  };
  struct Stitching {
    std::vector<uint32_t> children;
    std::vector<float> bounds;
    std::vector<float> encode;
    float domain[2] = {0.0f, 1.0f};
  };
  struct Sampled {
    std::vector<float> domain, encode, decode;
    std::vector<uint64_t> size;
    core::Bytes samples;
    uint64_t outputs = 0;
    uint32_t bits_per_sample = 8;
  };
  struct Calculator {
    std::vector<float> domain, range;
    std::vector<calc::Calc> code;
  };
  using Node = std::variant<Exponential, Stitching, Sampled, Calculator>;

  std::vector<Node> nodes;
  std::vector<uint32_t> roots;

  // Writes the node's outputs from outputs[0] on, never more than
  // outputs.size(), and returns how many it wrote.
  size_t eval_node(size_t node, std::span<const float> inputs, std::span<float> outputs) const;
  // Every root in order, outputs concatenated, at most 8 values.
  size_t eval(std::span<const float> inputs, std::span<float, kMaxOutputs> outputs) const {
    // One exponential, the function of most gradients, evaluates inline.
    if (roots.size() == 1 && roots[0] < nodes.size())
      if (auto e = std::get_if<Exponential>(&nodes[roots[0]])) return eval_exponential(*e, inputs, outputs);
    return eval_roots(inputs, outputs);
  }
  size_t eval_roots(std::span<const float> inputs, std::span<float, kMaxOutputs> outputs) const;

  // Many points evaluated at once (a block of pixels), each with the very
  // values and count eval gives it alone.
  static constexpr size_t kBatch = calc::kLanes;
  using Floats = std::array<float, kBatch>;
  struct Batch {
    std::array<Floats, kMaxOutputs> values;  // values[k][i]: value k of point i
    std::array<uint8_t, kBatch> counts;
    bool uniform = false;  // every point has counts[0] values

    // Calculator nodes compiled for lanes on first use, so once for every
    // paint that keeps this batch, and the slots their kernels run on.
    const Functions* tree = nullptr;
    std::vector<std::optional<calc::LaneKernel>> kernels;
    std::vector<bool> compiled;
    std::array<Floats, calc::LaneKernel::kMaxSlots> slots;
  };
  // Input j of point i is inputs[j][i]; every lane must hold a number, but
  // only points below n are evaluated.
  void eval_batch(std::span<const Floats> inputs, size_t n, Batch& out) const;

  // Inputs are clamped into their domain pair one bound after the other.
  static float clamp_pair(float x, float lo, float hi) {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
  }
  static float input_at(std::span<const float> in, size_t i) { return i < in.size() ? in[i] : 0.0f; }
  static size_t eval_exponential(const Exponential& e, std::span<const float> in, std::span<float> out) {
    float x = clamp_pair(input_at(in, 0), e.domain[0], e.domain[1]);
    float t = e.n == 1.0f ? x : std::pow(x, e.n);
    size_t count = std::min(out.size(), e.c0.size());
    for (size_t i = 0; i < count; ++i) out[i] = e.c0[i] + t * (e.c1[i] - e.c0[i]);
    return count;
  }
};

// One function object, or an array of them, as found in its owner.
core::Result<Functions> load_functions(core::ObjectSource& source, const core::Object& object);

// The first count numbers of an array (each may be a reference), none when
// anything is missing or unusable.
std::optional<std::vector<float>> floats(core::ObjectSource& source, const core::Object* object, size_t count);
// All numbers of an array, none for anything else.
std::optional<std::vector<float>> float_array(core::ObjectSource& source, const core::Object* object);

struct FunctionDict {
  core::Dict dict;
  std::optional<core::Bytes> data;  // a stream's decoded data
};
// The dictionary of a function object and, for a stream, its decoded data;
// none when it is neither or cannot be read.
std::optional<FunctionDict> function_dict(core::ObjectSource& source, const core::Object& object);

}  // namespace quorvel::render
