// ASCII85, ASCIIHex and RunLength, and the filter chain over them.
#include <cstddef>
#include <cstdint>

#include "core/filters/ascii85.h"
#include "core/filters/ascii_hex.h"
#include "core/filters/filter.h"
#include "core/filters/run_length.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan in(data, size);
  (void)filters::ascii85::decode(in);
  (void)filters::ascii_hex::decode(in);
  (void)filters::run_length::decode(in);
  if (size < 1) return 0;
  // A chain picked by the first byte: two or three stages from a small set.
  static const char* kNames[] = {"AHx", "A85", "RL", "Fl", "LZW", "Crypt", "DCT", "CCF"};
  Stream s;
  Array chain;
  for (int i = 0; i < 2 + (data[0] >> 7); ++i) chain.push_back(Object::name(kNames[(data[0] >> (3 * i)) & 7]));
  s.dict.insert(Name("Filter"), Object(std::move(chain)));
  s.data = Bytes::copy_of(in.subspan(1));
  (void)filters::decode_stream(s, NoResolve::instance());
  return 0;
}
