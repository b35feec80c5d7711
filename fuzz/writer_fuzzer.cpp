// The writer over hostile objects: the objects parsed from the input become
// slots; the first byte picks the output mode and a seeded AES-256. A
// finished file must load through our reader with every object equal.
#include <cstddef>
#include <cstdint>
#include <random>

#include "core/document.h"
#include "core/parser.h"
#include "write/writer.h"
#include "object_equiv.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  core::ByteSpan bytes(data + 1, size - 1);
  write::Writer w;
  w.options = write::WriteOptions{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0, 1, 7};
  core::Parser p(bytes);
  std::vector<core::Object> objects;
  for (int i = 0; i < 300 && !p.lexer().at_end(); ++i) {
    size_t before = p.pos();
    auto o = p.parse_object(core::NoResolve::instance());
    if (p.pos() <= before) p.set_pos(before + 1);
    if (!o) continue;
    objects.push_back(*o);
    w.put(std::move(*o));
  }
  if (mode & 8) w.reserve();  // never filled: refused before any output
  const bool encrypted = (mode & 16) != 0;
  if (encrypted) {
    auto rng = std::make_shared<std::mt19937_64>(mode);
    w.encryption = core::Encryptor::aes256_with_rng(core::as_bytes("u"), core::as_bytes("o"), core::Permissions{},
                                                    [rng](std::span<uint8_t> b) {
                                                      for (auto& c : b) c = static_cast<uint8_t>((*rng)());
                                                    });
  }
  auto file = std::move(w).finish(core::ObjRef{1, 0});
  if (mode & 8) {
    if (file) __builtin_trap();
    return 0;
  }
  if (!file) return 0;  // a nested stream or a NUL name
  auto doc = core::Document::load_with_password(core::Bytes(std::move(*file)), encrypted ? "u" : "");
  if (!doc) __builtin_trap();
  for (size_t i = 0; i < objects.size(); ++i) {
    auto got = doc->get(static_cast<uint32_t>(i + 1), 0);
    if (!got) __builtin_trap();
    // Streams gain /Length (and /Filter when compressed).
    if (objects[i].kind() == core::Kind::Stream) continue;
    if (!fuzz::same(objects[i], *got)) __builtin_trap();
  }
  return 0;
}
