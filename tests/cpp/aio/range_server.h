// The loopback range server of tests/py/range_server.py, run as a child
// process and driven through its stdin: a fault plan in, the request log out.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::test {

// One line of the server's log. Headers stay a list of pairs, so repeated names and their order
// survive.
struct LoggedRequest {
  std::string method, path, outcome;
  int status = 0;
  std::vector<std::string> ranges;
  std::vector<std::pair<std::string, std::string>> headers;

  // Values of a header, its name compared without case.
  std::vector<std::string> header(std::string_view name) const {
    // Setting bit 0x20 folds ASCII letters, R (0x52) to r (0x72), and leaves the hyphen as it is.
    // Sizes are compared first because std::equal reads name for the length of k.
    std::vector<std::string> out;
    for (auto& [k, v] : headers)
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
        out.push_back(v);
    return out;
  }
};

// Owns the child and both pipe streams. Replies are matched to commands only by their order and
// there is no lock, so calls must not overlap.
class RangeServer {
 public:
  explicit RangeServer(const std::filesystem::path& root, bool tls = false) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // A child still holding the write end of its own stdin would never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    // argv points into these strings, so they have to outlive the spawn call; flag is declared
    // outside its condition for the same reason.
    std::string py = QUORVEL_VENV_PYTHON;
    std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/py/range_server.py";
    std::string dir = root.string();
    std::vector<char*> argv = {py.data(), script.data(), dir.data()};
    std::string flag = "--tls";
    if (tls) argv.push_back(flag.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends. With out[1] still open here, line() would wait forever on
    // a dead child instead of meeting end of file.
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + py);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    // Blocks until the child reports its port, so no URL is handed out earlier; "port 8080" gives
    // 8080.
    std::string first = line();
    if (first.rfind("port ", 0) != 0) throw std::runtime_error("range server did not start: " + first);
    port_ = std::stoi(first.substr(5));
    scheme_ = tls ? "https" : "http";
  }
  ~RangeServer() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    // Allows about five seconds (100 waits of 50 ms) for a clean exit before killing. A pid_ of 0
    // marks the child as already reaped.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_) std::fclose(from_);
  }
  RangeServer(const RangeServer&) = delete;
  RangeServer& operator=(const RangeServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + "/" + path; }

  // A JSON list of rules (see range_server.py).
  void plan(std::string json) {
    // A command is one line, so a newline inside the plan would end it early. Between JSON tokens
    // a space means the same.
    std::replace(json.begin(), json.end(), '\n', ' ');
    command("plan " + json);
  }
  void clear() { command("clear"); }

  std::vector<LoggedRequest> log() {
    // The answer is a run of lines closed by "end", not a single "ok", hence send() and not
    // command().
    send("log");
    std::vector<LoggedRequest> out;
    for (std::string l = line(); l != "end"; l = line()) {
      auto f = split(l, '\t');
      // Pads a short line with empty fields so that the indexing below stays in range.
      f.resize(6);
      LoggedRequest r;
      r.method = f[0];
      r.path = f[1];
      r.status = f[2].empty() ? 0 : std::stoi(f[2]);
      r.outcome = f[3];
      if (f[4] != "-") r.ranges = split(f[4], '|');
      if (!f[5].empty())
        for (auto& h : split(f[5], '\x1f')) {
          size_t colon = h.find(':');
          r.headers.emplace_back(h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 1));
        }
      out.push_back(std::move(r));
    }
    return out;
  }

  size_t count(std::string_view method) {
    size_t n = 0;
    for (auto& r : log()) n += r.method == method;
    return n;
  }

 private:
  // Empty fields are kept, which holds columns in place: "a||b" gives three parts, and an empty
  // string gives one empty part.
  static std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + 1) out.push_back(s.substr(at, next - at));
    out.push_back(s.substr(at));
    return out;
  }
  void send(const std::string& cmd) {
    std::fputs((cmd + "\n").c_str(), to_);
    // Without the flush the command could stay in the stdio buffer while line() waits for its
    // reply.
    std::fflush(to_);
  }
  void command(const std::string& cmd) {
    send(cmd);
    std::string reply = line();
    if (reply != "ok") throw std::runtime_error("range server: " + reply);
  }
  std::string line() {
    std::string s;
    int c;
    while ((c = std::fgetc(from_)) != EOF && c != '\n') s += static_cast<char>(c);
    // A last line without a newline is still returned; only end of file with nothing read throws.
    if (c == EOF && s.empty()) throw std::runtime_error("range server exited");
    return s;
  }

  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  int port_ = 0;
  std::string scheme_;
};

}  // namespace quorvel::test
