// Runs a Python program under the project environment's interpreter (the
// one the set-up installs the oracle packages into) and returns its
// standard output. Callers ask first whether the interpreter and the
// packages are there (a reason to skip); a program that then fails fails the
// test with its stderr.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/command.h"

namespace quorvel::test {

inline bool python_has(const std::string& module) {
  std::string cmd = std::string(QUORVEL_VENV_PYTHON) + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A fresh file under the system temporary directory, unique per process.
inline std::string scratch_path(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel-oracle-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// None (with the test failed and the program's stderr shown) when the
// program does not run to a clean exit.
inline std::optional<std::string> run_python(const std::string& program, const std::vector<std::string>& args = {}) {
  std::string script = scratch_path("oracle.py");
  write_file(script, program);
  std::string cmd = std::string(QUORVEL_VENV_PYTHON) + " " + script;
  for (const auto& a : args) cmd += " '" + a + "'";
  return tool_output(cmd);
}

}  // namespace quorvel::test
