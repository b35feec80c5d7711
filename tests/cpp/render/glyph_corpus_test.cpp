// Every font of every corpus page loads as a render font (or falls back),
// under every fonts mode; advances of the codes shown agree with
// pdfminer.six; outlines of embedded programs agree with fontTools.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/document.h"
#include "core/immediate.h"
#include "glyph_test_util.h"
#include "render/font/font_dict.h"
#include "render/font/substitute.h"
#include "render/font/type3.h"
#include "common/command.h"

namespace quorvel::render::glyph {
namespace {

namespace fs = std::filesystem;
using core::Object;
using core::ObjRef;

// The corpus directory is a macro given to the compiler. When no PDF is found below it, the tests
// skip instead of failing.
const fs::path kCorpus = QUORVEL_CORPUS_DIR;

// Directory iteration has no fixed order, so the list is sorted to keep the printed reports and
// the choice among duplicate fonts the same from run to run. The existence check matters because
// the iterator throws on a missing directory. The extension is compared with case, so ".PDF" is
// left out.
std::vector<fs::path> corpus_pdfs() {
  std::vector<fs::path> out;
  for (const char* sub : {"sample-files", "qpdf-qtest"}) {
    if (!fs::exists(kCorpus / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus / sub)) {
      if (e.path().extension() == ".pdf") out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An unreadable file and one that does not load with the empty password both give nullopt, and the
// tests pass over such a file without counting it.
std::optional<core::Document> open(const fs::path& p) {
  auto bytes = quorvel::test::read_file(p.string());
  if (!bytes) return std::nullopt;
  auto doc = core::Document::load_with_password(std::move(*bytes), "");
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// ref is set when the resource entry was an indirect reference and stays empty for a dictionary
// written in place. dict is the resolved dictionary in either case.
struct PageFont {
  std::optional<ObjRef> ref;
  core::Dict dict;
};

// Fonts of the page resources and of the form XObjects they use.
void collect(core::ObjectSource& src, const core::Dict& resources, std::vector<PageFont>& out,
             std::set<ObjRef>& seen, int depth) {
  if (auto fonts = entry_dict(src, resources, "Font")) {
    for (const core::DictEntry& e : *fonts) {
      auto r = e.value.as_ref();
      // The reference is marked as seen before it is resolved, so one that fails is not tried
      // again. A direct dictionary has no identity to remember and is added each time it is met.
      if (r && !seen.insert(*r).second) continue;
      if (auto d = resolve_dict(src, e.value)) out.push_back({r, std::move(*d)});
    }
  }
  // A form at depth 4 still contributes its fonts, but the XObjects it uses are not entered.
  if (depth >= 4) return;
  if (auto xobjects = entry_dict(src, resources, "XObject")) {
    for (const core::DictEntry& e : *xobjects) {
      auto r = e.value.as_ref();
      // XObjects are streams, and PDF streams are always indirect, so an entry without a reference
      // is not usable here. Sharing the seen set also ends the walk when a form refers back to
      // itself.
      if (!r || !seen.insert(*r).second) continue;
      auto form = resolve_dict(src, e.value);
      if (!form || !form->get("Subtype") || !form->get("Subtype")->is_name("Form")) continue;
      if (auto res = entry_dict(src, *form, "Resources")) collect(src, *res, out, seen, depth + 1);
    }
  }
}

std::vector<PageFont> document_fonts(core::Document& doc) {
  core::Immediate src(doc);
  std::vector<PageFont> out;
  // One set serves all pages, so an indirect font used on many pages is listed once per document.
  std::set<ObjRef> seen;
  for (const core::PageRec& page : doc.pages()) collect(src, page.resources, out, seen, 0);
  return out;
}

// The entry is read as it stands in the dictionary, without a source to follow references. A
// missing or non-name /Subtype gives an empty string.
std::string subtype_of(const core::Dict& d) {
  const Object* s = d.get("Subtype");
  return s && s->as_name() ? s->as_name()->str() : "";
}

TEST(GlyphCorpus, EveryPageFontLoads) {
  auto pdfs = corpus_pdfs();
  if (pdfs.empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
  substitute::DirProvider provider(quorvel::test::kCroscoreDir);
  std::map<std::string, int> counts;
  std::set<std::string> none_names;
  const core::Matrix m{0.01f, 0, 0, 0.01f, 0, 0};
  for (const auto& path : pdfs) {
    auto doc = open(path);
    if (!doc) continue;
    core::Immediate src(*doc);
    for (const PageFont& f : document_fonts(*doc)) {
      SCOPED_TRACE(path.string());
      std::string kind = subtype_of(f.dict);
      if (kind == "Type3") {
        // Type 3 fonts have their own loader, which takes no fonts mode, so they are tallied here
        // and skip the loop over modes.
        counts[type3::Type3Font::load_with(src, f.dict) ? "type3 loaded" : "type3 unusable"]++;
        continue;
      }
      for (FontsMode mode : {FontsMode::EmbeddedOnly, FontsMode::AllEmbedded, FontsMode::Full}) {
        auto g = GlyphFont::load_with(src, f.dict, &provider, mode);
        // A simple font with a /Widths array must load in every mode: even with nothing to draw,
        // its advances are known.
        bool widths = rv(src, f.dict, "Widths") && rv(src, f.dict, "Widths")->as_array();
        if ((kind == "TrueType" || kind == "Type1" || kind == "MMType1") && widths) {
          EXPECT_TRUE(g) << kind;
        }
        // All three modes must load, but the tally and the glyph walk run for one of them, so a
        // font is counted once and not three times.
        if (mode != FontsMode::AllEmbedded) continue;
        if (!g) {
          counts["none " + kind]++;
          none_names.insert(kind + " " + base_font_name(f.dict));
          continue;
        }
        counts[kind + (g->outlines.is_missing() ? " metrics-only" : " drawn")]++;
        // Many codes can map to the same glyph, notably to the one for missing characters, so the
        // set keeps each outline from being flattened repeatedly.
        std::set<std::uint16_t> gids;
        if (g->glyphs.is_simple()) {
          for (unsigned c = 0; c < 256; ++c) gids.insert(g->glyphs.gid(c));
        } else {
          // Composite fonts can hold thousands of CIDs; the first 400 serve as a sample to bound
          // the running time.
          for (std::uint32_t cid = 0; cid < 400; ++cid) gids.insert(g->glyphs.gid(cid));
        }
        // The path is thrown away: this step asks that flattening copes with each glyph, not that
        // the shape is right.
        for (std::uint16_t gid : gids) (void)g->flattened(gid, m);
        for (unsigned c = 0; c < 256; ++c) {
          EXPECT_TRUE(std::isfinite(g->advance(c)));
        }
      }
    }
  }
  for (const auto& [k, n] : counts) std::printf("  %-28s %d\n", k.c_str(), n);
  std::printf("  neither drawn nor measured:");
  for (const auto& n : none_names) std::printf(" [%s]", n.c_str());
  std::printf("\n");
  // Indexing the map adds a zero for a kind that never occurred, which does no harm after the
  // report is printed. The floor of 100 keeps the test from passing when hardly any document
  // opened.
  EXPECT_GT(counts["TrueType drawn"] + counts["Type1 drawn"] + counts["Type0 drawn"], 100);
}

std::optional<std::string> run(const std::string& cmd) { return quorvel::test::command_output(cmd); }

TEST(GlyphCorpus, AdvancesAgreeWithPdfminer) {
  auto pdfs = corpus_pdfs();
  if (pdfs.empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
  fs::path python = QUORVEL_VENV_PYTHON;
  // A missing package leads to a skip, while a failure of the script itself, further down, fails
  // the test.
  if (!run(python.string() + " -c 'import pdfminer' 2>/dev/null")) {
    GTEST_SKIP() << "pdfminer.six is not installed in .venv (deps/requirements-dev.txt; make setup)";
  }
  // The process id keeps test processes running at the same time from writing to the same file.
  fs::path out = fs::temp_directory_path() / ("quorvel-widths-" + std::to_string(::getpid()) + ".txt");
  std::string cmd = python.string() + " " + QUORVEL_SOURCE_DIR + "/tests/cpp/render/fixtures/pdf_widths_oracle.py " +
                    out.string();
  for (const auto& p : pdfs) cmd += " '" + p.string() + "'";
  ASSERT_TRUE(run(cmd + " 2>/dev/null"));
  std::ifstream in(out);
  // Indexed by file and font object number, each list holding code and width. The rows are split
  // at whitespace into five fields, and the leading tag is read just to step over it.
  std::map<std::string, std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, double>>>> expected;
  std::string tag, file;
  std::uint32_t num, code;
  double width;
  while (in >> tag >> file >> num >> code >> width) expected[file][num].push_back({code, width});
  fs::remove(out);
  std::size_t agree = 0, differ = 0, fonts = 0;
  for (auto& [path, by_font] : expected) {
    auto doc = open(path);
    if (!doc) continue;
    core::Immediate src(*doc);
    for (auto& [n, codes] : by_font) {
      // The rows carry an object number but no generation, so generation 0 is assumed and an
      // object not found under it is passed over.
      auto obj = doc->get(n, 0);
      if (!obj || !obj->dict_of()) continue;
      // No provider is passed, so substitute fonts from one cannot influence the widths compared.
      auto g = GlyphFont::load_with(src, *obj->dict_of(), nullptr, FontsMode::AllEmbedded);
      ++fonts;
      for (auto [c, w] : codes) {
        // Advances are in the font's own units and pdfminer's in thousandths of an em: 1024 units
        // of a 2048-unit em become 500. A font that did not load counts as width 0, so it shows up
        // as a difference wherever pdfminer has a width.
        double ours = g ? g->advance(c) / g->units_per_em() * 1000.0 : 0.0;
        // The tolerance is one percent of pdfminer's width but at least 0.01, so a width of 500
        // may be off by 5 and a width of 0 by 0.01.
        if (std::fabs(ours - w) <= 0.01 * std::max(1.0, std::fabs(w))) {
          // The counter is raised inside the next condition, so differences past the fortieth are
          // still counted although they are no longer printed.
          ++agree;
        } else if (++differ <= 40) {
          std::printf("  differs: %s obj %u (%s %s) code %u: %.3f vs pdfminer %.3f\n", path.c_str(), n,
                      subtype_of(*obj->dict_of()).c_str(), base_font_name(*obj->dict_of()).c_str(), c, ours, w);
        }
      }
    }
  }
  std::printf("  %zu fonts, %zu codes agree, %zu differ\n", fonts, agree, differ);
  EXPECT_GT(agree, 5000u);
  // Differences are weighed against the agreeing codes, not the total: with 6000 in agreement, 60
  // may differ and 61 fail. Multiplying keeps the test in whole numbers.
  EXPECT_LE(differ * 100, agree) << "more than 1% of advances differ from pdfminer.six";
}

// The embedded program a drawn font was loaded from, with the file
// extension the bounds oracle reads it by.
std::optional<std::pair<core::Bytes, std::string>> program_of(core::ObjectSource& src, const core::Dict& font,
                                                               const GlyphFont& g) {
  core::Dict holder = font;
  // A composite font has no descriptor of its own; it sits in the descendant font, so the search
  // moves to the first entry of /DescendantFonts.
  if (subtype_of(font) == "Type0") {
    auto list = rv(src, font, "DescendantFonts");
    if (!list || !list->as_array() || list->as_array()->empty()) return std::nullopt;
    auto d = resolve_dict(src, list->as_array()->front());
    if (!d) return std::nullopt;
    holder = std::move(*d);
  }
  auto descriptor = entry_dict(src, holder, "FontDescriptor");
  if (!descriptor) return std::nullopt;
  // The index ties this code to the order of alternatives in the program variant: 0 is read as
  // TrueType, 2 as Type 1 and the rest as CFF. Reordering the variant would pick wrong keys and
  // extensions without a compile error.
  std::size_t kind = g.outlines.program.index();
  const char* key = kind == 0 ? "FontFile2" : kind == 2 ? "FontFile" : descriptor->contains("FontFile3") ? "FontFile3"
                                                                                                         : "FontFile2";
  auto bytes = entry_stream(src, *descriptor, key);
  if (!bytes) return std::nullopt;
  // "OTTO" is the tag that opens an OpenType file with CFF outlines; without it the data is taken
  // as a bare CFF table. The extension matters because the script reads the program by it.
  std::string ext = kind == 0 ? ".ttf" : kind == 2 ? ".t1" : bytes->as_chars().starts_with("OTTO") ? ".otf" : ".cff";
  return std::pair{std::move(*bytes), ext};
}

// The box encloses the control points, off-curve ones included, so it can be larger than the drawn
// shape. The script must measure the same way for the two to be comparable.
std::string control_bounds(const Segs& segs) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Seg& s : segs) {
    for (int i = 0; i < s.point_count(); ++i) {
      x0 = std::min(x0, s.p[i].x);
      y0 = std::min(y0, s.p[i].y);
      x1 = std::max(x1, s.p[i].x);
      y1 = std::max(y1, s.p[i].y);
    }
  }
  // With no points the limits keep their infinite starting values, x0 above x1, and an empty glyph
  // such as a space reports "none".
  if (!(x0 <= x1)) return "none";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f %.3f", x0, y0, x1, y1);
  return buf;
}

bool bounds_agree(const std::string& a, const std::string& b) {
  // An empty glyph matches only another empty one, and must not be parsed as numbers.
  if (a == "none" || b == "none") return a == b;
  std::istringstream sa(a), sb(b);
  for (int i = 0; i < 4; ++i) {
    double va = 0, vb = 0;
    sa >> va;
    sb >> vb;
    if (std::fabs(va - vb) > 0.02) return false;
  }
  return true;
}

TEST(GlyphCorpus, EmbeddedOutlinesAgreeWithFontTools) {
  auto pdfs = corpus_pdfs();
  if (pdfs.empty()) GTEST_SKIP() << "corpus not found at " << kCorpus;
  if (!run(std::string(QUORVEL_VENV_PYTHON) + " -c 'import fontTools' 2>/dev/null"))
    GTEST_SKIP() << "fontTools is not installed in " << QUORVEL_VENV_PYTHON << " (deps/requirements-dev.txt; make setup)";
  fs::path dir = fs::temp_directory_path() / ("quorvel-programs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::map<std::string, std::shared_ptr<GlyphFont>> by_file;
  std::set<std::size_t> hashes;
  for (const auto& path : pdfs) {
    auto doc = open(path);
    if (!doc) continue;
    core::Immediate src(*doc);
    for (const PageFont& f : document_fonts(*doc)) {
      auto g = GlyphFont::load_with(src, f.dict, nullptr, FontsMode::AllEmbedded);
      if (!g || g->outlines.is_missing()) continue;
      auto program = program_of(src, f.dict, *g);
      if (!program) continue;
      std::size_t h = std::hash<std::string_view>{}(program->first.as_chars());
      // The same program is often embedded in several documents, so its bytes are hashed and the
      // first copy alone is compared.
      if (!hashes.insert(h).second) continue;
      // The map grows with each program written, which makes its size a fresh file name every
      // time.
      fs::path file = dir / (std::to_string(by_file.size()) + program->second);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the script reads it.
      std::ofstream(file, std::ios::binary).write(program->first.as_chars().data(),
                                                  static_cast<std::streamsize>(program->first.size()));
      // The font is moved away here, so program_of has to run first. It is used again after its
      // Document is gone, which means a GlyphFont must not lean on the document it came from.
      by_file[file.string()] = std::make_shared<GlyphFont>(std::move(*g));
    }
  }
  std::string cmd = std::string(QUORVEL_VENV_PYTHON) + " " + QUORVEL_SOURCE_DIR +
                    "/tests/cpp/render/fixtures/program_bounds_oracle.py";
  for (const auto& [file, font] : by_file) cmd += " '" + file + "'";
  auto dump = run(cmd + " 2>/dev/null");
  // Removed before the result is checked, so a failed script leaves no directory behind.
  fs::remove_all(dir);
  ASSERT_TRUE(dump);
  std::istringstream in(*dump);
  std::string line;
  std::shared_ptr<GlyphFont> font;
  std::string file;
  std::size_t programs = 0, unread = 0, glyphs = 0, differ = 0;
  std::map<std::string, int> unread_kinds;
  while (std::getline(in, line)) {
    // The script's output is a stream of tagged lines: "F" opens a program, the "G" lines after it
    // give a glyph key and its bounds, and "X" names a program that could not be read. Resetting
    // the font on "X" keeps later glyph lines from being charged to the previous program.
    if (line.starts_with("X ")) {
      ++unread;
      unread_kinds[fs::path(line.substr(2)).extension().string()]++;
      font.reset();
    } else if (line.starts_with("F ")) {
      file = line.substr(2);
      // A path that is not in the map yields a null pointer, and its glyph lines are then skipped
      // by the check on font.
      font = by_file[file];
      ++programs;
    } else if (line.starts_with("G ") && font) {
      std::istringstream g(line.substr(2));
      std::string key, rest;
      g >> key;
      std::getline(g, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      std::optional<std::uint16_t> gid;
      // Type 1 glyphs are keyed by name and need a lookup; for the other kinds the key is the
      // glyph number itself.
      if (const auto* t1 = std::get_if<Outlines::Type1>(&font->outlines.program)) {
        gid = t1->program.gid_for_name(key);
      } else {
        gid = static_cast<std::uint16_t>(std::stoul(key));
      }
      // A name that our reading of the program does not know is passed over and counts neither as
      // compared nor as different.
      if (!gid) continue;
      std::string mine = control_bounds(*font->segments(*gid));
      ++glyphs;
      // The counter moves only on a mismatch, because && stops at the first false part; the report
      // ends after twenty lines but the count goes on.
      if (!bounds_agree(mine, rest) && ++differ <= 20) {
        std::printf("  differs: %s glyph %s: %s vs fontTools %s\n", file.c_str(), key.c_str(), mine.c_str(),
                    rest.c_str());
      }
    }
  }
  std::printf("  %zu programs (%zu fontTools could not read), %zu glyphs, %zu differ\n", programs, unread, glyphs,
              differ);
  for (const auto& [ext, n] : unread_kinds) std::printf("  unread by fontTools: %d %s\n", n, ext.c_str());
  // Without this floor, empty script output would pass, as no glyph would differ.
  EXPECT_GT(programs, 50u);
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace quorvel::render::glyph
