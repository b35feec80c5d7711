#include <gtest/gtest.h>

#include "core/tree.h"
#include "mem_source.h"

namespace quorvel::core::tree {
namespace {

using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::str;

std::vector<std::string> keys_of(const std::vector<NamePair>& ps) {
  std::vector<std::string> out;
  for (auto& [k, v] : ps) out.emplace_back(k.begin(), k.end());
  return out;
}

TEST(NameTree, LeafPairsInOrderOddElementAndNameKeysSkipped) {
  MemSource src;
  src.put(5, str("b"));
  Dict root = dict({{"Names", arr({str("a"), Object(1), ref(5), Object(2), nm("c"), Object(3), str("odd")})}});
  auto ps = entries<ByteVec>(src, root);
  EXPECT_EQ(keys_of(ps), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ps[1].second, Object(2));
}

TEST(NameTree, KidsDepthFirstDuplicatesKeptCyclesCut) {
  MemSource src;
  // 2 -> [3, 4, 3]; 4 -> [2] (back to an ancestor); 6 fails to read.
  src.put(2, Object(dict({{"Kids", arr({ref(3), ref(4), ref(3), ref(6)})}, {"Names", arr({str("r"), ref(9)})}})));
  src.put(3, Object(dict({{"Names", arr({str("x"), Object(1)})}})));
  src.put(4, Object(dict({{"Kids", arr({ref(2)})}, {"Names", arr({str("x"), Object(2)})}})));
  src.fail_on(6);
  Dict root = dict({{"Kids", arr({ref(2)})}});
  auto ps = entries<ByteVec>(src, root);
  EXPECT_EQ(keys_of(ps), (std::vector<std::string>{"r", "x", "x"}));
  EXPECT_EQ(ps[0].second, ref(9));  // values stay as written
  EXPECT_EQ(ps[2].second, Object(2));
  auto found = lookup(src, root, as_bytes(std::string_view("x")));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Object(1));
  EXPECT_FALSE(lookup(src, root, as_bytes(std::string_view("nope"))));
}

TEST(NameTree, NodeBound) {
  MemSource src;
  Array ks;
  for (uint32_t i = 0; i < 5000; ++i) {
    src.put(100 + i, Object(dict({{"Nums", arr({Object(int64_t(i)), Object(int64_t(i))})}})));
    ks.push_back(ref(100 + i));
  }
  Dict root = dict({{"Kids", Object(std::move(ks))}});
  auto ps = entries<int64_t>(src, root);
  ASSERT_EQ(ps.size(), kMaxNodes - 1);
  EXPECT_EQ(ps.back().first, 4094);
}

TEST(NumberTree, IntegerKeysOnly) {
  MemSource src;
  src.put(7, Object(3));
  Dict root = dict({{"Nums", arr({Object(1.0), str("a"), ref(7), str("b"), Object(4), str("c")})},
                    {"Names", arr({str("k"), Object(1)})}});
  auto ps = entries<int64_t>(src, root);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].first, 3);
  EXPECT_EQ(ps[1].first, 4);
}

TEST(NameTree, LimitsPruneLookup) {
  MemSource src;
  // The kid holds "m" but says its keys run from "a" to "c".
  src.put(2, Object(dict({{"Limits", arr({str("a"), str("c")})}, {"Names", arr({str("m"), Object(1)})}})));
  src.put(3, Object(dict({{"Limits", arr({str("a")})}, {"Names", arr({str("m"), Object(2)})}})));
  Dict root = dict({{"Kids", arr({ref(2), ref(3)})}});
  auto found = lookup(src, root, as_bytes(std::string_view("m")));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Object(2));
  Dict lim = dict({{"Limits", arr({str("ab"), str("b")})}});
  struct Case {
    std::string_view key;
    bool in;
  } cases[] = {{"a", false}, {"ab", true}, {"abz", true}, {"b", true}, {"ba", false}};
  for (auto c : cases) EXPECT_EQ(within_limits(src, lim, as_bytes(c.key)), c.in) << c.key;
}

TEST(Entries, TypedReaders) {
  MemSource src;
  src.fail_on(8);
  Dict d = dict({{"T", str("hi")}, {"N", nm("Name")}, {"B", Object(true)}, {"I", Object(1)}, {"M", ref(99)},
                 {"F", ref(8)}});
  Entries e(src, d);
  EXPECT_EQ(e.text("T"), "hi");
  EXPECT_FALSE(e.text("N"));
  EXPECT_EQ(e.flag("B"), true);
  EXPECT_FALSE(e.flag("I"));
  EXPECT_EQ(e.value("M"), Object());  // missing object resolves to Null
  EXPECT_FALSE(e.value("F"));         // a failing read is absent
  EXPECT_FALSE(e.value("Z"));
  auto conv = [](std::string_view s) -> std::optional<int> {
    if (s == "Name") return 1;
    return std::nullopt;
  };
  EXPECT_EQ(e.named("N", conv), 1);
  EXPECT_FALSE(e.named("T", conv));
  Dict other = dict({{"N", nm("Other")}});
  EXPECT_FALSE(Entries(src, other).named("N", conv));
}

TEST(Names, TreeRootThroughCatalogue) {
  MemSource src;
  src.put(1, Object(dict({{"Names", ref(2)}})));
  src.put(2, Object(dict({{"EmbeddedFiles", ref(3)}})));
  src.put(3, Object(dict({{"Names", arr({str("f"), Object(1)})}})));
  Dict trailer = dict({{"Root", ref(1)}});
  auto r = names::name_tree_root_with(src, trailer, names::NameTree::EmbeddedFiles);
  ASSERT_TRUE(r);
  EXPECT_EQ(entries<ByteVec>(src, *r).size(), 1u);
  EXPECT_FALSE(names::name_tree_root_with(src, trailer, names::NameTree::Dests));
}

}  // namespace
}  // namespace quorvel::core::tree
