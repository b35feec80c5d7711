/*
 * Checks which image files a Markdown text may use and where they land on an A4 page. The fixture
 * builds a fresh temporary tree for each test, with PNG files of known size inside base and one
 * beside it. Placement tests run the whole layout through image_of or lay and compare coordinates,
 * while path tests mostly call load_image directly through error_of and compare its message.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "markdown/image_file.h"
#include "markdown/to_pdf.h"
#include "render/encode/png.h"

#include "laid_items.h"

using namespace quorvel::markdown;
namespace fs = std::filesystem;

namespace {

// The common end of the refusal messages; the source as written and a colon come before it.
constexpr std::string_view kOutside = "image paths must stay inside base_dir; copy the file next to the markdown";

// Only the dimensions matter to the tests, so every byte of the pixels is 200, alpha included.
// Missing parent directories are created, and the stream is a temporary, so the file is complete
// when the function returns.
void write_png(const fs::path& p, uint32_t w, uint32_t h) {
  quorvel::core::ByteVec rgba(4u * w * h, 200), png;
  quorvel::render::encode::encode_rgba(png, w, h, rgba);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

class ImageLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's files.
    root = fs::temp_directory_path() / ("quorvel-md-images-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    base = root / "base";
    write_png(base / "img" / "small.png", 10, 20);
    write_png(base / "img" / "wide.png", 1000, 100);
    write_png(base / "img" / "tall.png", 100, 2000);
    // The file name really contains the characters %20.
    write_png(base / "my%20pic.png", 3, 3);
    write_png(root / "outside.png", 4, 4);
    std::ofstream(base / "bad.png") << "not an image";
  }
  // Symbolic links are removed themselves and not followed, so the link from base back up to root
  // does no harm.
  void TearDown() override { fs::remove_all(root); }

  // The stylesheet must be valid, because the parsed theme is dereferenced without a check. The
  // report is discarded.
  Result<Engine> lay(const std::string& md, const std::string& css = "") {
    Options o;
    o.theme = *quorvel::style::Theme::parse(css);
    o.page_size = *quorvel::write::pdf::PageSize::parse("a4");
    o.base_dir = base.string();
    Report r;
    return lay_out(md, std::move(o), r);
  }
  layout::Image image_of(const std::string& md, const std::string& css = "") {
    auto e = lay(md, css);
    EXPECT_TRUE(e) << (e ? "" : e.error().display());
    if (!e) return {};
    // Returns the first image on the last page, so a text passed in should put the image under
    // test there.
    for (const auto& item : e->pages.back().items) {
      if (auto* i = std::get_if<layout::Image>(&item)) return *i;
    }
    ADD_FAILURE() << "no image";
    return {};
  }
  std::string error_of(std::string_view source) {
    auto r = load_image(source, base.string());
    return r ? "ok" : r.error().display();
  }

  fs::path root, base;
};

}  // namespace

TEST_F(ImageLayout, OnePointPerPixelUnlessTooWideOrTall) {
  auto small = image_of("![s](img/small.png)");
  EXPECT_EQ(small.x, kLeft);
  EXPECT_EQ(small.width, 10.0f);
  EXPECT_EQ(small.height, 20.0f);
  // The y of an image is its lower edge, as page coordinates grow upwards.
  EXPECT_EQ(small.y, kTop - 20.0f);
  EXPECT_EQ(small.image.width, 10u);

  // 451.28 pt of text width, so the 1000 pixel image is scaled by about 0.451 to 451.28 x 45.13
  // pt.
  const float a = kRight - kLeft;
  auto wide = image_of("![w](img/wide.png)");
  const float s1 = std::fmin(a / 1000.0f, 1.0f);
  // EXPECT_EQ compares floats exactly, so regrouping these factors could change the last bit and
  // fail the test.
  EXPECT_EQ(wide.width, 1000.0f * s1 * 1.0f);
  EXPECT_EQ(wide.height, s1 * 100.0f);

  auto tall = image_of("![t](img/tall.png)");
  // 697.89 pt of height for 2000 pixels, a scale of about 0.349, which leaves the image 34.9 pt
  // wide.
  const float s2 = (kTop - kBottom) / 2000.0f;
  EXPECT_EQ(tall.height, 2000.0f * s2);
  EXPECT_EQ(tall.width, 100.0f * 1.0f * s2);
  EXPECT_EQ(tall.y, kTop - tall.height);

  // The enclosing alignment places a small image.
  auto centred = image_of("![s](img/small.png)", "body { text-align: center }");
  // Half of the free width goes to the left: 72 + (451.28 - 10) / 2 = 292.64.
  EXPECT_EQ(centred.x, kLeft + (a - 10.0f) * 0.5f);
  auto right = image_of("![s](img/small.png)", "body { text-align: right }");
  EXPECT_EQ(right.x, kRight - 10.0f);
  // The destination is a path exactly as written: no percent-decoding.
  EXPECT_EQ(image_of("![p](my%20pic.png)").width, 3.0f);
}

TEST_F(ImageLayout, ImagesMidSentenceFollowTheirParagraph) {
  auto e = lay("text ![s](img/small.png) more");
  ASSERT_TRUE(e);
  const auto& items = e->pages[0].items;
  // The words on both sides of the image join into one text item, and the image comes after it.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<layout::Text>(items[0]));
  auto img = std::get<layout::Image>(items[1]);
  // Below the paragraph and its 8 pt bottom margin.
  EXPECT_EQ(img.y, ((kTop - 15.4f) - 8.0f) - 20.0f);
}

TEST_F(ImageLayout, SourcesStayInsideBaseDir) {
  // The directory has to exist so that a/../../outside.png leads to a real file and is refused for
  // where it points.
  fs::create_directories(base / "a");
  fs::create_symlink(root / "outside.png", base / "out.png");
  fs::create_symlink(base / "img" / "small.png", base / "in.png");
  fs::create_directory_symlink(root, base / "up");
  // Opening a FIFO for reading normally waits for a writer, so a loader that simply opened it
  // would hang here.
  ASSERT_EQ(mkfifo((base / "pipe.png").c_str(), 0600), 0);
  struct Case {
    std::string source, outcome;
  };
  // Absolute paths and paths with .. are refused even when they end inside base. Symbolic links
  // are judged by their target: in.png passes, while out.png and up/outside.png do not.
  const std::vector<Case> cases = {
      {"img/small.png", "ok"},
      {"in.png", "ok"},
      {(root / "outside.png").string(), (root / "outside.png").string() + ": " + std::string(kOutside)},
      {(base / "img" / "small.png").string(), (base / "img" / "small.png").string() + ": " + std::string(kOutside)},
      {"../outside.png", "../outside.png: " + std::string(kOutside)},
      {"a/../../outside.png", "a/../../outside.png: " + std::string(kOutside)},
      {"img/../img/small.png", "img/../img/small.png: " + std::string(kOutside)},
      {"out.png", "out.png: " + std::string(kOutside)},
      {"up/outside.png", "up/outside.png: " + std::string(kOutside)},
      {"pipe.png", "pipe.png: not a regular file"},
      {"img", "img: not a regular file"},
      {"", ": not a regular file"},
      {"img/none.png", "img/none.png: No such file or directory (os error 2)"},
      {"http://example.com/x.png", "http://example.com/x.png: remote images are not supported; copy the file next to the markdown"},
      {"https://example.com/x.png", "https://example.com/x.png: remote images are not supported; copy the file next to the markdown"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.source), c.outcome) << c.source;
  std::string bad = error_of("bad.png");
  // Only the prefix is fixed here; the rest of the message is left open.
  EXPECT_TRUE(bad.starts_with("bad.png: ")) << bad;
  EXPECT_NE(bad, "ok");
  // A failing image ends the whole layout with its error.
  auto e = lay("# Title\n\n![x](../outside.png)");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "../outside.png: " + std::string(kOutside));
}

TEST_F(ImageLayout, TheCurrentDirectoryIsTheDefaultBase) {
  auto cwd = fs::current_path();
  fs::current_path(base);
  auto r = load_image("img/small.png", ".");
  auto out = load_image("../outside.png", ".");
  // The working directory belongs to the whole process, so it is restored before any check can
  // leave the test and before TearDown deletes the tree.
  fs::current_path(cwd);
  EXPECT_TRUE(r);
  ASSERT_FALSE(out);
}
