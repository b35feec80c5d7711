// Whole files protected by the AES-256 handler, checked by our own loader and
// by qpdf and pdfinfo when they are installed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/encrypt.h"
#include "core/immediate.h"
#include "core/stream_data.h"
#include "common/command.h"

using namespace quorvel::core;

namespace {

// A minimal serialiser for the fixture: strings as hex, names escaped.
void serialize(std::string& out, const Object& o) {
  switch (o.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += *o.as_bool() ? "true" : "false"; break;
    case Kind::Int: out += std::to_string(*o.as_int()); break;
    // std::to_string writes plain decimals such as 0.500000 and never an exponent, which PDF
    // number syntax does not allow.
    case Kind::Real: out += std::to_string(*o.as_real()); break;
    // Encrypted strings can hold arbitrary bytes. Two hex digits per byte, for example 5A for
    // 0x5A, avoid having to escape parentheses and backslashes.
    case Kind::String: {
      static const char* hex = "0123456789ABCDEF";
      out += '<';
      for (uint8_t b : *o.as_string()) {
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      out += '>';
      break;
    }
    case Kind::Name: out += "/" + o.as_name()->str(); break;
    case Kind::Array:
      out += '[';
      for (const auto& e : *o.as_array()) {
        serialize(out, e);
        out += ' ';
      }
      out += ']';
      break;
    case Kind::Dict:
      out += "<<";
      for (const auto& e : *o.as_dict()) {
        out += "/" + e.key.str() + " ";
        serialize(out, e.value);
        out += ' ';
      }
      out += ">>";
      break;
    case Kind::Stream: {
      // Works on a copy of the dictionary, so the caller's object stays unchanged. /Length is set
      // here because it must count the bytes really written: encryption turns the 17-byte content
      // used below into 48, a 16-byte IV plus 32 bytes of padded data.
      Dict d = o.as_stream()->dict;
      d.insert(Name("Length"), Object(static_cast<int64_t>(o.as_stream()->data.size())));
      serialize(out, Object(d));
      out += "\nstream\n";
      out.append(o.as_stream()->data.as_chars());
      out += "\nendstream";
      break;
    }
    case Kind::Ref: out += std::to_string(o.as_ref()->num) + " " + std::to_string(o.as_ref()->gen) + " R"; break;
  }
}

// Both the result and the object are taken without a check, so the text must be a valid literal.
// Indirect references are kept as references, since NoResolve looks nothing up.
Object parse_dict(std::string_view s) {
  Parser p(as_bytes(s));
  return *p.parse_object(NoResolve::instance());
}

// Objects 1..4 (catalog, pages, page, content) encrypted, 5 the /Encrypt dictionary.
std::string encrypted_file(Encryptor& enc, const Dict& encrypt_dict, std::string_view content) {
  // The position in this list fixes the object number: entry i is written as object i + 1, and the
  // references inside the literals rely on that.
  std::vector<Object> objects = {
      parse_dict("<< /Type /Catalog /Pages 2 0 R >>"),
      parse_dict("<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
      parse_dict("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"),
      Object(Stream{Dict(), Bytes::copy_of(as_bytes(content))}),
  };
  std::string out = "%PDF-2.0\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Encryption happens in place and has to precede serialisation, so that the bytes written and
    // the /Length derived from them are the encrypted ones. No object number is passed, because
    // AES-256 uses the file key directly for every object.
    enc.encrypt(objects[i]);
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n";
    serialize(out, objects[i]);
    out += "\nendobj\n";
  }
  // The fifth offset belongs to the /Encrypt dictionary. With the free entry 0 this makes the six
  // entries announced by "0 6" and by /Size.
  offsets.push_back(out.size());
  out += "5 0 obj\n";
  serialize(out, Object(encrypt_dict));  // never encrypted itself
  out += "\nendobj\n";
  size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  char line[32];
  for (size_t off : offsets) {
    // Every table entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter n, and a space with the line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R /Encrypt 5 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
         "<00112233445566778899AABBCCDDEEFF>] >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Puts the exit status in front of the output so that one string carries both. Callers compare the
// first 7 characters with "exit 0\n"; the line feed is part of that, so a status such as 10 cannot
// match. If the command could not be run the result is empty.
std::string run(const std::string& cmd) {
  auto r = quorvel::test::run_command(cmd);
  if (r.status == -1) return {};
  return "exit " + std::to_string(WEXITSTATUS(r.status)) + "\n" + r.out;
}

// The shell's command -v exits with 0 only when it finds the tool.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) == 0; }

}  // namespace

TEST(EncryptedFile, OpensWithEitherPasswordAndDecrypts) {
  Permissions perms;
  perms.copy = false;
  auto made = Encryptor::aes256(as_bytes("user"), as_bytes("owner"), perms);
  ASSERT_TRUE(made);
  std::string file = encrypted_file(made->first, made->second, "0 0 m 100 100 l S");
  // Both passwords must lead to the same file key, so each has to recover the same content from
  // identical bytes.
  for (std::string_view pw : {"user", "owner"}) {
    auto doc = Document::load_with_password(ByteVec(file.begin(), file.end()), pw);
    ASSERT_TRUE(doc) << pw << ": " << doc.error().display();
    auto page = doc->page(0);
    ASSERT_TRUE(page);
    auto content = page_content(*page, *doc);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->as_chars(), "0 0 m 100 100 l S");
  }
  // A wrong password must make the load itself fail, not yield a document with unreadable content.
  auto refused = Document::load_with_password(ByteVec(file.begin(), file.end()), "other");
  EXPECT_FALSE(refused);
}

// /UE and /OE one byte too long: the key their first 32 bytes unwrap is
// used when /Perms confirms it, and the file is refused when it does not
// (a stray byte in front) or cannot (no /Perms): never read with a wrong key.
TEST(EncryptedFile, WrappedKeysOfAnotherLength) {
  auto made = Encryptor::aes256(as_bytes("user"), as_bytes("owner"), Permissions{});
  ASSERT_TRUE(made);
  const Dict& sound = made->second;
  // Copies the sound dictionary and makes one key 33 bytes long. With the extra byte at the end
  // the first 32 bytes are still the right ones; in front, they become 5A followed by the first
  // 31, and a wrong key is unwrapped.
  auto with = [&](std::string_view key, bool in_front, bool perms) {
    Dict d = sound;
    ByteVec v = *d.get(key)->as_string();
    v.insert(in_front ? v.begin() : v.end(), 0x5A);
    d.insert(Name(key), Object(v));
    if (!perms) d.remove("Perms");
    return d;
  };
  struct Case {
    std::string_view key;
    bool in_front, perms;
    std::string_view password;
    bool opens;
  } cases[] = {
      {"UE", false, true, "user", true},   {"UE", true, true, "user", false},  {"UE", false, false, "user", false},
      {"OE", false, true, "owner", true},  {"OE", true, true, "owner", false}, {"OE", false, false, "owner", false},
      // The owner's key still opens a file whose /UE alone is damaged.
      {"UE", true, true, "owner", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.in_front ? " in front" : " at the end") + (c.perms ? "" : ", no /Perms") +
                 ", password " + std::string(c.password));
    // The same encryptor serves every case, so the content is always encrypted with the right file
    // key and only the dictionary varies.
    std::string file = encrypted_file(made->first, with(c.key, c.in_front, c.perms), "0 0 m 100 100 l S");
    auto doc = Document::load_with_password(ByteVec(file.begin(), file.end()), c.password);
    EXPECT_EQ(bool(doc), c.opens) << (doc ? "" : doc.error().display());
    if (!doc) {
      EXPECT_EQ(doc.error().display(), "encrypted documents are not supported");
      continue;
    }
    // A file that opened unexpectedly has already been recorded as a failure above, so its content
    // is not examined.
    if (!c.opens) continue;
    auto page = doc->page(0);
    ASSERT_TRUE(page);
    auto content = page_content(*page, *doc);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->as_chars(), "0 0 m 100 100 l S");
  }
}

