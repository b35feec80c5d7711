/*
 * Checks how optional content settings decide which groups are off and which content shows. Small
 * in-memory sources hold a catalog, its /OCProperties and the groups; an OcState is loaded from
 * them for an event, or filled by hand, and then asked about groups, membership dictionaries,
 * expressions and marked-content properties. The group listing is tested the same way, and the
 * last test runs a whole PDF through Document so that parsing, listing and state are seen to
 * agree. Object numbers tie the parts together: groups sit at 11 to 13 in the in-memory sources
 * and at 5 to 7 in the PDF.
 */
#include <gtest/gtest.h>

#include "core/document.h"
#include "core/immediate.h"
#include "core/oc.h"
#include <set>
#include "mem_source.h"
#include "pdf_fixture.h"

namespace quorvel::core::oc {
namespace {

using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::str;

// These must match the numbers the sources store their groups under, since a group's state is
// looked up by its reference.
constexpr ObjRef g1{11, 0}, g2{12, 0}, g3{13, 0};

// Catalog 1 with /OCProperties: groups 11, 12, 13 and the configuration /D.
struct Doc {
  MemSource src;
  // An empty config leaves /D out altogether, which differs from an empty /D dictionary. The extra
  // entries go to group 11 only, so 12 and 13 stay plain for comparison.
  Doc(std::optional<Dict> config, Dict g1_extra = {}) {
    src.put(1, Object(dict({{"OCProperties", ref(2)}})));
    Dict props = dict({{"OCGs", arr({ref(11), ref(12), ref(13)})}});
    if (config) props.insert(Name("D"), Object(*config));
    src.put(2, Object(props));
    Dict one = dict({{"Type", nm("OCG")}, {"Name", str("one")}});
    for (const auto& e : g1_extra) one.insert(e.key, e.value);
    src.put(11, Object(one));
    src.put(12, Object(dict({{"Type", nm("OCG")}, {"Name", str("two")}})));
    src.put(13, Object(dict({{"Type", nm("OCG")}})));
  }
  // Loads afresh from src on each call, so one Doc can be asked about several events. Passing
  // nullopt means no event, while leaving the argument out means View. A failed load is recorded
  // and an empty state returned, so the remaining cases still run.
  OcState state(std::optional<OcEvent> ev = OcEvent::View) {
    auto s = OcState::load_for_with(src, dict({{"Root", ref(1)}}), ev);
    EXPECT_TRUE(s);
    return s.value_or(OcState{});
  }
};

// Reduces the off references to a set of object numbers, so that cases compare without regard to
// order or generation.
std::set<uint32_t> off_nums(const OcState& s) {
  std::set<uint32_t> out;
  for (ObjRef r : s.off) out.insert(r.num);
  return out;
}

// Gives a /Usage entry with one category switched OFF, in the form Doc takes as extra entries for
// group 11.
Dict usage_off(std::string_view cat, std::string_view state_key) {
  return dict({{"Usage", Object(dict({{cat, Object(dict({{state_key, nm("OFF")}}))}}))}});
}

// BaseState OFF starts with 11, 12 and 13 off, and /ON takes 11 out, leaving 12 and 13. Unchanged
// starts with nothing off. A group in both arrays ends up off, and an /OFF entry missing from
// /OCGs, such as 40, still counts.
TEST(OcState, Configurations) {
  struct Case {
    const char* what;
    std::optional<Dict> config;
    // Used for /Intent: a group meant for Design ignores /OFF under the default intent, but obeys
    // it once the configuration's intent includes Design or is All. An empty intent array in the
    // configuration matches no group, so nothing is off.
    Dict g1_extra;
    std::set<uint32_t> off;
  } cases[] = {
      {"no /D", std::nullopt, {}, {}},
      {"BaseState OFF, ON g1", dict({{"BaseState", nm("OFF")}, {"ON", arr({ref(11)})}}), {}, {12, 13}},
      {"Unchanged, OFF g1", dict({{"BaseState", nm("Unchanged")}, {"OFF", arr({ref(11)})}}), {}, {11}},
      {"ON and OFF", dict({{"ON", arr({ref(11)})}, {"OFF", arr({ref(11)})}}), {}, {11}},
      {"OFF not in OCGs", dict({{"OFF", arr({ref(13), ref(40)})}}), {}, {13, 40}},
      {"Design intent", dict({{"OFF", arr({ref(11)})}}), dict({{"Intent", nm("Design")}}), {}},
      {"View+Design", dict({{"OFF", arr({ref(11)})}, {"Intent", arr({nm("View"), nm("Design")})}}),
       dict({{"Intent", nm("Design")}}), {11}},
      {"All", dict({{"OFF", arr({ref(11)})}, {"Intent", nm("All")}}), dict({{"Intent", nm("Design")}}), {11}},
      {"empty intents", dict({{"OFF", arr({ref(11), ref(12)})}, {"Intent", arr({})}}), {}, {}},
  };
  for (auto& c : cases) {
    Doc d(c.config, c.g1_extra);
    EXPECT_EQ(off_nums(d.state()), c.off) << c.what;
  }
  // Without /OCProperties there is no state at all, whereas a missing /D still loads and leaves
  // the groups on.
  MemSource bare;
  bare.put(1, Object(Dict()));
  EXPECT_FALSE(OcState::load_with(bare, dict({{"Root", ref(1)}})));
}

TEST(OcState, AutoStates) {
  // Builds a configuration with a single /AS entry for group 11. The category is an Object so that
  // a case can pass either a lone name or an array.
  auto as = [](Object category, std::string_view event) {
    return dict({{"AS", arr({Object(dict({{"Event", nm(event)}, {"Category", std::move(category)},
                                          {"OCGs", arr({ref(11)})}}))})}});
  };
  Dict print_off = usage_off("Print", "PrintState");
  // The two categories disagree on purpose, so the result shows which one was applied. With [View
  // Print] for the View event, View turns the group off and Print, coming later, turns it on
  // again.
  Dict view_off_print_on = dict(
      {{"Usage", Object(dict({{"View", Object(dict({{"ViewState", nm("OFF")}}))},
                              {"Print", Object(dict({{"PrintState", nm("ON")}}))}}))}});
  struct Case {
    const char* what;
    Dict config;
    Dict g1;
    // An /AS entry acts only when its /Event equals the requested event, case included, so "view"
    // does nothing. With no event, no entry applies.
    std::optional<OcEvent> event;
    bool g1_off;
  } cases[] = {
      {"print for print", as(arr({nm("Print")}), "Print"), print_off, OcEvent::Print, true},
      {"print for view", as(arr({nm("Print")}), "Print"), print_off, OcEvent::View, false},
      {"print for no event", as(arr({nm("Print")}), "Print"), print_off, std::nullopt, false},
      {"last category wins", as(arr({nm("View"), nm("Print")}), "View"), view_off_print_on, OcEvent::View, false},
      {"view category", as(nm("View"), "View"), view_off_print_on, OcEvent::View, true},
      {"zoom only", as(arr({nm("Zoom")}), "View"), view_off_print_on, OcEvent::View, false},
      {"lower-case event", as(arr({nm("View")}), "view"), view_off_print_on, OcEvent::View, false},
      {"export", as(arr({nm("Export")}), "Export"), usage_off("Export", "ExportState"), OcEvent::Export, true},
  };
  for (auto& c : cases) {
    Doc d(c.config, c.g1);
    EXPECT_EQ(d.state(c.event).is_off(g1), c.g1_off) << c.what;
  }
  // An ON auto-state releases a group the configuration turned OFF.
  Dict config = as(arr({nm("Print")}), "Print");
  config.insert(Name("OFF"), arr({ref(11)}));
  Doc d(config, dict({{"Usage", Object(dict({{"Print", Object(dict({{"PrintState", nm("ON")}}))}}))}}));
  EXPECT_FALSE(d.state(OcEvent::Print).is_off(g1));
  // The /AS entry is for Print, so under View nothing overrides /OFF and group 11 stays off.
  EXPECT_TRUE(d.state(OcEvent::View).is_off(g1));
}

TEST(OcState, EventNames) {
  EXPECT_EQ(event_from_name("Print"), OcEvent::Print);
  EXPECT_EQ(event_from_name("Export"), OcEvent::Export);
  // Names are matched with case, and an unknown or empty name gives no event rather than a
  // default.
  EXPECT_FALSE(event_from_name("print"));
  EXPECT_FALSE(event_from_name(""));
}

// The state is filled by hand instead of loaded, so these tests depend on visibility rules alone:
// 12 is off, while 11 and 13 are on because they are not in the off set.
struct Visibility : ::testing::Test {
  MemSource src;
  OcState state;
  void SetUp() override {
    for (uint32_t n : {11u, 12u, 13u}) src.put(n, Object(dict({{"Type", nm("OCG")}})));
    // Objects 20 and 21 are references that lead to no group: the first holds a bare name, the
    // second is registered to fail.
    src.put(20, nm("X"));
    src.fail_on(21);
    state.off.insert(g2);
  }
  bool ocmd(Dict d) { return state.visible_with(src, Object(std::move(d))); }
};

TEST_F(Visibility, GroupsAndPolicies) {
  EXPECT_FALSE(state.visible_with(src, ref(12)));
  EXPECT_TRUE(state.visible_with(src, ref(11)));
  EXPECT_TRUE(state.visible_with(src, Object(dict({{"Type", nm("OCG")}}))));  // inline group
  // Content is hidden only when a group is known to be off; a target that is no group or cannot be
  // read leaves it visible.
  EXPECT_TRUE(state.visible_with(src, ref(20)));
  EXPECT_TRUE(state.visible_with(src, ref(21)));
  EXPECT_TRUE(state.visible_with(src, nm("OC")));
  struct Case {
    const char* policy;
    bool visible;
  } cases[] = {{nullptr, true}, {"AnyOn", true}, {"AnyOff", true}, {"AllOn", false}, {"AllOff", false}, {"Foo", true}};
  // Group 11 is on and 12 is off, so both Any policies hold and both All policies fail. A missing
  // or unknown policy gives the same result as AnyOn.
  for (auto c : cases) {
    Dict d = dict({{"Type", nm("OCMD")}, {"OCGs", arr({ref(11), ref(12)})}});
    if (c.policy) d.insert(Name("P"), nm(c.policy));
    EXPECT_EQ(ocmd(d), c.visible) << (c.policy ? c.policy : "default");
  }
  EXPECT_FALSE(ocmd(dict({{"OCGs", ref(12)}})));  // a single group reference, no /Type
  // With no groups to judge, the policy has nothing to fail on and the content shows.
  EXPECT_TRUE(ocmd(dict({{"Type", nm("OCMD")}, {"OCGs", arr({})}})));
  EXPECT_TRUE(ocmd(dict({{"Type", nm("OCMD")}})));
  src.put(30, Object(dict({{"Type", nm("OCMD")}, {"OCGs", arr({ref(12)}), }, {"P", nm("AllOn")}})));
  EXPECT_FALSE(state.visible_with(src, ref(30)));
}

TEST_F(Visibility, Expressions) {
  // /OCGs lists only the off group 12, which by itself would hide the content. A visible result
  // for an undecided expression therefore shows that /VE replaces the list and that there is no
  // fall back to it.
  auto ve = [&](Object e) { return ocmd(dict({{"OCGs", arr({ref(12)})}, {"VE", std::move(e)}})); };
  EXPECT_TRUE(ve(arr({nm("Not"), ref(12)})));
  EXPECT_FALSE(ve(arr({nm("Not"), ref(11)})));
  EXPECT_TRUE(ve(arr({nm("Not"), ref(11), ref(12)})));  // undecided
  // 13 is on, so Or holds and And with it; the next line drops 13, and the off group 12 alone
  // makes both fail.
  EXPECT_TRUE(ve(arr({nm("And"), ref(11), arr({nm("Or"), ref(12), ref(13)})})));
  EXPECT_FALSE(ve(arr({nm("And"), ref(11), arr({nm("Or"), ref(12)})})));
  EXPECT_TRUE(ve(arr({nm("Xor"), ref(11)})));
  EXPECT_TRUE(ve(arr({nm("And"), nm("SomeName")})));
  EXPECT_TRUE(ve(nm("And")));
  // Nesting: 9 levels are evaluated, 10 are undecided.
  auto nested = [](int levels) {
    // The innermost operand is off, so a fully evaluated chain of And is false. Visible at 10
    // levels can then only come from the depth bound.
    Object e = arr({nm("And"), ref(12)});
    for (int i = 1; i < levels; ++i) e = arr({nm("And"), e});
    return e;
  };
  EXPECT_FALSE(ve(nested(9)));
  EXPECT_TRUE(ve(nested(10)));
  // An expression that refers to itself nests to the bound and stays visible.
  src.put(40, arr({nm("And"), ref(40)}));
  EXPECT_TRUE(ve(ref(40)));
  // Asks for the raw result, because visible_with reports undecided and true alike as visible.
  EXPECT_EQ(state.expression_visible(src, *arr({nm("And"), ref(40)}).as_array()), Truth::Undecided);
}

TEST_F(Visibility, MarkedContentProperties) {
  Dict inner = dict({{"Properties", Object(dict({{"MC1", ref(12)}}))}});
  // MC1 is on here but off in the inner dictionary, so the answer tells which one was used. MC0
  // exists only here, so finding it needs the search to go on past the inner one.
  src.put(50, Object(dict({{"MC0", ref(11)}, {"MC1", ref(11)}})));
  Dict outer = dict({{"Properties", ref(50)}});
  const Dict* both[] = {&inner, &outer};
  EXPECT_FALSE(state.props_visible_with(src, both, nm("MC1")));  // the first dictionary wins
  EXPECT_TRUE(state.props_visible_with(src, both, nm("MC0")));
  EXPECT_TRUE(state.props_visible_with(src, both, nm("Missing")));
  // An inline dictionary needs no lookup by name and is judged directly as a membership
  // dictionary.
  EXPECT_FALSE(state.props_visible_with(src, both, Object(dict({{"OCGs", ref(12)}}))));
}

TEST(OcGroups, ListsGroupsWithUsage) {
  MemSource src;
  // Of the five entries, the integer 5 is no reference and 12 resolves to a name, so both are
  // dropped. The repeated 11 is kept twice, which leaves 11, 11, 13.
  src.put(1, Object(dict({{"OCProperties", Object(dict({{"OCGs", arr({ref(11), Object(5), ref(12), ref(11), ref(13)})},
                                                         {"D", Object(dict({{"BaseState", nm("OFF")},
                                                                            {"ON", arr({ref(11)})}}))}}))}})));
  Dict usage = dict({{"Zoom", Object(dict({{"min", Object(2)}, {"max", Object(8.5)}}))},
                     {"User", Object(dict({{"Type", nm("Ind")}, {"Name", arr({str("A"), nm("B"), str("C")})}}))},
                     {"Language", Object(dict({{"Lang", str("de-DE")}, {"Preferred", nm("ON")}}))},
                     {"Print", Object(dict({{"PrintState", nm("OFF")}, {"Subtype", nm("Watermark")}}))}});
  src.put(11, Object(dict({{"Name", str("one")}, {"Usage", Object(usage)}, {"Intent", arr({})}})));
  src.put(12, nm("NotAGroup"));
  src.put(13, Object(dict({{"Name", nm("named")}})));
  auto groups = optional_content_groups_with(src, dict({{"Root", ref(1)}}), OcEvent::View);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].ref, g1);
  EXPECT_EQ(groups[1].ref, g1);
  EXPECT_EQ(groups[2].ref, g3);
  EXPECT_EQ(groups[0].name, "one");
  EXPECT_TRUE(groups[0].intent.empty());
  EXPECT_TRUE(groups[0].visible);
  EXPECT_FALSE(groups[2].visible);
  // The /Name of 13 is a name object, not a string, and so is not taken. Its missing /Intent
  // becomes View, while the empty array of 11 stays empty.
  EXPECT_FALSE(groups[2].name);
  EXPECT_EQ(groups[2].intent, std::vector<std::string>{"View"});
  const OcUsage& u = groups[0].usage;
  EXPECT_EQ(u.zoom_min, 2.0);
  EXPECT_EQ(u.zoom_max, 8.5);
  EXPECT_EQ(u.user_type, "Ind");
  EXPECT_EQ(u.user_names, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(u.language, "de-DE");
  EXPECT_TRUE(u.language_preferred);
  EXPECT_EQ(u.print, false);
  EXPECT_EQ(u.print_subtype, "Watermark");
  EXPECT_FALSE(u.view);
  const OcUsage& none = groups[2].usage;
  EXPECT_FALSE(none.view || none.print || none.export_ || none.zoom_min || none.zoom_max);
  EXPECT_FALSE(none.language_preferred);
  EXPECT_TRUE(none.user_names.empty());
  MemSource empty;
  empty.put(1, Object(Dict()));
  EXPECT_TRUE(optional_content_groups_with(empty, dict({{"Root", ref(1)}}), OcEvent::View).empty());
}

// A layered file as a producer writes one: a print-only watermark layer.
TEST(OcGroups, LayeredFilePerEvent) {
  std::string content = "/OC /L1 BDC 0 0 m EMC /OC /L2 BDC EMC";
  // Bodies are numbered from 1 in list order, and the references inside them rely on it; a body
  // inserted in the middle shifts the groups away from 5 to 7.
  auto pdf = test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << /Order [5 0 R 6 0 R 7 0 R] "
      "/OFF [6 0 R] /AS [<< /Event /Print /Category [/Print] /OCGs [5 0 R 6 0 R 7 0 R] >> "
      "<< /Event /View /Category [/View] /OCGs [5 0 R 6 0 R 7 0 R] >>] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R "
      "/Resources << /Properties << /L1 5 0 R /L2 6 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /OCG /Name (Text) >>",
      "<< /Type /OCG /Name <FEFF005700610074006500720020004D00610072006B> /Usage << /Print << /PrintState /ON >> "
      "/View << /ViewState /OFF >> >> >>",
      "<< /Type /OCG /Name (Screen only) /Usage << /Print << /PrintState /OFF >> >> >>",
  });
  auto doc = Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  // /OFF hides 6 at first. Print switches 6 on and 7 off through their PrintState. View finds only
  // the ViewState OFF of 6, and Export or no event matches no /AS entry, so these three keep what
  // /D says.
  struct Case {
    std::optional<OcEvent> event;
    std::vector<bool> visible;
  } cases[] = {{OcEvent::View, {true, false, true}},
               {OcEvent::Print, {true, true, false}},
               {OcEvent::Export, {true, false, true}},
               {std::nullopt, {true, false, true}}};
  for (auto& c : cases) {
    auto groups = optional_content_groups(*doc, c.event);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "Text");
    // The file gives this name as UTF-16 with a byte order mark, so the match also checks text
    // decoding.
    EXPECT_EQ(groups[1].name, "Water Mark");
    EXPECT_EQ(groups[2].name, "Screen only");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(groups[i].visible, c.visible[i]) << i;
  }
  auto state = oc_state(*doc);
  ASSERT_TRUE(state);
  auto page = doc->page(0);
  ASSERT_TRUE(page);
  Immediate src(*doc);
  // /L1 and /L2 are found through the page's own /Properties, leading to groups 5 and 6.
  const Dict* res[] = {&page->resources};
  EXPECT_TRUE(state->props_visible_with(src, res, Object::name("L1")));
  EXPECT_FALSE(state->props_visible_with(src, res, Object::name("L2")));
}

}  // namespace
}  // namespace quorvel::core::oc
