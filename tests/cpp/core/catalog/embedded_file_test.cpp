/*
 * Checks how file specifications are read from strings and dictionaries, how the bytes behind one
 * are fetched, and how the catalog's name tree of embedded files becomes a flat list. The tests
 * fill an in-memory source by object number and run the readers on it. Reading a specification
 * only records the stream's reference; a later call follows it and reports what went wrong.
 */
#include <gtest/gtest.h>

#include "core/catalog/embedded_file.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;

TEST(FileSpec, Table) {
  MemSource src;
  src.put_text(12, "<< >>");
  auto spec = [&](std::string_view text) { return file_spec_with(src, parse(text)); };
  auto s = spec("(file.txt)");
  EXPECT_EQ(s->file, test::bytes_of("file.txt"));
  EXPECT_FALSE(s->unicode_file || s->description || s->file_system || s->ref || s->volatile_);
  // Inside /EF the /UF entry is preferred, so 12 is chosen over 13. Neither object 13 nor 7 exists
  // here, as the reference is not followed yet.
  EXPECT_EQ(spec("<< /EF << /F 13 0 R /UF 12 0 R >> >>")->ref, (ObjRef{12, 0}));
  EXPECT_EQ(spec("<< /EF << /DOS 7 0 R >> >>")->ref, (ObjRef{7, 0}));
  EXPECT_FALSE(spec("<< /EF << /F << >> >> >>")->ref);
  EXPECT_TRUE(spec("<< /V true >>")->volatile_);
  EXPECT_FALSE(spec("<< /V 1 >>")->volatile_);
  EXPECT_EQ(spec("<< /FS /URL /F (http://x) >>")->file_system, "URL");
  EXPECT_FALSE(spec("<< /FS (URL) >>")->file_system);
  // FEFF marks UTF-16BE, so 00E9 comes out as the UTF-8 bytes C3 A9.
  auto both = spec("<< /UF <FEFF00E9> /F (e) /Desc (d) >>");
  EXPECT_EQ(both->unicode_file, "\xC3\xA9");
  EXPECT_EQ(both->description, "d");
  for (std::string_view none : {"/Name", "null", "3", "[(a)]"}) EXPECT_FALSE(spec(none)) << none;
  // A stream is refused even though it carries a dictionary.
  EXPECT_FALSE(file_spec_with(src, test::stream("<< >>", "x")));
}

TEST(FileSpec, DataErrors) {
  MemSource src;
  src.put(5, test::stream("<< /Type /EmbeddedFile >>", "payload"));
  src.put_text(6, "<< >>");
  FileSpec s;
  EXPECT_EQ(file_spec_data_with(src, s).error().display(), "missing required key /EF");
  s.ref = ObjRef{6, 0};
  EXPECT_EQ(file_spec_data_with(src, s).error().display(), "type mismatch: expected stream, found dictionary");
  s.ref = ObjRef{7, 0};
  EXPECT_EQ(file_spec_data_with(src, s).error().display(), "object 7 0 not found");
  s.ref = ObjRef{5, 0};
  auto data = file_spec_data_with(src, s);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), "payload");
}

TEST(EmbeddedFiles, TreeOrderAndParams) {
  MemSource src;
  src.put_text(1, "<< /Names << /EmbeddedFiles << /Kids [2 0 R 3 0 R] >> >> >>");
  // The value of (skip) is a name, not a file specification, so that pair is dropped and three of
  // the four remain.
  src.put_text(2, "<< /Names [(z.txt) << /F (z.txt) /EF << /F 10 0 R >> >> (skip) /Name] >>");
  src.put_text(3, "<< /Names [(a.txt) (a.txt) (b) << /EF << /F 11 0 R >> >>] >>");
  src.put(10, test::stream("<< /Subtype /application#2Fpdf /Params 12 0 R >>", "%PDF"));
  // A string /Subtype, a negative /Size and a date holding just "D" each leave their field unset
  // without losing the file.
  src.put(11, test::stream("<< /Subtype (text/plain) /Params << /Size -5 /CreationDate <FEFF0044> >> >>", "b"));
  src.put_text(12, "<< /Size 4 /CreationDate (D:20240102030405+01'30') /ModDate (D:2024) /CheckSum <00FF> >>");
  auto files = embedded_files_with(src, *parse("<< /Root 1 0 R >>").as_dict());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "z.txt");
  EXPECT_EQ(files[0].mime, "application/pdf");
  EXPECT_EQ(files[0].size, 4u);
  EXPECT_EQ(files[0].created->to_iso8601(), "2024-01-02T03:04:05+01:30");
  // Missing parts of D:2024 become January 1, midnight, UTC.
  EXPECT_EQ(files[0].modified->to_iso8601(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(files[0].checksum, (ByteVec{0x00, 0xFF}));
  EXPECT_EQ(files[1].name, "a.txt");
  EXPECT_FALSE(files[1].spec.ref || files[1].mime);
  EXPECT_FALSE(files[2].mime || files[2].size || files[2].created);
}

}  // namespace
}  // namespace quorvel::core
