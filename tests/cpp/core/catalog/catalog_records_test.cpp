/*
 * Reads the smaller records reached from the catalogue, the trailer or a given dictionary, from
 * viewer preferences to article threads, and checks what malformed entries cost. Readers that take
 * the trailer start at /Root, object 1, which with_catalog fills with the entries under test;
 * separation and piece info are given the dictionary that holds them. A bad value may fall back to
 * a default, empty one field or drop one list item, and the tables here fix which of these
 * applies.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/piece_info.h"
#include "core/catalog/viewer_preferences.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;

// The trailer is parsed once and shared by the tests. It names object 1 as catalogue and object 2
// as /Info, so each source decides what these hold.
const Dict& records_trailer() {
  static const Dict t = *parse("<< /Root 1 0 R /Info 2 0 R >>").as_dict();
  return t;
}

MemSource with_catalog(std::string_view entries) {
  MemSource src;
  src.put_text(1, "<< " + std::string(entries) + " >>");
  return src;
}

TEST(ViewerPreferences, DefaultsAndTable) {
  // No /ViewerPreferences gives no value at all, whereas an empty dictionary gives a record with
  // every field at its default.
  MemSource none = with_catalog("");
  EXPECT_FALSE(viewer_preferences_with(none, records_trailer()));
  MemSource empty = with_catalog("/ViewerPreferences << >>");
  EXPECT_EQ(*viewer_preferences_with(empty, records_trailer()), ViewerPreferences{});
  MemSource set = with_catalog(
      "/ViewerPreferences << /HideToolbar true /HideMenubar 1 /NonFullScreenPageMode /UseOC /Direction /R2L "
      "/ViewArea /MediaBox /ViewClip /Foo /PrintArea (MediaBox) /PrintClip /ArtBox /PrintScaling /None "
      "/Duplex /DuplexFlipLongEdge /PickTrayByPDFSize false /PrintPageRange [1 3 5 (x) 0 4 7 9 8] /NumCopies 2 >>");
  auto p = *viewer_preferences_with(set, records_trailer());
  EXPECT_TRUE(p.hide_toolbar);
  // The number 1 is not a boolean, so the default false stays.
  EXPECT_FALSE(p.hide_menubar);
  EXPECT_EQ(p.non_full_screen_page_mode, NonFullScreenPageMode::UseOC);
  EXPECT_EQ(p.direction, Direction::R2L);
  EXPECT_EQ(p.view_area, PageBoundary::MediaBox);
  // An unknown box name, as in /ViewClip /Foo, and a string in place of a name, as in /PrintArea,
  // both fall back to the crop box.
  EXPECT_EQ(p.view_clip, PageBoundary::CropBox);
  EXPECT_EQ(p.print_area, PageBoundary::CropBox);
  EXPECT_EQ(p.print_clip, PageBoundary::ArtBox);
  EXPECT_EQ(p.print_scaling, PrintScaling::None);
  EXPECT_EQ(p.duplex, Duplex::DuplexFlipLongEdge);
  EXPECT_EQ(p.pick_tray_by_pdf_size, false);
  // The array is read in pairs: 1 3 is kept, 5 (x) and 0 4 are dropped, 7 9 is kept, and the final
  // 8 has no partner. A bad pair does not shift the ones after it.
  EXPECT_EQ(p.print_page_range, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {7, 9}}));
  EXPECT_EQ(p.num_copies, 2u);
  MemSource odd = with_catalog(
      "/ViewerPreferences << /NonFullScreenPageMode /FullScreen /Direction /r2l /PrintScaling /Fit /Duplex /Duplex "
      "/NumCopies 0 /PrintPageRange [4 2] >>");
  p = *viewer_preferences_with(odd, records_trailer());
  EXPECT_EQ(p.non_full_screen_page_mode, NonFullScreenPageMode::UseNone);
  // Names are matched by case, so /r2l is unknown and leaves the default direction.
  EXPECT_EQ(p.direction, Direction::L2R);
  EXPECT_EQ(p.print_scaling, PrintScaling::AppDefault);
  EXPECT_FALSE(p.duplex || p.num_copies);
  // A range whose end is below its start is kept as written, so callers may get first > last.
  EXPECT_EQ(p.print_page_range, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 2}}));
  // Page numbers must be integers: the real 1.0 spoils its pair.
  EXPECT_TRUE(page_ranges(parse("[1.0 3]")).empty());
  EXPECT_TRUE(page_ranges(parse("[1]")).empty());
}

TEST(CatalogRecords, ExtensionsSortedAndFiltered) {
  MemSource src = with_catalog(
      "/Extensions << /Type /Extensions /XYZ << /BaseVersion /1.7 /ExtensionLevel 3 >> /ADBE << /BaseVersion /1.7 "
      "/ExtensionLevel -1 >> /ABC << /BaseVersion /2.0 /ExtensionLevel 1 >> /a << /BaseVersion /1.7 /ExtensionLevel 1 >> "
      "/Z << /BaseVersion /1.7 /ExtensionLevel 1 >> /Arr [<< /BaseVersion /1.7 /ExtensionLevel 1 >>] "
      "/Real << /BaseVersion /1.7 /ExtensionLevel 3.0 >> /Str << /BaseVersion (1.7) /ExtensionLevel 3 >> >>");
  // Keys sort by byte value, so Z comes before a. /Type, /Arr, /Real and /Str drop out because
  // each lacks a dictionary, an integer level or a name as base version. A negative level is
  // allowed.
  std::vector<std::string> got;
  for (auto& e : extensions_with(src, records_trailer()))
    got.push_back(e.prefix + ":" + e.base_version + ":" + std::to_string(e.extension_level));
  EXPECT_EQ(got, (std::vector<std::string>{"ABC:2.0:1", "ADBE:1.7:-1", "XYZ:1.7:3", "Z:1.7:1", "a:1.7:1"}));
}

TEST(CatalogRecords, RequirementsAndOutputIntents) {
  MemSource src = with_catalog(
      "/Requirements [<< /S /EnableJavaScripts /RH << /S /JS /Script (init) >> >> << /S /X /RH [<< /S /NoOp >> 5 "
      "<< /Script (x) >>] >> << /RH [] >> 7] "
      "/OutputIntents [<< /S /GTS_PDFX /OutputConditionIdentifier (Custom) /DestOutputProfile 12 0 R >> "
      "<< /OutputCondition (no subtype) >> << /S /GTS_PDFA1 /DestOutputProfile << >> /Info (i) >>]");
  auto reqs = requirements_with(src, records_trailer());
  // Requirements without /S and items that are not dictionaries are dropped. /RH may be one
  // handler or an array, where 5 and the handler without /S are skipped in the same way.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].kind, "EnableJavaScripts");
  EXPECT_EQ(reqs[0].handlers, (std::vector<RequirementHandler>{{"JS", "init"}}));
  EXPECT_EQ(reqs[1].handlers, (std::vector<RequirementHandler>{{"NoOp", std::nullopt}}));
  auto intents = output_intents_with(src, records_trailer());
  // The intent without /S is dropped, so intents[1] is the third array item. Its profile is a
  // direct dictionary, and only a reference is recorded.
  ASSERT_EQ(intents.size(), 2u);
  EXPECT_EQ(intents[0].subtype, "GTS_PDFX");
  EXPECT_EQ(intents[0].output_condition_identifier, "Custom");
  EXPECT_EQ(intents[0].destination_profile, (ObjRef{12, 0}));
  EXPECT_FALSE(intents[1].destination_profile);
  EXPECT_EQ(intents[1].info, "i");
  // Unlike /RH, /Requirements has to be an array: a single dictionary yields nothing.
  MemSource single = with_catalog("/Requirements << /S /EnableJavaScripts >>");
  EXPECT_TRUE(requirements_with(single, records_trailer()).empty());
}

TEST(CatalogRecords, SeparationLegalLanguageMetadata) {
  MemSource src;
  auto sep = [&](std::string_view d) { return separation_info_with(src, *parse(d).as_dict()); };
  auto s = sep("<< /SeparationInfo << /Pages [4 0 R 3 7 0 R] /DeviceColorant /Cyan /ColorSpace /DeviceCMYK >> >>");
  ASSERT_TRUE(s);
  // The bare 3 between the references is skipped.
  EXPECT_EQ(s->page_refs, (std::vector<ObjRef>{{4, 0}, {7, 0}}));
  EXPECT_EQ(s->device_colorant, "Cyan");
  // Only an array is kept as colour space, so the name /DeviceCMYK leaves the field empty while
  // the three-element /Separation array below is stored.
  EXPECT_FALSE(s->color_space);
  EXPECT_EQ(sep("<< /SeparationInfo << /DeviceColorant (Cyan) /ColorSpace [/Separation /Cyan 9 0 R] >> >>")->color_space->size(),
            3u);
  // Without /DeviceColorant there is no record, even though /Pages is valid.
  EXPECT_FALSE(sep("<< /SeparationInfo << /Pages [4 0 R] >> >>"));

  src.put_text(1, "<< /Legal << /JavaScriptActions 2 /Annotations -1 /TrueTypeFonts 1.5 /OptionalContent 7 /Attestation (ok) >> "
                  "/Lang <FEFF0065006E> >>");
  src.put_text(2, "<< /Title (T) /Author /Name /CreationDate (D:20240131120000Z) >>");
  auto legal = legal_attestation_with(src, records_trailer());
  ASSERT_TRUE(legal);
  // Counts sit at fixed positions, such as 0 for /JavaScriptActions and 20 for /OptionalContent. A
  // negative or real number reads as 0.
  EXPECT_EQ(legal->counts[0], 2u);
  EXPECT_EQ(legal->counts[19], 0u);
  EXPECT_EQ(legal->counts[9], 0u);
  EXPECT_EQ(legal->counts[20], 7u);
  EXPECT_EQ(legal->attestation, "ok");
  // The hex string is UTF-16BE with a byte order mark: 0065 is e and 006E is n.
  EXPECT_EQ(language_with(src, records_trailer()), "en");
  Metadata m = document_metadata_with(src, records_trailer());
  EXPECT_EQ(m.title, "T");
  // /Author holds a name, not a string, so it is left empty. The creation date stays as raw text.
  EXPECT_FALSE(m.author);
  EXPECT_EQ(m.creation_date, "D:20240131120000Z");
  MemSource bare = with_catalog("/Lang /en-US");
  EXPECT_FALSE(language_with(bare, records_trailer()));
  EXPECT_FALSE(legal_attestation_with(bare, records_trailer()));
  // This source has no object 2, so the /Info reference leads nowhere and the metadata keeps its
  // defaults.
  EXPECT_EQ(document_metadata_with(bare, records_trailer()), Metadata{});
}

TEST(PieceInfo, SortedByBytes) {
  MemSource src;
  src.put_text(9, "<< /Private 10 0 R >>");
  src.put_text(10, "<< /Kind /Mine /Ref 11 0 R >>");
  auto pieces = piece_info_with(src, *parse("<< /PieceInfo << /beta << /LastModified (yesterday) >> /Zeta 9 0 R "
                                           "/alpha << /LastModified /Name /Private 99 0 R >> /Abc << >> /Ab << >> /n 5 >> >>")
                                         .as_dict());
  std::vector<std::string> names;
  for (auto& p : pieces) names.push_back(p.product);
  // The order is by bytes: capitals before small letters, and Ab before the longer Abc. /n is
  // missing since its value is not a dictionary.
  EXPECT_EQ(names, (std::vector<std::string>{"Ab", "Abc", "Zeta", "alpha", "beta"}));
  EXPECT_EQ(pieces[4].last_modified, "yesterday");
  EXPECT_FALSE(pieces[3].last_modified);
  EXPECT_EQ(pieces[3].private_data, Object());  // a missing object resolves to null
  // The reference to the private data is resolved, but references inside it stay as they are, here
  // 11 0 R.
  EXPECT_EQ(pieces[2].private_data->as_dict()->get("Ref")->as_ref(), (ObjRef{11, 0}));
  EXPECT_TRUE(piece_info_with(src, *parse("<< /PieceInfo [1] >>").as_dict()).empty());
}

TEST(Articles, BeadChains) {
  MemSource src;
  src.put_text(1, "<< /Threads 2 0 R >>");
  src.put_text(2, "[10 0 R << /F 21 0 R >> << /F << >> >> 12 0 R 13 0 R]");
  src.put_text(10, "<< /F 20 0 R /I << /Title (One) >> >>");
  src.put_text(20, "<< /N 21 0 R /P 3 0 R /R [0 0 10 10] >>");
  src.put_text(21, "<< /N 22 0 R /P << >> >>");
  src.put_text(22, "<< /N 21 0 R >>");  // back to the second bead
  src.put_text(12, "<< /F 30 0 R >>");  // names no dictionary
  src.put_text(13, "<< /F 20 0 R >>");  // shares the first thread's chain
  auto threads = article::articles_with(src, records_trailer());
  // Five array items give four threads. Two of the items lead to no bead dictionary, and one of
  // these remains as a thread without beads.
  ASSERT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads[0].ref, (ObjRef{10, 0}));
  EXPECT_EQ(threads[0].info.title, "One");
  // From 20 the chain runs 20, 21, 22 and stops as 22 points back to 21. Starting at 21 gives two
  // beads, and sharing beads with another thread does not shorten a chain.
  ASSERT_EQ(threads[0].beads.size(), 3u);
  EXPECT_EQ(threads[0].beads[0].page_ref, (ObjRef{3, 0}));
  EXPECT_EQ(threads[0].beads[0].rect, (Rect{0, 0, 10, 10}));
  EXPECT_FALSE(threads[0].beads[1].page_ref);
  EXPECT_FALSE(threads[1].ref);
  EXPECT_EQ(threads[1].beads.size(), 2u);
  EXPECT_TRUE(threads[2].beads.empty());
  EXPECT_EQ(threads[3].beads.size(), 3u);

  MemSource chain;
  // The chain is one bead longer than the limit and never repeats, so only the limit can produce
  // the size expected below.
  for (uint32_t i = 0; i < article::kMaxBeads + 1; ++i)
    chain.put(100 + i, Object(test::dict({{"N", test::ref(101 + i)}})));
  EXPECT_EQ(article::beads_from(chain, ObjRef{100, 0}).size(), article::kMaxBeads);
}

}  // namespace
}  // namespace quorvel::core
