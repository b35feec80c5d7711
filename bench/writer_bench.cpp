// Driver of bench/writer_bench.py. Modes:
//   generate PAGES OUT   the uncompressed classic-table input file
//   slots PAGES OUT      the same graph built as slots, finished with the
//                        producers' options; prints the seconds of finish
//   rewrite IN OUT       our loader reads IN, every object goes to a writer,
//                        finished with the producers' options
// A graph of PAGES pages: per page a page dictionary, a ~4 KB content
// stream, resources, a font, eight link annotations with their actions and
// border styles, and the /Annots array (30 objects a page).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/document.h"
#include "write/writer.h"

using namespace quorvel;
using core::Array;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

namespace {

// Values are copied into the dictionary, not moved, because the elements of an initializer list
// are const. Callers nest this to write a whole PDF object as one expression.
Dict dict(std::initializer_list<std::pair<const char*, Object>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) d.insert(Name(k), v);
  return d;
}

Array nums(std::initializer_list<double> v) {
  Array a;
  for (double x : v) a.emplace_back(x);
  return a;
}

// Appends text-and-rule pairs until the string reaches 4000 bytes. A pair is about 102 bytes, so
// page 0 takes 39 of them and the text baselines run from 760 down to 228, still on the page. The
// page number in the text makes each page's stream differ.
core::ByteVec content(size_t page) {
  std::string s;
  char line[160];
  for (int i = 0; s.size() < 4000; ++i) {
    std::snprintf(line, sizeof line,
                  "BT /F1 11 Tf 72 %d Td (Line %d of page %zu: the quick brown fox jumps) Tj ET\n0.5 w %d %d m %d "
                  "%d l S\n",
                  760 - 14 * i, i, page, 72 + i, 700 - i, 540 - i, 700 - i);
    s += line;
  }
  return core::ByteVec(s.begin(), s.end());
}

// Builds the page tree with references in both directions, so the pages node and each page get a
// number by reserve first and their contents by fill once the children exist. The writer comes
// back unfinished, without a catalogue; the caller adds that with add_catalog and then calls
// finish.
write::Writer graph(size_t pages, write::WriteOptions opts) {
  write::Writer w;
  w.options = opts;
  // Keep this as the first object taken from the writer: add_catalog refers to the pages node as
  // object 1 instead of being handed this reference.
  ObjRef root_pages = w.reserve();
  Array kids;
  for (size_t p = 0; p < pages; ++p) {
    // Reserved ahead of its contents because each annotation names the page in /P, while the page
    // itself names the annotation array.
    ObjRef page = w.reserve();
    kids.push_back(Object(page));
    ObjRef contents = w.put_stream(Dict(), content(p));
    // Font and resources are written anew for every page, so the graph carries many equal objects
    // rather than one shared font.
    ObjRef font = w.put(Object(dict({{"Type", Object::name("Font")},
                                     {"Subtype", Object::name("Type1")},
                                     {"BaseFont", Object::name("Helvetica")},
                                     {"Encoding", Object::name("WinAnsiEncoding")}})));
    ObjRef res = w.put(Object(dict({{"Font", Object(dict({{"F1", Object(font)}}))},
                                    {"ProcSet", Object(Array{Object::name("PDF"), Object::name("Text")})}})));
    Array annots;
    for (int a = 0; a < 8; ++a) {
      ObjRef action = w.put(Object(dict({{"S", Object::name("URI")},
                                         {"URI", Object::string("https://example.org/p" + std::to_string(p) + "/" +
                                                                std::to_string(a))}})));
      ObjRef border = w.put(Object(dict({{"Type", Object::name("Border")}, {"W", Object(0)},
                                         {"S", Object::name("S")}})));
      // Link boxes step down by 60 from 700 to 280, each 12.25 high. The fractions put real
      // numbers as well as whole ones into the output.
      double y = 700.0 - 60.0 * a;
      annots.push_back(Object(w.put(Object(dict({{"Type", Object::name("Annot")},
                                                  {"Subtype", Object::name("Link")},
                                                  {"Rect", Object(nums({72, y, 300.5, y + 12.25}))},
                                                  {"BS", Object(border)},
                                                  {"P", Object(page)},
                                                  {"A", Object(action)}})))));
    }
    ObjRef annots_ref = w.put(Object(std::move(annots)));
    (void)w.fill(page, Object(dict({{"Type", Object::name("Page")},
                                    {"Parent", Object(root_pages)},
                                    {"MediaBox", Object(nums({0, 0, 612, 792}))},
                                    {"Resources", Object(res)},
                                    {"Contents", Object(contents)},
                                    {"Annots", Object(annots_ref)}})));
  }
  (void)w.fill(root_pages, Object(dict({{"Type", Object::name("Pages")},
                                        {"Kids", Object(std::move(kids))},
                                        {"Count", Object(static_cast<int64_t>(pages))}})));
  return w;
}

