#include "core/geom.h"

#include <optional>

namespace quorvel::core {

Matrix Matrix::concat(const Matrix& m) const {
  const Matrix& s = *this;
  Matrix r;
  r.a = s.a * m.a + s.b * m.c;
  r.b = s.a * m.b + s.b * m.d;
  r.c = s.c * m.a + s.d * m.c;
  r.d = s.c * m.b + s.d * m.d;
  r.e = m.e + (s.e * m.a + s.f * m.c);
  r.f = m.f + (s.e * m.b + s.f * m.d);
  return r;
}

Point Matrix::apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }

namespace {
void float_field(DebugWriter& w, std::string_view name, float v) {
  w.field(name);
  write_float(w.out(), v);
  w.item_end();
}
}  // namespace

void write_debug(DebugWriter& w, const Matrix& m) {
  w.begin(DebugWriter::Form::Record, "Matrix");
  float_field(w, "a", m.a);
  float_field(w, "b", m.b);
  float_field(w, "c", m.c);
  float_field(w, "d", m.d);
  float_field(w, "e", m.e);
  float_field(w, "f", m.f);
  w.end();
}

void write_debug(DebugWriter& w, const Rect& r) {
  w.begin(DebugWriter::Form::Record, "Rect");
  float_field(w, "x0", r.x0);
  float_field(w, "y0", r.y0);
  float_field(w, "x1", r.x1);
  float_field(w, "y1", r.y1);
  w.end();
}

void write_debug(DebugWriter& w, const std::optional<Rect>& r) {
  if (!r) {
    w.out() += "None";
    return;
  }
  w.begin(DebugWriter::Form::Tuple, "Some");
  w.item();
  write_debug(w, *r);
  w.item_end();
  w.end();
}

}  // namespace quorvel::core
