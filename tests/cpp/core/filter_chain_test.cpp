/*
 * Tests how a stream's /Filter and /DecodeParms entries become a chain of decoding steps. The
 * helpers build stream dictionaries and encoded data, and decode_stream runs the chain, using a
 * resolver to follow references. The cases cover matching parameters to filters, filters that hand
 * their data on undecoded, limits on chain length, output size and reference depth, and the JBIG2
 * extras. The last part asks only for the name of the trailing filter, through an ObjectSource
 * instead of a Resolve.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "core/filters/filter.h"

namespace {

using namespace quorvel::core;
using quorvel::core::filters::decode_stream;

ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// compressBound gives the largest size zlib may need; compress then writes the real size back into
// n, and the buffer is cut to it.
ByteVec zlib_compress(ByteSpan in) {
  uLongf n = compressBound(in.size());
  ByteVec out(n);
  EXPECT_EQ(compress(out.data(), &n, in.data(), in.size()), Z_OK);
  out.resize(n);
  return out;
}

std::string hex(ByteSpan in) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : in) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  // '>' is the end-of-data mark of ASCIIHexDecode.
  return s + ">";
}

// Makes an array object from any values, not just names: the tests also put numbers, nulls,
// dictionaries and references into it.
Object names(std::initializer_list<Object> v) { return Object(Array(v)); }

// A null filter leaves /Filter out altogether, and without parms there is no /DecodeParms entry.
Stream make(Object filter, ByteVec data, std::optional<Object> parms = std::nullopt) {
  Stream s;
  if (!filter.is_null()) s.dict.insert(Name("Filter"), std::move(filter));
  if (parms) s.dict.insert(Name("DecodeParms"), std::move(*parms));
  s.data = Bytes(std::move(data));
  return s;
}

Dict dict(std::initializer_list<std::pair<const char*, Object>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.insert(Name(k), v);
  return d;
}

// Looks objects up by number alone, ignoring the generation. It returns what is stored, even if
// that is another reference, so following a chain is left to the code that calls it.
class MapResolve : public Resolve {
 public:
  std::map<uint32_t, Object> objects;
  int lookups = 0;
  std::optional<Object> resolve_ref(uint32_t num, uint16_t) override {
    ++lookups;
    auto it = objects.find(num);
    if (it == objects.end()) return std::nullopt;
    return it->second;
  }
};

TEST(FilterChain, NoFiltersSharesTheStoredBytes) {
  // Entries that are not names do not count as filters, so each of these chains is empty.
  // Comparing the data pointers proves that the stored buffer itself comes back.
  for (Object f : {Object(), names({}), names({Object(1), Object(2)}), Object(5)}) {
    Stream s = make(f, bytes("raw"));
    auto out = decode_stream(s, NoResolve::instance());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->data(), s.data.data());  // no copy
  }
}

TEST(FilterChain, DecodeParmsFollowFilterPositions) {
  // Up-predicted rows 1,2,3,4 / 2,3,4,5 behind Flate behind ASCIIHex.
  const ByteVec rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};
  // The 5 is no filter but still holds its place, so Flate finds its parameters at index 2. Each
  // row starts with tag 2 (Up), which adds the row above: 1,1,1,1 on top of 1,2,3,4 gives 2,3,4,5.
  Stream s = make(names({Object::name("ASCIIHexDecode"), Object(5), Object::name("FlateDecode")}),
                  bytes(hex(zlib_compress(rows))),
                  names({Object(Null{}), Object(Null{}), Object(dict({{"Predictor", 12}, {"Columns", 4}}))}));
  auto out = decode_stream(s, NoResolve::instance());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ByteVec(out->data(), out->data() + out->size()), ByteVec({1, 2, 3, 4, 2, 3, 4, 5}));

  // A single dictionary belongs to position 0 only.
  const ByteVec plain = {2, 1, 2};
  ByteVec a85 = bytes("<~");
  // The dictionary goes to AHx at position 0, so Flate at position 1 runs without a predictor and
  // the leading 2 stays in the output.
  Stream t = make(names({Object::name("AHx"), Object::name("Fl")}), bytes(hex(zlib_compress(plain))),
                  Object(dict({{"Predictor", 12}})));
  auto out2 = decode_stream(t, NoResolve::instance());
  ASSERT_TRUE(out2.has_value());
  EXPECT_EQ(ByteVec(out2->data(), out2->data() + out2->size()), plain);
}

TEST(FilterChain, IndirectFilterAndParams) {
  MapResolve r;
  r.objects[1] = Object::name("FlateDecode");
  r.objects[2] = Object(ObjRef{1, 0});
  r.objects[3] = Object(12);
  r.objects[4] = Object(dict({{"Predictor", Object(ObjRef{3, 0})}, {"Columns", 1}}));
  r.objects[9] = Object(ObjRef{9, 0});  // points to itself
  // The filter is reached through 2 -> 1, the parameters through 4, and the predictor value inside
  // them through 3. With one column the rows are {2,7} and {2,1}, which decode to 7 and 7 + 1 = 8.
  Stream s = make(Object(ObjRef{2, 0}), zlib_compress(ByteVec{2, 7, 2, 1}), Object(ObjRef{4, 0}));
  auto out = decode_stream(s, r);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(ByteVec(out->data(), out->data() + out->size()), ByteVec({7, 8}));

  // Object 9 refers to itself, so it never yields a filter name; the lookup has to end, and the
  // data comes back as stored.
  Stream loop = make(Object(ObjRef{9, 0}), bytes("kept"));
  auto kept = decode_stream(loop, r);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->as_chars(), "kept");
}

TEST(FilterChain, ChainLimit) {
  ByteVec data = bytes("x");
  // Crypt hands its data on unchanged, so only the number of entries can make these chains fail.
  auto chain = [](size_t n) {
    Array a(n, Object::name("Crypt"));
    return Object(a);
  };
  EXPECT_TRUE(decode_stream(make(chain(32), data), NoResolve::instance()).has_value());
  auto r = decode_stream(make(chain(33), data), NoResolve::instance());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "stream decode failed: filter chain of 33 entries exceeds the limit of 32");
}

TEST(FilterChain, PassThroughAndUnsupported) {
  const ByteVec jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  // Image filters such as DCTDecode hand over their data still encoded, which works only at the
  // end of a chain: with any filter after them, even Crypt, the image filter is reported as
  // unsupported. Names are case-sensitive, and short forms such as A85 and RL are accepted. In the
  // RL row, 254 repeats the next byte 257 - 254 = 3 times and 128 ends the data.
  struct Case {
    Object filter;
    ByteVec data;
    std::string want;  // decoded text, or the error display
    bool ok;
  } cases[] = {
      {Object::name("DCTDecode"), jpeg, "\xFF\xD8\xFF\xE0", true},
      {Object::name("DCT"), jpeg, "\xFF\xD8\xFF\xE0", true},
      {Object::name("JPXDecode"), jpeg, "\xFF\xD8\xFF\xE0", true},
      {names({Object::name("FlateDecode"), Object::name("DCTDecode")}), zlib_compress(jpeg), "\xFF\xD8\xFF\xE0", true},
      {names({Object::name("Crypt"), Object::name("AHx"), Object::name("Crypt")}), bytes("4142"), "AB", true},
      {names({Object::name("DCTDecode"), Object::name("FlateDecode")}), jpeg, "unsupported filter /DCTDecode", false},
      {names({Object::name("JPXDecode"), Object::name("Crypt")}), jpeg, "unsupported filter /JPXDecode", false},
      {names({Object::name("JBIG2Decode"), Object::name("Crypt")}), jpeg, "unsupported filter /JBIG2Decode", false},
      {Object::name("Foo"), jpeg, "unsupported filter /Foo", false},
      {Object::name("flatedecode"), jpeg, "unsupported filter /flatedecode", false},
      {Object::name("A85"), bytes("87cURDZ~>"), "Hello", true},
      {Object::name("RL"), ByteVec{254, 'x', 128}, "xxx", true},
  };
  for (const auto& c : cases) {
    auto out = decode_stream(make(c.filter, c.data), NoResolve::instance());
    if (c.ok) {
      ASSERT_TRUE(out.has_value()) << c.want;
      EXPECT_EQ(out->as_chars(), c.want);
    } else {
      ASSERT_FALSE(out.has_value()) << c.want;
      EXPECT_EQ(out.error().display(), c.want);
      EXPECT_NE(out.error().get_if<err::UnsupportedFilter>(), nullptr);
    }
  }
}

TEST(FilterChain, SizeLimitAfterPassThroughStage) {
  // 2^28 bytes is the most a stage may give. The limit holds even for Crypt, which decodes
  // nothing, so one byte more is refused.
  Stream s = make(Object::name("Crypt"), ByteVec((size_t{1} << 28) + 1, 0));
  auto r = decode_stream(s, NoResolve::instance());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "stream decode failed: decoded stream exceeds size limit");
  Stream ok = make(Object::name("Crypt"), ByteVec(size_t{1} << 28, 0));
  EXPECT_TRUE(decode_stream(ok, NoResolve::instance()).has_value());
}

TEST(FilterChain, Jbig2PageSizeAndGlobals) {
  auto sized = [](Stream s) {
    s.dict.insert(Name("Width"), Object(8));
    s.dict.insert(Name("Height"), Object(2));
    return s;
  };
  // The page is sized by the image dictionary: no /Width, no page.
  Stream unsized = make(Object::name("JBIG2Decode"), bytes("x"));
  auto w = decode_stream(unsized, NoResolve::instance());
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().get_if<err::MissingKey>(), nullptr);

  // The globals stream has JBIG2Decode in its own chain, behind Flate. The error must name that
  // rule, although "x" is not valid Flate data either.
  Stream globals = make(names({Object::name("FlateDecode"), Object::name("JBIG2Decode")}), bytes("x"));
  Stream s = sized(make(Object::name("JBIG2Decode"), bytes("x"), Object(dict({{"JBIG2Globals", Object(globals)}}))));
  auto r = decode_stream(s, NoResolve::instance());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "stream decode failed: /JBIG2Globals must not itself be JBIG2-coded");

  // No segments at all: the page stays blank (white after inversion).
  Stream empty = sized(make(Object::name("JBIG2Decode"), ByteVec{}));
  auto e = decode_stream(empty, NoResolve::instance());
  ASSERT_TRUE(e.has_value()) << e.error().display();
  // A row of 8 pixels is one byte, so two rows make two bytes. Blank pixels are 0 bits and become
  // 0xFF when inverted.
  EXPECT_EQ(e->size(), 2u);
  EXPECT_EQ((*e)[0], 0xFF);
}

TEST(FilterChain, ResolveValueChainLength) {
  MapResolve r;
  // Objects 1 to 40 each refer to the next one, and only 41 holds a value.
  for (uint32_t i = 1; i <= 40; ++i) r.objects[i] = Object(ObjRef{i + 1, 0});
  r.objects[41] = Object(7);
  // 31 references reach the value, 32 do not.
  Object at31(ObjRef{11, 0});  // 11 -> ... -> 41: 31 lookups
  auto v = filters::resolve_value(&at31, r);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_int(), 7);
  Object at32(ObjRef{10, 0});
  EXPECT_FALSE(filters::resolve_value(&at32, r).has_value());
  EXPECT_FALSE(filters::resolve_value(nullptr, r).has_value());
  // A reference with no target turns into null, and its key stays in the dictionary.
  Dict d = filters::resolve_dict_values(dict({{"A", Object(ObjRef{41, 0})}, {"B", Object(ObjRef{99, 0})}}), r);
  EXPECT_EQ(d.get("A")->as_int(), 7);
  EXPECT_TRUE(d.get("B")->is_null());
}

}  // namespace

namespace {

// Unlike MapResolve, a missing object is given as null and not as absent. resolve follows a single
// reference and returns other values as they are. With failing set it reports an error naming the
// referenced object, so its argument must then be a reference.
class MapSource : public ObjectSource {
 public:
  std::map<uint32_t, Object> objects;
  bool failing = false;
  Result<Object> get(ObjRef ref) override {
    auto it = objects.find(ref.num);
    if (it == objects.end()) return Object(Null{});
    return it->second;
  }
  Result<Object> resolve(const Object& obj) override {
    if (failing) return fail(err::CircularReference{obj.as_ref()->num});
    if (auto r = obj.as_ref()) return get(*r);
    return obj;
  }
  Result<Bytes> stream_data(const Stream& s) override { return s.data; }
};

TEST(FilterChain, TrailingFilter) {
  MapSource src;
  src.objects[12] = Object::name("DCTDecode");
  src.objects[13] = Object(Array{Object::name("FlateDecode"), Object::name("JPXDecode")});
  auto with = [&](Object f) {
    Dict d;
    d.insert(Name("Filter"), std::move(f));
    return filters::trailing_filter_with(src, d);
  };
  // The answer is the last entry that resolves to a name. Object 12 gives DCTDecode; the missing
  // object 99 and the number 3 are skipped, which leaves the FlateDecode before them. Short names
  // such as CCF come back as written.
  EXPECT_EQ(with(names({Object::name("FlateDecode"), Object(ObjRef{12, 0})})), Name("DCTDecode"));
  EXPECT_EQ(with(names({Object::name("FlateDecode"), Object(ObjRef{99, 0})})), Name("FlateDecode"));
  EXPECT_EQ(with(names({Object::name("FlateDecode"), Object(3)})), Name("FlateDecode"));
  EXPECT_EQ(with(Object(ObjRef{13, 0})), Name("JPXDecode"));
  EXPECT_EQ(with(Object::name("CCF")), Name("CCF"));
  EXPECT_EQ(with(Object(5)), std::nullopt);
  EXPECT_EQ(with(names({})), std::nullopt);
  EXPECT_EQ(filters::trailing_filter_with(src, Dict{}), std::nullopt);
  // A failing lookup is passed over, or ends the query when asked to.
  src.failing = true;
  Dict d;
  d.insert(Name("Filter"), names({Object::name("FlateDecode"), Object(ObjRef{12, 0})}));
  EXPECT_EQ(filters::trailing_filter_with(src, d), Name("FlateDecode"));
  EXPECT_FALSE(filters::read_trailing_filter(src, d, true).has_value());
}

}  // namespace
