// The file writer: slots, fills, both cross-reference forms, object streams,
// compression, encryption, /ID, offsets at the limits of their fields, and
// files read back by our loader and the checker.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "core/stream_data.h"
#include "write/deflate.h"
#include "write/file_checker.h"
#include "write/writer.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::ByteVec;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

std::string str(const ByteVec& b) { return std::string(b.begin(), b.end()); }
ByteVec str_bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

Dict dict(std::initializer_list<std::pair<const char*, Object>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) d.insert(Name(k), v);
  return d;
}

// Names the three switches in the order WriteOptions takes them and fixes the version at 1.7, so
// tests differ only in the switches.
WriteOptions mode(bool xref_stream, bool compress, bool object_streams) {
  return WriteOptions{xref_stream, compress, object_streams, 1, 7};
}

// A repeatable source of random bytes for encryption: the same seed gives the same bytes. The
// generator is held by shared pointer, so copies of the returned function advance one sequence
// instead of each starting it again.
core::FillRandom seeded(uint64_t seed) {
  auto rng = std::make_shared<std::mt19937_64>(seed);
  return [rng](std::span<uint8_t> b) {
    for (auto& c : b) c = static_cast<uint8_t>((*rng)());
  };
}

// A small document: catalogue, pages, one page with a content stream, an
// /Info with strings, and `extra` plain objects hanging off the catalogue.
struct Sample {
  Writer w;
  ObjRef root;
};

// Builds the document in a fixed order, so equal arguments give equal object numbers: pages 1,
// content 2, page 3, the extras from 4, then /Info and last the catalogue. With extra = 201 that
// makes 206 slots. Tests rely on this to compare two separately built samples object by object.
Sample sample(WriteOptions opts, size_t extra) {
  Sample s;
  // The options must be set before the first put_stream, because a stream is compressed when it is
  // put, not when the file is finished.
  s.w.options = opts;
  // The page needs its parent's number and the parent needs the page's, so the parent's number is
  // reserved first and its body filled once the page exists.
  ObjRef pages = s.w.reserve();
  ObjRef content = s.w.put_stream(Dict(), str_bytes("BT /F1 12 Tf 72 720 Td (Hello) Tj ET\n"));
  ObjRef page = s.w.put(Object(dict({{"Type", Object::name("Page")},
                                     {"Parent", Object(pages)},
                                     {"MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)})},
                                     {"Contents", Object(content)}})));
  EXPECT_TRUE(s.w.fill(pages, Object(dict({{"Type", Object::name("Pages")},
                                           {"Kids", Object(Array{Object(page)})},
                                           {"Count", Object(1)}}))));
  Array extras;
  for (size_t i = 0; i < extra; ++i) {
    extras.push_back(Object(s.w.put(Object(dict({{"N", Object(static_cast<int64_t>(i))},
                                                 {"S", Object::string("text " + std::to_string(i))},
                                                 {"R", Object(0.25 * static_cast<double>(i))}})))));
  }
  s.w.info = s.w.put(Object(dict({{"Title", Object::string("A (title)")}, {"Producer", Object::string("test")}})));
  s.root = s.w.put(Object(dict({{"Type", Object::name("Catalog")},
                                {"Pages", Object(pages)},
                                {"Extra", Object(std::move(extras))}})));
  return s;
}

TEST(Writer, NumbersAndFills) {
  Writer w;
  // Numbers start at 1 and rise by one with each call, whether it reserves a slot or fills it at
  // once. The body of object n is therefore in slots[n - 1].
  EXPECT_EQ(w.reserve(), (ObjRef{1, 0}));
  EXPECT_EQ(w.put(Object(1)), (ObjRef{2, 0}));
  EXPECT_EQ(w.put_stream(Dict(), str_bytes("x")), (ObjRef{3, 0}));
  EXPECT_EQ(w.put_stream_raw(Dict(), core::Bytes(str_bytes("y"))), (ObjRef{4, 0}));
  EXPECT_EQ(w.fill({3, 1}, Object()).error().display(), "cannot fill 3 1 R: this writer only issues generation 0");
  // Four numbers have been issued, so 0 and 5 are the nearest values on either side of the valid
  // range.
  EXPECT_EQ(w.fill({0, 0}, Object()).error().display(),
            "cannot fill 0 0 R: this writer never allocated that object number");
  EXPECT_EQ(w.fill({5, 0}, Object()).error().display(),
            "cannot fill 5 0 R: this writer never allocated that object number");
  EXPECT_EQ(w.fill({2, 0}, Object()).error().display(), "object 2 0 already has a body");
  EXPECT_TRUE(w.fill({1, 0}, Object(7)).has_value());
  EXPECT_EQ(w.fill({1, 0}, Object(8)).error().display(), "object 1 0 already has a body");
  // The refused second fill left the first body, 7, in place.
  EXPECT_EQ(*w.slots[0], Object(7));
  // A sealed stream holds ciphertext of a key its source was opened without:
  // refused in either fill mode, the slot left empty.
  for (bool spell : {false, true}) {
    // The third member of the stream marks it as sealed. Both modes are tried because one keeps
    // the object for later and the other writes it out during the fill.
    Writer s;
    s.spell_on_fill = spell;
    ObjRef r = s.reserve();
    auto sealed = s.fill(r, Object(core::Stream{Dict(), core::Bytes(str_bytes("ciphertext")), true}));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().display(), "stream is encrypted and the document was opened without its password");
    EXPECT_FALSE(s.filled(r.num));
  }
}

