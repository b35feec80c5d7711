/*
 * Checks how PDF functions load into a flat list of nodes and what numbers they then give. A test
 * writes its objects as PDF text into a FakeSource, parses a second text for the object to load,
 * and lets references in that text look up the first. The result is compared either as error
 * wording, so a changed message fails here, or as the floats eval returns. The load tests come
 * first and cover defaults, limits and malformed entries; the evaluation tests rely on those
 * defaults, since many of their dictionaries leave out /Domain, /Encode or /N.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/function/function.h"
#include "render/function_fake_source.h"

using namespace quorvel::render;
using quorvel::core::Object;
using quorvel::testing::FakeSource;

namespace {

// A stream object from a dictionary text and raw (unfiltered) data.
std::string stream_obj(int num, std::string_view dict, std::string_view data) {
  // The dictionaries passed in carry no /Length, so the parser has to find the end of the data
  // from the endstream keyword. Data with zero bytes must arrive as a string_view with an explicit
  // length, because a plain literal would stop at its first zero.
  return std::to_string(num) + " 0 obj " + std::string(dict) + "\nstream\n" + std::string(data) +
         "\nendstream endobj\n";
}

// The text is parsed apart from the source, so a reference such as "1 0 R" stays a reference until
// load_functions resolves it through src. Text that does not parse becomes a default Object rather
// than a failure at this point.
quorvel::core::Result<Functions> load(FakeSource& src, std::string_view object) {
  return load_functions(src, FakeSource::parse(object));
}

// Success is folded into the string "ok", which lets one table hold accepted and rejected inputs
// side by side.
std::string load_error(FakeSource& src, std::string_view object) {
  auto f = load(src, object);
  return f ? "ok" : f.error().display();
}

// Offers eval eight output slots and trims the vector to the count it reports, so the length of
// the result is itself under test.
std::vector<float> eval(const Functions& f, std::vector<float> in) {
  float out[8] = {};
  size_t n = f.eval(in, std::span<float, 8>(out));
  return {out, out + n};
}

}  // namespace

TEST(FunctionLoad, TreeShape) {
  // Object 3 lists itself as its own part. Each step resolves in a single hop, so FakeSource's hop
  // limit does not stop the recursion and the loader's limit on tree size has to.
  FakeSource src(
      "1 0 obj << /FunctionType 2 /C0 [0] /C1 [1] >> endobj\n"
      "2 0 obj << /FunctionType 3 /Functions [1 0 R 1 0 R] /Bounds [0.5] >> endobj\n"
      "3 0 obj << /FunctionType 3 /Functions [3 0 R] >> endobj\n");
  auto empty = load(src, "[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->nodes.empty() && empty->roots.empty());
  EXPECT_TRUE(eval(*empty, {0.5f}).empty());

  auto three = load(src, "[1 0 R 1 0 R 1 0 R]");
  ASSERT_TRUE(three);
  // Three references to the same object give three separate nodes; nothing is shared by object
  // number.
  EXPECT_EQ(three->roots, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(eval(*three, {0.25f}), (std::vector<float>{0.25f, 0.25f, 0.25f}));

  auto st = load(src, "2 0 R");
  ASSERT_TRUE(st);
  // The stitching node takes index 0 before its children are added, so they get 1 and 2 although
  // both come from object 1.
  ASSERT_EQ(st->nodes.size(), 3u);
  EXPECT_EQ(st->roots, std::vector<uint32_t>{0});
  EXPECT_EQ(std::get<Functions::Stitching>(st->nodes[0]).children, (std::vector<uint32_t>{1, 2}));
  // Without /Encode each child gets the pair 0 1, here four numbers for two children.
  EXPECT_EQ(std::get<Functions::Stitching>(st->nodes[0]).encode, (std::vector<float>{0, 1, 0, 1}));

  EXPECT_EQ(load_error(src, "3 0 R"), "shading function tree too large");
  std::string many = "[";
  for (int i = 0; i < 257; ++i) many += "1 0 R ";
  EXPECT_EQ(load_error(src, many + "]"), "shading function tree too large");
  // Each entry "1 0 R " is six characters, so this drops exactly one of the 257 and lands on the
  // largest accepted count.
  many.resize(many.size() - 6);
  EXPECT_EQ(load_error(src, many + "]"), "ok");  // 256 functions
}

TEST(FunctionLoad, SourceErrorOfFirstResolvePassesThrough) {
  FakeSource src("1 0 obj << /FunctionType 2 >> endobj 2 0 obj [5 0 R] endobj");
  // FakeSource now answers any attempt to resolve 5 0 R with CircularReference. Asked for
  // directly, that error must come out unchanged; met as an element of the array in object 2, the
  // same failure is reported as an entry that is not a function.
  src.fail_ref = quorvel::core::ObjRef{5, 0};
  auto f = load(src, "5 0 R");
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().get_if<quorvel::core::err::CircularReference>());
  EXPECT_EQ(load_error(src, "2 0 R"), "shading function is not one");
}

TEST(FunctionLoad, Errors) {
  // Objects 3 and 4 differ in the /Filter entry alone, so the filter decides that 3 is refused and
  // 4 loads. FakeSource returns an error for the data of any stream with a /Filter.
  FakeSource src(
      "1 0 obj << /FunctionType 2 >> endobj\n" +
      stream_obj(2, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Filter /DCTDecode >>", "{ }") +
      stream_obj(3, "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] /Filter [/DCTDecode] >>", "ab") +
      stream_obj(4, "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] >>", "ab") +
      "5 0 obj 8 endobj\n");
  // The stitching rows pin the counts: two functions need one bound and four encode numbers, so
  // two bounds or three encode numbers give the same partition message. A type written as 2.0 is
  // refused, which shows that /FunctionType must be an integer.
  struct Case {
    std::string object, want;
  } cases[] = {
      {"<< /FunctionType 2 >>", "ok"},
      {"42", "shading function is not one"},
      {"[<< /FunctionType 2 >> 7]", "shading function is not one"},
      {"2 0 R", "shading function is not one"},
      {"3 0 R", "shading function is not one"},
      {"4 0 R", "ok"},
      {"<< >>", "unknown function type"},
      {"<< /FunctionType 1 >>", "unknown function type"},
      {"<< /FunctionType 2.0 >>", "unknown function type"},
      {"<< /FunctionType 5 0 R >>", "unknown function type"},
      {"<< /FunctionType 2 /C0 [0 0] /C1 [1] >>", "exponential function C0/C1 disagree"},
      {"<< /FunctionType 2 /C0 [] /C1 [] >>", "exponential function C0/C1 disagree"},
      {"<< /FunctionType 3 >>", "stitching function has no /Functions"},
      {"<< /FunctionType 3 /Functions 1 0 R >>", "stitching /Functions is not an array"},
      {"<< /FunctionType 3 /Functions [] >>", "stitching function has no parts"},
      {"<< /FunctionType 3 /Functions [1 0 R 1 0 R] /Bounds [0.5 0.7] >>", "stitching bounds do not partition"},
      {"<< /FunctionType 3 /Functions [1 0 R 1 0 R] /Bounds [0.5] /Encode [0 1 0] >>",
       "stitching bounds do not partition"},
      {"<< /FunctionType 3 /Functions [1 0 R 1 0 R] /Bounds [0.5] >>", "ok"},
      {"<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] >>", "sampled function carries no stream"},
      {"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "calculator function carries no stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(src, c.object), c.want) << c.object;
}

TEST(FunctionLoad, SampledEntries) {
  // The rows fix the limits and the order of the checks. 4096 x 4096 is 16777216 samples and
  // passes, while 4096 x 4097 is 16781312 and is too large. A single dimension of 20000000 already
  // fails as an unusable /Size, before the grid total is reported. The huge /Range number lies
  // beyond the largest float, about 3.4e38.
  struct Case {
    std::string dict, want;
  } cases[] = {
      {"/Size [2.7 3] /BitsPerSample 8 /Range [0 1]", "ok"},
      {"/Size [0 2] /BitsPerSample 8 /Range [0 1]", "sampled function /Size unusable"},
      {"/Size [2 20000000] /BitsPerSample 8 /Range [0 1]", "sampled function /Size unusable"},
      {"/Size [] /BitsPerSample 8 /Range [0 1]", "sampled function /Size unusable"},
      {"/Size [2 2 2 2 2 2 2 2 2] /BitsPerSample 8 /Range [0 1]", "sampled function /Size unusable"},
      {"/BitsPerSample 8 /Range [0 1]", "sampled function /Size unusable"},
      {"/Size [4096 4097] /BitsPerSample 8 /Range [0 1]", "sampled function grid too large"},
      {"/Size [4096 4096] /BitsPerSample 8 /Range [0 1]", "ok"},
      {"/Size [2] /BitsPerSample 8.0 /Range [0 1]", "sampled function bits unusable"},
      {"/Size [2] /BitsPerSample 5 0 R /Range [0 1]", "sampled function bits unusable"},
      {"/Size [2] /BitsPerSample 3 /Range [0 1]", "sampled function bits unusable"},
      {"/Size [2] /BitsPerSample 8", "sampled function has no /Range"},
      {"/Size [2] /BitsPerSample 8 /Range [0 1 0]", "sampled function has no /Range"},
      {"/Size [2] /BitsPerSample 8 /Range [0 1000000000000000000000000000000000000000000]", "sampled function has no /Range"},
  };
  for (const auto& c : cases) {
    // The stream is empty, yet the good rows load, so a shortage of sample data is no load error.
    // Object 5 holds a valid 8, which makes the refusal of "/BitsPerSample 5 0 R" proof that this
    // entry is not followed.
    FakeSource src(stream_obj(1, "<< /FunctionType 0 " + c.dict + " >>", "") + "5 0 obj 8 endobj");
    EXPECT_EQ(load_error(src, "1 0 R"), c.want) << c.dict;
  }
  FakeSource src(stream_obj(1, "<< /FunctionType 0 /Size [2.7 3] /BitsPerSample 8 /Range [0 1 0 2] /Decode [0 1] /Domain [0 1] >>", ""));
  auto f = load(src, "1 0 R");
  ASSERT_TRUE(f);
  const auto& s = std::get<Functions::Sampled>(f->nodes[0]);
  // A fractional size is cut down, so 2.7 becomes 2 and not 3.
  EXPECT_EQ(s.size, (std::vector<uint64_t>{2, 3}));
  // The default encode runs from 0 to size - 1 for each input: sizes 2 and 3 give 0 1 and 0 2.
  EXPECT_EQ(s.encode, (std::vector<float>{0, 1, 0, 2}));
  EXPECT_EQ(s.decode, (std::vector<float>{0, 1, 0, 2}));  // mismatched /Decode: the Range numbers
  EXPECT_EQ(s.domain, (std::vector<float>{0, 1, 0, 1}));   // a short /Domain: 0 1 for each input
  EXPECT_EQ(s.outputs, 2u);
}

TEST(FunctionLoad, ExponentialAndCalculatorEntries) {
  // Object 1 has nine /Domain pairs and object 2 has eight, which puts the limit for calculator
  // inputs at eight. Object 8 is an indirect array with an indirect number inside, used below to
  // show that both levels are followed.
  FakeSource src("7 0 obj 0.5 endobj 8 0 obj [0 7 0 R] endobj\n" +
                 stream_obj(1, "<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1] >>", "{ }") +
                 stream_obj(2, "<< /FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1] >>", "{ }") +
                 stream_obj(3, "<< /FunctionType 4 /Domain [0 1] >>", "{ }") +
                 stream_obj(4, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ foo }"));
  EXPECT_EQ(load_error(src, "1 0 R"), "calculator function /Domain unusable");
  EXPECT_EQ(load_error(src, "2 0 R"), "ok");
  EXPECT_EQ(load_error(src, "3 0 R"), "calculator function has no /Range");
  EXPECT_EQ(load_error(src, "4 0 R"), "calculator operator foo unknown");

  // Each row gives the entries and the expected exponent, domain and C0. Malformed entries fall
  // back to the defaults without an error: a /Domain with three numbers or with a name in it
  // becomes 0 1. For an /N array the first number counts, so [3 4] gives 3.
  struct Case {
    std::string dict;
    float n, lo, hi;
    std::vector<float> c0;
  } cases[] = {
      {"", 1, 0, 1, {0}},
      {"/N 2.2", 2.2f, 0, 1, {0}},
      {"/N 2", 2, 0, 1, {0}},
      {"/N [3 4]", 3, 0, 1, {0}},
      {"/N 7 0 R", 1, 0, 1, {0}},  // an indirect single number is not read
      {"/Domain [0 1 2]", 1, 0, 1, {0}},
      {"/Domain [-1 /x]", 1, 0, 1, {0}},
      {"/Domain 8 0 R", 1, 0, 0.5f, {0}},
      {"/C0 [0.25 7 0 R] /C1 [1 1]", 1, 0, 1, {0.25f, 0.5f}},
  };
  for (const auto& c : cases) {
    auto f = load(src, "<< /FunctionType 2 " + c.dict + " >>");
    ASSERT_TRUE(f) << c.dict;
    const auto& e = std::get<Functions::Exponential>(f->nodes[0]);
    EXPECT_EQ(e.n, c.n) << c.dict;
    EXPECT_EQ(e.domain[0], c.lo) << c.dict;
    EXPECT_EQ(e.domain[1], c.hi) << c.dict;
    EXPECT_EQ(e.c0, c.c0) << c.dict;
  }
}

TEST(FunctionEval, Exponential) {
  FakeSource src;
  auto f = load(src, "<< /FunctionType 2 /C0 [0 0 0] /C1 [1 1 1] >>");
  ASSERT_TRUE(f);
  EXPECT_EQ(eval(*f, {0.25f}), (std::vector<float>{0.25f, 0.25f, 0.25f}));
  // The input 2 is clamped to the default domain 0 1 before the power is taken.
  EXPECT_EQ(eval(*f, {2.0f}), (std::vector<float>{1, 1, 1}));
  // A missing input gives the same result as 0 and is not an error.
  EXPECT_EQ(eval(*f, {}), (std::vector<float>{0, 0, 0}));
  // The span has room for two of the three outputs. eval_node must stop at its end and return the
  // count written, not the count the function has.
  float two[2] = {9, 9};
  EXPECT_EQ(f->eval_node(0, std::vector<float>{0.5f}, two), 2u);
  auto sq = load(src, "<< /FunctionType 2 /Domain [-1 1] /N 2 >>");
  EXPECT_EQ(eval(*sq, {-0.5f}), std::vector<float>{0.25f});
  auto root = load(src, "<< /FunctionType 2 /Domain [-1 1] /N 0.5 >>");
  // The square root of a negative number is NaN, which passes through to the caller. NaN equals
  // nothing, itself included, so EXPECT_EQ could not test it.
  EXPECT_TRUE(std::isnan(eval(*root, {-0.25f})[0]));
}

TEST(FunctionEval, ReversedDomainClampsTotally) {
  // A reversed pair: below lo takes lo, which is then above hi and gives hi.
  FakeSource src(stream_obj(1, "<< /FunctionType 4 /Domain [1 0] /Range [-5 5] >>", "{ }") +
                 stream_obj(2, "<< /FunctionType 0 /Domain [1 0] /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string_view("\x00\xff", 2)));
  auto e = load(src, "<< /FunctionType 2 /Domain [1 0] >>");
  ASSERT_TRUE(e);
  // With the domain [1 0], 0.5 is below 1 and becomes 1, which is above 0 and becomes 0; 2 goes
  // straight to 0. The order of the two comparisons matters, and std::clamp would not do, as its
  // behaviour is undefined when the low end exceeds the high one.
  for (float x : {-1.0f, 0.5f, 2.0f}) EXPECT_EQ(eval(*e, {x}), std::vector<float>{0.0f}) << x;
  auto c = load(src, "1 0 R");
  ASSERT_TRUE(c);
  for (float x : {-1.0f, 0.5f, 2.0f}) EXPECT_EQ(eval(*c, {x}), std::vector<float>{0.0f}) << x;
  auto s = load(src, "2 0 R");
  ASSERT_TRUE(s);
  for (float x : {-1.0f, 0.5f, 2.0f}) EXPECT_EQ(eval(*s, {x}), std::vector<float>{0.0f}) << x;
  // A single part needs no /Bounds, since the count required is one less than the number of
  // functions.
  auto st = load(src, "<< /FunctionType 3 /Domain [1 0] /Functions [<< /FunctionType 2 >>] >>");
  ASSERT_TRUE(st);
  for (float x : {-1.0f, 0.5f, 2.0f}) EXPECT_EQ(eval(*st, {x}), std::vector<float>{0.0f}) << x;
}

TEST(FunctionEval, Stitching) {
  // Sub-functions that report the input they were given.
  FakeSource src("1 0 obj << /FunctionType 2 /C0 [0] /C1 [1] >> endobj 2 0 obj << /FunctionType 2 /C0 [10] /C1 [11] >> endobj"
                 " 3 0 obj << /FunctionType 2 /C0 [20] /C1 [21] >> endobj");
  // The tens of the result name the part that ran and the rest is its encoded input. For bounds
  // [0.5], 0.49 gives 0.49 / 0.5 = 0.98 in the first part, while 0.5 itself belongs to the second
  // and gives 10 + 0. With [0.5 0.5] the middle part is empty, so 0.5 goes to the third and gives
  // 20.
  struct Case {
    std::string bounds;
    float in, want;
  } cases[] = {
      {"[0.5]", 0.5f, 10.0f},  {"[0.5]", 0.49f, 0.98f}, {"[0.5]", 1.0f, 11.0f}, {"[0.5]", -3.0f, 0.0f},
      {"[0]", 0.0f, 10.0f},    {"[0.5 0.5]", 0.5f, 20.0f}, {"[0.5 0.5]", 0.25f, 0.5f},
  };
  for (const auto& c : cases) {
    // The number of functions must stay one above the number of bounds, or the load fails before
    // anything is evaluated.
    size_t k = c.bounds == "[0.5 0.5]" ? 3 : 2;
    std::string fns = k == 3 ? "[1 0 R 2 0 R 3 0 R]" : "[1 0 R 2 0 R]";
    auto f = load(src, "<< /FunctionType 3 /Functions " + fns + " /Bounds " + c.bounds + " >>");
    ASSERT_TRUE(f);
    auto out = eval(*f, {c.in});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0], c.want) << c.bounds << " " << c.in;
  }
}

TEST(FunctionEval, Sampled) {
  // Object 2 shows the sample order: 00 ff 00 ff makes the first input vary fastest, so the second
  // has no effect. In object 3 the bytes ab cd ef split into the 12-bit values ABC and DEF, the
  // two outputs of the first grid point. Object 6 packs three samples into the top bits of 0x40,
  // which read 0, 1, 0.
  FakeSource src(
      stream_obj(1, "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string_view("\x00\xff", 2)) +
      stream_obj(2, "<< /FunctionType 0 /Size [2 2] /BitsPerSample 8 /Range [0 1] >>", std::string("\x00\xff\x00\xff", 4)) +
      stream_obj(3, "<< /FunctionType 0 /Size [2] /BitsPerSample 12 /Range [0 1 0 1] >>", "\xab\xcd\xef") +
      stream_obj(4, "<< /FunctionType 0 /Size [2] /BitsPerSample 32 /Range [0 1] >>", std::string_view("\x00\x00\x00\x00\xff\xff\xff", 7)) +
      stream_obj(5, "<< /FunctionType 0 /Size [2] /BitsPerSample 8 /Range [0 1] /Decode [0 2] >>", std::string_view("\x00\xff", 2)) +
      stream_obj(6, "<< /FunctionType 0 /Size [3] /BitsPerSample 1 /Range [0 1] >>", "\x40"));
  // For object 6 the default encode is 0 to 2, so 0.5 lands on sample 1 and gives 1, while 0.25
  // lands halfway between samples 0 and 1 and gives 0.5. A NaN input ends up at the first sample
  // instead of spreading into the index.
  struct Case {
    std::string ref;
    std::vector<float> in, want;
  } cases[] = {
      {"1 0 R", {0.25f}, {0.25f}},
      {"1 0 R", {1.0f}, {1.0f}},
      {"1 0 R", {NAN}, {0.0f}},
      {"2 0 R", {1.0f, 0.5f}, {1.0f}},
      {"2 0 R", {0.5f, 1.0f}, {0.5f}},
      {"3 0 R", {0.0f}, {0xABC / 4095.0f, 0xDEF / 4095.0f}},
      {"4 0 R", {1.0f}, {4294967040.0f / 4294967296.0f}},  // last byte missing reads as zero
      {"5 0 R", {1.0f}, {2.0f}},
      {"6 0 R", {0.5f}, {1.0f}},
      {"6 0 R", {0.25f}, {0.5f}},
  };
  for (const auto& c : cases) {
    auto f = load(src, c.ref);
    ASSERT_TRUE(f) << c.ref;
    auto out = eval(*f, c.in);
    ASSERT_EQ(out.size(), c.want.size()) << c.ref;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.ref << " " << c.in[0];
  }
}

TEST(FunctionEval, Calculator) {
  // Outputs are taken from the stack bottom first. Object 5 with input 1 leaves 0.5, 0.25, 0 and
  // 0.1 in that order, each dup and exch keeping the input on top for the next product.
  FakeSource src(
      stream_obj(1, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>", "{ add }") +
      stream_obj(2, "<< /FunctionType 4 /Domain [0 1] /Range [0.2 1] >>", "{ 1 0 div }") +
      stream_obj(3, "<< /FunctionType 4 /Domain [0 1] /Range [0.2 1] >>", "{ pop }") +
      stream_obj(4, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ }") +
      stream_obj(5, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] >>",
                 "{ dup 0.5 mul exch dup 0.25 mul exch dup 0 mul exch 0.1 mul }") +
      stream_obj(6, "<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{ 0 gt }") +
      stream_obj(7, "<< /FunctionType 4 /Domain [0 1] /Range [1 0] >>", "{ }"));
  // Results are clamped to /Range: 0.75 + 0.5 is 1.25 and comes out as 1. The division by zero and
  // the emptied stack both end at the lower limit 0.2, so neither yields infinity or a shorter
  // result.
  struct Case {
    std::string ref;
    std::vector<float> in, want;
  } cases[] = {
      {"1 0 R", {0.75f, 0.5f}, {1.0f}},
      {"1 0 R", {0.25f, 0.5f}, {0.75f}},
      {"2 0 R", {0.5f}, {0.2f}},
      {"3 0 R", {0.5f}, {0.2f}},
      {"4 0 R", {3.0f}, {1.0f}},
      {"5 0 R", {1.0f}, {0.5f, 0.25f, 0.0f, 0.1f}},
      {"6 0 R", {1.0f}, {0.0f}},  // a boolean result becomes 0
      {"7 0 R", {0.5f}, {0.0f}},  // reversed range: the upper end
  };
  for (const auto& c : cases) {
    auto f = load(src, c.ref);
    ASSERT_TRUE(f) << c.ref;
    EXPECT_EQ(eval(*f, c.in), c.want) << c.ref;
  }
}

TEST(FunctionEval, RootsConcatenateUpToEight) {
  // Equal C0 and C1 make each function constant, so the outputs show only how the roots are
  // joined.
  FakeSource src("1 0 obj << /FunctionType 2 /C0 [1 2 3 4 5 6] /C1 [1 2 3 4 5 6] >> endobj"
                 " 2 0 obj << /FunctionType 2 /C0 [7 8 9 10] /C1 [7 8 9 10] >> endobj"
                 " 3 0 obj << /FunctionType 2 /C0 [0.5] /C1 [0.5] >> endobj");
  auto f = load(src, "[1 0 R 2 0 R 3 0 R]");
  ASSERT_TRUE(f);
  // The first root fills six slots, the second gets the two that are left and loses 9 and 10, and
  // the third gets none.
  EXPECT_EQ(eval(*f, {0.0f}), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  auto g = load(src, "[3 0 R 3 0 R 3 0 R]");
  EXPECT_EQ(eval(*g, {0.0f}), (std::vector<float>{0.5f, 0.5f, 0.5f}));
}
