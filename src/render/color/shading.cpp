/*
 * Turns a shading object into a finished Shading value: load_with resolves it, parses the colour
 * space, then branches on the shading type. Types 1 to 3 become parameters plus functions kept for
 * later evaluation, while types 4 to 7 go through load_mesh, which unpacks the bit stream into
 * triangles or patches whose colours are already RGB. A MeshLayout holds the field widths and
 * ranges, a BitCursor the read position, and the mesh decoders work from both. Data that ends
 * early keeps the elements completed before it; exceeding a size limit fails the whole load.
 */
#include "render/color/shading.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/stream_data.h"

namespace quorvel::render {

using core::Object;
using icc::math::Vec3;

namespace {

core::Error other(const char* text) { return core::Error(core::err::Other{text}); }

core::Error mesh_too_large() { return other("shading mesh too large"); }

// Mesh data is read most significant bit first, from the stream's start.
class BitCursor {
 public:
  explicit BitCursor(core::ByteSpan data) : data_(data) {}
  bool has(uint32_t bits) const { return pos_ + bits <= static_cast<uint64_t>(data_.size()) * 8; }
  // Up to 32 bits; none when fewer remain.
  std::optional<uint32_t> read(uint32_t bits) {
    if (!has(bits)) return std::nullopt;
    uint64_t v = 0;
    // At pos_ 10 this takes byte 1 shifted right by 5, its third bit from the top.
    for (uint32_t i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
    return static_cast<uint32_t>(v);
  }
  // Stops at the end of the data, so a skip past it makes the next read come back empty.
  void skip(uint32_t bits) { pos_ = std::min<uint64_t>(pos_ + bits, static_cast<uint64_t>(data_.size()) * 8); }
  // Rounds up to a byte boundary: 13 becomes 16, and 16 stays.
  void align() { pos_ = (pos_ + 7) & ~uint64_t{7}; }

 private:
  core::ByteSpan data_;
  uint64_t pos_ = 0;
};

// How one mesh stream packs its fields. Both pointers are borrowed from load_mesh's caller and
// need to live only while the stream is decoded.
struct MeshLayout {
  uint32_t bits_per_coordinate = 0;
  uint32_t bits_per_component = 0;
  uint32_t bits_per_flag = 0;
  // Pairs of low and high: x, y, then one pair per colour component. load_mesh checks for at least
  // 4 + 2n numbers, which keeps read_value's indexing in range.
  std::vector<float> decode;
  size_t n = 1;
  const Functions* functions = nullptr;
  const ColorSpace* space = nullptr;