// Keeps only a count of the bytes it is offered, which is enough to show how far a writer got, and
// can act as a disk that fills up.
class CountingSink final : public ByteSink {
 public:
  Result<void> write_all(core::ByteSpan b) override {
    // The count is raised before the limit is tested, so it includes the write that fails.
    // Reaching fail_after exactly still succeeds; one byte more is an error.
    written += b.size();
    if (fail_after && written > *fail_after) return fail(err::Io{"disk full"});
    return {};
  }
  size_t written = 0;
  std::optional<size_t> fail_after;
};

TEST(Writer, NeverFilledWritesNothing) {
  Writer w;
  w.put(Object(1));
  w.put(Object(2));
  w.put(Object(3));
  // Slots 4 and 6 stay empty, and the error names the lower one. The sink must have received
  // nothing, so the slots have to be checked before even the header goes out.
  w.reserve();
  w.put(Object(5));
  w.reserve();
  CountingSink sink;
  auto r = std::move(w).finish_into_with({1, 0}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "object 4 0 was reserved but never filled");
  EXPECT_EQ(sink.written, 0u);
}

TEST(Writer, SinkFailureIsIo) {
  Sample s = sample(mode(true, true, true), 3);
  CountingSink sink;
  // 100 bytes let the 15-byte header through and stop the writer part-way, so the sink's error has
  // to travel back out of finish_into_with.
  sink.fail_after = 100;
  auto r = std::move(s.w).finish_into_with(s.root, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "i/o error: disk full");
}

