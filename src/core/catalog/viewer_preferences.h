// The catalogue's /ViewerPreferences (ISO 32000-1 12.2) with every entry at
// the standard's default where the file leaves it out or writes something
// unusable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

enum class NonFullScreenPageMode : uint8_t { UseNone, UseOutlines, UseThumbs, UseOC };
enum class Direction : uint8_t { L2R, R2L };
enum class PageBoundary : uint8_t { MediaBox, CropBox, BleedBox, TrimBox, ArtBox };
enum class PrintScaling : uint8_t { None, AppDefault };
enum class Duplex : uint8_t { Simplex, DuplexFlipShortEdge, DuplexFlipLongEdge };

// Python names in member order: "use-none", "left-to-right", "media-box", ...
std::string_view enum_name(NonFullScreenPageMode v);
std::string_view enum_name(Direction v);
std::string_view enum_name(PageBoundary v);
std::string_view enum_name(PrintScaling v);
std::string_view enum_name(Duplex v);

struct ViewerPreferences {
  bool hide_toolbar = false, hide_menubar = false, hide_window_ui = false;
  bool fit_window = false, center_window = false, display_doc_title = false;
  NonFullScreenPageMode non_full_screen_page_mode = NonFullScreenPageMode::UseNone;
  Direction direction = Direction::L2R;
  PageBoundary view_area = PageBoundary::CropBox, view_clip = PageBoundary::CropBox;
  PageBoundary print_area = PageBoundary::CropBox, print_clip = PageBoundary::CropBox;
  PrintScaling print_scaling = PrintScaling::AppDefault;
  std::optional<Duplex> duplex;
  std::optional<bool> pick_tray_by_pdf_size;
  std::vector<std::pair<uint32_t, uint32_t>> print_page_range;
  std::optional<uint32_t> num_copies;
  bool operator==(const ViewerPreferences&) const = default;
};

// Pairs of direct integers 1..2^32-1, as written; other pairs skipped.
std::vector<std::pair<uint32_t, uint32_t>> page_ranges(const std::optional<Object>& value);
std::optional<ViewerPreferences> viewer_preferences_with(ObjectSource& src, const Dict& trailer);
std::optional<ViewerPreferences> viewer_preferences(Document& doc);

}  // namespace quorvel::core
