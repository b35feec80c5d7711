// Image timing for images_bench.py: reads lines "<pdf> <object number>" on
// standard input; for each image, its stream data, dictionary summary and
// decoded pixels, then drawn at its own size, half and double. Prints one
// line per image:
//   <pdf> <object> <decode seconds> <native> <half> <double>   (or "<pdf> <object> fail")
// each the best of `runs` passes. The first image is done once untimed
// before any clock (first-call set-up), as the peer's run is.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/document.h"
#include "core/immediate.h"
#include "render/image/image.h"

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::optional<render::Rgba> decode(core::Document& doc, uint32_t num) {
  core::Immediate source(doc);
  auto obj = doc.get(num, 0);
  if (!obj || !obj->as_stream()) return std::nullopt;
  const core::Stream& stream = *obj->as_stream();
  auto data = source.stream_data(stream);
  if (!data) return std::nullopt;
  std::optional<core::Object> cs;
  if (const core::Object* c = stream.dict.get("ColorSpace")) {
    auto r = source.resolve(*c);
    if (r) cs = std::move(*r);
  }
  const render::ImageMeta meta = render::ImageMeta::read_with(source, stream.dict, cs ? &*cs : nullptr, nullptr);
  if (meta.jpx) {
    render::JpxOutcome r = render::decode_jpx(meta, data->span(), nullptr);
    auto* ok = std::get_if<render::JpxRgba>(&r);
    if (!ok) return std::nullopt;
    return std::move(ok->image);
  }
  return render::decode_rgba(meta, *data, render::Rgb8{0, 0, 0});
}

double draw_at(const render::Rgba& img, uint32_t w, uint32_t h) {
  auto t = Clock::now();
  render::Pixmap canvas(std::max(1u, w), std::max(1u, h), 255);
  render::ImagePaint paint;
  paint.transform = {static_cast<float>(canvas.width), 0, 0, -static_cast<float>(canvas.height), 0,
                     static_cast<float>(canvas.height)};
  render::draw_rgba(canvas, img, paint, false);
  return since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::stoi(argv[1]) : 3;
  std::map<std::string, std::unique_ptr<core::Document>> docs;
  std::string path;
  uint32_t num;
  while (std::cin >> path >> num) {
    auto& doc = docs[path];
    if (!doc) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      const std::string text = s.str();
      auto loaded = core::Document::load_with_password(core::ByteVec(text.begin(), text.end()), "");
      if (!loaded) {
        std::printf("%s %u fail\n", path.c_str(), num);
        continue;
      }
      doc = std::make_unique<core::Document>(std::move(*loaded));
    }
    static bool warmed = false;
    if (!warmed) {
      warmed = true;
      if (auto img = decode(*doc, num)) (void)draw_at(*img, img->width, img->height);
    }
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r) {
      auto t = Clock::now();
      auto img = decode(*doc, num);
      const double d = since(t);
      if (!img) {
        ok = false;
        break;
      }
      best[0] = std::min(best[0], d);
      best[1] = std::min(best[1], draw_at(*img, img->width, img->height));
      best[2] = std::min(best[2], draw_at(*img, img->width / 2, img->height / 2));
      best[3] = std::min(best[3], draw_at(*img, img->width * 2, img->height * 2));
    }
    if (!ok) {
      std::printf("%s %u fail\n", path.c_str(), num);
      continue;
    }
    std::printf("%s %u %.9f %.9f %.9f %.9f\n", path.c_str(), num, best[0], best[1], best[2], best[3]);
    std::fflush(stdout);
  }
  return 0;
}