TEST(Writer, EmptyWriter) {
  Writer table;
  table.options = mode(false, true, true);
  std::string t = str(*std::move(table).finish({1, 0}));
  EXPECT_TRUE(t.starts_with("%PDF-1.7\n\x25\xE2\xE3\xCF\xD3\n"));
  size_t x = t.find("xref\n");
  ASSERT_NE(x, std::string::npos);
  // The 31 characters are "xref\n" (5), "0 1\n" (4), one entry of exactly 20 bytes including its
  // two-byte line end, and the first two letters of "trailer".
  EXPECT_EQ(t.substr(x, 31), "xref\n0 1\n0000000000 65535 f\r\ntr");
  EXPECT_NE(t.find("/Root 1 0 R /Size 1 >>\nstartxref\n" + std::to_string(x) + "\n%%EOF"), std::string::npos);
  EXPECT_TRUE(t.ends_with("%%EOF"));

  Writer stream;
  // With no objects put, the cross-reference stream itself becomes object 1, hence /Size 2. The
  // table form above adds no object and has /Size 1. Neither form requires the root to be a
  // catalogue.
  std::string s = str(*std::move(stream).finish({1, 0}));
  EXPECT_NE(s.find("1 0 obj\n<< /Filter /FlateDecode /ID ["), std::string::npos);
  EXPECT_NE(s.find("/Size 2 /Type /XRef /W [1 4 2] >>"), std::string::npos);
  EXPECT_TRUE(s.ends_with("%%EOF"));
  EXPECT_EQ(test::check_written_file(ByteVec(s.begin(), s.end())), "");
}

TEST(Writer, HeaderVersion) {
  Writer w;
  w.options.major = 2;
  w.options.minor = 0;
  EXPECT_TRUE(str(*std::move(w).finish({1, 0})).starts_with("%PDF-2.0\n"));
}

TEST(Writer, ObjectStreamGroups) {
  Writer w;
  for (int i = 0; i < 201; ++i) w.put(Object(Array{Object(i)}));
  w.put_stream(Dict(), str_bytes("data"));
  ByteVec file = *std::move(w).finish({1, 0});
  EXPECT_EQ(test::check_written_file(file), "");
  auto x = core::parse_section_at(core::Bytes(file), *core::find_startxref(file));
  // The cross-reference section is parsed directly, because loading the document would hide
  // whether an object came from an object stream.
  ASSERT_TRUE(x);
  // 202 slots: the groups are objects 203 (200 members) and 204 (1 member).
  size_t in_203 = 0, in_204 = 0;
  for (const auto& [num, e] : x->xref.entries) {
    if (auto c = std::get_if<core::xref_entry::Compressed>(&e)) {
      (c->stream == 203 ? in_203 : in_204)++;
      // A group holds at most 200 members, so the 201st array starts the second one.
      if (num == 201) {
        EXPECT_EQ(c->stream, 204u);
      }
    }
  }
  EXPECT_EQ(in_203, 200u);
  EXPECT_EQ(in_204, 1u);
  // Object 202 is a stream, which can't be put inside an object stream, so it has an offset of its
  // own in the file.
  EXPECT_TRUE(std::holds_alternative<core::xref_entry::InFile>(*x->xref.find(202)));
  // 202 slots, two object streams and the cross-reference stream make 205 objects; /Size is the
  // highest number plus one.
  EXPECT_EQ(x->xref.trailer.get("Size")->as_int(), 206);
}

TEST(Writer, NoObjectStreamsWithoutTheFlag) {
  Sample s = sample(mode(true, true, false), 20);
  ByteVec file = *std::move(s.w).finish(s.root);
  auto x = core::parse_section_at(core::Bytes(file), *core::find_startxref(file));
  ASSERT_TRUE(x);
  for (const auto& [num, e] : x->xref.entries) {
    EXPECT_FALSE(std::holds_alternative<core::xref_entry::Compressed>(e)) << num;
  }
  EXPECT_EQ(test::check_written_file(file), "");
}

TEST(Writer, BuildObjstmExample) {
  Object a(dict({{"A", Object(1)}}));
  Object b(Array{Object(1), Object(2), Object(3)});
  std::pair<uint32_t, const Object*> members[] = {{3, &a}, {5, &b}};
  auto s = build_objstm(members, false);
  ASSERT_TRUE(s);
  // The index "3 0 5 11 " is 9 characters long, which gives /First. Offsets count from there:
  // object 3 is at 0, and its text "<< /A 1 >> " takes 11 characters with the separating space, so
  // object 5 is at 11.
  EXPECT_EQ(s->dict.get("First")->as_int(), 9);
  EXPECT_EQ(s->dict.get("N")->as_int(), 2);
  EXPECT_EQ(std::string(s->data.as_chars()), "3 0 5 11 << /A 1 >> [1 2 3] ");
  // A stream hidden inside an array must be refused as well, so the check has to look below the
  // top level of each member.
  Object nested(Array{Object(core::Stream{})});
  std::pair<uint32_t, const Object*> bad[] = {{1, &nested}};
  EXPECT_EQ(build_objstm(bad, false).error().display(), "stream objects must be indirect, not nested");
}

