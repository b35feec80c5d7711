/*
 * Runs a stream's stored bytes through its filters in order, the output of one stage becoming the
 * input of the next. decode_stream drives this: it lists the filter names, resolves the parameters
 * once, then picks the decoder for each name and hands it the parameters found at the name's own
 * array index. CCITT and JBIG2 go through adapters here that check dictionary values before the
 * codec sees them. read_trailing_filter stands apart: it finds the last filter name through an
 * ObjectSource and decodes nothing.
 */
#include "core/filters/filter.h"

#include <string>
#include <utility>
#include <vector>

#include "core/filters/ascii85.h"
#include "core/filters/ascii_hex.h"
#include "core/filters/ccitt/decoder.h"
#include "core/filters/flate.h"
#include "core/filters/jbig2/page.h"
#include "core/filters/lzw.h"
#include "core/filters/params.h"
#include "core/filters/run_length.h"

namespace quorvel::core::filters {

namespace {

// Ends reference cycles too: two references naming each other would otherwise keep resolve_value
// looping for ever.
constexpr unsigned kMaxRefChain = 31;

struct Entry {
  size_t position;  // index in the /Filter array, which /DecodeParms follows
  Name name;
};

// Entries that are not names, or that fail to resolve, are dropped, but the survivors keep their
// original index. For [null /FlateDecode] the one entry has position 1, so it still pairs with the
// second parameter element. An empty result makes decode_stream return the stored bytes.
std::vector<Entry> filter_list(const Object* filter, Resolve& resolver) {
  std::vector<Entry> entries;
  auto resolved = resolve_value(filter, resolver);
  if (!resolved) return entries;
  if (auto n = resolved->as_name()) {
    entries.push_back({0, *n});
  } else if (auto a = resolved->as_array()) {
    for (size_t i = 0; i < a->size(); ++i) {
      auto e = resolve_value(&(*a)[i], resolver);
      if (e && e->as_name()) entries.push_back({i, *e->as_name()});
    }
  }
  return entries;
}

// An array is indexed by position, and an index past its end means no parameters. A lone
// dictionary belongs to position 0 only: with [/A85 /Fl] it goes to A85, and Fl gets none. Values
// come back resolved, so the decoders can read them without a resolver.
std::optional<Dict> params_for(const std::optional<Object>& parms, size_t position, Resolve& resolver) {
  if (!parms) return std::nullopt;
  if (auto a = parms->as_array()) {
    if (position >= a->size()) return std::nullopt;
    auto e = resolve_value(&(*a)[position], resolver);
    if (e && e->as_dict()) return resolve_dict_values(*e->as_dict(), resolver);
    return std::nullopt;
  }
  if (auto d = parms->as_dict()) {
    if (position == 0) return resolve_dict_values(*d, resolver);
  }
  return std::nullopt;
}

// CCITT parameters: /K, /Columns and /Rows are numbers (a Real truncated),
// the flags are true for true or a non-zero Int.
bool param_flag(const Dict* params, std::string_view key) {
  const Object* v = params ? params->get(key) : nullptr;
  if (!v) return false;
  if (auto b = v->as_bool()) return *b;
  if (auto i = v->as_int()) return *i != 0;
  return false;
}

Result<ByteVec> decode_ccitt(ByteSpan data, const Dict* params) {
  ccitt::FaxParams fax;
  const Object* k = params ? params->get("K") : nullptr;
  // Saturating keeps the sign of an oversized number, and the sign is what selects between pure
  // 2D, pure 1D and mixed coding.
  fax.k = k ? saturating_cast<int32_t>(number_of(*k, BoolAs::Number).value_or(0)) : 0;

  int64_t columns = 1728;
  if (const Object* c = params ? params->get("Columns") : nullptr) {
    // A boolean counts as a number here: true gives a width of 1, false gives 0, which the range
    // check below rejects. Other non-numeric values fall back to 1728.
    if (auto b = c->as_bool()) {
      columns = *b ? 1 : 0;
    } else {
      columns = number_of(*c, BoolAs::Ignored).value_or(1728);
    }
  }
  if (columns < 1 || columns > 65536) {
    return fail(Error::decode("CCITTFaxDecode /Columns " + std::to_string(columns) + " is not a usable row width"));
  }
  const Object* r = params ? params->get("Rows") : nullptr;
  const int64_t rows = r ? number_of(*r, BoolAs::Number).value_or(0) : 0;
  if (rows < 0 || rows > 65536) {
    return fail(Error::decode("CCITTFaxDecode /Rows " + std::to_string(rows) + " is not a usable row count"));
  }
  // Both factors are at most 65536 by now, so the product is at most 2^32 and fits int64_t. 65536
  // columns by 2048 rows is exactly 2^27 and still passes. The narrowing casts below also rely on
  // the earlier range checks.
  if (columns * rows > (int64_t{1} << 27)) {
    return fail(Error::decode("CCITTFaxDecode image of " + std::to_string(columns) + " by " + std::to_string(rows) +
                              " pixels exceeds the decoding limit"));
  }
  fax.columns = static_cast<uint32_t>(columns);
  fax.rows = static_cast<uint32_t>(rows);
  fax.end_of_line = param_flag(params, "EndOfLine");
  fax.encoded_byte_align = param_flag(params, "EncodedByteAlign");
  const bool black_is_1 = param_flag(params, "BlackIs1");

  auto packed = ccitt::decode_packed(data, fax, black_is_1);
  if (!packed) return fail(Error::decode(packed.error().display()));
  return std::move(*packed);
}

// JBIG2Decode, the last filter of a chain: the page is sized by the image
// dictionary, and its globals are decoded first.
Result<ByteVec> decode_jbig2(const Stream& stream, ByteSpan data, const Dict* params, Resolve& resolver) {
  auto width = jbig2::dimension(stream.dict, "Width", resolver);
  if (!width) return fail(width.error());
  auto height = jbig2::dimension(stream.dict, "Height", resolver);
  if (!height) return fail(height.error());
  ByteVec globals;
  if (params) {
    // An indirect /JBIG2Globals is already a stream here because params_for resolved the
    // dictionary's values. Without one, globals stays empty and the page is decoded from data
    // alone.
    if (const Object* g = params->get("JBIG2Globals"); g && g->as_stream()) {
      const Stream& gs = *g->as_stream();
      auto gf = resolve_value(gs.dict.get("Filter"), resolver);
      bool coded = gf && gf->is_name("JBIG2Decode");
      if (gf && gf->as_array()) {
        for (const Object& e : *gf->as_array()) {
          auto r = resolve_value(&e, resolver);
          coded = coded || (r && r->is_name("JBIG2Decode"));
        }
      }
      // decode_stream below would come back into this function for JBIG2-coded globals, and
      // globals that name themselves would recurse without end. Hence the search through a single
      // name as well as every array element.
      if (coded) return fail(Error::decode("/JBIG2Globals must not itself be JBIG2-coded"));
      auto decoded = decode_stream(gs, resolver);
      if (!decoded) return fail(decoded.error());
      globals.assign(decoded->data(), decoded->data() + decoded->size());
    }
  }
  uint64_t work = jbig2::kStreamWorkBudget;
  auto page = jbig2::decode_embedded_within(globals, data, *width, *height, work);
  if (!page) return fail(page.error().to_error());
  // JBIG2 marks black as 1; a 1-bit DeviceGray image marks it as 0.
  ByteVec out = std::move(*page).take_rows();
  // Padding bits at the end of a row are flipped as well: 0x80 becomes 0x7F.
  for (uint8_t& b : out) b = static_cast<uint8_t>(~b);
  return out;
}

// decode_stream refuses these names anywhere but at the end of the chain. The DCT and JPX data
// leaves it still encoded, so a later filter would have nothing it could decode.
bool is_last_only(const Name& n) { return n == "JBIG2Decode" || n == "DCTDecode" || n == "DCT" || n == "JPXDecode"; }

}  // namespace

std::optional<Object> resolve_value(const Object* value, Resolve& resolver) {
  if (!value) return std::nullopt;
  std::optional<Object> cur;
  const Object* v = value;
  for (unsigned hops = 0;; ++hops) {
    auto ref = v->as_ref();
    // Once a lookup has happened, v points into cur, so the result can be moved out; a direct
    // value belongs to the caller and is copied.
    if (!ref) return cur ? std::move(cur) : std::optional<Object>(*v);
    // Tested only when the value is still a reference, so 31 lookups may succeed and a 32nd is
    // refused.
    if (hops == kMaxRefChain) return std::nullopt;
    cur = resolver.resolve_ref(ref->num, ref->gen);
    if (!cur) return std::nullopt;
    v = &*cur;
  }
}

Dict resolve_dict_values(const Dict& dict, Resolve& resolver) {
  Dict out;
  for (const auto& entry : dict) {
    auto v = resolve_value(&entry.value, resolver);
    out.insert(entry.key, v ? std::move(*v) : Object(Null{}));
  }
  return out;
}

Result<Bytes> decode_stream(const Stream& stream, Resolve& resolver) {
  // Checked before the filter list, so an encrypted stream without filters fails too instead of
  // returning its ciphertext.
  if (stream.sealed) return fail(Error::decode("stream is encrypted and the document was opened without its password"));
  const std::vector<Entry> entries = filter_list(stream.dict.get("Filter"), resolver);
  if (entries.empty()) return stream.data;
  if (entries.size() > kMaxFilters) {
    return fail(Error::decode("filter chain of " + std::to_string(entries.size()) + " entries exceeds the limit of " +
                              std::to_string(kMaxFilters)));
  }
  const std::optional<Object> parms = resolve_value(stream.dict.get("DecodeParms"), resolver);
  Bytes data = stream.data;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Name& name = entries[i].name;
    const bool last = i + 1 == entries.size();
    if (!last && is_last_only(name)) return fail(err::UnsupportedFilter{name.str()});
    const std::optional<Dict> p = params_for(parms, entries[i].position, resolver);
    const Dict* params = p ? &*p : nullptr;
    Result<ByteVec> out = ByteVec{};
    if (name == "FlateDecode" || name == "Fl") {
      out = flate::decode(data, params);
    } else if (name == "LZWDecode" || name == "LZW") {
      out = lzw::decode(data, params);
    } else if (name == "ASCIIHexDecode" || name == "AHx") {
      out = ascii_hex::decode(data);
    } else if (name == "ASCII85Decode" || name == "A85") {
      out = ascii85::decode(data);
    } else if (name == "RunLengthDecode" || name == "RL") {
      out = run_length::decode(data);
    } else if (name == "CCITTFaxDecode" || name == "CCF") {
      out = decode_ccitt(data, params);
    } else if (name == "JBIG2Decode") {
      out = decode_jbig2(stream, data, params, resolver);
    } else if (name == "Crypt" || name == "DCTDecode" || name == "DCT" || name == "JPXDecode") {
      // The continue skips the size check after the decoders, so the limit is applied here; as a
      // first stage this is stored data that no decoder has bounded.
      if (data.size() > kMaxDecodedSize) return fail(Error::decode("decoded stream exceeds size limit"));
      continue;  // passed on as it is
    } else {
      return fail(err::UnsupportedFilter{name.str()});
    }
    if (!out) return fail(std::move(out.error()));
    if (out->size() > kMaxDecodedSize) return fail(Error::decode("decoded stream exceeds size limit"));
    data = Bytes(std::move(*out));
  }
  return data;
}

