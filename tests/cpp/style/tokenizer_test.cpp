/*
 * Compares the tokenizer with the Python library tinycss2 and pins by hand what that comparison
 * leaves out. Both sides are reduced to the same text, one token per line: dump writes one side
 * and the script in kOracle the other, with strings in hex and numbers as float bits. generate
 * joins entries of kPieces into random sheets, which go to files and are read by a single Python
 * run. The later tests use fixed inputs for columns, walking nested blocks with TokenInput, blocks
 * left open, deep nesting and odd bytes.
 */
#include "style/tokenizer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <tuple>
#include <random>
#include <set>
#include <sstream>

#include "core/utf8.h"
#include "common/python_oracle.h"

using namespace quorvel::style;

namespace {

std::string hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The bytes have to be unsigned: a negative char shifted right would index before the start of
  // the digit table.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Comparing bits avoids differences in decimal formatting and keeps -0 apart from 0. 1.5 prints as
// 3fc00000, the same digits the script gets from struct.pack('>f').
std::string f32(float v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", std::bit_cast<uint32_t>(v));
  return buf;
}

// One line per token in the notation the oracle script prints; closing
// brackets that end a block carry no position (tinycss2 keeps none).
std::string dump(const TokenList& list) {
  // Indexes of closing tokens that have an opener. They are gathered first so that the main loop
  // can tell a real close from a stray one; a match equal to the token count means the block was
  // never closed.
  std::set<uint32_t> closes;
  for (const Token& t : list.tokens) {
    if (t.opens_block() && t.match < list.tokens.size()) closes.insert(t.match);
  }
  std::ostringstream out;
  for (uint32_t i = 0; i < list.tokens.size(); ++i) {
    const Token& t = list.tokens[i];
    std::string pos = std::to_string(t.line) + ":" + std::to_string(t.column);
    auto num = [&](const char* k) { return std::string(k) + " " + f32(t.value) + " " + (t.is_integer ? "i" : "f"); };
    switch (t.kind) {
      case TokenKind::WhiteSpace: out << "ws " << pos; break;
      case TokenKind::Comment: out << "comment " << hex(t.text) << " " << pos; break;
      case TokenKind::Ident: out << "ident " << hex(t.text) << " " << pos; break;
      case TokenKind::AtKeyword: out << "at " << hex(t.text) << " " << pos; break;
      case TokenKind::Hash: out << "hash " << hex(t.text) << " " << pos; break;
      case TokenKind::IdHash: out << "idhash " << hex(t.text) << " " << pos; break;
      case TokenKind::QuotedString: out << "string " << hex(t.text) << " " << pos; break;
      case TokenKind::BadString: out << "badstring " << pos; break;
      case TokenKind::Url: out << "url " << hex(t.text) << " " << pos; break;
      case TokenKind::BadUrl: out << "badurl " << pos; break;
      case TokenKind::Number: out << num("number") << " " << pos; break;
      case TokenKind::Percentage: out << num("pct") << " " << pos; break;
      case TokenKind::Dimension: out << num("dim") << " " << hex(t.text) << " " << pos; break;
      case TokenKind::Colon: out << "colon " << pos; break;
      case TokenKind::Semicolon: out << "semicolon " << pos; break;
      case TokenKind::Comma: out << "comma " << pos; break;
      case TokenKind::Cdo: out << "cdo " << pos; break;
      case TokenKind::Cdc: out << "cdc " << pos; break;
      case TokenKind::Delim: {
        std::string s;
        // The delimiter is a code point, so it is encoded as UTF-8 before the hex step, as the
        // script does with its strings.
        quorvel::core::append_utf8(s, t.delim);
        out << "delim " << hex(s) << " " << pos;
        break;
      }
      case TokenKind::Function: out << "function " << hex(t.text) << " " << pos; break;
      case TokenKind::OpenParen: out << "( " << pos; break;
      case TokenKind::OpenSquare: out << "[ " << pos; break;
      case TokenKind::OpenCurly: out << "{ " << pos; break;
      case TokenKind::CloseParen:
      case TokenKind::CloseSquare:
      case TokenKind::CloseCurly: {
        const char* c = t.kind == TokenKind::CloseParen ? ")" : t.kind == TokenKind::CloseSquare ? "]" : "}";
        // A close found in the set prints without a position, while a stray one keeps its own,
        // because the oracle reports it as an error node with a location.
        if (closes.count(i)) {
          out << "close " << c;
        } else {
          out << "stray " << c << " " << pos;
        }
        break;
      }
    }
    out << "\n";
  }
  // tinycss2 closes the blocks the sheet leaves open, innermost first.
  for (size_t i = list.tokens.size(); i-- > 0;) {
    // Inner openers have higher indexes, so walking backwards closes them first: a sheet ending
    // inside "{ [" prints "close ]" and then "close }".
    const Token& t = list.tokens[i];
    if (!t.opens_block() || t.match < list.tokens.size()) continue;
    // The last branch serves both plain parentheses and function tokens, since a function's
    // opening includes its parenthesis.
    out << "close " << (t.kind == TokenKind::OpenSquare ? "]" : t.kind == TokenKind::OpenCurly ? "}" : ")") << "\n";
  }
  return out.str();
}

// Prints the tokens of each file named on the command line, followed by a line of five equals
// signs. emit recurses into blocks, so the tree comes out as the flat order dump uses. Opening
// with newline='' stops Python from translating CR and CRLF, which leaves line endings to
// tinycss2. Any change to the notation has to be made in dump as well.
const char* kOracle = R"(
import struct, sys, tinycss2
def h(s): return s.encode('utf-8').hex()
def f(v): return struct.pack('>f', v).hex()
def emit(nodes, out):
    for n in nodes:
        t = type(n).__name__
        pos = '%d:%d' % (n.source_line, n.source_column)
        if t == 'WhitespaceToken': out.append('ws ' + pos)
        elif t == 'Comment': out.append('comment %s %s' % (h(n.value), pos))
        elif t == 'IdentToken': out.append('ident %s %s' % (h(n.value), pos))
        elif t == 'AtKeywordToken': out.append('at %s %s' % (h(n.value), pos))
        elif t == 'HashToken': out.append('%s %s %s' % ('idhash' if n.is_identifier else 'hash', h(n.value), pos))
        elif t == 'StringToken': out.append('string %s %s' % (h(n.value), pos))
        elif t == 'URLToken': out.append('url %s %s' % (h(n.value), pos))
        elif t in ('NumberToken', 'PercentageToken', 'DimensionToken'):
            k = {'NumberToken': 'number', 'PercentageToken': 'pct', 'DimensionToken': 'dim'}[t]
            s = '%s %s %s' % (k, f(n.value), 'i' if n.is_integer else 'f')
            if t == 'DimensionToken': s += ' ' + h(n.unit)
            out.append(s + ' ' + pos)
        elif t == 'LiteralToken':
            v = n.value
            names = {':': 'colon', ';': 'semicolon', ',': 'comma', '<!--': 'cdo', '-->': 'cdc'}
            out.append((names[v] if v in names else 'delim ' + h(v)) + ' ' + pos)
        elif t == 'FunctionBlock':
            out.append('function %s %s' % (h(n.name), pos)); emit(n.arguments, out); out.append('close )')
        elif t in ('ParenthesesBlock', 'SquareBracketsBlock', 'CurlyBracketsBlock'):
            o, c = {'ParenthesesBlock': '()', 'SquareBracketsBlock': '[]', 'CurlyBracketsBlock': '{}'}[t]
            out.append(o + ' ' + pos); emit(n.content, out); out.append('close ' + c)
        elif t == 'ParseError':
            # A string or URL cut by the end of the sheet is still the token.
            if n.kind in ('eof-in-string', 'eof-in-url'): continue
            k = {'bad-string': 'badstring', 'bad-url': 'badurl'}.get(n.kind)
            out.append((k if k else 'stray ' + n.kind) + ' ' + pos)
        else:
            out.append('unknown ' + t)
for path in sys.argv[1:]:
    with open(path, encoding='utf-8', newline='') as fh:
        css = fh.read()
    out = []
    emit(tinycss2.parse_component_value_list(css, skip_comments=False), out)
    print('\n'.join(out))
    print('=====')
)";