TEST(Writer, StreamsAndCompression) {
  Writer w;
  // Data that already has a /Filter is stored as given; its size stays at 2 + 8 = 10 bytes.
  ObjRef jpeg = w.put_stream(dict({{"Filter", Object::name("DCTDecode")}}), str_bytes("\xFF\xD8jpegdata"));
  ObjRef raw = w.put_stream_raw(Dict(), core::Bytes(str_bytes("raw raw raw raw")));
  ObjRef plain = w.put_stream(dict({{"DecodeParms", Object(Dict())}}), str_bytes(std::string(1000, 'a')));
  ObjRef len = w.put(Object(3));
  // The /Length given here refers to an object that holds 3, while the data has 6 bytes. The
  // writer puts the real length in directly, so a stale or indirect /Length from a source can't
  // end up in the file.
  ObjRef indirect = w.put_stream_raw(dict({{"Length", Object(len)}}), core::Bytes(str_bytes("abcdef")));
  // The slots are looked at before finish, which consumes the writer. They also show that
  // put_stream compresses at once and put_stream_raw doesn't.
  EXPECT_EQ(w.slots[jpeg.num - 1]->as_stream()->data.size(), 10u);
  EXPECT_EQ(w.slots[raw.num - 1]->as_stream()->dict.get("Filter"), nullptr);
  EXPECT_TRUE(w.slots[plain.num - 1]->as_stream()->dict.get("Filter")->is_name("FlateDecode"));
  ByteVec file = *std::move(w).finish({1, 0});
  std::string t = str(file);
  EXPECT_NE(t.find("<< /Filter /DCTDecode /Length 10 >>\nstream\n\xFF\xD8jpegdata\nendstream"), std::string::npos);
  EXPECT_NE(t.find("<< /Length 15 >>\nstream\nraw raw raw raw\nendstream"), std::string::npos);
  EXPECT_NE(t.find(std::to_string(indirect.num) + " 0 obj\n<< /Length 6 >>\nstream\nabcdef\nendstream"),
            std::string::npos);
  EXPECT_EQ(test::check_written_file(file), "");
  auto doc = core::Document::load_with_password(core::Bytes(file), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  auto got = doc->get(plain);
  ASSERT_TRUE(got && got->as_stream());
  EXPECT_EQ(std::string(core::decoded_stream_data_with(src, *got->as_stream())->as_chars()), std::string(1000, 'a'));
}

// Streams compressed one after another on a thread come out as zlib makes
// each alone with the same settings, whether small or past the size kept
// in the thread's buffer, and appended after what a buffer holds.
TEST(Deflate, EveryStreamAsZlibAlone) {
  std::mt19937 rng(7);
  auto text = [&](size_t n) {
    ByteVec v(n);
    // The literal has 12 characters, and index 12 is its closing zero byte, so the 13 choices stay
    // within the array and the text contains zero bytes too.
    for (auto& b : v) b = static_cast<uint8_t>("abcdefgh \n()"[rng() % 13]);
    return v;
  };
  ByteVec noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  // The order matters: short inputs and an empty one follow the 3 MiB text, so state or a buffer
  // size left over from the large stream would show up in their output.
  const std::vector<ByteVec> inputs = {ByteVec(), str_bytes(std::string(1000, 'a')), noise, text(3u << 20),
                                       text(70000), ByteVec(), text(100)};
  for (const ByteVec& in : inputs) {
    ByteVec want(compressBound(static_cast<uLong>(in.size())));
    uLongf n = static_cast<uLongf>(want.size());
    // compressBound gives a buffer large enough for any result, and compress2 then sets n to the
    // real length. Level 6 must match the level deflate uses, or the bytes would differ.
    ASSERT_EQ(compress2(want.data(), &n, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
    want.resize(n);
    EXPECT_EQ(deflate(in), want) << in.size();
    ByteVec appended = str_bytes("head");
    deflate_into(in, appended);
    // The comparison begins after the four bytes of "head", where the compressed data must start.
    EXPECT_EQ(ByteVec(appended.begin() + 4, appended.end()), want) << in.size();
  }
}

TEST(Writer, OffsetsAtTheFieldLimits) {
  // The start offset makes a tiny file behave as if it began gigabytes in, so the limits are
  // reached without writing that much; the sink drops the bytes.
  auto finish_at = [](bool xref_stream, uint64_t start) -> std::string {
    Writer w;
    w.options = mode(xref_stream, false, false);
    w.put(Object(1));
    CountingSink sink;
    auto r = std::move(w).finish_into_at({1, 0}, sink, start);
    return r ? "ok" : r.error().display();
  };
  // The last object stands 8 + 6 + 20 bytes after the start in both forms.
  const uint64_t header = 15;
  EXPECT_EQ(finish_at(true, 0xFFFFFFFFull - header - 20), "ok");
  // Object 1 lands on 0xFFFFFFFF, which still fits in four bytes. What fails is the
  // cross-reference stream, which comes after it and needs an offset entry as well.
  EXPECT_EQ(finish_at(true, 0xFFFFFFFFull - header), "file offset exceeds the 4-byte xref field");
  EXPECT_EQ(finish_at(true, 0xFFFFFFFFull + 1), "file offset exceeds the 4-byte xref field");
  // Object 1 lands on 9999999999, the largest ten-digit number, and one byte more fails. The table
  // stands even further on, but it isn't an object and has no entry in itself, so its position
  // doesn't hit this limit.
  EXPECT_EQ(finish_at(false, 9999999999ull - header), "ok");
  EXPECT_EQ(finish_at(false, 9999999999ull - header + 1), "file offset exceeds the 10-digit xref table field");
}

// Every object of a run, read back through our loader, against the clear run.
void expect_same_objects(const ByteVec& file, const ByteVec& clear, std::string_view password, uint32_t slots) {
  auto a = core::Document::load_with_password(core::Bytes(file), password);
  auto b = core::Document::load_with_password(core::Bytes(clear), "");
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b);
  core::Immediate sa(*a), sb(*b);
  for (uint32_t n = 1; n <= slots; ++n) {
    auto x = b->get(n, 0);
    // A number that can't be read from the clear file is skipped; one that can must be readable
    // from the other file too.
    if (!x) continue;
    auto y = a->get(n, 0);
    ASSERT_TRUE(y) << n;
    // Streams are compared by their decoded data, since encryption changes the stored bytes and
    // their length. Other objects are compared whole, strings included.
    if (x->as_stream()) {
      ASSERT_TRUE(y->as_stream()) << n;
      auto da = core::decoded_stream_data_with(sa, *y->as_stream());
      auto db = core::decoded_stream_data_with(sb, *x->as_stream());
      ASSERT_TRUE(da && db) << n;
      EXPECT_EQ(std::string(da->as_chars()), std::string(db->as_chars())) << n;
    } else {
      EXPECT_EQ(*y, *x) << n;
    }
  }
}

TEST(Writer, EveryModeChecksAndReadsBack) {
  // The four low bits of the counter are the four switches, so 0 to 15 covers each combination
  // once; 5, for example, is a cross-reference stream with object streams, uncompressed and
  // unencrypted.
  for (int bits = 0; bits < 16; ++bits) {
    bool xs = bits & 1, comp = bits & 2, os = bits & 4, enc = bits & 8;
    // No extras fit in one object stream; 201 pass the limit of 200 members and force a second
    // one.
    for (size_t extra : {size_t{0}, size_t{201}}) {
      SCOPED_TRACE(testing::Message() << "xref_stream " << xs << " compress " << comp << " objstm " << os
                                      << " encrypt " << enc << " extra " << extra);
      Sample clear = sample(mode(xs, comp, os), extra);
      // Read before finish, which moves the writer away.
      const auto slots = static_cast<uint32_t>(clear.w.slots.size());
      ByteVec clear_file = *std::move(clear.w).finish(clear.root);
      EXPECT_EQ(test::check_written_file(clear_file), "");
      if (!enc) continue;
      Sample s = sample(mode(xs, comp, os), extra);
      s.w.encryption = core::Encryptor::aes256_with_rng(core::as_bytes("user"), core::as_bytes("owner"),
                                                        core::Permissions{}, seeded(7));
      ByteVec file = *std::move(s.w).finish(s.root);
      EXPECT_EQ(test::check_written_file(file, "user"), "");
      EXPECT_EQ(test::check_written_file(file, "owner"), "");
      // A wrong password must make the checker complain; otherwise the two clean results above
      // would prove nothing about encryption.
      EXPECT_NE(test::check_written_file(file, "wrong"), "");
      expect_same_objects(file, clear_file, "owner", slots);
      std::string t = str(file);
      // These searches matter most in the uncompressed modes, where a string or page text that was
      // left unencrypted would be readable in the file.
      EXPECT_EQ(t.find("A (title)"), std::string::npos);
      EXPECT_EQ(t.find("Hello"), std::string::npos);
    }
  }
}

// Objects filled in any order give the same file whether the writer keeps
// them or spells each out as it comes (straight from a source object with
// its references mapped, or from a copy), in every mode, encrypted or not.
TEST(Writer, SpelledOnFillGivesTheSameBytes) {
  // Maps each reference to the next number, so a reference written without mapping would change
  // the bytes and fail the comparison.
  struct Next final : ser::RefMap {
    ObjRef target(ObjRef r) const override { return ObjRef{r.num + 1, 0}; }
  };
  auto run = [](WriteOptions opts, bool encrypt, bool spell) {
    Writer w;
    w.options = opts;
    w.spell_on_fill = spell;
    // Encryption is set before the first fill, because a writer that spells objects as they come
    // has to encrypt them at that moment. Each run makes a new generator from the same seed, so
    // both draw the same random bytes.
    if (encrypt) {
      w.encryption = core::Encryptor::aes256_with_rng(core::as_bytes("user"), core::as_bytes("owner"),
                                                      core::Permissions{}, seeded(3));
    }
    std::vector<ObjRef> refs;
    for (int i = 0; i < 260; ++i) refs.push_back(w.reserve());
    // Filling from the highest number down means that objects arrive out of file order and most
    // references name slots that are still empty. Slot 0, the catalogue, is filled last.
    for (uint32_t i = 259; i >= 1; --i) {
      const Object text = Object::string("text (" + std::to_string(i) + ")");
      Result<void> r;
      // Multiples of 7 are tested first, so 21 becomes a stream although 3 divides it as well.
      if (i % 7 == 0) {
        r = w.fill(refs[i], Object(core::Stream{dict({{"Filter", Object::name("FlateDecode")}, {"T", text}}),
                                                core::Bytes(str_bytes("data " + std::to_string(i)))}));
      } else if (i % 3 == 0) {
        // The source names {i, 0}; the file names its target {i + 1, 0}.
        Object source(dict({{"Next", Object(ObjRef{i, 0})}, {"S", text}, {"A", Object(Array{Object(0.5)})}}));
        // fill_mapped is used only when the writer reports that it spells objects; otherwise the
        // same object is built with the reference already mapped. For i = 3 the source names
        // object 3 and both paths must write 4 0 R.
        if (spell && w.spells_objects()) {
          r = w.fill_mapped(refs[i], source, Next{});
        } else {
          r = w.fill(refs[i], Object(dict({{"Next", Object(ObjRef{i + 1, 0})}, {"S", text},
                                          {"A", Object(Array{Object(0.5)})}})));
        }
      } else {
        r = w.fill(refs[i], Object(Array{Object(refs[i - 1]), text, Object(static_cast<int64_t>(i))}));
      }
      EXPECT_TRUE(r) << i << ": " << r.error().display();
    }
    EXPECT_TRUE(w.fill(refs[0], Object(dict({{"Type", Object::name("Catalog")}, {"Last", Object(refs[259])}}))));
    auto file = std::move(w).finish(refs[0]);
    EXPECT_TRUE(file) << file.error().display();
    return file ? *file : ByteVec();
  };
  for (int bits = 0; bits < 16; ++bits) {
    bool xs = bits & 1, comp = bits & 2, os = bits & 4, enc = bits & 8;
    SCOPED_TRACE(testing::Message() << "xref_stream " << xs << " compress " << comp << " objstm " << os
                                    << " encrypt " << enc);
    const ByteVec kept = run(mode(xs, comp, os), enc, false);
    const ByteVec spelled = run(mode(xs, comp, os), enc, true);
    // The files are compared as whole byte strings, so offsets, compression and the encrypted data
    // must all agree, not only the objects' meaning.
    EXPECT_EQ(str(spelled), str(kept));
    EXPECT_EQ(test::check_written_file(spelled, enc ? "user" : ""), "");
  }
}

TEST(Writer, Deterministic) {
  auto run = [](bool reversed, uint64_t seed, bool encrypt) {
    Writer w;
    Dict d;
    const char* keys[] = {"Type", "Alpha", "Zeta", "Mid", "Count", "b"};
    for (int i = 0; i < 6; ++i) {
      int k = reversed ? 5 - i : i;
      // The value follows the key's place in the list, not the insertion step, so both orders
      // build the same dictionary and any difference in the file could come only from insertion
      // order.
      d.insert(Name(keys[k]), Object(static_cast<int64_t>(k)));
    }
    ObjRef r = w.put(Object(d));
    w.put_stream(d, str_bytes("stream data"));
    if (encrypt) {
      w.encryption = core::Encryptor::aes256_with_rng(core::as_bytes("u"), core::as_bytes("o"), core::Permissions{},
                                                      seeded(seed));
    }
    return *std::move(w).finish(r);
  };
  EXPECT_EQ(run(false, 1, false), run(true, 1, false));
  EXPECT_EQ(run(false, 1, true), run(true, 1, true));
  // A different seed must change the encrypted file, which shows that the random source is really
  // used and the equality above isn't empty.
  EXPECT_NE(run(false, 1, true), run(false, 2, true));
  // /ID is the first 16 bytes of the digest of the bytes before the xref.
  ByteVec f = run(false, 0, false);
  std::string t = str(f);
  size_t id = t.find("/ID [<");
  ASSERT_NE(id, std::string::npos);
  // "/ID [<" is 6 characters long, and 16 bytes take 32 hex digits.
  std::string hex = t.substr(id + 6, 32);
  // The last " 0 obj" followed by a dictionary is the cross-reference stream. The search goes back
  // to the line break before its number, so xref_obj is both where that object starts and how many
  // bytes come before it.
  size_t xref_obj = t.rfind("\n", t.rfind(" 0 obj\n<<")) + 1;
  auto digest = core::sha256(core::ByteSpan(f.data(), xref_obj));
  std::string want;
  for (int i = 0; i < 16; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", digest[i]);
    want += b;
  }
  EXPECT_EQ(hex, want);
  // In a new file both halves of /ID are the same value.
  EXPECT_NE(t.find("/ID [<" + want + "> <" + want + ">]"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::write
