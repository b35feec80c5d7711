// Text fonts against other tools on real files: every PDF of the shared
// corpus and fixtures made here by pdfTeX, LuaTeX and LibreOffice, plus
// hand-written standard-14, CMap-chain and vertical fonts. The walk writes
// what our fonts say; font_oracle.py compares it with pdffonts, PyMuPDF,
// pdftotext and pdfminer.six and fails on any disagreement it has no
// listed reason for.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/pdf_fixture.h"
#include "font_walk.h"

namespace quorvel::text {
namespace {

namespace fs = std::filesystem;

// Lives beside the running test binary, found through the Linux link /proc/self/exe, so files made
// in one run are there for the next. If the link cannot be read, ec is set and the temp directory
// takes its place.
fs::path fixture_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path dir = (ec ? fs::temp_directory_path() : exe.parent_path()) / "text-font-fixtures";
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Standard-14 fonts without /Widths or descriptors.
std::string std14_pdf() {
  // The doubled backslashes leave \351 and \200 for the PDF reader, which takes them as octal
  // codes 0xE9 and 0x80: e acute and the euro sign under F1's WinAnsiEncoding. F6 has no
  // /Encoding, so its 0x27 is StandardEncoding's curly quote.
  std::string content =
      "BT /F1 12 Tf 72 700 Td (Hello caf\\351 \\200 it's) Tj 0 -20 Td /F2 12 Tf (Times BoldItalic fi) Tj "
      "0 -20 Td /F3 12 Tf (Courier Oblique 0123) Tj 0 -20 Td /F4 12 Tf (abgdp) Tj 0 -20 Td /F5 12 Tf (3456) Tj "
      "0 -20 Td /F6 12 Tf (Roman quoteright: it's) Tj ET";
  // An entry's place in the list is its object number, counted from 1: the catalog is 1 0, the
  // fonts are 5 0 to 10 0. An entry put in the middle shifts the later ones, and their references
  // must follow.
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      "/F2 6 0 R /F3 7 0 R /F4 8 0 R /F5 9 0 R /F6 10 0 R >> >> >>",
      test::stream_body("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-BoldItalic >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>",
  });
}

// A Type 0 font whose embedded CMap uses another embedded one, which uses
// a predefined CMap; and a font of the Japan1 collection without ToUnicode.
std::string cmap_chain_pdf() {
  std::string near =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Near def "
      "1 begincidrange <41> <5A> 34 endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
  std::string far =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Far def "
      "1 begincidchar <82A0> 842 endcidchar endcmap CMapName currentdict /CMap defineresource pop end end";
  // F1's string crosses the whole chain: 82A0 is in Far (CID 842), 41 42 43 are in Near (CIDs 34,
  // 35, 36), and 82A2 is in neither, so it has to come from 90ms-RKSJ-H. The second string holds
  // only codes left to the predefined CMap.
  std::string content = "BT /F1 14 Tf 72 700 Td <82A082A2414243> Tj 0 -20 Td <8140824F8250> Tj ET";
  // Object 5 names CMap 6, which uses 7, which uses the predefined one. /W shows both its forms:
  // 34 [600 610 620] gives CIDs 34 to 36 a width each, and 842 843 900 gives both CIDs of that
  // range 900.
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      test::stream_body("", content),
      "<< /Type /Font /Subtype /Type0 /BaseFont /Ryumin-Light /Encoding 6 0 R /DescendantFonts [8 0 R] >>",
      test::stream_body("/Type /CMap /CMapName /Near /UseCMap 7 0 R", near),
      test::stream_body("/Type /CMap /CMapName /Far /UseCMap /90ms-RKSJ-H", far),
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 9 0 R /DW 1000 /W [34 [600 610 620] 842 843 900] >>",
      "<< /Type /FontDescriptor /FontName /Ryumin-Light /Flags 6 /FontBBox [-170 -331 1024 903] /ItalicAngle 0 "
      "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>",
  });
}

