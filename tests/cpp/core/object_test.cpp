#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/object.h"
#include "core/parser.h"

using namespace quorvel::core;

namespace {

Object parse(std::string_view s) {
  Parser p(as_bytes(s));
  auto o = p.parse_object(NoResolve::instance());
  EXPECT_TRUE(o) << s;
  return o ? *o : Object();
}

std::vector<std::string> keys(const Dict& d) {
  std::vector<std::string> k;
  for (const auto& e : d) k.push_back(e.key.str());
  return k;
}

std::string text(std::initializer_list<int> bytes) {
  std::vector<uint8_t> b;
  for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
  return decode_text_string(b);
}

}  // namespace

TEST(FxHasher, WordsAndText) {
  constexpr uint64_t K = FxHasher::kSeed;
  EXPECT_EQ(fx_hash_u64(7), 7 * K);
  ObjRefHash rh;
  EXPECT_EQ(rh(ObjRef{3, 1}), ((std::rotl(3 * K, 5)) ^ 1) * K);
  // "abc": three single-byte words, then 0xFF.
  FxHasher h;
  h.add('a');
  h.add('b');
  h.add('c');
  h.add(0xFF);
  EXPECT_EQ(fx_hash_str("abc"), h.finish());
  // 13 bytes: one 8-byte word, one 4-byte word, one byte.
  FxHasher g;
  g.add(0x6867666564636261ULL);
  g.add(0x6c6b6a69ULL);
  g.add('m');
  g.add(0xFF);
  EXPECT_EQ(fx_hash_str("abcdefghijklm"), g.finish());
}

TEST(Dict, InsertReplaceRemove) {
  Dict d;
  EXPECT_EQ(d.capacity(), 0u);
  EXPECT_EQ(d.get("A"), nullptr);
  EXPECT_FALSE(d.insert(Name("A"), Object(1)));
  auto old = d.insert(Name("A"), Object(2));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, Object(1));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(*d.get("A"), Object(2));
  EXPECT_EQ(d.capacity(), 3u);
  auto removed = d.remove("A");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, Object(2));
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(d.remove("A"));
}

TEST(Dict, GrowsAndKeepsEveryEntry) {
  Dict d;
  for (int i = 0; i < 1000; ++i) d.insert(Name("K" + std::to_string(i)), Object(i));
  EXPECT_EQ(d.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const Object* v = d.get("K" + std::to_string(i));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, Object(i));
  }
  // Removal and reinsertion through deleted buckets and in-place rehashes.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1000; i += 2) ASSERT_TRUE(d.remove("K" + std::to_string(i)));
    EXPECT_EQ(d.size(), 500u);
    for (int i = 0; i < 1000; i += 2) d.insert(Name("K" + std::to_string(i)), Object(-i));
    EXPECT_EQ(d.size(), 1000u);
  }
  size_t n = 0;
  for (const auto& e : d) {
    ASSERT_EQ(d.get(e.key.view()), &e.value);
    ++n;
  }
  EXPECT_EQ(n, 1000u);
}

TEST(Dict, IterationOrderIsTheSlotOrderAndSurvivesCopies) {
  Object parsed = parse("<< /B 1 /A 2 >>");
  const Dict& d = *parsed.as_dict();
  // Slots follow the hash, not insertion: both orders give this layout.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"A", "B"}));
  Dict copy = d;
  EXPECT_EQ(keys(copy), keys(d));
  Dict moved = std::move(copy);
  EXPECT_EQ(keys(moved), keys(d));

  // Larger tables: a copy iterates like its source, and the order depends
  // only on the hash layout, so equal dictionaries may still iterate apart.
  Object big = parse("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 5 0 R "
                     "/Rotate 0 /CropBox [0 0 1 1] /Annots [] /Group << >> /Tabs /S >>");
  Dict big_copy = *big.as_dict();
  EXPECT_EQ(keys(big_copy), keys(*big.as_dict()));
  EXPECT_EQ(big_copy.size(), 10u);
}

TEST(Dict, KeysOnlyChangesAsAFullCopyDoes) {
  // A parsed table with a removal behind it, then the same edits on a full
  // copy and on the keys: removal, replacement, new keys, growth.
  Object parsed = parse("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 612 792] /Resources << /F 2 0 R >> "
                        "/Contents 5 0 R /Rotate 0 /Trans << >> >>");
  Dict& source = *parsed.as_dict();
  source.remove("Contents");
  const std::vector<std::vector<std::string>> edits = {
      {},
      {"-Parent"},
      {"-Parent", "+Type", "+Resources", "+MediaBox"},
      {"-Parent", "+CropBox", "+Rotate"},
      {"-Parent", "+CropBox", "+UserUnit", "+Tabs", "+Group", "+Annots", "+Dur", "+Contents"},
      {"-Type", "-Trans", "+Trans", "+Type"},
  };
  for (const auto& edit : edits) {
    Dict full = source;
    Dict bare = source.keys_only();
    EXPECT_EQ(bare.size(), full.size());
    for (const auto& e : bare) EXPECT_TRUE(e.value.is_null()) << e.key.str();
    for (const std::string& op : edit) {
      if (op[0] == '-') {
        full.remove(op.substr(1));
        bare.remove(op.substr(1));
      } else {
        full.insert(Name(op.substr(1)), Object(1));
        bare.insert(Name(op.substr(1)), Object(1));
      }
    }
    EXPECT_EQ(keys(bare), keys(full)) << edit.size() << " edits";
  }
  EXPECT_TRUE(Dict().keys_only().empty());
}

