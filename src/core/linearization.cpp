/*
 * Parses one indirect object at the very start of the file and checks the type and range of each
 * entry it takes. A missing or bad required entry gives nullopt, so a partly filled record is
 * never returned. No entry is compared with the file's actual size.
 */
#include "core/linearization.h"

#include <algorithm>

#include "core/parser.h"

namespace quorvel::core {

namespace {

// Both bounds are inclusive; a missing key, a non-integer and an out-of-range value all give
// nullopt alike.
std::optional<int64_t> int_in(const Dict& d, std::string_view key, int64_t lo, int64_t hi) {
  const Object* o = d.get(key);
  auto v = o ? o->as_int() : std::nullopt;
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return v;
}

constexpr int64_t kMax = INT64_MAX;
// Capping O, N and P here is what makes the later casts to uint32_t lossless.
constexpr int64_t kU32 = 0xFFFFFFFFLL;

}  // namespace

std::optional<Linearization> linearization_dictionary(ByteSpan file) {
  ByteSpan window = file.first(std::min<size_t>(file.size(), 1024));
  Parser p(window);
  auto ind = p.parse_indirect(NoResolve::instance());
  // An object the window cuts short ran into its end while parsing.
  if (!ind || (p.pos() >= window.size() && window.size() < file.size())) return std::nullopt;
  const Dict* d = ind->second.dict_of();
  if (!d) return std::nullopt;
  Linearization lin;
  const Object* ver = d->get("Linearized");
  auto v = ver ? ver->as_number() : std::nullopt;
  auto l = int_in(*d, "L", 0, kMax);
  auto o = int_in(*d, "O", 0, kU32);
  auto e = int_in(*d, "E", 0, kMax);
  auto n = int_in(*d, "N", 0, kU32);
  auto t = int_in(*d, "T", 0, kMax);
  const Array* h = d->get_array("H");
  if (!v || !l || !o || !e || !n || !t || !h || h->size() < 2 || h->size() % 2 != 0) return std::nullopt;
  for (size_t i = 0; i < h->size(); i += 2) {
    auto a = (*h)[i].as_int(), b = (*h)[i + 1].as_int();
    if (!a || !b || *a < 0 || *b < 0) return std::nullopt;
    lin.hint_streams.emplace_back(static_cast<uint64_t>(*a), static_cast<uint64_t>(*b));
  }
  // P is optional: absent or not an integer, it leaves first_page at 0. An integer outside the
  // range, such as -1, rejects the whole dictionary.
  if (const Object* pg = d->get("P"); pg && pg->as_int()) {
    auto pv = int_in(*d, "P", 0, kU32);
    if (!pv) return std::nullopt;
    lin.first_page = static_cast<uint32_t>(*pv);
  }
  lin.version = *v;
  lin.file_length = static_cast<uint64_t>(*l);
  lin.first_page_object = static_cast<uint32_t>(*o);
  lin.first_page_end = static_cast<uint64_t>(*e);
  lin.page_count = static_cast<uint32_t>(*n);
  lin.main_xref_offset = static_cast<uint64_t>(*t);
  return lin;
}

}  // namespace quorvel::core