// Holds only for a writer filled by graph, whose first reservation is the pages node; on another
// writer, 1 0 R could be any object.
ObjRef add_catalog(write::Writer& w) {
  return w.put(Object(dict({{"Type", Object::name("Catalog")}, {"Pages", Object(ObjRef{1, 0})}})));
}

// The result serves as the process exit code. If the file can't be opened, the stream is already
// in a failed state, the write does nothing and 1 is returned.
int save(const core::ByteVec& bytes, const char* path) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return f ? 0 : 1;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Copies the objects in number order without touching the references inside them, so each must get
// the same number in the new file as in the old. The clock covers reading, loading, copying,
// finishing and saving.
int rewrite(const char* in, const char* out) {
  auto t0 = std::chrono::steady_clock::now();
  std::ifstream f(in, std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function.
  core::ByteVec bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto doc = core::Document::load_with_password(core::Bytes(std::move(bytes)), "");
  if (!doc) {
    std::cerr << doc.error().display() << "\n";
    return 1;
  }
  // The index may have gaps, so the copy runs to the highest number, not to the number of entries.
  uint32_t max = 0;
  for (const auto& [num, e] : doc->xref().entries) max = std::max(max, num);
  write::Writer w;
  for (uint32_t n = 1; n <= max; ++n) {
    auto obj = doc->get(n, 0);
    if (!obj) {
      // An empty object holds the place of a number that can't be read. If object 5 were skipped
      // instead, object 6 would be written as 5 and every reference to 6 would reach its
      // neighbour.
      w.put(Object());
      continue;
    }
    if (auto* s = obj->as_stream()) {
      Dict d = s->dict;
      // The data is passed on as the loaded stream holds it, with no decoding here, so entries
      // such as Filter must stay. Length is dropped because the writer receives the bytes
      // themselves.
      d.remove("Length");
      w.put_stream(std::move(d), core::ByteVec(s->data.data(), s->data.data() + s->data.size()));
    } else {
      w.put(std::move(*obj));
    }
  }
  const Object* root = doc->trailer().get("Root");
  // finish takes a reference, so a trailer whose Root is absent or a direct object can't be
  // rewritten. The old reference remains right because the numbers were kept.
  if (!root || !root->as_ref()) return 1;
  auto file = std::move(w).finish(*root->as_ref());
  if (!file) {
    std::cerr << file.error().display() << "\n";
    return 1;
  }
  int rc = save(*file, out);
  std::printf("%.6f\n", since(t0));
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: writer_bench generate|slots PAGES OUT | rewrite IN OUT\n";
    return 2;
  }
  std::string mode = argv[1];
  // Tested before the page count is parsed, since here the second argument is a path and stoul
  // would throw on it.
  if (mode == "rewrite") return rewrite(argv[2], argv[3]);
  size_t pages = std::stoul(argv[2]);
  if (mode == "generate") {
    write::Writer w = graph(pages, write::WriteOptions{false, false, false, 1, 7});
    ObjRef root = add_catalog(w);
    auto file = std::move(w).finish(root);
    return file ? save(*file, argv[3]) : 1;
  }
  if (mode == "slots") {
    // Building and finishing are clocked apart, and the save falls outside both, unlike the single
    // figure that rewrite prints.
    auto t0 = std::chrono::steady_clock::now();
    write::Writer w = graph(pages, write::WriteOptions{});
    ObjRef root = add_catalog(w);
    double build = since(t0);
    auto t1 = std::chrono::steady_clock::now();
    auto file = std::move(w).finish(root);
    double finish = since(t1);
    if (!file) return 1;
    std::printf("%.6f %.6f %zu\n", build, finish, w.slots.size());
    return save(*file, argv[3]);
  }
  return 2;
}
