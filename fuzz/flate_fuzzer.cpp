// Flate with the predictor stage; the first two bytes choose the parameters.
#include <cstddef>
#include <cstdint>

#include "core/filters/flate.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Dict params;
  static const int kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
  params.insert(Name("Predictor"), Object(kPredictors[data[0] & 7]));
  params.insert(Name("Colors"), Object(1 + (data[0] >> 3 & 3)));
  static const int kBits[] = {1, 2, 4, 8, 16, 3, 8, 8};
  params.insert(Name("BitsPerComponent"), Object(kBits[data[0] >> 5]));
  params.insert(Name("Columns"), Object(1 + data[1]));
  (void)filters::flate::decode(ByteSpan(data + 2, size - 2), &params);
  (void)filters::flate::decode(ByteSpan(data + 2, size - 2), nullptr);
  return 0;
}