// Pieces of CSS every tokenizer branch reads; blocks are generated balanced
// because tinycss2 does not say where an unclosed one ends.
const std::vector<std::string> kPieces = {
    "h1", "-webkit-x", "--custom", "_u", "\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87", "\\41 x", "a\\.b",
    "\\e9 t", "x\\\"y", "\"dq\"", "'sq'", "\"a\\\"b\"", "'it\\'s'", "\"cont\\\nline\"", "\"bad\nx\"",
    "\"\xc3\xa9\"", "/* c */", "/* multi\nline */", "/**/", "12", "1.5", "-3", "+.5", ".25", "007", "1e3",
    "2E-2", "-1.5e+2", "3e2x", "1e", "12px", "1.5em", "-2mm", "10%", "-0.5%", "+7Q", "url(a.png)",
    "url(  spaced  )", "url( \"q\" )", "url(a b)", "url(x\"y)", "URL(up)", "rgb(1, 2, 3)", "#abc", "#1a2",
    "#-x", "#\\31 a", ".", "!", ">", "+", "*", "~", "|", "^", "$", "&", "\\", "@media", "@-x", "@1",
    "<!--", "-->", ":", ";", ",", " ", "\t", "\n", "\r", "\r\n", "\f", "  \n  ", "-", "--", "->",
    ")", "]", "}",
};

