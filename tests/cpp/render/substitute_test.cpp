// Substitute faces: face requests from font dictionaries, the directory
// provider, substitute render fonts and the once-built fallback.

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "glyph_test_util.h"
#include "render/font/substitute.h"

namespace quorvel::render::substitute {
namespace {

using core::Object;
using test::dict;
using test::MemSource;
using test::nm;

// Leaves out the /FontDescriptor altogether when no flags are given, so those cases are decided by
// the /BaseFont name alone.
core::Dict named(std::string_view base, std::optional<std::int64_t> flags = std::nullopt) {
  core::Dict d = dict({{"Subtype", nm("TrueType")}, {"BaseFont", nm(base)}});
  if (flags) d.insert(core::Name("FontDescriptor"), Object(dict({{"Flags", Object(*flags)}})));
  return d;
}

// Each row runs a font dictionary through from_font_dict and then face_file_name, where a missing
// file means no request at all. The flags are sums of PDF descriptor bits: Verdana's 34 is
// Nonsymbolic 32 plus Serif 2 and gives Tinos, while Calibri's 262176 is 32 plus ForceBold 262144
// and gives the bold Arimo. The last row has an empty name, so FixedPitch 1 alone selects Cousine.
TEST(Substitute, FaceRequests) {
  MemSource src;
  struct Case {
    const char* base;
    std::optional<std::int64_t> flags;
    std::optional<std::string_view> file;
  } cases[] = {
      {"ABCDEF+Arial-BoldMT", std::nullopt, "Arimo-Bold.ttf"},
      {"abcdef+Times-Roman", std::nullopt, "Tinos-Regular.ttf"},
      {"SymbolMT", std::nullopt, std::nullopt},
      {"ZapfDingbats", std::nullopt, std::nullopt},
      {"CourierNewPS-ItalicMT", std::nullopt, "Cousine-Italic.ttf"},
      {"Verdana", 34, "Tinos-Regular.ttf"},
      {"Calibri", 262176, "Arimo-Bold.ttf"},
      {"Georgia-Oblique", std::nullopt, "Tinos-Italic.ttf"},
      {"MicrosoftSansSerif", std::nullopt, "Tinos-Regular.ttf"},
      {"Consolas-BoldItalic", std::nullopt, "Cousine-BoldItalic.ttf"},
      {"Helvetica", 64 + 32, "Arimo-Italic[wght].ttf"},
      {"", 1, "Cousine-Regular.ttf"},
  };
  for (const Case& c : cases) {
    auto r = FaceRequest::from_font_dict(src, named(c.base, c.flags));
    EXPECT_EQ(r.has_value(), c.file.has_value()) << c.base;
    // The presence check above does not stop the test, so a wrongly empty request must not be
    // dereferenced here.
    if (r && c.file) {
      EXPECT_EQ(face_file_name(*r), *c.file) << c.base;
    }
  }
}

// The match ignores case and is anchored at the start of the name once a tag of six capitals and a
// plus is removed. ITCZapfDingbats therefore gives nothing although it contains a known name.
TEST(Substitute, PiFontsByName) {
  const std::pair<std::string_view, std::optional<PiFont>> cases[] = {
      {"ZapfDingbats", PiFont::ZapfDingbats},
      {"ABCDEF+SymbolMT", PiFont::Symbol},
      {"SYMBOL", PiFont::Symbol},
      {"abcdef+Symbol", std::nullopt},  // not a subset tag: the name does not begin with Symbol
      {"ITCZapfDingbats", std::nullopt},
      {"Arial", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(pi_font(name), want) << name;
}

// Gives each test a private directory with just two faces, regular sans and regular serif, so a
// request for another style finds no file unless the test writes one.
class SubstituteDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns before dir_ is set, and TearDown still runs afterwards, which is why it
    // checks for an empty path before removing anything.
    if (!std::filesystem::exists(test::kArimo)) GTEST_SKIP() << "fonts-croscore is not installed";
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-subst-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::path from(test::kCroscoreDir);
    // The copy is renamed because the provider finds the regular sans face under the variable-font
    // file name.
    std::filesystem::copy_file(from / "Arimo-Regular.ttf", dir_ / "Arimo[wght].ttf",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(from / "Tinos-Regular.ttf", dir_ / "Tinos-Regular.ttf",
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(SubstituteDir, ProviderReadsOnlyTheNamedFile) {
  DirProvider p(dir_);
  EXPECT_TRUE(p.face({Family::SansSerif, false, false}));
  EXPECT_TRUE(p.face({Family::Serif, false, false}));
  // No bold serif file: no substitute, not the regular face instead.
  EXPECT_FALSE(p.face({Family::Serif, true, false}));
  // A directory that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(DirProvider(dir_ / "nowhere").face({Family::SansSerif, false, false}));
}

// A face file comes back byte for byte at every size around the block
// the reader takes, empty files included.
TEST_F(SubstituteDir, FaceFilesAreReadWhole) {
  DirProvider p(dir_);
  // The sizes straddle 65536 by one byte each way; 200003 is three such blocks and 3395 bytes
  // more.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 200003u}) {
    std::vector<std::uint8_t> want(size);
    // Adding i / 256 makes neighbouring 256-byte runs differ: byte 0 is 0 and byte 256 is 1, where
    // i * 131 alone would give 0 for both.
    for (std::size_t i = 0; i < size; ++i) want[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    {
      // The inner scope closes the stream, so the bytes are on file before the provider reads
      // them. One provider serves every size, so it must return the current contents, not an
      // earlier read.
      std::ofstream out(dir_ / "Cousine-Regular.ttf", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(want.data()), static_cast<std::streamsize>(size));
    }
    auto got = p.face({Family::Monospace, false, false});
    // An empty file is still a found face: the optional holds a vector of no bytes.
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, want) << size;
  }
}

// A font without a usable face still loads, with its outlines marked missing, so each case checks
// the outlines and not just whether loading succeeded.
TEST_F(SubstituteDir, LoadingInFullModeOnly) {
  DirProvider p(dir_);
  MemSource src;
  using glyph::FontsMode;
  core::Dict arial = named("Arial");
  auto full = glyph::GlyphFont::load_with(src, arial, &p, FontsMode::Full);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->outlines.is_substitute());
  EXPECT_NE(full->glyphs.gid('A'), 0);
  EXPECT_EQ(full->units_per_em(), 2048.0f);
  // 667 thousandths of a 2048-unit em is about 1366.016, a fraction that a whole-number advance
  // from the face could not equal.
  EXPECT_EQ(full->advance('A'), 667.0f / 1000.0f * 2048.0f);  // Helvetica's width, not the face's
  for (FontsMode mode : {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded}) {
    auto f = glyph::GlyphFont::load_with(src, arial, &p, mode);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->outlines.is_missing());
  }
  EXPECT_TRUE(glyph::GlyphFont::load_with(src, arial, nullptr, FontsMode::Full)->outlines.is_missing());
  // A bold serif font with no face file stays metrics-only.
  EXPECT_TRUE(glyph::GlyphFont::load_with(src, named("Times-Bold"), &p, FontsMode::Full)->outlines.is_missing());
  // Type 0 fonts are never substituted.
  core::Dict type0 = dict({{"Subtype", nm("Type0")}, {"BaseFont", nm("Arial")},
                           {"DescendantFonts", test::arr({Object(dict({{"Subtype", nm("CIDFontType2")}}))})}});
  EXPECT_TRUE(glyph::GlyphFont::load_with(src, type0, &p, FontsMode::Full)->outlines.is_missing());
}

// gather collects what the dictionary says and build later adds the face from a provider; gid 0
// means that a code has no glyph.
TEST_F(SubstituteDir, CodesMapThroughUnicode) {
  DirProvider p(dir_);
  MemSource src;
  // Not a standard name, Nonsymbolic: StandardEncoding's characters.
  auto inputs = glyph::SubstituteInputs::gather(src, named("Frutiger", 32));
  ASSERT_TRUE(inputs);
  auto f = inputs->build(p);
  ASSERT_TRUE(f);
  EXPECT_NE(f->glyphs.gid('A'), 0);
  EXPECT_NE(f->glyphs.gid(0xE9), 0);  // Oslash
  // Without Nonsymbolic there is no base encoding and nothing maps.
  auto bare = glyph::SubstituteInputs::gather(src, named("Frutiger", 4))->build(p);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->glyphs.gid('A'), 0);
  // /Differences names come first.
  core::Dict diff = named("Frutiger", 4);
  // Code 1 becomes Z through its name alone, as these flags supply no base encoding. Both fonts
  // are built from the same face, so their glyph ids can be compared.
  diff.insert(core::Name("Encoding"), Object(dict({{"Differences", test::arr({1, nm("Z")})}})));
  auto d = glyph::SubstituteInputs::gather(src, diff)->build(p);
  EXPECT_EQ(d->glyphs.gid(1), f->glyphs.gid('Z'));
  // Symbol yields no face request, so gather already returns nothing and no provider is consulted.
  EXPECT_FALSE(glyph::SubstituteInputs::gather(src, named("Symbol")));
}

// Forwards to a DirProvider and counts the requests. The counter is mutable because face is const,
// and atomic because several threads may call it.
class CountingProvider : public SubstituteProvider {
 public:
  explicit CountingProvider(std::filesystem::path dir) : inner_(std::move(dir)) {}
  std::optional<std::vector<std::uint8_t>> face(const FaceRequest& r) const override {
    // Counted before the read, so a request that finds no file counts too.
    ++calls;
    return inner_.face(r);
  }
  mutable std::atomic<int> calls{0};

 private:
  DirProvider inner_;
};

TEST_F(SubstituteDir, FallbackIsBuiltOnceAcrossThreads) {
  MemSource src;
  CountingProvider p(dir_);
  glyph::GlyphFallback fallback(*glyph::SubstituteInputs::gather(src, named("Arial")));
  // The slots exist before the threads start and each thread writes only its own, so the vector
  // needs no lock.
  std::vector<std::shared_ptr<const glyph::GlyphFont>> got(8);
  {
    // Leaving this scope joins the threads, so the count and the results below are read after
    // every call has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = fallback.font(p); });
  }
  EXPECT_EQ(p.calls.load(), 1);
  // Without this check, eight null pointers would pass the equality loop.
  ASSERT_TRUE(got[0]);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // A failed build is remembered too.
  CountingProvider none(dir_ / "nowhere");
  glyph::GlyphFallback missing(*glyph::SubstituteInputs::gather(src, named("Arial")));
  EXPECT_FALSE(missing.font(none));
  // The second request must return empty without asking the provider again, which keeps the count
  // at 1.
  EXPECT_FALSE(missing.font(none));
  EXPECT_EQ(none.calls.load(), 1);
}

}  // namespace
}  // namespace quorvel::render::substitute
