// The scripted catalogue server (catalog_server.py) run for one test: it
// makes its books in a fresh folder, serves on a free loopback port (and the
// same port on 127.0.0.2, and on another port over TLS when given a
// certificate) and logs every request; closing its input stops it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bq::testing {

class CatalogServerProcess {
 public:
  // `source_dir` is the repository root; `work` a folder of the test's own.
  CatalogServerProcess(const std::filesystem::path& source_dir, const std::filesystem::path& work,
                       std::vector<std::string> extra = {}) {
    const std::filesystem::path scripts = source_dir / "testing" / "online_library";
    files_ = work / "books";
    log_ = work / "requests.log";
    const std::string make =
        "python3 '" + (scripts / "make_books.py").string() + "' '" + files_.string() + "'";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("make_books.py failed");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"python3", (scripts / "catalog_server.py").string(),
                                     "--log",   log_.string(),
                                     "--files", files_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start catalog_server.py");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    FILE* reader = fdopen(out[0], "r");
    char line[64] = {};
    if (!fgets(line, sizeof line, reader)) throw std::runtime_error("no port from server");
    port_ = std::stoi(line);
    if (std::find(extra.begin(), extra.end(), "--tls-cert") != extra.end()) {
      if (!fgets(line, sizeof line, reader)) throw std::runtime_error("no https port from server");
      tls_port_ = std::stoi(line);
    }
    fclose(reader);
  }
  ~CatalogServerProcess() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  int port() const { return port_; }
  std::string tls_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  const std::filesystem::path& files() const { return files_; }
  // Every request logged so far.
  // The requests logged so far. A line the server is still writing has no
  // newline yet and is left for a later call.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;
      out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  // Waits up to TIMEOUT until a request for PATH (with its query) is logged,
  // which it is as it arrives, before any answer; false when none came.
  bool wait_for_request(const std::string& path,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait_for_line(path, "path", timeout).has_value();
  }
  // Waits up to TIMEOUT until the server logs the bytes it sent of the body
  // of /big (with its query) PATH, which it does once that body ended,
  // whole or cut off by the client; nothing when it did not.
  std::optional<int64_t> wait_for_sent(const std::string& path,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto line = wait_for_line(path, "sent", timeout);
    if (!line) return std::nullopt;
    return (*line)["sent"].get<int64_t>();
  }

 private:
  // The first logged line of PATH that holds KEY, waited for up to TIMEOUT.
  std::optional<nlohmann::json> wait_for_line(const std::string& path, const std::string& key,
                                              std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        // The line being written may be cut short: it is read again next time.
        const auto r = nlohmann::json::parse(line, nullptr, false);
        if (!r.is_discarded() && r.value("path", "") == path && r.contains(key)) return r;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
  std::filesystem::path files_;
  std::filesystem::path log_;
};

}  // namespace bq::testing
