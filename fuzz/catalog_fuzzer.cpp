// Catalogue readers from arbitrary bytes: named destinations, the outline,
// page labels, attachments with their data, the catalogue's and each page's
// triggers, the form with every field's views and default appearance, the
// permission handlers, viewer preferences and the catalogue miscellany,
// page pieces and threads, and each page's annotations, label, beads, page
// pieces, separation information, viewports, presentation and thumbnail
// record (at most 50 pages).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/catalog/action.h"
#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/annotation.h"
#include "core/catalog/destination.h"
#include "core/document.h"
#include "core/catalog/embedded_file.h"
#include "core/catalog/form.h"
#include "core/catalog/measure.h"
#include "core/catalog/outline.h"
#include "core/catalog/page_label.h"
#include "core/catalog/permission.h"
#include "core/catalog/piece_info.h"
#include "core/catalog/presentation.h"
#include "core/catalog/thumbnail.h"
#include "core/catalog/viewer_preferences.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = Document::load_with_password(ByteVec(data, data + size), "");
  if (!doc) return 0;
  (void)named_destinations(*doc);
  (void)outline::outline(*doc);
  (void)page_labels(*doc);
  (void)additional_actions(*doc);
  if (auto form = interactive_form(*doc))
    if (form->default_appearance) (void)DefaultAppearance::parse(*form->default_appearance);
  for (const FormField& f : form_fields(*doc)) {
    (void)f.text(), (void)f.button_kind(), (void)f.state(), (void)f.checked();
    (void)f.on_widgets(), (void)f.signature(), (void)f.selected();
    if (f.default_appearance) (void)DefaultAppearance::parse(*f.default_appearance);
  }
  (void)permission_handlers(*doc);
  (void)viewer_preferences(*doc);
  (void)extensions(*doc), (void)requirements(*doc), (void)output_intents(*doc);
  (void)legal_attestation(*doc), (void)language(*doc), (void)metadata(*doc);
  (void)piece_info(*doc), (void)articles(*doc);
  for (const EmbeddedFile& f : embedded_files(*doc)) (void)file_spec_data(*doc, f.spec);
  const size_t pages = std::min<size_t>(doc->page_count(), 50);
  for (size_t i = 0; i < pages; ++i) {
    (void)page_label(*doc, i);
    auto page = doc->page(i);
    if (!page) continue;
    (void)page_additional_actions(*doc, *page);
    (void)page_beads(*doc, *page), (void)page_piece_info(*doc, *page), (void)separation_info(*doc, *page);
    (void)viewports(*doc, *page), (void)presentation(*doc, *page), (void)thumbnail(*doc, *page);
    for (const Annotation& a : annotations(*doc, *page))
      if (a.file) (void)file_spec_data(*doc, *a.file);
  }
  return 0;
}
