// C entry points for jbig2_bench.py (ctypes): one embedded JBIG2 stream
// decoded by our decoder or by jbig2dec (libjbig2dec0), both into packed rows
// of ceil(width / 8) bytes, 1 bits black.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/filters/jbig2/page.h"

// The few jbig2dec entry points used, as its public API declares them.
extern "C" {
struct Jbig2Ctx;
struct Jbig2GlobalCtx;
struct Jbig2Image {
  uint32_t width, height, stride;
  uint8_t* data;
  int refcount;
};
using Jbig2ErrorCallback = void (*)(void* data, const char* msg, int severity, uint32_t seg_idx);
Jbig2Ctx* jbig2_ctx_new(void* allocator, int options, Jbig2GlobalCtx* global_ctx, Jbig2ErrorCallback cb, void* data);
void* jbig2_ctx_free(Jbig2Ctx* ctx);
Jbig2GlobalCtx* jbig2_make_global_ctx(Jbig2Ctx* ctx);
void* jbig2_global_ctx_free(Jbig2GlobalCtx* global_ctx);
int jbig2_data_in(Jbig2Ctx* ctx, const unsigned char* data, size_t size);
int jbig2_complete_page(Jbig2Ctx* ctx);
Jbig2Image* jbig2_page_out(Jbig2Ctx* ctx);
void jbig2_release_page(Jbig2Ctx* ctx, Jbig2Image* image);
}

namespace {

void quiet(void*, const char*, int, uint32_t) {}
constexpr int kEmbedded = 1;

}  // namespace

// Returns the packed size written to out (capacity out_len), or -1.
extern "C" long qv_jbig2(const uint8_t* globals, size_t glen, const uint8_t* data, size_t len, uint32_t width,
                         uint32_t height, uint8_t* out, size_t out_len) {
  using namespace quorvel::core::filters::jbig2;
  uint64_t work = kStreamWorkBudget;
  auto page = decode_embedded_within(std::span(globals, glen), std::span(data, len), width, height, work);
  if (!page) return -1;
  const auto packed = page->rows();
  if (packed.size() > out_len) return -1;
  std::memcpy(out, packed.data(), packed.size());
  return static_cast<long>(packed.size());
}

extern "C" long jd_jbig2(const uint8_t* globals, size_t glen, const uint8_t* data, size_t len, uint8_t* out,
                         size_t out_len) {
  Jbig2GlobalCtx* gctx = nullptr;
  if (glen > 0) {
    Jbig2Ctx* g = jbig2_ctx_new(nullptr, kEmbedded, nullptr, quiet, nullptr);
    if (!g) return -1;
    jbig2_data_in(g, globals, glen);
    gctx = jbig2_make_global_ctx(g);
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(nullptr, kEmbedded, gctx, quiet, nullptr);
  long n = -1;
  if (ctx) {
    // As jbig2dec's own tool does: a page that had errors is still shown.
    jbig2_data_in(ctx, data, len);
    jbig2_complete_page(ctx);
    {
      if (Jbig2Image* img = jbig2_page_out(ctx)) {
        const size_t row = (size_t{img->width} + 7) / 8;
        if (row * img->height <= out_len) {
          for (uint32_t y = 0; y < img->height; ++y) std::memcpy(out + row * y, img->data + size_t{img->stride} * y, row);
          n = static_cast<long>(row * img->height);
        }
        jbig2_release_page(ctx, img);
      }
    }
    jbig2_ctx_free(ctx);
  }
  if (gctx) jbig2_global_ctx_free(gctx);
  return n;
}