Result<std::optional<Name>> read_trailing_filter(ObjectSource& source, const Dict& dict, bool propagate) {
  const Object* filter = dict.get("Filter");
  if (!filter) return std::optional<Name>{};
  // One lookup for a reference; a failed lookup counts as nothing found.
  auto lookup = [&](const Object& v) -> Result<std::optional<Object>> {
    if (!v.as_ref()) return std::optional<Object>(v);
    auto r = source.resolve(v);
    if (!r) {
      if (propagate) return fail(r.error());
      return std::optional<Object>{};
    }
    return std::optional<Object>(std::move(*r));
  };
  auto top = lookup(*filter);
  if (!top) return fail(top.error());
  if (!*top) return std::optional<Name>{};
  if (auto n = (*top)->as_name()) return std::optional<Name>(*n);
  if (auto a = (*top)->as_array()) {
    // Walks from the end and stops at the first name: [/A85 /Fl] gives Fl. Other elements are
    // passed over, so if the last one is a reference whose lookup fails without propagate, the
    // name before it is returned.
    for (auto it = a->rbegin(); it != a->rend(); ++it) {
      if (auto n = it->as_name()) return std::optional<Name>(*n);
      if (!it->as_ref()) continue;
      auto e = lookup(*it);
      if (!e) return fail(e.error());
      if (*e && (*e)->as_name()) return std::optional<Name>(*(*e)->as_name());
    }
  }
  return std::optional<Name>{};
}

std::optional<Name> trailing_filter_with(ObjectSource& source, const Dict& dict) {
  auto r = read_trailing_filter(source, dict, false);
  // With propagate false the lookup turns failures into empty results, so r holds a value.
  return r ? std::move(*r) : std::nullopt;
}

}  // namespace quorvel::core::filters
