// Optional content of a file made of copied pages. A fresh catalogue holds
// only the page tree, but copied pages keep their /OC marks, and without
// the sources' /OCProperties every group would read as on: content a source
// hides would show. This carries, for the groups the copied pages reach,
// each source's group list, the on and off states of its default
// configuration and its display order.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/document.h"
#include "core/object.h"
#include "write/error.h"
#include "write/importer.h"
#include "write/writer.h"

namespace quorvel::write {

class OcCarry {
 public:
  // After the pages of `source` were copied through `imp` into `w`. A
  // group whose /Name one of an earlier source's groups carries is renamed
  // in the copy ("Name (2)"), so the groups of two files stay apart.
  void add(core::Document& source, const Importer& imp, Writer& w);
  // The /OCProperties of the copy; none when no copied page reaches a group.
  std::optional<core::Object> properties() const;

 private:
  core::Array ocgs_, on_, off_, order_;
  bool has_order_ = false;
  std::set<std::string> names_;  // the /Name texts of earlier sources' groups
};

}  // namespace quorvel::write
