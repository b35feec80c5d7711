/*
 * Checks how PNG and TIFF predictors are undone, using byte arrays small enough to work out by
 * hand. One loop runs a table of parameters, input and expected output through post_pass, which
 * takes its settings from a dictionary. A second test gives settings to apply as plain numbers, to
 * show that out-of-range values are replaced there too.
 */
#include <gtest/gtest.h>

#include "core/filters/predictor.h"

namespace {

using namespace quorvel::core;
namespace predictor = quorvel::core::filters::predictor;

// Values are Objects, so one list can mix integers, a real and a bool, as the rows with odd types
// and sizes need.
Dict params(std::initializer_list<std::pair<const char*, Object>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.insert(Name(k), v);
  return d;
}

struct Case {
  const char* what;
  Dict params;
  ByteVec in;
  ByteVec want;
};

TEST(Predictor, Table) {
  // For PNG, each input row starts with its filter byte, which the output drops. In "png average"
  // the second row is 4 + (0 + 10) / 2 = 9, then 2 + (9 + 20) / 2 = 16, rounding down. TIFF rows
  // have no such byte and add the pixel to the left within the sample's width: 0x1B holds the
  // 2-bit pixels (0,1) and (2,3), and the second becomes (2, 4 mod 4 = 0), giving 0x18.
  const Case cases[] = {
      {"png up rows", params({{"Predictor", 12}, {"Columns", 3}}), {2, 1, 2, 3, 2, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
      {"png type 7 row kept and used as previous", params({{"Predictor", 15}, {"Columns", 2}}),
       {7, 5, 6, 2, 1, 1}, {5, 6, 6, 7}},
      {"png short final row", params({{"Predictor", 12}, {"Colors", 3}, {"Columns", 2}}),
       {0, 1, 2, 3, 4, 5, 6, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6, 1, 1, 1}},
      {"png sub with 3 bytes per pixel", params({{"Predictor", 11}, {"Colors", 3}, {"Columns", 2}}),
       {1, 1, 2, 3, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
      {"png average", params({{"Predictor", 13}, {"Columns", 2}}), {0, 10, 20, 3, 4, 2}, {10, 20, 9, 16}},
      {"png paeth", params({{"Predictor", 14}, {"Columns", 2}}), {0, 10, 20, 4, 1, 1}, {10, 20, 11, 21}},
      {"png input shorter than a row", params({{"Predictor", 10}, {"Columns", 100}}), {2, 9, 9}, {9, 9}},
      {"png filter byte alone", params({{"Predictor", 10}, {"Columns", 2}}), {0, 1, 2, 0}, {1, 2}},
      {"tiff 8 bit", params({{"Predictor", 2}, {"Colors", 3}, {"Columns", 2}}), {10, 20, 30, 1, 2, 3},
       {10, 20, 30, 11, 22, 33}},
      {"tiff 8 bit two rows", params({{"Predictor", 2}, {"Columns", 2}}), {1, 1, 5, 250, 7}, {1, 2, 5, 255, 7}},
      {"tiff 1 bit", params({{"Predictor", 2}, {"BitsPerComponent", 1}, {"Columns", 8}}), {0x80}, {0xFF}},
      {"tiff 1 bit padding untouched", params({{"Predictor", 2}, {"BitsPerComponent", 1}, {"Columns", 3}}),
       {0x85}, {0xE5}},
      {"tiff 2 bit two colours", params({{"Predictor", 2}, {"BitsPerComponent", 2}, {"Colors", 2}, {"Columns", 2}}),
       {0x1B}, {0x18}},
      {"tiff 4 bit wraps", params({{"Predictor", 2}, {"BitsPerComponent", 4}, {"Columns", 2}}), {0xF2}, {0xF1}},
      {"tiff 16 bit wraps", params({{"Predictor", 2}, {"BitsPerComponent", 16}, {"Columns", 2}}),
       {0x00, 0x01, 0xFF, 0xFF}, {0x00, 0x01, 0x00, 0x00}},
      {"predictor 5 unchanged", params({{"Predictor", 5}}), {1, 2, 3}, {1, 2, 3}},
      {"predictor 1 unchanged", params({{"Predictor", 1}}), {1, 2, 3}, {1, 2, 3}},
      {"predictor true unchanged", params({{"Predictor", true}}), {1, 2, 3}, {1, 2, 3}},
      {"predictor -3 unchanged", params({{"Predictor", -3}}), {1, 2, 3}, {1, 2, 3}},
      {"predictor real 2.9 is 2", params({{"Predictor", 2.9}, {"Columns", 3}}), {1, 1, 1}, {1, 2, 3}},
      {"bpc 3 is 8", params({{"Predictor", 2}, {"BitsPerComponent", 3}, {"Columns", 3}}), {1, 1, 1}, {1, 2, 3}},
      {"bpc 32 is 8", params({{"Predictor", 2}, {"BitsPerComponent", 32}, {"Columns", 3}}), {1, 1, 1}, {1, 2, 3}},
      {"colors 200 is 128", params({{"Predictor", 2}, {"Colors", 200}, {"Columns", 2}}), ByteVec(129, 1),
       [] { ByteVec v(129, 1); v[128] = 2; return v; }()},
      {"columns 0 is 1", params({{"Predictor", 12}, {"Columns", 0}}), {2, 5, 2, 5}, {5, 10}},
      {"huge columns saturate", params({{"Predictor", 12}, {"Columns", 1e30}, {"Colors", 128}}), {2, 5, 5}, {5, 5}},
      {"empty", params({{"Predictor", 12}}), {}, {}},
  };
  for (const auto& c : cases) {
    auto out = predictor::post_pass(c.in, &c.params);
    // ASSERT, because the next line dereferences the result; a row without one ends the table
    // here.
    ASSERT_TRUE(out.has_value()) << c.what;
    EXPECT_EQ(*out, c.want) << c.what;
  }
  // Without a parameter dictionary the data passes through as it is.
  ByteVec in = {1, 2};
  EXPECT_EQ(*predictor::post_pass(in, nullptr), in);
}

TEST(Predictor, ApplyNormalisesItsArguments) {
  // Zero colours count as 1 and 7 bits as 8, so three columns of 1 add up to 1, 2, 3.
  EXPECT_EQ(predictor::apply(ByteVec{1, 1, 1}, 2, 0, 7, 3), ByteVec({1, 2, 3}));
  // 4 is neither the TIFF predictor nor in the PNG range from 10 up, so the bytes stay unchanged.
  EXPECT_EQ(predictor::apply(ByteVec{1, 1, 1}, 4, 1, 8, 3), ByteVec({1, 1, 1}));
}

}  // namespace