// Vertical writing: Identity-V with ToUnicode and /W2, and a predefined
// vertical CMap over the Japan1 collection.
std::string vertical_pdf() {
  // Only F1 refers to this map, so its text is U+7E26 U+66F8 U+304D. F2 has none, and its text
  // must be found through the Japan1 collection.
  std::string tounicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> <FFFF> "
      "endcodespacerange 3 beginbfchar <0001> <7E26> <0002> <66F8> <0003> <304D> endbfchar endcmap end end";
  // Each BT resets the text position, so 200 700 is a place on the page and not a step from the
  // first string. Both strings are two-byte codes: CIDs 1 to 3 for F1, U+3042, U+3044 and U+3046
  // for F2.
  std::string content =
      "BT /F1 20 Tf 300 700 Td <000100020003> Tj ET BT /F2 20 Tf 200 700 Td <304230443046> Tj ET";
  std::string cid = "/Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 /CIDSystemInfo << /Registry (Adobe) /Ordering "
                    "(Japan1) /Supplement 2 >> /FontDescriptor 10 0 R";
  // /W2 also has two forms: CID 1 advances by -900, CIDs 2 to 3 by -950, each with the origin
  // offset 500 880. /DW2 covers the CIDs outside it. Object 8 has neither, so F2 takes the default
  // vertical metrics.
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      "/F2 6 0 R >> >> >>",
      test::stream_body("", content),
      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /Identity-V /DescendantFonts [7 0 R] "
      "/ToUnicode 9 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /UniJIS-UCS2-V /DescendantFonts [8 0 R] >>",
      "<< /Type /Font " + cid + " /W [1 [900 910 920]] /DW2 [880 -1000] /W2 [1 [-900 500 880] 2 3 -950 500 880] >>",
      "<< /Type /Font " + cid + " /DW 950 >>",
      test::stream_body("", tounicode),
      "<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 6 /FontBBox [-123 -257 1001 910] /ItalicAngle 0 "
      "/Ascent 723 /Descent -241 /CapHeight 709 /StemV 69 >>",
  });
}

constexpr const char* kLatex =
    "\\documentclass{article}\\begin{document}\n"
    "Office fluff --- ``quoted'' text, na\\\"ive caf\\'e \\ss{} \\AE{} \\oe{}.\n"
    "\\textbf{Bold words} \\textit{italic words} \\texttt{typewriter 0123} \\textsc{Small Caps}\n"
    "$\\alpha + \\beta^2 \\leq \\sum_{i=1}^n x_i$\n\\end{document}\n";

constexpr const char* kLualatex =
    "\\documentclass{article}\\begin{document}\n"
    "\\font\\dv=\"[/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf]\" at 11pt\n"
    "\\font\\dvb=\"[/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf]\" at 11pt\n"
    "\\dv Hello World --- fi fl \xC4\x80\xC4\x8C\xC5\xBD \xCE\xB1\xCE\xB2\xCE\xB3 {\\dvb Bold text}\n\n"
    "Latin Modern here: office --- na\xC3\xAFve\n\\end{document}\n";

constexpr const char* kHtml =
    "<html><body><p style=\"font-family:Tinos\">Serif text with <b>bold</b> and <i>italic</i> words, caf&eacute; "
    "na&iuml;ve &euro;5 &ndash; &ldquo;quotes&rdquo;.</p>\n<p style=\"font-family:Arimo\">Sans text: The quick "
    "brown fox jumps over the lazy dog.</p>\n<p style=\"font-family:Cousine\">Monospace: int main() { return 0; "
    "}</p>\n<p style=\"font-family:'DejaVu Sans'\">Greek &alpha;&beta;&gamma; and Cyrillic &#1046;&#1047;</p>"
    "</body></html>\n";

