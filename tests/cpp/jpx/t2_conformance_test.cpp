// Tier-2 over every conformance file: every tile's packets decode without a
// loss, and the packets account for the whole tile body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpx/boxes.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/packet.h"
#include "jpx_corpus.h"

using namespace quorvel::jpx;

namespace {

using jpx_test::corpus;
using jpx_test::read_all;

}  // namespace

TEST(JpxTier2Conformance, EveryTileDecodesWithoutLoss) {
  // One known file stands for the whole set; probing it first turns an absent directory into a
  // skip, where directory_iterator would throw.
  if (!std::filesystem::exists(corpus() / "a1_mono.j2c"))
    GTEST_SKIP() << "conformance files not found under " << corpus();
  const Limits limits{uint64_t{1} << 40, uint64_t{1} << 40, 65535, 16384};
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus())) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".j2c" && ext != ".j2k" && ext != ".jp2") continue;
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = read_all(entry.path());
    Warnings warnings;
    ByteSpan stream = data;
    if (ext == ".jp2") {
      auto file = scan_jp2(data, limits, warnings);
      ASSERT_TRUE(file.has_value()) << file.error().display();
      stream = file->codestream;
    }
    auto cs = parse_codestream(stream, limits.max_components);
    ASSERT_TRUE(cs.has_value()) << cs.error().display();
    auto grid = geometry::tile_grid(cs->main.siz);
    ASSERT_TRUE(grid.has_value());
    const uint32_t tiles = grid->first * grid->second;
    auto groups = group_tile_parts(*cs, tiles, warnings);
    auto packed = split_packed_headers(cs->main.ppm, cs->tile_parts.size());
    ASSERT_TRUE(packed.has_value()) << packed.error().display();
    // Stays false until some tile has yielded a packet. While it is false, damage at the first
    // packet comes back as an error; once true, the same damage comes back as a Loss warning, so
    // the loop has to check for both.
    bool continuation = false;
    uint64_t packets = 0;
    for (uint32_t t = 0; t < tiles; ++t) {
      // A grid position without tile-parts has no body to decode and is passed over.
      if (groups[t].empty()) continue;
      TileOverrides merged = merge_tile_overrides(*cs, groups[t]);
      TileParams params = effective_params(cs->main, merged);
      geometry::Rect rect = geometry::tile_rect(cs->main.siz, t, grid->first);
      std::vector<ComponentContext> layout = tile_layout(cs->main.siz, rect, params);
      std::vector<uint8_t> body = tile_body(*cs, groups[t]);
      auto headers = packed_headers_for_tile(groups[t], merged.ppt, *packed);
      TileDecodeContext ctx{layout, rect, {}, body, std::nullopt, params.layers, params.progression, params.sop,
                            params.eph};
      // Without progression changes the pointer is null and ctx.poc stays nullopt.
      if (params.poc != nullptr) ctx.poc = *params.poc;
      if (headers) ctx.packed_headers = ByteSpan(*headers);
      auto out = decode_tile_packets(ctx, limits, continuation);
      ASSERT_TRUE(out.has_value()) << "tile " << t << ": " << out.error().display();
      // Notes are tolerated here. Bytes left over after the last packet raise only a note, which
      // is why body_pos is compared separately below.
      for (const JpxWarning& w : out->warnings) EXPECT_NE(w.kind, WarningKind::Loss) << "tile " << t << ": " << w.message;
      EXPECT_EQ(out->body_pos, body.size()) << "tile " << t;
      ASSERT_EQ(out->components.size(), layout.size());
      continuation = continuation || out->packets > 0;
      packets += out->packets;
    }
    // Without this, a file whose tiles were all skipped would pass with nothing checked.
    EXPECT_GT(packets, 0u);
    ++files;
  }
  // Catches a thinned-out corpus, since the loop would also pass with a single file.
  EXPECT_GE(files, 40u);
}
