// Prints every indirect object of a PDF file in the engine's Debug text,
// reading the file front to back with the object parser.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/parser.h"

using namespace quorvel::core;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.pdf\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << Error::io_from_errno(errno).display() << "\n";
    return 1;
  }
  Bytes file(ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  Parser p(file);
  size_t shown = 0;
  // Each "N G obj" that parses is shown; anything else is stepped over.
  while (!p.lexer().at_end()) {
    size_t at = p.pos();
    auto obj = p.parse_indirect(NoResolve::instance());
    if (obj) {
      std::cout << obj->first.num << " " << obj->first.gen << " obj  " << debug_text(obj->second) << "\n";
      ++shown;
    } else {
      p.set_pos(at);
      p.lexer().next_raw_token();
    }
  }
  std::cout << shown << " objects\n";
  return 0;
}