std::string generate(std::mt19937& rng, int depth) {
  std::string out;
  int n = std::uniform_int_distribution<int>(1, 12)(rng);
  for (int i = 0; i < n; ++i) {
    int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    // A block is chosen about one time in ten, and the depth limit bounds the recursion: a sheet
    // starts at depth 0, so blocks nest at most three deep.
    if (pick == 0 && depth < 3) {
      static const char* opens[] = {"{", "[", "(", "fn("};
      // Paired with the openers by index; "(" and "fn(" both end with ")".
      static const char* closes[] = {"}", "]", ")", ")"};
      int k = std::uniform_int_distribution<int>(0, 3)(rng);
      out += opens[k];
      out += generate(rng, depth + 1);
      out += closes[k];
    } else {
      const std::string& p = kPieces[std::uniform_int_distribution<size_t>(0, kPieces.size() - 1)(rng)];
      // A stray close inside a block would end it early for neither side.
      if (depth > 0 && (p == ")" || p == "]" || p == "}")) continue;
      out += p;
    }
    // The space keeps neighbours apart, since "h1" followed by "12" would otherwise read as one
    // identifier. After the lone backslash it is consumed as an escaped character instead.
    out += " ";
  }
  return out;
}

}  // namespace

TEST(CssTokenizer, AgreesWithTinycss2OnGeneratedSheets) {
  // Without the library there is nothing to compare against, so the test is skipped rather than
  // failed.
  if (!quorvel::test::python_has("tinycss2")) {
    GTEST_SKIP() << "tinycss2 is not installed in " << QUORVEL_VENV_PYTHON << " (deps/requirements-dev.txt)";
  }
  // The fixed seed makes a failing sheet come back on the next run. The standard does not fix the
  // algorithm of uniform_int_distribution, so another standard library may produce different
  // sheets.
  std::mt19937 rng(20240611);
  std::vector<std::string> sheets, paths;
  for (int i = 0; i < 300; ++i) {
    sheets.push_back(generate(rng, 0));
    paths.push_back(quorvel::test::scratch_path("sheet" + std::to_string(i) + ".css"));
    quorvel::test::write_file(paths.back(), sheets.back());
  }
  // One interpreter run handles the 300 files, which saves starting Python for each sheet; the
  // results come back in the order of the paths.
  auto out = quorvel::test::run_python(kOracle, paths);
  ASSERT_TRUE(out) << "the tinycss2 oracle failed";
  std::istringstream in(*out);
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Reading up to the separator is unambiguous because token lines start with a kind name or a
    // bracket and carry their text in hex.
    std::string expected, line;
    while (std::getline(in, line) && line != "=====") expected += line + "\n";
    // With no tokens the script still prints one blank line, where dump returns an empty string.
    if (expected == "\n") expected.clear();
    EXPECT_EQ(dump(tokenize(sheets[i])), expected) << "sheet: " << sheets[i];
  }
}

TEST(CssTokenizer, ColumnsCountUtf16UnitsAndLinesFollowPreprocessing) {
  // U+1F600 takes two UTF-16 units; CR, CRLF and FF each end one line.
  TokenList l = tokenize("\xf0\x9f\x98\x80 a\rb\r\nc\fd \xc3\xa9 e");
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> idents;
  for (const Token& t : l.tokens) {
    if (t.kind == TokenKind::Ident) idents.emplace_back(t.text, t.line, t.column);
  }
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> want = {
      {"\xf0\x9f\x98\x80", 1, 1}, {"a", 1, 4}, {"b", 2, 1}, {"c", 3, 1}, {"d", 4, 1}, {"\xc3\xa9", 4, 3}, {"e", 4, 5}};
  EXPECT_EQ(idents, want);
  EXPECT_EQ(l.end.line, 4u);
  EXPECT_EQ(l.end.column, 6u);
}

