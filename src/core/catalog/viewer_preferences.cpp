/*
 * Resolves the catalogue's /ViewerPreferences and converts each entry on its own, so one bad value
 * doesn't affect the others. Names go through string tables indexed by enum value: one table holds
 * the PDF spelling and its partner the name enum_name returns. A missing catalogue, entry or
 * dictionary gives nullopt, whereas an empty dictionary gives a full set of defaults.
 */
#include "core/catalog/viewer_preferences.h"

#include <algorithm>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

// The index of the match becomes the enum value, so each table must list its names in the enum's
// member order. "BleedBox", at index 2 of kBoxes, gives PageBoundary::BleedBox.
template <class E, size_t N>
std::optional<E> from_table(const std::string_view (&names)[N], std::string_view name) {
  auto it = std::ranges::find(names, name);
  if (it == std::end(names)) return std::nullopt;
  return static_cast<E>(it - std::begin(names));
}

constexpr std::string_view kModes[] = {"UseNone", "UseOutlines", "UseThumbs", "UseOC"};
// Indexed by enum_name without a bounds check, so a new enum member needs an entry in both tables,
// at the same position.
constexpr std::string_view kModeNames[] = {"use-none", "use-outlines", "use-thumbs", "use-oc"};
constexpr std::string_view kDirections[] = {"L2R", "R2L"};
constexpr std::string_view kDirectionNames[] = {"left-to-right", "right-to-left"};
constexpr std::string_view kBoxes[] = {"MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox"};
constexpr std::string_view kBoxNames[] = {"media-box", "crop-box", "bleed-box", "trim-box", "art-box"};
constexpr std::string_view kScalings[] = {"None", "AppDefault"};
constexpr std::string_view kScalingNames[] = {"none", "app-default"};
constexpr std::string_view kDuplexes[] = {"Simplex", "DuplexFlipShortEdge", "DuplexFlipLongEdge"};
constexpr std::string_view kDuplexNames[] = {"simplex", "duplex-flip-short-edge", "duplex-flip-long-edge"};

// E can't be deduced from the arguments, so callers spell it out; N comes from the table.
template <class E, size_t N>
std::optional<E> named(const tree::Entries& e, std::string_view key, const std::string_view (&names)[N]) {
  return e.named(key, [&](std::string_view n) { return from_table<E>(names, n); });
}

}  // namespace

std::string_view enum_name(NonFullScreenPageMode v) { return kModeNames[static_cast<size_t>(v)]; }
std::string_view enum_name(Direction v) { return kDirectionNames[static_cast<size_t>(v)]; }
std::string_view enum_name(PageBoundary v) { return kBoxNames[static_cast<size_t>(v)]; }
std::string_view enum_name(PrintScaling v) { return kScalingNames[static_cast<size_t>(v)]; }
std::string_view enum_name(Duplex v) { return kDuplexNames[static_cast<size_t>(v)]; }

std::vector<std::pair<uint32_t, uint32_t>> page_ranges(const std::optional<Object>& value) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const Array* a = value ? value->as_array() : nullptr;
  if (!a) return out;
  auto page = [](const Object& o) -> std::optional<uint32_t> {
    auto i = o.as_int();
    if (!i || *i < 1) return std::nullopt;
    return checked_cast<uint32_t>(*i);
  };
  // Steps by pairs and stops before an unpaired last element: [1 3 0 4 7] gives (1, 3), drops (0,
  // 4) whole because 0 is below 1, and ignores 7. The two ends aren't compared, so (9, 2) passes
  // through.
  for (size_t i = 0; i + 1 < a->size(); i += 2)
    if (auto first = page((*a)[i]), last = page((*a)[i + 1]); first && last) out.emplace_back(*first, *last);
  return out;
}

std::optional<ViewerPreferences> viewer_preferences_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* v = cat->get("ViewerPreferences");
  if (!v) return std::nullopt;
  auto d = tree::resolved_dict(src, *v);
  if (!d) return std::nullopt;
  tree::Entries e(src, *d);
  ViewerPreferences p;
  p.hide_toolbar = e.flag("HideToolbar").value_or(false);
  p.hide_menubar = e.flag("HideMenubar").value_or(false);
  p.hide_window_ui = e.flag("HideWindowUI").value_or(false);
  p.fit_window = e.flag("FitWindow").value_or(false);
  p.center_window = e.flag("CenterWindow").value_or(false);
  p.display_doc_title = e.flag("DisplayDocTitle").value_or(false);
  p.non_full_screen_page_mode =
      named<NonFullScreenPageMode>(e, "NonFullScreenPageMode", kModes).value_or(NonFullScreenPageMode::UseNone);
  p.direction = named<Direction>(e, "Direction", kDirections).value_or(Direction::L2R);
  p.view_area = named<PageBoundary>(e, "ViewArea", kBoxes).value_or(PageBoundary::CropBox);
  p.view_clip = named<PageBoundary>(e, "ViewClip", kBoxes).value_or(PageBoundary::CropBox);
  p.print_area = named<PageBoundary>(e, "PrintArea", kBoxes).value_or(PageBoundary::CropBox);
  p.print_clip = named<PageBoundary>(e, "PrintClip", kBoxes).value_or(PageBoundary::CropBox);
  p.print_scaling = named<PrintScaling>(e, "PrintScaling", kScalings).value_or(PrintScaling::AppDefault);
  // No value_or here or for the tray flag: an empty optional tells callers that the file gave no
  // usable value, which a default would hide.
  p.duplex = named<Duplex>(e, "Duplex", kDuplexes);
  p.pick_tray_by_pdf_size = e.flag("PickTrayByPDFSize");
  p.print_page_range = page_ranges(e.value("PrintPageRange"));
  // A count below 1, such as 0, leaves num_copies empty instead of being stored.
  if (auto n = e.value("NumCopies"))
    if (auto c = n->as_int(); c && *c >= 1) p.num_copies = checked_cast<uint32_t>(*c);
  return p;
}

std::optional<ViewerPreferences> viewer_preferences(Document& doc) {
  Immediate src(doc);
  return viewer_preferences_with(src, doc.trailer());
}

}  // namespace quorvel::core
