/*
 * Answers which glyph name StandardEncoding gives to a character code. The names sit in a constant
 * table indexed directly by the code, so the position of an entry is its meaning: adding or
 * dropping one shifts the names of the codes after it. The lookup turns both an empty entry and a
 * code outside the table into none, so callers need not tell the two apart.
 */
#include "render/font/std_encoding.h"

#include <array>

namespace quorvel::render {
namespace {

// Adobe StandardEncoding (PostScript Language Reference, Appendix E); an
// empty entry is an unencoded code.
constexpr std::array<std::string_view, 256> kStandard = {
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "space", "exclam", "quotedbl", "numbersign", "dollar",
    "percent", "ampersand", "quoteright", "parenleft", "parenright", "asterisk", "plus",
    "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four", "five", "six",
    "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q",
    "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright",
    "asciicircum", "underscore", "quoteleft", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
    "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft",
    "bar", "braceright", "asciitilde", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "exclamdown", "cent", "sterling", "fraction", "yen", "florin", "section", "currency",
    "quotesingle", "quotedblleft", "guillemotleft", "guilsinglleft", "guilsinglright", "fi",
    "fl", "", "endash", "dagger", "daggerdbl", "periodcentered", "", "paragraph", "bullet",
    "quotesinglbase", "quotedblbase", "quotedblright", "guillemotright", "ellipsis",
    "perthousand", "", "questiondown", "", "grave", "acute", "circumflex", "tilde", "macron",
    "breve", "dotaccent", "dieresis", "", "ring", "cedilla", "", "hungarumlaut", "ogonek",
    "caron", "emdash", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "AE", "",
    "ordfeminine", "", "", "", "", "Lslash", "Oslash", "OE", "ordmasculine", "", "", "", "", "",
    "ae", "", "", "", "dotlessi", "", "", "lslash", "oslash", "oe", "germandbls", "", "", "",
    "",
};

}  // namespace

std::optional<std::string_view> standard_encoding_glyph(std::uint32_t code) {
  // The range test has to come first, as it keeps the index inside the 256 entries. Code 65 gives
  // "A" and code 39 gives "quoteright", not "quotesingle", which sits at 169; codes 0 and 256 both
  // give none. The returned view refers to a string literal, so it stays valid for the life of the
  // program.
  if (code > 255 || kStandard[code].empty()) return std::nullopt;
  return kStandard[code];
}

}  // namespace quorvel::render