// Builds what is missing; a tool that is not installed leaves its fixture out.
std::vector<fs::path> make_fixtures() {
  fs::path dir = fixture_dir();
  std::vector<fs::path> out;
  // The file's presence decides, not the tool's exit status, so a PDF from an earlier run counts
  // too. A missing one is reported and does not fail the test.
  auto keep = [&](const std::string& name) {
    if (fs::exists(dir / name)) {
      out.push_back(dir / name);
    } else {
      std::printf("fixture %s could not be made here\n", name.c_str());
    }
  };
  // Written anew on each run, so a change to the builders above takes effect. The tool-made PDFs
  // below are built only when absent: after editing their sources, delete the old PDF from the
  // fixture directory.
  write_file(dir / "std14.pdf", std14_pdf());
  write_file(dir / "cmap-chain.pdf", cmap_chain_pdf());
  write_file(dir / "vertical.pdf", vertical_pdf());
  keep("std14.pdf");
  keep("cmap-chain.pdf");
  keep("vertical.pdf");
  const std::string cd = "cd '" + dir.string() + "' && ";
  if (!fs::exists(dir / "pdflatex.pdf")) {
    write_file(dir / "pdflatex.tex", kLatex);
    run(cd + "pdflatex -interaction=batchmode pdflatex.tex >/dev/null 2>&1");
  }
  keep("pdflatex.pdf");
  if (!fs::exists(dir / "lualatex.pdf")) {
    write_file(dir / "lualatex.tex", kLualatex);
    run(cd + "lualatex -interaction=batchmode lualatex.tex >/dev/null 2>&1");
  }
  keep("lualatex.pdf");
  if (!fs::exists(dir / "libreoffice.pdf")) {
    write_file(dir / "libreoffice.html", kHtml);
    // A profile of its own, so that a LibreOffice running elsewhere is not joined.
    run(cd + "soffice -env:UserInstallation=file://" + dir.string() +
        "/lo-profile --headless --infilter='HTML (StarWriter)' --convert-to pdf libreoffice.html >/dev/null 2>&1");
  }
  keep("libreoffice.pdf");
  return out;
}

std::vector<fs::path> corpus_files() {
  std::vector<fs::path> out;
  fs::path root = QUORVEL_CORPUS_DIR;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The extension is compared exactly, so a name ending in .PDF is passed over.
    if (e.is_regular_file() && e.path().extension() == ".pdf") out.push_back(e.path());
  }
  // Directory order is unspecified; sorting gives the dump the same order on each run.
  std::sort(out.begin(), out.end());
  return out;
}

std::string password_for(const fs::path& p) {
  return p.filename() == "libreoffice-writer-password.pdf" ? "openpassword" : "";
}

TEST(FontAgreement, CorpusAndFixtures) {
  const std::string python = std::string(QUORVEL_SOURCE_DIR) + "/.venv/bin/python";
  // Without the interpreter there is nothing to compare with, so the test is skipped before any
  // fixture is built.
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "the project venv is not set up (make setup)";
  std::vector<fs::path> files = corpus_files();
  if (files.empty()) std::printf("the shared corpus is absent: fixtures only\n");
  for (const fs::path& f : make_fixtures()) files.push_back(f);

  // The process id keeps two runs at the same time from writing to one dump.
  fs::path dump = fixture_dir() / ("walk-" + std::to_string(getpid()) + ".jsonl");
  {
    // The block ends before the script starts so that the stream is closed and its last lines are
    // written out when Python reads them.
    std::ofstream out(dump);
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      core::ByteVec bytes((std::istreambuf_iterator<char>(in)), {});
      auto doc = core::Document::load_with_password(std::move(bytes), password_for(f));
      // A file that does not load adds no lines and is no failure here.
      if (!doc) continue;
      test::FontWalk walk(*doc);
      for (const std::string& line : walk.run(f.string())) out << line << '\n';
    }
  }
  std::string cmd = python + " " + QUORVEL_SOURCE_DIR + "/tests/cpp/text/font_oracle.py '" + dump.string() + "'";
  // The raw status of the shell; only zero counts, so a script that crashes fails the test just as
  // a disagreement does.
  int rc = std::system(cmd.c_str());
  if (rc == 0) fs::remove(dump);  // kept for a look at what differs
  EXPECT_EQ(rc, 0) << "font_oracle.py found disagreements without a listed reason (see its output above)";
}

}  // namespace
}  // namespace quorvel::text
