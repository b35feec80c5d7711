// Every image XObject of the corpus decoded at its own size against what
// pdfimages (poppler-utils) extracts: exact for lossless filters in device
// and indexed spaces, within a small tolerance for DCT.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/document.h"
#include "core/immediate.h"
#include "render/image/image.h"
#include "render/png_reader.h"
#include "common/command.h"

namespace quorvel::render {
namespace {

namespace fs = std::filesystem;

struct Listed {
  std::size_t num;
  std::string type, color, enc;
  std::uint32_t bpc;
  std::uint32_t obj, gen;
};

std::string run(const std::string& cmd) { return quorvel::test::run_command(cmd).out; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<Listed> list_images(const fs::path& pdf) {
  std::vector<Listed> rows;
  std::istringstream in(run("timeout 20 pdfimages -list " + quoted(pdf) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string page, num, type, w, h, color, comp, bpc, enc, interp, obj, gen;
    if (!(f >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> obj >> gen)) continue;
    if (page.empty() || !std::isdigit(static_cast<unsigned char>(page[0])) || obj == "[inline]") continue;
    rows.push_back({std::stoul(num), type, color, enc, static_cast<std::uint32_t>(std::stoul(bpc)),
                    static_cast<std::uint32_t>(std::stoul(obj)), static_cast<std::uint32_t>(std::stoul(gen))});
  }
  return rows;
}

// Images pdfimages decodes and we refuse, each for a reason of its own.
const std::set<std::pair<std::string, std::uint32_t>> kKnownUndecoded = {
    // DCT data that libjpeg stops on; poppler shows what it read before.
    {"bad-jpeg.pdf", 6},
    {"bad-jpeg-out.pdf", 6},
};

struct Tally {
  std::size_t compared = 0, exact = 0, undecoded = 0, set_aside = 0;
  int max_diff = 0;
};

TEST(ImageCorpus, MatchesPdfimages) {
  const fs::path corpus = QUORVEL_CORPUS_DIR;
  if (!fs::exists(corpus / "qpdf-qtest")) GTEST_SKIP() << "corpus not found at " << corpus;
  if (run("command -v pdfimages").empty()) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
  const fs::path tmp = fs::temp_directory_path() / ("quorvel-images-" + std::to_string(::getpid()));
  fs::create_directories(tmp);

  std::map<std::string, Tally> tallies;
  std::vector<fs::path> files;
  for (const char* dir : {"sample-files", "qpdf-qtest"})
    for (const auto& e : fs::recursive_directory_iterator(corpus / dir))
      if (e.path().extension() == ".pdf") files.push_back(e.path());
  std::sort(files.begin(), files.end());

  for (const fs::path& pdf : files) {
    std::ifstream in(pdf, std::ios::binary);
    core::ByteVec bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Stream dictionaries are never compressed or encrypted: a file without
    // the name /Image in its bytes has no image XObject.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.find("/Image") == std::string_view::npos) continue;
    std::vector<Listed> rows = list_images(pdf);
    if (rows.empty()) continue;
    auto doc = core::Document::load_with_password(std::move(bytes), "");
    if (!doc) continue;
    for (const auto& old : fs::directory_iterator(tmp)) fs::remove(old.path());
    run("timeout 60 pdfimages -png " + quoted(pdf) + " " + quoted(tmp / "i") + " 2>/dev/null");
    core::Immediate source(*doc);
    for (const Listed& row : rows) {
      if (row.type != "image" && row.type != "smask") continue;
      const std::string key = row.color + "/" + row.enc + (row.bpc == 16 ? "/16" : "");
      char name[32];
      std::snprintf(name, sizeof name, "i-%03zu.png", row.num);
      auto want = test::read_png((tmp / name).string());
      if (!want) continue;
      auto obj = doc->get(row.obj, static_cast<std::uint16_t>(row.gen));
      if (!obj || !obj->as_stream()) continue;
      // pdfimages lists a soft mask under the object number of its image.
      if (row.type == "smask") {
        const core::Object* sm = obj->as_stream()->dict.get("SMask");
        if (!sm) continue;
        obj = source.resolve(*sm);
        if (!obj || !obj->as_stream()) continue;
      }
      const core::Stream& stream = *obj->as_stream();
      Tally& t = tallies[key];
      auto data = source.stream_data(stream);
      std::optional<Pixmap> got;
      bool truncated = false, cmyk_palette = false;
      if (data) {
        const core::Object* cs = stream.dict.get("ColorSpace");
        std::optional<core::Object> resolved;
        if (cs) {
          auto r = source.resolve(*cs);
          if (r) resolved = std::move(*r);
        }
        const ImageMeta meta =
            ImageMeta::read_with(source, stream.dict, resolved ? &*resolved : nullptr, nullptr);
        got = decode_native(meta, *data, nullptr);
        if (auto rgba = decode_rgba(meta, *data, Rgb8{0, 0, 0})) truncated = rgba->truncated;
        if (meta.color_space)
          if (const auto* ix = meta.color_space->get<ColorSpace::Indexed>())
            cmyk_palette = ix->base && ix->base->get<ColorSpace::DeviceCMYK>();
      }
      if (!got || got->width != want->width || got->height != want->height) {
        ++t.undecoded;
        EXPECT_TRUE(kKnownUndecoded.contains({pdf.filename().string(), row.obj}))
            << pdf.filename() << " object " << row.obj << ": pdfimages decodes it, we "
            << (got ? "give another size" : "do not");
        continue;
      }
      ++t.compared;
      int diff = 0;
      for (std::size_t i = 0; i < got->data.size(); i += 4)
        for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(got->data[i + c]) - int(want->rgba[i + c])));
      t.exact += diff == 0;
      t.max_diff = std::max(t.max_diff, diff);
      // Lossless filters in device and indexed spaces agree exactly; DCT
      // decodes may differ by a level or two. Not comparable: short data
      // (we read missing samples as 0, poppler as white), palettes over CMYK
      // (poppler's CMYK conversion is not the naive one), 1-bit Indexed
      // images (pdfimages writes their raw indices as grey), 16-bit images
      // (its 16-bit PNGs do not keep the samples) and poppler's own reading
      // of wrong or missing predictor /Columns.
      const bool lossless = row.enc != "jpeg";
      const bool exact_space = row.color == "gray" || row.color == "rgb" || row.color == "index";
      const std::string file = pdf.filename().string();
      const bool comparable = !truncated && !cmyk_palette && !(row.color == "index" && row.bpc == 1) &&
                              file.rfind("png-filters-1-column", 0) != 0 && file.rfind("png-filters-no-columns", 0) != 0 &&
                              row.bpc != 16;
      if (!comparable) ++t.set_aside;
      if (exact_space && comparable) {
        EXPECT_LE(diff, lossless ? 0 : 2) << pdf << " image " << row.num << " object " << row.obj;
      }
    }
  }
  fs::remove_all(tmp);
  std::size_t compared = 0;
  for (const auto& [key, t] : tallies) {
    std::printf("  %-14s compared %5zu exact %5zu max diff %3d, set aside %zu, not decoded or other size %zu\n",
                key.c_str(), t.compared, t.exact, t.max_diff, t.set_aside, t.undecoded);
    compared += t.compared;
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace quorvel::render
