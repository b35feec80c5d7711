// _quorvel_test_hooks: the binding layer's shared helpers that no public
// method reaches yet, exposed to tests/py only (never installed).
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <memory>
#include <random>

#include "py/options.h"
#include "write/writer.h"
#include "write/xmp.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using namespace quorvel;

core::Dict dict_of(std::initializer_list<std::pair<const char*, core::Object>> entries) {
  core::Dict d;
  for (const auto& [k, v] : entries) d.insert(core::Name(k), v);
  return d;
}

// A small document through the writer in the given mode: one page with a
// Helvetica text, an /Info with strings, `extra` plain objects listed under
// the catalogue's /Extra, optionally an XMP packet with a title, optionally
// AES-256 with a seeded random source (permissions as eight flags).
nb::bytes writer_sample(bool xref_stream, bool compress, bool object_streams, size_t extra,
                        std::optional<std::string> user, std::optional<std::string> owner,
                        std::optional<std::vector<bool>> perms, uint64_t seed, std::optional<std::string> xmp_title) {
  using core::Object;
  write::Writer w;
  w.options = write::WriteOptions{xref_stream, compress, object_streams, 1, 7};
  core::ObjRef pages = w.reserve();
  std::string text = "BT /F1 24 Tf 72 720 Td (Hello from the writer) Tj ET\n";
  core::ObjRef content = w.put_stream(core::Dict(), core::ByteVec(text.begin(), text.end()));
  core::ObjRef font = w.put(Object(dict_of({{"Type", Object::name("Font")},
                                            {"Subtype", Object::name("Type1")},
                                            {"BaseFont", Object::name("Helvetica")},
                                            {"Encoding", Object::name("WinAnsiEncoding")}})));
  core::Dict fonts = dict_of({{"F1", Object(font)}});
  core::ObjRef page = w.put(Object(dict_of({{"Type", Object::name("Page")},
                                            {"Parent", Object(pages)},
                                            {"MediaBox", Object(core::Array{Object(0), Object(0), Object(612),
                                                                            Object(792)})},
                                            {"Resources", Object(dict_of({{"Font", Object(fonts)}}))},
                                            {"Contents", Object(content)}})));
  (void)w.fill(pages, Object(dict_of({{"Type", Object::name("Pages")},
                                      {"Kids", Object(core::Array{Object(page)})},
                                      {"Count", Object(1)}})));
  core::Array extras;
  for (size_t i = 0; i < extra; ++i) {
    extras.push_back(Object(w.put(Object(dict_of({{"N", Object(static_cast<int64_t>(i))},
                                                  {"S", Object::string("text " + std::to_string(i))},
                                                  {"R", Object(0.25 * static_cast<double>(i))}})))));
  }
  w.info = w.put(Object(dict_of({{"Title", Object::string("Sample (writer)")}, {"Producer", Object::string("hooks")}})));
  core::Dict catalog = dict_of({{"Type", Object::name("Catalog")}, {"Pages", Object(pages)}});
  if (extra) catalog.insert(core::Name("Extra"), Object(std::move(extras)));
  if (xmp_title) {
    write::pdf::Metadata meta;
    meta.title = *xmp_title;
    std::string packet = write::xmp::packet(meta);
    catalog.insert(core::Name("Metadata"),
                   Object(w.put_stream_raw(dict_of({{"Type", Object::name("Metadata")},
                                                    {"Subtype", Object::name("XML")}}),
                                           core::Bytes(core::ByteVec(packet.begin(), packet.end())))));
  }
  core::ObjRef root = w.put(Object(std::move(catalog)));
  if (user || owner) {
    core::Permissions p;
    if (perms && perms->size() == 8) {
      bool* flags[] = {&p.print, &p.modify, &p.copy, &p.annotate, &p.fill_forms,
                       &p.accessibility, &p.assemble, &p.print_hires};
      for (size_t i = 0; i < 8; ++i) *flags[i] = (*perms)[i];
    }
    auto rng = std::make_shared<std::mt19937_64>(seed);
    w.encryption = core::Encryptor::aes256_with_rng(
        core::as_bytes(user.value_or("")), core::as_bytes(owner.value_or("")), p,
        [rng](std::span<uint8_t> b) {
          for (auto& c : b) c = static_cast<uint8_t>((*rng)());
        });
  }
  auto bytes = std::move(w).finish(root);
  if (!bytes) throw std::runtime_error(bytes.error().display());
  return nb::bytes(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

}  // namespace

NB_MODULE(_quorvel_test_hooks, m) {
  using namespace quorvel;
  m.def("writer_sample", &writer_sample, "xref_stream"_a, "compress"_a, "object_streams"_a, "extra"_a = 0,
        "user"_a = nb::none(), "owner"_a = nb::none(), "perms"_a = nb::none(), "seed"_a = 0,
        "xmp_title"_a = nb::none());
  m.def("png_compression_from_str",
        [](const std::string& text) { return static_cast<int>(py::png_compression_from_str(text)); }, "text"_a);
  m.def(
      "image_format_from_str",
      [](const std::string& format, const std::string& compression, int64_t quality) -> nb::tuple {
        render::ImageFormat f = py::image_format_from_str(format, compression, quality);
        return std::visit(
            [](const auto& v) -> nb::tuple {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, render::ImageFormat::Png>) {
                return nb::make_tuple("png", static_cast<int>(v.level));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Jpeg>) {
                return nb::make_tuple("jpeg", static_cast<int>(v.quality));
              } else if constexpr (std::is_same_v<T, render::ImageFormat::Ppm>) {
                return nb::make_tuple("ppm");
              } else {
                return nb::make_tuple("bmp");
              }
            },
            f.value);
      },
      "format"_a, "compression"_a, "quality"_a);
}
