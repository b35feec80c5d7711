// Runs a shell command for the oracle tests. Whether a tool is installed is
// asked apart from whether it worked: a missing tool is a reason to skip, a
// tool that is there and fails is the test's failure, shown with its stderr.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace quorvel::test {

struct CommandResult {
  int status = -1;  // as pclose gives it; -1 when the command could not start
  std::string out;
  std::string err;  // what the command wrote to stderr (unless it sent it elsewhere itself)
};

inline CommandResult run_command(const std::string& cmd) {
  static std::atomic<int> serial{0};
  auto err_path = std::filesystem::temp_directory_path() /
                  ("quorvel-cmd-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".err");
  CommandResult r;
  FILE* p = popen(("{ " + cmd + "\n} 2>'" + err_path.string() + "'").c_str(), "r");
  if (p) {
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    r.status = pclose(p);
  }
  std::ifstream f(err_path, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(f), {});
  std::error_code ec;
  std::filesystem::remove(err_path, ec);
  return r;
}

// Whether `tool` is on the PATH.
inline bool installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The last part of a tool's report: enough to see why it failed.
inline std::string tail_of(const std::string& text, size_t n = 3000) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The output of a command that must succeed; when it fails the test fails
// with the command's stderr and none is returned.
inline std::optional<std::string> tool_output(const std::string& cmd) {
  auto r = run_command(cmd);
  if (r.status != 0) {
    ADD_FAILURE() << "`" << cmd << "` failed (status " << r.status << "):\n" << tail_of(r.err);
    return std::nullopt;
  }
  return std::move(r.out);
}

// The output, or none when the command could not start or failed; for
// probes whose failure is an answer.
inline std::optional<std::string> command_output(const std::string& cmd) {
  auto r = run_command(cmd);
  if (r.status != 0) return std::nullopt;
  return std::move(r.out);
}

}  // namespace quorvel::test