  std::optional<float> read_value(BitCursor& cur, uint32_t bits, size_t pair) const {
    auto v = cur.read(bits);
    if (!v) return std::nullopt;
    double lo = decode[pair * 2], hi = decode[pair * 2 + 1];
    // The shift is done in 64 bits because coordinates may be 32 bits wide. With 8 bits and a
    // range of 0 to 100, a raw 51 gives 51 * 100 / 255 = 20.
    double steps = static_cast<double>((uint64_t{1} << bits) - 1);
    return static_cast<float>(lo + static_cast<double>(*v) * (hi - lo) / steps);
  }
  std::optional<std::array<float, 2>> read_point(BitCursor& cur) const {
    auto x = read_value(cur, bits_per_coordinate, 0);
    if (!x) return std::nullopt;
    auto y = read_value(cur, bits_per_coordinate, 1);
    if (!y) return std::nullopt;
    return std::array<float, 2>{*x, *y};
  }
  std::optional<Vec3> read_color(BitCursor& cur) const {
    float comps[Functions::kMaxOutputs] = {};
    for (size_t k = 0; k < n; ++k) {
      auto v = read_value(cur, bits_per_component, 2 + k);
      if (!v) return std::nullopt;
      comps[k] = *v;
    }
    // With functions the stream holds one parameter per vertex, not colour components; it is
    // evaluated here, and only the outputs eval reports go to the colour space.
    if (functions) {
      std::array<float, Functions::kMaxOutputs> out{};
      size_t k = functions->eval(std::span<const float>(comps, 1), out);
      return space->to_rgb(std::span<const float>(out.data(), std::min(k, out.size())));
    }
    return space->to_rgb(std::span<const float>(comps, n));
  }
  std::optional<Vertex> read_vertex(BitCursor& cur) const {
    auto p = read_point(cur);
    if (!p) return std::nullopt;
    auto c = read_color(cur);
    if (!c) return std::nullopt;
    // Each vertex is padded to a whole byte. Patches pad once per patch instead, so read_point and
    // read_color leave the cursor unaligned.
    cur.align();
    return Vertex{(*p)[0], (*p)[1], (*c)[0], (*c)[1], (*c)[2]};
  }
};

// Flag 0 starts a triangle from three new vertices; flags 1 and 2 add one vertex to an edge of the
// previous triangle.
core::Result<Shading::Triangles> free_triangles(const MeshLayout& m, BitCursor& cur) {
  Shading::Triangles out;
  size_t count = 0;
  while (cur.has(m.bits_per_flag)) {
    uint32_t flag = *cur.read(m.bits_per_flag) & 3u;
    if (flag == 3) break;
    if (flag == 0) {
      std::array<Vertex, 3> t;
      bool complete = true;
      for (int i = 0; i < 3 && complete; ++i) {
        // The second and third vertices carry a flag of their own, which has no say here but still
        // occupies bits.
        if (i > 0) cur.skip(m.bits_per_flag);
        auto v = m.read_vertex(cur);
        if (v) t[i] = *v;
        complete = v.has_value();
      }
      if (!complete) break;
      // The limit counts vertices read from the stream, so a triangle that continues an edge costs
      // one, not three.
      if (count + 3 > Shading::kMaxVertices) return core::fail(mesh_too_large());
      count += 3;
      out.triangles.push_back(t);
      continue;
    }
    if (out.triangles.empty()) break;
    auto v = m.read_vertex(cur);
    if (!v) break;
    if (count + 1 > Shading::kMaxVertices) return core::fail(mesh_too_large());
    ++count;
    const auto& prev = out.triangles.back();
    // After A, B, C, a new vertex D gives B, C, D for flag 1 and A, C, D for flag 2. The corners
    // are copied into t before push_back, which may reallocate and leave prev dangling.
    std::array<Vertex, 3> t = flag == 1 ? std::array{prev[1], prev[2], *v} : std::array{prev[0], prev[2], *v};
    out.triangles.push_back(t);
  }
  return out;
}

// Vertices carry no flags here; rows follow from per_row alone, which must be at least 2.
core::Result<Shading::Triangles> lattice_triangles(const MeshLayout& m, BitCursor& cur, size_t per_row) {
  std::vector<Vertex> verts;
  while (auto v = m.read_vertex(cur)) {
    if (verts.size() == Shading::kMaxVertices) return core::fail(mesh_too_large());
    verts.push_back(*v);
  }
  Shading::Triangles out;
  // A partial last row is dropped: 10 vertices at 4 per row make 2 rows, hence 1 * 3 * 2 = 6
  // triangles.
  size_t rows = verts.size() / per_row;
  if (rows < 2) return out;
  out.triangles.reserve((rows - 1) * (per_row - 1) * 2);
  for (size_t r = 0; r + 1 < rows; ++r) {
    const Vertex* a = &verts[r * per_row];
    const Vertex* b = &verts[(r + 1) * per_row];
    for (size_t i = 0; i + 1 < per_row; ++i) {
      // The two halves of a cell share the diagonal from a[i + 1] to b[i].
      out.triangles.push_back({a[i], a[i + 1], b[i]});
      out.triangles.push_back({a[i + 1], b[i], b[i + 1]});
    }
  }
  return out;
}

using Pt = std::array<float, 2>;

// Derives an inner control point of a Coons patch from boundary points, so that it can be painted
// as a tensor patch. The weights add up to 9 (-4 + 12 - 4 + 6 - 1), so the division keeps an
// evenly spaced grid even: for p11 with coordinate i at p_ij, (6 * 1 - 2 * 3 + 3 * 4 - 3) / 9 = 1.
Pt coons_inner(const Pt& corner, const Pt& n1, const Pt& n2, const Pt& f1, const Pt& f2, const Pt& g1, const Pt& g2,
               const Pt& opposite) {
  Pt r;
  for (int k = 0; k < 2; ++k)
    r[k] = (-4.0f * corner[k] + 6.0f * (n1[k] + n2[k]) - 2.0f * (f1[k] + f2[k]) + 3.0f * (g1[k] + g2[k]) -
            opposite[k]) /
           9.0f;
  return r;
}

core::Result<Shading::Patches> patch_list(const MeshLayout& m, BitCursor& cur, bool tensor) {
  // The boundary in the order the stream lists it (ISO 32000-1, 8.7.4.5.7).
  static constexpr int kBoundary[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                           {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  // Inner points go round from p11 as the boundary does, not row by row.
  static constexpr int kInner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
  Shading::Patches out;
  while (cur.has(m.bits_per_flag)) {
    uint32_t flag = *cur.read(m.bits_per_flag) & 3u;
    Patch p;
    int first_point = 0, first_color = 0;
    if (flag != 0) {
      // A continued patch needs a predecessor; without one decoding ends with an empty list.
      if (out.patches.empty()) break;
      const Patch& q = out.patches.back();
      // The shared edge, in the order it becomes the new p00..p03.
      static constexpr int kEdge[4][4][2] = {
          {},
          {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
          {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
          {{3, 0}, {2, 0}, {1, 0}, {0, 0}},
      };
      for (int j = 0; j < 4; ++j) p.p[0][j] = q.p[kEdge[flag][j][0]][kEdge[flag][j][1]];
      // The two colours at the ends of the shared edge: flag 1 takes c1 and c2, flag 2 c2 and c3,
      // flag 3 wraps round to c3 and c0.
      p.c[0] = q.c[flag % 4];
      p.c[1] = q.c[(flag + 1) % 4];
      // Four boundary points and two colours are inherited, so the stream supplies only the other
      // eight points and two colours.
      first_point = 4;
      first_color = 2;
    }
    bool complete = true;
    for (int i = first_point; i < 12 && complete; ++i) {
      auto pt = m.read_point(cur);
      if (pt) p.p[kBoundary[i][0]][kBoundary[i][1]] = *pt;
      complete = pt.has_value();
    }
    // A tensor patch lists its inner points right after the boundary and
    // before the colours (ISO 32000-1, 8.7.4.5.8).
    if (tensor) {
      for (int i = 0; i < 4 && complete; ++i) {
        auto pt = m.read_point(cur);
        if (pt) p.p[kInner[i][0]][kInner[i][1]] = *pt;
        complete = pt.has_value();
      }
    }
    for (int i = first_color; i < 4 && complete; ++i) {
      auto c = m.read_color(cur);
      if (c) p.c[i] = *c;
      complete = c.has_value();
    }
    if (!complete) break;
    cur.align();
    if (!tensor) {
      // The calls read boundary points only, so writing the inner ones through the same array in
      // any order is fine.
      const auto& q = p.p;
      p.p[1][1] = coons_inner(q[0][0], q[0][1], q[1][0], q[0][3], q[3][0], q[3][1], q[1][3], q[3][3]);
      p.p[1][2] = coons_inner(q[0][3], q[0][2], q[1][3], q[0][0], q[3][3], q[3][2], q[1][0], q[3][0]);
      p.p[2][1] = coons_inner(q[3][0], q[3][1], q[2][0], q[3][3], q[0][0], q[0][1], q[2][3], q[0][3]);
      p.p[2][2] = coons_inner(q[3][3], q[3][2], q[2][3], q[3][0], q[0][3], q[0][2], q[2][0], q[0][0]);
    }
    if (out.patches.size() == Shading::kMaxPatches) return core::fail(mesh_too_large());
    out.patches.push_back(p);
  }
  return out;
}

// Takes no source, so the entry is read as it stands in the dictionary. Only a listed width is
// accepted; 3 or -1 gives none rather than the nearest.
std::optional<uint32_t> direct_bits(const core::Dict& d, const char* key, std::initializer_list<uint32_t> allowed) {
  const Object* o = d.get(key);
  if (!o) return std::nullopt;
  auto v = o->as_int();
  if (!v) return std::nullopt;
  for (uint32_t a : allowed)
    if (*v == a) return a;
  return std::nullopt;
}

core::Result<Functions> required_functions(core::ObjectSource& source, const core::Dict& d) {
  const Object* f = d.get("Function");
  if (!f) return core::fail(other("shading has no /Function"));
  return load_functions(source, *f);
}

template <class T>
core::Result<Shading::Kind> as_kind(core::Result<T> r) {
  if (!r) return core::fail(std::move(r.error()));
  return Shading::Kind(std::move(*r));
}

// The colour space must be parsed already, since vertex colours are converted during decoding.
// mesh_fn is the caller's storage for the functions that the layout points to.
core::Result<Shading::Kind> load_mesh(core::ObjectSource& source, const core::Dict& d, const core::Stream* stream,
                                      int64_t type, const ColorSpace& space, std::optional<Functions>& mesh_fn) {
  if (!stream) return core::fail(other("mesh shading carries no stream"));
  auto data = core::decoded_stream_data_with(source, *stream);
  if (!data) return core::fail(std::move(data.error()));
  MeshLayout m;
  m.space = &space;
  auto bpc = direct_bits(d, "BitsPerCoordinate", {1, 2, 4, 8, 12, 16, 24, 32});
  if (!bpc) return core::fail(other("mesh /BitsPerCoordinate unusable"));
  auto bpcomp = direct_bits(d, "BitsPerComponent", {1, 2, 4, 8, 12, 16});
  if (!bpcomp) return core::fail(other("mesh /BitsPerComponent unusable"));
  m.bits_per_coordinate = *bpc;
  m.bits_per_component = *bpcomp;
  // Type 5 streams have no flags, so the width stays 0 and is never read.
  if (type != 5) {
    auto bpf = direct_bits(d, "BitsPerFlag", {2, 4, 8});
    if (!bpf) return core::fail(other("mesh /BitsPerFlag unusable"));
    m.bits_per_flag = *bpf;
  }
  if (const Object* f = d.get("Function")) {
    auto fn = load_functions(source, *f);
    if (!fn) return core::fail(std::move(fn.error()));
    mesh_fn = std::move(*fn);
    // Taken only after the move, so it points at the final object.
    m.functions = &*mesh_fn;
    m.n = 1;
  } else {
    uint64_t n = space.components();
    if (n < 1 || n > 8) return core::fail(other("mesh color arity unusable"));
    m.n = static_cast<size_t>(n);
  }
  auto decode = float_array(source, d.get("Decode"));
  // Three components need 10 numbers, a function's single parameter 6; extra numbers are ignored.
  if (!decode || decode->size() < 4 + 2 * m.n) return core::fail(other("mesh /Decode unusable"));
  m.decode = std::move(*decode);
  BitCursor cur(data->span());
  if (type == 4) return as_kind(free_triangles(m, cur));
  if (type == 5) {
    const Object* vpr = d.get("VerticesPerRow");
    auto per_row = vpr ? vpr->as_int() : std::nullopt;
    // Below 2 a row has no cells, and 0 would be a divisor in lattice_triangles.
    if (!per_row || *per_row < 2) return core::fail(other("lattice /VerticesPerRow unusable"));
    size_t row = static_cast<size_t>(std::min<int64_t>(*per_row, int64_t{1} << 32));
    return as_kind(lattice_triangles(m, cur, row));
  }
  return as_kind(patch_list(m, cur, type == 7));
}

}  // namespace

core::Result<Shading> Shading::load_with(core::ObjectSource& source, const Object& object, IccCache* cache) {
  auto r = source.resolve(object);
  if (!r) return core::fail(std::move(r.error()));
  const core::Stream* stream = r->as_stream();
  // These pointers look into r, which therefore has to stay alive until the end of the load.
  const core::Dict* dp = stream ? &stream->dict : r->as_dict();
  if (!dp) return core::fail(other("shading is not a dictionary"));
  const core::Dict& d = *dp;

  // A missing or non-integer type stays 0 and ends in the default case as an error.
  int64_t type = 0;
  if (const Object* t = d.get("ShadingType")) type = t->as_int().value_or(0);
  const Object* cs = d.get("ColorSpace");
  if (!cs) return core::fail(other("shading has no /ColorSpace"));
  // The empty Triangles is a placeholder that every successful case below replaces.
  Shading s{std::nullopt, ColorSpace::parse_with(source, *cs, cache), Triangles{}, std::nullopt};

  switch (type) {
    case 1: {
      auto fn = required_functions(source, d);
      if (!fn) return core::fail(std::move(fn.error()));
      FunctionBased k;
      k.functions = std::move(*fn);
      if (auto dom = floats(source, d.get("Domain"), 4)) {
        // Each axis is put in ascending order, so [1 0 0 2] is stored as 0 1 0 2.
        k.domain[0] = std::min((*dom)[0], (*dom)[1]);
        k.domain[1] = std::max((*dom)[0], (*dom)[1]);
        k.domain[2] = std::min((*dom)[2], (*dom)[3]);
        k.domain[3] = std::max((*dom)[2], (*dom)[3]);
      }
      if (auto mx = floats(source, d.get("Matrix"), 6)) std::copy_n(mx->begin(), 6, k.matrix);
      s.kind = std::move(k);
      break;
    }
    case 2:
    case 3: {
      GradientShape shape;
      if (type == 2) {
        auto c = floats(source, d.get("Coords"), 4);
        if (!c) return core::fail(other("axial shading /Coords unusable"));
        shape = Axial{(*c)[0], (*c)[1], (*c)[2], (*c)[3]};
      } else {
        auto c = floats(source, d.get("Coords"), 6);
        if (!c) return core::fail(other("radial shading /Coords unusable"));
        if ((*c)[2] < 0.0f || (*c)[5] < 0.0f) return core::fail(other("radial shading radius negative"));
        shape = Radial{(*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4], (*c)[5]};
      }
      auto fn = required_functions(source, d);
      if (!fn) return core::fail(std::move(fn.error()));
      Gradient g;
      g.shape = shape;
      g.functions = std::move(*fn);
      // Unlike the type 1 domain this keeps the file's order, so t0 may be greater than t1.
      if (auto dom = floats(source, d.get("Domain"), 2)) {
        g.t0 = (*dom)[0];
        g.t1 = (*dom)[1];
      }
      if (const Object* e = d.get("Extend")) {
        auto ext = source.resolve(*e);
        // An /Extend that fails to resolve fails the load, whereas one of the wrong shape just
        // leaves both ends unextended.
        if (!ext) return core::fail(std::move(ext.error()));
        if (const core::Array* a = ext->as_array(); a && a->size() >= 2) {
          g.extend_start = (*a)[0].as_bool().value_or(false);
          g.extend_end = (*a)[1].as_bool().value_or(false);
        }
      }
      s.kind = std::move(g);
      break;
    }
    case 4:
    case 5:
    case 6:
    case 7: {
      // Needed only while decoding: the resulting vertices hold RGB, so the functions are dropped
      // with this scope.
      std::optional<Functions> mesh_fn;
      auto k = load_mesh(source, d, stream, type, s.color_space, mesh_fn);
      if (!k) return core::fail(std::move(k.error()));
      s.kind = std::move(*k);
      break;
    }
    default: return core::fail(other("unknown shading type"));
  }

  // An unusable /BBox counts as absent; the corners are stored in file order, not sorted.
  if (auto b = floats(source, d.get("BBox"), 4)) s.bbox = std::array<float, 4>{(*b)[0], (*b)[1], (*b)[2], (*b)[3]};
  // Converted with the shading's own colour space, so painting receives RGB.
  if (auto bg = float_array(source, d.get("Background"))) s.background = s.color_space.to_rgb(*bg);
  return s;
}

}  // namespace quorvel::render
