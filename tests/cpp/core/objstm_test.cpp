#include <gtest/gtest.h>

#include "core/objstm.h"

using namespace quorvel::core;

namespace {

Bytes data(std::string_view s) { return Bytes::copy_of(as_bytes(s)); }

TEST(ObjStm, MembersBySpan) {
  auto s = ObjStm::parse(data("10 0 11 9 <</A 1>> [2]"), 2, 10);
  ASSERT_TRUE(s);
  auto a = s->object_spanned(0);
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::get<0>(*a).as_dict());
  EXPECT_EQ(std::get<1>(*a), 10u);
  EXPECT_EQ(std::get<2>(*a), 18u);
  auto b = s->object_spanned(1);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::get<0>(*b), Object(Array{Object(2)}));
  EXPECT_EQ(std::get<1>(*b), 19u);
  EXPECT_EQ(std::get<2>(*b), 22u);
  auto c = s->object_spanned(2);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "object stream index 2 out of range (N = 2)");
}

TEST(ObjStm, MalformedHeaders) {
  for (auto [text, n] : {std::pair{"1 0 2 5 (a) (b)", 3}, {"5 -3 (a)", 1}, {"5 3.0 (a)", 1}}) {
    auto s = ObjStm::parse(data(text), static_cast<uint64_t>(n), 8);
    ASSERT_FALSE(s) << text;
    const auto* e = s.error().get_if<err::Syntax>();
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->msg, "malformed object stream header");
  }
  // A huge /N allocates nothing before the pairs run out.
  EXPECT_FALSE(ObjStm::parse(data("1 0"), uint64_t{1} << 60, 4));
  auto out = ObjStm::parse(data("1 500 (a)"), 1, 4);
  ASSERT_TRUE(out);
  auto e = out->object_spanned(0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "object stream offset 500 lies outside the stream");
  auto end = ObjStm::parse(data("1 5 "), 1, 0);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->object_spanned(0));  // start equal to the length: end of input
}

}  // namespace
