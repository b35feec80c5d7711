// Runs a shell command for the oracle tests: its standard output and exit
// status, or only its output when it succeeded.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace quorvel::test {

struct CommandResult {
  int status = -1;  // as pclose gives it; -1 when the command could not start
  std::string out;
};

inline CommandResult run_command(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

// The output, or none when the command could not start or failed.
inline std::optional<std::string> command_output(const std::string& cmd) {
  auto r = run_command(cmd);
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

}  // namespace quorvel::test
