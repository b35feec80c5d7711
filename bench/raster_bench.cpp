// Fill and stroke timing of the rasteriser over shape sets read from a file
// written by raster_bench.py. Prints one line per set and operation:
//   <set> <fill|stroke> <seconds per pass> <pixels painted per pass>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "render/raster/path.h"
#include "render/raster/coverage.h"
#include "render/raster/stroke.h"

using namespace quorvel::render;

namespace {

// Shape sets are parsed from text, then filled and stroked for as many passes as each set asks
// for. In read_sets an S line opens a set and finished shapes go to the latest one, so an S must
// come before the first E. main gives each operation its own canvas but shares one scratch between
// them all. When an output directory is given, the fill is drawn once more and saved as a picture.
struct Set {
  std::string name;
  std::uint32_t w = 0, h = 0;
  int passes = 1;
  std::vector<std::vector<path::Subpath>> shapes;
};

std::vector<Set> read_sets(const char* file) {
  std::ifstream in(file);
  std::vector<Set> sets;
  std::string op;
  std::optional<path::PathBuilder> b;
  while (in >> op) {
    if (op == "S") {
      sets.emplace_back();
      in >> sets.back().name >> sets.back().w >> sets.back().h >> sets.back().passes;
      continue;
    }
    // The first path letter after an E starts a new builder, so no points carry over between
    // shapes.
    if (!b) b.emplace(path::Matrix{});
    float v[6];
    if (op == "M") {
      in >> v[0] >> v[1];
      b->move_to(v[0], v[1]);
    } else if (op == "L") {
      in >> v[0] >> v[1];
      b->line_to(v[0], v[1]);
    } else if (op == "C") {
      for (float& x : v) in >> x;
      b->curve_to(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (op == "Z") {
      b->close();
    } else if (op == "E") {
      // finish is called on an rvalue and uses up the builder, so the reset below is needed before
      // the next shape.
      sets.back().shapes.push_back(std::move(*b).finish());
      b.reset();
    }
  }
  return sets;
}

std::size_t painted(const Pixmap& p) {
  std::size_t n = 0;
  // Tests the first byte of each four-byte pixel, so partly covered edges count too: first bytes
  // of 255, 128 and 0 count as 2.
  for (std::size_t i = 0; i < p.data.size(); i += 4) n += p.data[i] != 255;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: raster_bench shapes.txt [out_dir]\n";
    return 2;
  }
  raster::RasterScratch scratch;
  const stroke::StrokeStyle style{1.0f, 10.0f, stroke::LineCap::Butt, stroke::LineJoin::Miter};
  const auto sets = read_sets(argv[1]);
  // front() must not be called on an empty list, which is what an unreadable file gives.
  if (!sets.empty()) {
    // One untimed pass first (first-call set-up, the scratch grown), as the peer gets.
    Pixmap warm(sets.front().w, sets.front().h);
    for (const auto& shape : sets.front().shapes)
      raster::fill_path(warm, scratch, shape, false, {0, 0, 0, 255}, nullptr, raster::BlendMode::Normal, 1.0f);
  }
  for (const Set& set : sets) {
    for (int op = 0; op < 2; ++op) {
      Pixmap canvas(set.w, set.h);
      std::vector<std::vector<path::Subpath>> outlines;
      auto t0 = std::chrono::steady_clock::now();
      for (int pass = 0; pass < set.passes; ++pass) {
        for (const auto& shape : set.shapes) {
          if (op == 0) {
            raster::fill_path(canvas, scratch, shape, false, {0, 0, 0, 255}, nullptr,
                              raster::BlendMode::Normal, 1.0f);
          } else {
            // The outline is built inside the clock, so the stroke time covers both making it and
            // filling it.
            const auto outline = stroke::stroke_path(shape, style, path::Matrix{}, {}, 0.0f);
            raster::fill_path(canvas, scratch, outline, false, {0, 0, 0, 255}, nullptr,
                              raster::BlendMode::Normal, 1.0f);
          }
        }
      }
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / set.passes;
      // Pixels are counted after the time is taken, so the scan isn't part of it.
      std::printf("%s %s %.9f %zu\n", set.name.c_str(), op == 0 ? "fill" : "stroke", secs,
                  painted(canvas));
      // Repeated passes darken soft edges: a half-covered pixel goes from 255 to about 128, then
      // about 64. The timed canvas therefore can't stand in for a single pass.
      if (argc > 2) {
        // One pass on a fresh canvas for the comparison with the reference.
        Pixmap one(set.w, set.h);
        for (const auto& shape : set.shapes) {
          if (op == 0) {
            raster::fill_path(one, scratch, shape, false, {0, 0, 0, 255}, nullptr,
                              raster::BlendMode::Normal, 1.0f);
          }
        }
        if (op == 0) {
          std::ofstream out(std::string(argv[2]) + "/" + set.name + ".gray", std::ios::binary);
          // One byte per pixel and no header, so a 2 by 2 canvas gives a 4-byte file.
          for (std::size_t i = 0; i < one.data.size(); i += 4) out.put(static_cast<char>(one.data[i]));
        }
      }
    }
  }
  return 0;
}