TEST(Dict, GetArrayDoesNotFollowReferences) {
  Object o = parse("<< /A [1 2] /R 4 0 R /N 5 >>");
  const Dict& d = *o.as_dict();
  ASSERT_NE(d.get_array("A"), nullptr);
  EXPECT_EQ(d.get_array("A")->size(), 2u);
  EXPECT_EQ(d.get_array("R"), nullptr);
  EXPECT_EQ(d.get_array("N"), nullptr);
  EXPECT_EQ(d.get_array("Missing"), nullptr);
  EXPECT_EQ(*d.get("R"), Object(ObjRef{4, 0}));
}

TEST(Object, Equality) {
  EXPECT_NE(Object(1), Object(1.0));
  EXPECT_NE(Object(std::nan("")), Object(std::nan("")));
  EXPECT_EQ(Object(0.0), Object(-0.0));
  EXPECT_EQ(parse("<< /A 1 /B [2 (x)] >>"), parse("<< /B [2 (x)] /A 1 >>"));
  EXPECT_NE(parse("<< /A 1 >>"), parse("<< /A 1 /B 2 >>"));
  EXPECT_NE(parse("[1 2]"), parse("[2 1]"));
  EXPECT_EQ(Object(), Object(Null{}));
  EXPECT_NE(Object::string("a"), Object::name("a"));
  EXPECT_EQ(parse("<< /Length 2 >> stream\nab\nendstream"), parse("<</Length 2>>stream\r\nab endstream"));
}

TEST(Object, TypeNames) {
  std::vector<std::string_view> names;
  for (int k = 0; k <= 9; ++k) names.push_back(Object::type_name(static_cast<Kind>(k)));
  EXPECT_EQ(names, (std::vector<std::string_view>{"null", "boolean", "integer", "real", "string", "name",
                                                  "array", "dictionary", "stream", "reference"}));
  EXPECT_EQ(parse("4 0 R").type_name(), "reference");
}