TEST(EncryptedFile, ReadByOtherTools) {
  if (!have("qpdf") || !have("pdfinfo")) GTEST_SKIP() << "qpdf or pdfinfo not installed";
  Permissions perms;
  perms.copy = false;
  // Only copy and modify are withdrawn. Printing keeps its default, and pdfinfo must therefore
  // report print:yes beside copy:no and change:no.
  perms.modify = false;
  auto made = Encryptor::aes256(as_bytes("user"), as_bytes("owner"), perms);
  ASSERT_TRUE(made);
  std::string path = testing::TempDir() + "quorvel_aes256.pdf";
  {
    std::ofstream f(path, std::ios::binary);
    f << encrypted_file(made->first, made->second, "0 0 m 100 100 l S");
  }
  for (const char* pw : {"user", "owner"}) {
    // Error output is merged into the captured text, so a failing expectation also shows what the
    // tool complained about.
    std::string out = run("qpdf --password=" + std::string(pw) + " --check " + path + " 2>&1");
    EXPECT_EQ(out.substr(0, 7), "exit 0\n") << out;
    EXPECT_NE(out.find("R = 6"), std::string::npos) << out;
  }
  std::string info = run("pdfinfo -upw user " + path + " 2>&1");
  EXPECT_NE(info.find("Encrypted:"), std::string::npos) << info;
  EXPECT_NE(info.find("copy:no"), std::string::npos) << info;
  EXPECT_NE(info.find("print:yes"), std::string::npos) << info;
  EXPECT_NE(info.find("change:no"), std::string::npos) << info;
  // The option -opw presents the password as the owner's, so this covers the owner entries
  // separately from the user check above.
  std::string owner = run("pdfinfo -opw owner " + path + " 2>&1");
  EXPECT_EQ(owner.substr(0, 7), "exit 0\n") << owner;
  std::string wrong = run("pdfinfo -upw nope " + path + " 2>&1");
  EXPECT_NE(wrong.substr(0, 7), "exit 0\n") << wrong;
}
