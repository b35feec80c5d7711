/*
 * Runs type0_encoding on font dictionaries built in memory, with /Encoding given as a name, as an
 * embedded CMap stream, as something else or not at all. encode() wraps the value in a font and
 * reads it through FakeSource. The result's cmap, vertical and recognised fields are checked
 * separately because they vary independently.
 */
#include <gtest/gtest.h>

#include "core/cmap/predefined.h"
#include "core/cmap/type0_encoding.h"

namespace quorvel::core::cmap {
namespace {

// Direct objects only; a stream whose /Filter is /Broken fails to decode.
class FakeSource : public ObjectSource {
 public:
  Result<Object> get(ObjRef r) override { return fail(Error(err::ObjectNotFound{r.num, r.gen})); }
  Result<Object> resolve(const Object& o) override { return o; }
  Result<Bytes> stream_data(const Stream& s) override {
    if (const Object* f = s.dict.get("Filter"); f && f->is_name("Broken"))
      return fail(Error(err::Decode{"broken"}));
    return s.data;
  }
};

// Entries are added to the dictionary only when given, so a test can tell a missing /WMode from a
// zero one.
Stream cmap_stream(std::string_view program, std::optional<Object> use = std::nullopt, std::optional<int> wmode = {}) {
  Stream s;
  s.data = Bytes::copy_of(as_bytes(program));
  if (use) s.dict.insert(Name("UseCMap"), std::move(*use));
  if (wmode) s.dict.insert(Name("WMode"), Object(*wmode));
  return s;
}

Type0Encoding encode(Object enc) {
  Dict font;
  font.insert(Name("Encoding"), std::move(enc));
  FakeSource src;
  return type0_encoding(src, font);
}

TEST(Type0Encoding, Names) {
  auto idv = encode(Object::name("Identity-V"));
  // Identity is recognised yet has no CMap, so a null cmap alone does not mean failure.
  EXPECT_FALSE(idv.cmap);
  EXPECT_TRUE(idv.vertical);
  EXPECT_TRUE(idv.recognised);
  auto uni = encode(Object::name("UniJIS-UTF16-V"));
  EXPECT_EQ(uni.cmap, predefined("UniJIS-UTF16-V"));
  EXPECT_TRUE(uni.vertical);
  auto custom_v = encode(Object::name("Custom-V"));
  EXPECT_FALSE(custom_v.cmap);
  // The "-V" ending sets the direction even for an unknown name.
  EXPECT_TRUE(custom_v.vertical);
  EXPECT_FALSE(custom_v.recognised);
  EXPECT_FALSE(encode(Object::name("Custom")).vertical);
  EXPECT_FALSE(encode(Object(5)).recognised);
  Dict font;
  FakeSource src;
  EXPECT_FALSE(type0_encoding(src, font).recognised);
}

TEST(Type0Encoding, EmbeddedStreams) {
  const char* one = "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidchar <41> 5 endcidchar /WMode 0 def";
  // The program sets /WMode 0 and the dictionary 1; the dictionary wins.
  auto v = encode(Object(cmap_stream(one, std::nullopt, 1)));
  ASSERT_TRUE(v.cmap);
  EXPECT_TRUE(v.vertical);
  EXPECT_TRUE(v.recognised);

  // Mappings written as bfchar are mappings: the CMap is kept.
  auto bf = encode(Object(cmap_stream("1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <43> <0026> endbfchar")));
  ASSERT_TRUE(bf.cmap);
  EXPECT_TRUE(bf.recognised);
  EXPECT_EQ(bf.cmap->cid(0x43, 1), 0x26u);

  // Codespaces without a single mapping are not enough to keep a CMap.
  auto only_cs = encode(Object(cmap_stream("1 begincodespacerange <00> <FF> endcodespacerange")));
  EXPECT_FALSE(only_cs.cmap);
  EXPECT_FALSE(only_cs.recognised);

  // The same program loaded above, so the failure comes from the filter.
  Stream broken = cmap_stream(one);
  broken.dict.insert(Name("Filter"), Object::name("Broken"));
  EXPECT_FALSE(encode(Object(broken)).cmap);

  auto based = encode(Object(cmap_stream("1 begincidchar <8140> 9999 endcidchar", Object::name("90ms-RKSJ-H"))));
  ASSERT_TRUE(based.cmap);
  EXPECT_EQ(based.cmap->cid(0x8140, 2), 9999u);
  // The stream maps only 0x8140; its neighbour 0x8141 falls through to the base.
  EXPECT_EQ(based.cmap->cid(0x8141, 2), predefined("90ms-RKSJ-H")->cid(0x8141, 2));
  EXPECT_EQ(based.cmap->code_at(as_bytes("\x81\x40"), 0).second, 2u);  // the base's codespaces
}

TEST(Type0Encoding, ChainOfFiveUsesFour) {
  // Stream k maps <0k> to k; the fifth is never read.
  std::optional<Object> next;
  // Built from the inside out: stream 5 has no base, and each later one takes the previous as its
  // /UseCMap, which leaves stream 1 outermost.
  for (int k = 5; k >= 1; --k) {
    std::string prog = "1 begincidchar <0" + std::to_string(k) + "> " + std::to_string(k) + " endcidchar";
    next = Object(cmap_stream(prog, std::move(next)));
  }
  auto r = encode(std::move(*next));
  ASSERT_TRUE(r.cmap);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(r.cmap->cid(static_cast<uint32_t>(k), 1), static_cast<uint32_t>(k));
  EXPECT_FALSE(r.cmap->cid(5, 1));
  int depth = 0;
  // The count includes the outermost CMap, so 4 means three parent links.
  for (const CidCmap* m = r.cmap.get(); m; m = m->parent().get()) ++depth;
  EXPECT_EQ(depth, 4);
}

}  // namespace
}  // namespace quorvel::core::cmap
