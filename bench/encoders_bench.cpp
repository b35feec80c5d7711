// Times the image encoders on one raw RGBA canvas, beside libspng when built
// with it. Usage: encoders_bench FILE WIDTH HEIGHT REPEATS
// Prints one line per encoder: name, seconds per encode, output bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "render/encode/encode.h"

#ifdef HAVE_SPNG
#include <spng.h>
#endif

using namespace quorvel::render;

namespace {

// The pixels are read once, and every encoder then works on that same buffer. Each encoder is
// wrapped in a callable that returns its output size, and run times it without knowing which
// library is behind it. main checks the argument count and the pixel data first, exiting with 2 or
// 3 before anything is timed.
void run(const char* name, int repeats, const std::function<std::size_t()>& f) {
  std::size_t size = f();  // warm-up
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) size = f();
  // The mean over the timed calls only, as the clock started after the warm-up.
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeats;
  std::printf("%s %.6f %zu\n", name, s, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  Pixmap p(static_cast<std::uint32_t>(std::atoi(argv[2])), static_cast<std::uint32_t>(std::atoi(argv[3])));
  p.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Four bytes per pixel: a 2 by 3 canvas needs exactly 24. Widening to size_t first keeps the
  // product from wrapping at 32 bits.
  if (p.data.size() != 4 * std::size_t{p.width} * p.height) return 3;
  const int repeats = std::atoi(argv[4]);
  run("png_default", repeats, [&] { return p.encode_png_with(PngCompression::Default)->size(); });
  run("png_fast", repeats, [&] { return p.encode_png_with(PngCompression::Fast)->size(); });
  run("jpeg90", repeats, [&] { return p.encode(ImageFormat{ImageFormat::Jpeg{90}})->size(); });
#ifdef HAVE_SPNG
  run("spng", repeats, [&] {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr = {p.width, p.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    // Finalizing completes the PNG within this call, so the buffer can be fetched straight
    // afterwards.
    spng_encode_image(ctx, p.data.data(), p.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    // The fetched buffer belongs to the caller, and freeing the context doesn't release it.
    std::free(buf);
    spng_ctx_free(ctx);
    return len;
  });
#endif
  return 0;
}
