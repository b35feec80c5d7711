// Object serialisation: each kind's text, escapes, key order, the two
// refusals, reals, and a round trip of random objects through our parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/parser.h"
#include "write/ser.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::ByteVec;
using core::Dict;
using core::Name;
using core::Object;

// Serialises through the entry point that can refuse. A refusal is a non-fatal failure here, since
// ASSERT needs a void function, so the caller still gets what the buffer holds and its own
// comparison runs as well.
std::string text(const Object& o) {
  ser::Buffer b;
  auto r = ser::serialize_object(o, b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return std::string(b.begin(), b.end());
}

std::string real_text(double v) {
  ser::Buffer b;
  ser::write_real(v, b);
  return std::string(b.begin(), b.end());
}

std::string f32_text(float v) {
  ser::Buffer b;
  ser::write_real_f32(v, b);
  return std::string(b.begin(), b.end());
}

Object bytes(std::initializer_list<uint8_t> b) { return Object(ByteVec(b)); }

TEST(Ser, KindsAndEscapes) {
  // Inserted as Type, Length, Filter but expected back as Filter, Length, Type: the output follows
  // key order, not insertion order.
  Dict d;
  d.insert(Name("Type"), Object::name("XObject"));
  d.insert(Name("Length"), Object(5));
  d.insert(Name("Filter"), Object::name("FlateDecode"));
  Dict order;
  // Keys sort by byte: a prefix comes before the longer key (A before AB), and capitals before
  // small letters (Z is 0x5A, b is 0x62).
  for (const char* k : {"B", "AB", "A", "b", "Z"}) order.insert(Name(k), Object(1));
  // The string rows show both spellings. Parentheses, backslashes, tabs and line ends keep the
  // literal form with escapes, while a NUL or a byte such as 0x80 turns the whole string to hex,
  // so {'x', 0} gives <7800>. Names escape single bytes instead, as # and two capital hex digits.
  const std::pair<Object, std::string> cases[] = {
      {Object(), "null"},
      {Object(true), "true"},
      {Object(false), "false"},
      {Object(int64_t{-42}), "-42"},
      {Object(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Object(Dict()), "<< >>"},
      {Object(Array()), "[]"},
      {Object::string(""), "()"},
      {Object::string("a(b)c"), "(a\\(b\\)c)"},
      {Object::string("x)"), "(x\\))"},
      {Object::string("t\tn\nr\r\\"), "(t\\tn\\nr\\r\\\\)"},
      {bytes({0x80}), "<80>"},
      {bytes({'x', 0}), "<7800>"},
      {bytes({0xAB, 0xCD}), "<ABCD>"},
      {Object::name("A B"), "/A#20B"},
      {Object::name("x/y"), "/x#2Fy"},
      {Object(Name(std::string("\xE9"))), "/#E9"},
      {Object::name("#%()<>[]{}"), "/#23#25#28#29#3C#3E#5B#5D#7B#7D"},
      {Object::name("a\x7F~!"), "/a#7F~!"},
      {Object(Array{Object(1), Object(Array{}), Object::name("N")}), "[1 [] /N]"},
      {Object(core::ObjRef{7, 3}), "7 3 R"},
      {Object(d), "<< /Filter /FlateDecode /Length 5 /Type /XObject >>"},
      {Object(order), "<< /A 1 /AB 1 /B 1 /Z 1 /b 1 >>"},
  };
  for (const auto& [obj, want] : cases) EXPECT_EQ(text(obj), want);
}

TEST(Ser, Reals) {
  // An integral value loses its point only below 2^31: 2147483647.0 gives an integer, 2147483648.0
  // keeps ".0". Both zeros, NaN and the infinities become "0". No row has an exponent: the
  // shortest digits that identify the double are padded with zeros, so 2^63 ends in 6000 rather
  // than 5808.
  const std::pair<double, std::string> cases[] = {
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e20, "100000000000000000000.0"},
      {2.5, "2.5"},
      {-0.0, "0"},
      {0.0, "0"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
      {1.5e300, "15" + std::string(299, '0') + ".0"},
      {3.0, "3"},
      {-12.0, "-12"},
      {2147483647.0, "2147483647"},
      {-2147483647.0, "-2147483647"},
      {2147483648.0, "2147483648.0"},
      {4294967296.5, "4294967296.5"},
      {9007199254740991.0, "9007199254740991.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {-3.402823466e38, "-340282346600000000000000000000000000000.0"},
      {1e16, "1" + std::string(16, '0') + ".0"},
      {-1e-5, "-0.00001"},
      {123.456, "123.456"},
      {9223372036854775808.0, "9223372036854776000.0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {595.280029296875, "595.280029296875"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(real_text(v), want) << v;
  // The same rules at float precision: 2^32 has the shortest digits 42949673, so it is written
  // 4294967300.0, not 4294967296.0.
  const std::pair<float, std::string> f32[] = {
      {0.1f, "0.1"},    {12.0f, "12"},        {-0.0f, "0"},  {std::nanf(""), "0"},
      {0.5f, "0.5"},    {595.28f, "595.28"},  {1e-7f, "0.0000001"},
      {3.4028235e38f, "340282350000000000000000000000000000000.0"},
      {16777216.0f, "16777216"},
      {-72.25f, "-72.25"},
      {4294967296.0f, "4294967300.0"},
      {-1e10f, "-10000000000.0"},
  };
  for (const auto& [v, want] : f32) EXPECT_EQ(f32_text(v), want) << v;
}

TEST(Ser, PlainDecimal) {
  // Moves the point by the exponent and drops zeros that end a fraction: 1.25e1 becomes 12.5 and
  // 2.000 becomes 2, while 100 keeps its zeros. Unlike write_real it adds no ".0" to large whole
  // numbers.
  const std::pair<std::string, std::string> cases[] = {
      {"1.500", "1.5"},   {"2.000", "2"},       {"100", "100"},     {"1e20", "100000000000000000000"},
      {"1.5e3", "1500"},  {"1.25e1", "12.5"},   {"1e-3", "0.001"},  {"-1.5E-2", "-0.015"},
      {"12e0", "12"},     {"1.5e+2", "150"},    {"0.10", "0.1"},    {"-2.50e1", "-25"},
      {"1.234e-1", "0.1234"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ser::plain_decimal(in), want) << in;
}

TEST(Ser, Refusals) {
  // Gives "ok" on success, so a refusal that fails to happen shows up as a text mismatch.
  auto error_of = [](const Object& o) {
    ser::Buffer b;
    auto r = ser::serialize_object(o, b);
    return r ? std::string("ok") : r.error().display();
  };
  Object stream(core::Stream{});
  EXPECT_EQ(error_of(stream), "stream objects must be indirect, not nested");
  Dict in_dict;
  in_dict.insert(Name("S"), Object(Array{Object(1), stream}));
  EXPECT_EQ(error_of(Object(in_dict)), "stream objects must be indirect, not nested");
  // The explicit length 3 keeps the NUL inside the name; without it the string would end after
  // "a".
  EXPECT_EQ(error_of(Object(Name(std::string("a\0b", 3)))),
            "name \"a\\0b\" contains NUL, which has no legal escape in a name");
  // Keys are examined in sorted order: the first bad key in that order counts.
  Dict keys;
  keys.insert(Name(std::string("z\0", 2)), Object(1));
  keys.insert(Name(std::string("b\0", 2)), Object(1));
  // The key "a" is legal and its value is not. It sorts first, so the stream is reported before
  // either bad key: an entry's value is examined before the next key.
  keys.insert(Name("a"), stream);
  EXPECT_EQ(error_of(Object(keys)), "stream objects must be indirect, not nested");
  // With "a" gone, "b\0" is reported although "z\0" was inserted earlier.
  keys.remove("a");
  EXPECT_EQ(error_of(Object(keys)), "name \"b\\0\" contains NUL, which has no legal escape in a name");
  // write_name itself escapes NUL.
  ser::Buffer b;
  ser::write_name(core::as_bytes(std::string_view("a\0", 2)), b);
  EXPECT_EQ(std::string(b.begin(), b.end()), "/a#00");
}

// The value our parser gives back for what the serialiser writes: integral
// reals below 2^31 are written without a point, so they come back as
// integers.
Object normalised(const Object& o) {
  using core::Kind;
  switch (o.kind()) {
    case Kind::Real: {
      double v = *o.as_real();
      // These are written as "0", which has no point and so parses as an integer.
      if (!std::isfinite(v) || v == 0.0) return Object(0);
      // The bound is strict because 2147483648.0 is written with its point and comes back as a
      // real.
      if (v == std::trunc(v) && std::fabs(v) < 2147483648.0) return Object(static_cast<int64_t>(v));
      return o;
    }
    case Kind::Array: {
      Array a;
      for (const auto& e : *o.as_array()) a.push_back(normalised(e));
      return Object(std::move(a));
    }
    case Kind::Dict: {
      Dict d;
      for (const auto& e : *o.as_dict()) d.insert(e.key, normalised(e.value));
      return Object(std::move(d));
    }
    default: return o;
  }
}

Object random_object(std::mt19937_64& rng, int depth) {
  // Kinds 7 to 9 are the containers. Past depth 4 only 0 to 6 can be drawn, which ends the
  // recursion: a container at depth 4 holds leaves only.
  std::uniform_int_distribution<int> kind(0, depth > 4 ? 6 : 9);
  auto rnd = [&](uint64_t n) { return rng() % n; };
  switch (kind(rng)) {
    case 0: return Object();
    case 1: return Object(rnd(2) == 0);
    case 2: return Object(static_cast<int64_t>(rng()));
    case 3: {
      double v;
      switch (rnd(4)) {
        // Four families of reals. This one takes 53 random bits, which a double holds exactly, and
        // scales them down by up to 2^60.
        case 0: v = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rnd(61))); break;
        case 1: v = static_cast<double>(static_cast<int64_t>(rnd(2000000)) - 1000000) / 1000.0; break;
        // A float quotient widened to double, which tends to need many digits.
        case 2: v = static_cast<double>(static_cast<float>(static_cast<int64_t>(rnd(100000)) - 50000) / 7.0f); break;
        default: v = (rnd(2) ? -1.0 : 1.0) * std::ldexp(1.0 + static_cast<double>(rnd(1000)) / 999.0,
                                                         static_cast<int>(rnd(60)) - 30);
      }
      return Object(v);
    }
    case 4: {
      ByteVec s(rnd(12));
      // About one byte in three is arbitrary; the others are printable ASCII, 0x20 to 0x7E, so
      // both literal and hex strings turn up.
      for (auto& c : s) c = static_cast<uint8_t>(rnd(3) == 0 ? rng() : 0x20 + rnd(95));
      return Object(std::move(s));
    }
    case 5: {
      static const char* names[] = {"Type", "A B", "x/y", "#", "caf\xC3\xA9", "", "Q(R)", "\xE2\x82\xAC"};
      return Object(Name(std::string(names[rnd(std::size(names))])));
    }
    case 6: return Object(core::ObjRef{static_cast<uint32_t>(rnd(100000)), static_cast<uint16_t>(rnd(3))});
    case 7: {
      Array a;
      for (size_t i = rnd(5); i > 0; --i) a.push_back(random_object(rng, depth + 1));
      return Object(std::move(a));
    }
    default: {
      Dict d;
      for (size_t i = rnd(6); i > 0; --i) {
        // Half the keys contain a space, so that escaping is exercised in keys as well as in name
        // values.
        d.insert(Name("K" + std::to_string(rnd(8)) + (rnd(2) ? " x" : "")), random_object(rng, depth + 1));
      }
      return Object(std::move(d));
    }
  }
}

TEST(Ser, RandomObjectsRoundTrip) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 3000; ++i) {
    Object o = random_object(rng, 0);
    std::string t = text(o);
    core::Parser p(core::as_bytes(t));
    auto back = p.parse_object(core::NoResolve::instance());
    ASSERT_TRUE(back.has_value()) << t;
    // The comparison is with the normalised object because 3.0 is written "3" and returns as an
    // integer.
    ASSERT_EQ(*back, normalised(o)) << t;
    // Writing the parsed value again must give the same text, even where a real has turned into an
    // integer.
    EXPECT_EQ(text(*back), t);
  }
}

TEST(Ser, DeepNestingAtTheParserCap) {
  // The deepest object the parser accepts serialises and reads back.
  std::string t;
  // Even levels open arrays and odd ones dictionaries; the next loop counts down so that the
  // closers mirror them.
  for (unsigned i = 0; i < core::Parser::kMaxDepth; ++i) t += i % 2 ? "<< /K " : "[";
  for (unsigned i = core::Parser::kMaxDepth; i-- > 0;) t += i % 2 ? " >>" : "]";
  core::Parser p(core::as_bytes(t));
  auto o = p.parse_object(core::NoResolve::instance());
  ASSERT_TRUE(o.has_value());
  std::string out = text(*o);
  core::Parser p2(core::as_bytes(out));
  auto again = p2.parse_object(core::NoResolve::instance());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *o);
}

}  // namespace
}  // namespace quorvel::write