TEST(CssTokenizer, NestedInputsStopAtTheMatchingCloseAndRewind) {
  TokenList l = tokenize("a { b ( c } ) d } e");
  TokenInput in(l);
  // next() passes over white space: the call after "a" returns the brace, not the space before it.
  EXPECT_EQ(in.next()->text, "a");
  const Token* block = in.next();
  ASSERT_EQ(block->kind, TokenKind::OpenCurly);
  // The block's contents are skipped by the outer input.
  EXPECT_EQ(in.next()->text, "e");
  EXPECT_EQ(in.next(), nullptr);

  // A nested input has its own position, so it can be created and read after the outer one has
  // moved past the block.
  TokenInput inner = in.nested(*block);
  EXPECT_EQ(inner.next()->text, "b");
  // Taken before the parenthesis is read, so that rewinding to it at the end returns the
  // parenthesis again.
  size_t mark = inner.position();
  const Token* paren = inner.next();
  ASSERT_EQ(paren->kind, TokenKind::OpenParen);
  // Inside the parentheses the } is an ordinary token.
  TokenInput args = inner.nested(*paren);
  EXPECT_EQ(args.next()->text, "c");
  EXPECT_EQ(args.next()->kind, TokenKind::CloseCurly);
  EXPECT_EQ(args.next(), nullptr);
  // The end of a nested input is where its closing bracket stands: ")" is the 13th character of
  // the sheet and the outer "}" the 17th.
  EXPECT_EQ(args.end_location().column, 13u);
  EXPECT_EQ(inner.next()->text, "d");
  EXPECT_EQ(inner.next(), nullptr);
  EXPECT_EQ(inner.end_location().column, 17u);
  inner.rewind(mark);
  EXPECT_EQ(inner.next()->kind, TokenKind::OpenParen);
}

TEST(CssTokenizer, UnclosedBlocksEndWithTheSheet) {
  TokenList l = tokenize("x { y ( z");
  TokenInput in(l);
  in.next();
  const Token* block = in.next();
  TokenInput inner = in.nested(*block);
  EXPECT_EQ(inner.next()->text, "y");
  const Token* paren = inner.next();
  // The open parenthesis reaches to the end of the sheet, so skipping it leaves nothing more in
  // the brace block.
  EXPECT_EQ(inner.next(), nullptr);
  TokenInput args = inner.nested(*paren);
  EXPECT_EQ(args.next()->text, "z");
  EXPECT_EQ(args.next(), nullptr);
  // The sheet has nine characters, and the end is reported one column past the last.
  EXPECT_EQ(args.end_location().column, 10u);
}

TEST(CssTokenizer, DeepNestingNeedsNoRecursion) {
  std::string css(100000, '{');
  TokenList l = tokenize(css);
  ASSERT_EQ(l.tokens.size(), 100000u);
  // For an unclosed block, match is the token count, one past the last valid index, so it has to
  // be checked before it is used as an index.
  EXPECT_EQ(l.tokens[0].match, 100000u);
  std::string balanced = std::string(100000, '(') + std::string(100000, ')');
  TokenList b = tokenize(balanced);
  // Opener i pairs with token 199999 - i: the outermost pair spans the whole list, and the
  // innermost two are neighbours.
  EXPECT_EQ(b.tokens[0].match, 199999u);
  EXPECT_EQ(b.tokens[99999].match, 100000u);
}

TEST(CssTokenizer, HostileBytesAndNumbers) {
  // NUL and ill-formed UTF-8 read as U+FFFD, which starts an identifier.
  TokenList l = tokenize(std::string("a\0b\xff", 4));
  // The explicit length of 4 keeps the NUL, which would otherwise end the literal. The four bytes
  // form one identifier, so one token is expected.
  ASSERT_EQ(l.tokens.size(), 1u);
  EXPECT_EQ(l.tokens[0].text, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  // Out-of-range numerals saturate instead of failing.
  TokenList n = tokenize("1e999 -1e999 1e-999 \\0  \\110000");
  // White space takes the odd indexes, so the values sit at 0, 2, 4, 6 and 8. The two spaces after
  // \0 are needed: the escape swallows the first, and the second becomes token 7. The escape
  // \110000 lies above the last code point, 10FFFF.
  EXPECT_TRUE(std::isinf(n.tokens[0].value) && n.tokens[0].value > 0);
  EXPECT_TRUE(std::isinf(n.tokens[2].value) && n.tokens[2].value < 0);
  EXPECT_EQ(n.tokens[4].value, 0.0f);
  EXPECT_EQ(n.tokens[6].text, "\xef\xbf\xbd");
  EXPECT_EQ(n.tokens[8].text, "\xef\xbf\xbd");
}