TEST(TextString, Decoding) {
  struct Case {
    std::initializer_list<int> in;
    std::string out;
  } cases[] = {
      {{}, ""},
      {{0xFE, 0xFF, 0x00, 0x41}, "A"},
      {{0xFE, 0xFF, 0xD8, 0x00}, "\uFFFD"},
      {{0xFE, 0xFF, 0x00, 0x41, 0x42}, "A"},  // a lone last byte is dropped
      // Language escapes: ESC, "ja" in one unit, ESC; with a country "JP".
      {{0xFE, 0xFF, 0x00, 0x1B, 0x6A, 0x61, 0x00, 0x1B, 0x6A, 0x5F}, "\u6A5F"},
      {{0xFE, 0xFF, 0x00, 0x41, 0x00, 0x1B, 0x6A, 0x61, 0x4A, 0x50, 0x00, 0x1B, 0x00, 0x42}, "AB"},
      // Not an escape: no closing ESC, a non-letter, three codes.
      {{0xFE, 0xFF, 0x00, 0x1B, 0x6A, 0x61}, "\x1B\u6A61"},
      {{0xFE, 0xFF, 0x00, 0x1B, 0x6A, 0x31, 0x00, 0x1B}, "\x1B\u6A31\x1B"},
      {{0xFE, 0xFF, 0x00, 0x1B, 0x6A, 0x61, 0x4A, 0x50, 0x41, 0x41, 0x00, 0x1B},
       "\x1B\u6A61\u4A50\u4141\x1B"},
      {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\U0001F600"},
      {{0xFE, 0xFF, 0xD8, 0x3D, 0x00, 0x41}, "\uFFFDA"},  // unpaired high surrogate
      {{0xFE, 0xFF, 0xDC, 0x00}, "\uFFFD"},
      {{0xFE, 0xFF}, ""},
      {{0xFE, 0xFF, 0x00, 0x00}, std::string(1, '\0')},
      {{0xFF, 0xFE, 0x41, 0x00}, "\u00FF\u00FEA\uFFFD"},  // no little-endian mark
      {{0xEF, 0xBB, 0xBF, 0x41}, "A"},
      {{0xEF, 0xBB, 0xBF, 0xC3, 0x28}, "\uFFFD("},
      {{0x80}, "\u2022"},
      {{0x9E}, "\u017E"},
      {{0x7F}, "\uFFFD"},
      {{0x9F}, "\uFFFD"},
      {{0xAD}, "\uFFFD"},
      {{0xA0}, "\u20AC"},
      {{0x18, 0x1F}, "\u02D8\u02DC"},
      {{0xE9}, "\u00E9"},
      {{0xC3, 0xA9}, "\u00C3\u00A9"},
      {{0x00, 0x0B}, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    std::string got = text(c.in);
    EXPECT_EQ(got, c.out) << "case with " << c.in.size() << " bytes";
  }
}

TEST(Debug, ObjectForms) {
  struct Case {
    std::string src;
    std::string debug;
  } cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"-12", "Int(-12)"},
      {"0.5", "Real(0.5)"},
      {"2.0", "Real(2.0)"},
      {"(hi)", "String([104, 105])"},
      {"/F1", "Name(Name(\"F1\"))"},
      {"[1 null]", "Array([Int(1), Null])"},
      {"<< /Type /Page >>", "Dict(Dict({Name(\"Type\"): Name(Name(\"Page\"))}))"},
      {"<< >>", "Dict(Dict({}))"},
      {"[]", "Array([])"},
      {"3 0 R", "Ref(ObjRef { num: 3, gen: 0 })"},
      {"<< /Length 2 >> stream\n\x01\x02\nendstream",
       "Stream(Stream { dict: Dict({Name(\"Length\"): Int(2)}), data: [1, 2] })"},
      {"/a#22b", "Name(Name(\"a\\\"b\"))"},
      {"/A#09B", "Name(Name(\"A\\tB\"))"},
      {"/#E9", "Name(Name(\"\uFFFD\"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(parse(c.src)), c.debug) << c.src;
  EXPECT_EQ(debug_text(Object(Stream{Dict(), Bytes()})), "Stream(Stream { dict: Dict({}), data: [] })");
  EXPECT_EQ(debug_text(std::optional<Name>()), "None");
  EXPECT_EQ(debug_text(std::optional<Name>(Name("F1"))), "Some(Name(\"F1\"))");
  EXPECT_EQ(debug_text(std::optional<ObjRef>(ObjRef{1, 2})), "Some(ObjRef { num: 1, gen: 2 })");
  EXPECT_EQ(debug_text(Array{Object(1), Object(2.0)}), "[Int(1), Real(2.0)]");
}

TEST(Debug, Floats) {
  struct Case {
    double v;
    std::string text;
  } cases[] = {
      {1e16, "1e16"},       {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-5"},
      {-0.0, "-0.0"},       {0.0, "0.0"},                 {1.5e-5, "1.5e-5"}, {-2.5e20, "-2.5e20"},
      {612.0, "612.0"},     {0.1, "0.1"},                 {123.456, "123.456"},
      {1.0 / 3, "0.3333333333333333"},                    {9223372036854775808.0, "9.223372036854776e18"},
      {INFINITY, "inf"},    {-INFINITY, "-inf"},          {NAN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.text) << c.text;
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(16777216.0f), "16777216.0");
  EXPECT_EQ(float_text(1e-5f), "1e-5");
  EXPECT_EQ(float_text(3.4028235e38f), "3.4028235e38");
}

TEST(Debug, QuotedEscapes) {
  EXPECT_EQ(quorvel::core::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quorvel::core::quoted(std::string("\t\r\n\0", 4)), "\"\\t\\r\\n\\0\"");
  EXPECT_EQ(quorvel::core::quoted("\x01"), "\"\\u{1}\"");
  EXPECT_EQ(quorvel::core::quoted("a b"), "\"a b\"");
  EXPECT_EQ(quorvel::core::quoted("\u00A0"), "\"\\u{a0}\"");      // separator
  EXPECT_EQ(quorvel::core::quoted("e\u0301"), "\"e\\u{301}\"");   // combining mark
  EXPECT_EQ(quorvel::core::quoted("\u200B"), "\"\\u{200b}\"");    // format character
  EXPECT_EQ(quorvel::core::quoted("\uE000"), "\"\\u{e000}\"");    // private use
  EXPECT_EQ(quorvel::core::quoted("\u00E9\u4E2D"), "\"\u00E9\u4E2D\"");
}

TEST(Debug, PrettyForm) {
  Object o = parse("[1 << /A 2 >>]");
  EXPECT_EQ(debug_text(o, true),
            "Array(\n    [\n        Int(\n            1,\n        ),\n        Dict(\n            Dict(\n"
            "                {\n                    Name(\n                        \"A\",\n                    ): "
            "Int(\n                        2,\n                    ),\n                },\n            ),\n"
            "        ),\n    ],\n)");
}
