/*
 * Looks up built-in CMaps and CID-to-Unicode tables by name, then tests the archive reader on
 * hand-made input. The lookups return shared pointers, and many checks compare the pointers
 * themselves, so they require a repeated lookup or a parent link to yield the very same object.
 * For the archive, le32 writes the integers, zlib_of compresses the assembled bytes and
 * packed::read_archive must either index them or refuse them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

#include "core/cmap/predefined.h"

namespace quorvel::core::cmap {
namespace {

const char* const kAll[] = {
    "83pv-RKSJ-H", "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H", "Add-RKSJ-H",
    "Add-RKSJ-V", "EUC-H", "EUC-V", "Ext-RKSJ-H", "Ext-RKSJ-V", "H", "V", "UniJIS-UCS2-H", "UniJIS-UCS2-V",
    "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "GB-EUC-H", "GB-EUC-V",
    "GBpc-EUC-H", "GBpc-EUC-V", "GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H", "GBKp-EUC-V", "GBK2K-H", "GBK2K-V",
    "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V", "B5pc-H", "B5pc-V", "HKscs-B5-H",
    "HKscs-B5-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V",
    "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V", "KSC-EUC-H", "KSC-EUC-V",
    "KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V", "KSCpc-EUC-H", "UniKS-UCS2-H",
    "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V", "UniAKR-UTF16-H"};

TEST(CmapPredefined, AllSixtyLoadWithTheirParents) {
  size_t loaded = 0;
  for (const char* name : kAll) {
    SharedCmap m = predefined(name);
    ASSERT_TRUE(m) << name;
    ++loaded;
    std::string n = name;
    // The bare "V" has no hyphen, so the suffix test alone would class it as horizontal.
    bool vertical = n.ends_with("-V") || n == "V";
    EXPECT_EQ(m->vertical(), vertical) << name;
    EXPECT_FALSE(m->codespaces().empty()) << name;
    // A vertical CMap may have a parent, but that parent is horizontal, so the writing mode cannot
    // simply be inherited.
    if (m->parent()) {
      EXPECT_FALSE(m->parent()->vertical()) << name;
    }
  }
  EXPECT_EQ(loaded, 60u);
  // Vertical CMaps build on their horizontal counterparts.
  for (auto [v, h] : {std::pair{"V", "H"}, {"UniJIS-UTF16-V", "UniJIS-UTF16-H"}, {"ETenms-B5-V", "ETenms-B5-H"},
                      {"UniKS-UCS2-V", "UniKS-UCS2-H"}, {"GBK2K-V", "GBK2K-H"}}) {
    EXPECT_EQ(predefined(v)->parent(), predefined(h)) << v;
  }
  EXPECT_EQ(predefined("ETenms-B5-H")->parent(), predefined("ETen-B5-H"));
}

TEST(CmapPredefined, NamesAndCaching) {
  EXPECT_EQ(predefined("Identity-H"), predefined("Identity-H"));
  EXPECT_TRUE(predefined("Identity-V")->vertical());
  EXPECT_FALSE(packed::load("Identity-H", 0));
  EXPECT_FALSE(predefined("uniJIS-UTF16-H"));
  EXPECT_FALSE(predefined("UniJIS2004-UTF16-H"));
  EXPECT_TRUE(packed::load("H", 4));
  EXPECT_FALSE(packed::load("H", 5));  // even when cached
  SharedCmap v = predefined("V");
  SharedCmap h = predefined("H");
  EXPECT_EQ(v->parent(), h);
  EXPECT_EQ(predefined("V"), v);
  // A code of H maps through V: 0x2121 is the ideographic space, CID 633.
  EXPECT_EQ(h->cid(0x2121, 2), 633u);
  EXPECT_EQ(v->cid(0x2121, 2), 633u);
}

TEST(CmapPredefined, CidToUnicodeSamples) {
  auto japan = cid_to_unicode("Japan1");
  ASSERT_TRUE(japan);
  EXPECT_EQ(japan->at(1), U'\u0020');
  EXPECT_EQ(japan->at(14305), U'\u4E5A');
  // This value lies above U+FFFF, so an entry has to hold a whole code point, not one UTF-16 unit.
  EXPECT_EQ(japan->at(14105), U'\U00020628');
  EXPECT_EQ(cid_to_unicode("Japan1"), japan);
  for (const char* o : {"GB1", "CNS1", "Korea1", "KR"}) {
    auto t = cid_to_unicode(o);
    ASSERT_TRUE(t) << o;
    EXPECT_GT(t->size(), 1000u) << o;
  }
  EXPECT_FALSE(cid_to_unicode("Identity"));
  EXPECT_FALSE(cid_to_unicode("japan1"));
}

std::vector<uint8_t> zlib_of(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::vector<uint8_t> out(n);
  // compress() replaces the bound in n with the size really written; without the resize, padding
  // would follow the stream.
  compress(out.data(), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  out.resize(n);
  return out;
}

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

TEST(CmapArchive, Layout) {
  // The directory comes first: a count, then per entry a two-byte name length, the name and a
  // four-byte data length. The data follows in the same order, so "xyz" belongs to the first "A"
  // and "pq" to the second. The explicit lengths keep the zero bytes in the literals.
  std::string good = le32(2) + std::string("\x01\x00", 2) + "A" + le32(3) + std::string("\x01\x00", 2) + "A" +
                     le32(2) + "xyzpq";
  auto a = packed::read_archive(zlib_of(good));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->index.size(), 1u);
  auto [off, len] = a->index.at("A");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->bytes.data()) + off, len), "pq");  // later entry wins
  auto empty = packed::read_archive(zlib_of(le32(0)));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->index.empty());
  EXPECT_FALSE(packed::read_archive(zlib_of("abc")));
  EXPECT_FALSE(packed::read_archive(zlib_of(le32(1) + std::string("\x05\x00", 2) + "AB")));
  EXPECT_FALSE(packed::read_archive(zlib_of(le32(1) + std::string("\x01\x00", 2) + "A" + le32(9) + "x")));
  // Every length fits here, so only the name byte 0xFF can cause the refusal.
  EXPECT_FALSE(packed::read_archive(zlib_of(le32(1) + std::string("\x01\x00", 2) + "\xff" + le32(0))));
  auto z = zlib_of(good);
  // A zlib stream ends in a four-byte checksum, so this cut leaves the compressed data whole but
  // the stream incomplete.
  z.resize(z.size() - 3);
  EXPECT_FALSE(packed::read_archive(z));
  EXPECT_FALSE(packed::read_archive(ByteSpan()));
}

}  // namespace
}  // namespace quorvel::core::cmap
