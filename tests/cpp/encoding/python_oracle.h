// Runs a short Python 3 program and returns its standard output, so that
// tables can be checked against Python's codecs and fontTools.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace quorvel::test {

inline std::optional<std::string> run_python(const std::string& program) {
  std::string cmd = "$(command -v /usr/bin/python3 || echo python3) - 2>/dev/null <<'PYEOF'\n" + program + "\nPYEOF\n";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

}  // namespace quorvel::test
