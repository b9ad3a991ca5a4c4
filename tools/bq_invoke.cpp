// bq-invoke: drives the back end headless, with no display.
//
//   bq-invoke [--data-dir DIR] [--wait]                 set up and exit
//   bq-invoke [--data-dir DIR] [--wait] NAME [JSON]     call one command
//   bq-invoke [--data-dir DIR] [--wait] --batch FILE    one "NAME JSON" per line
//                                                       ("-" reads standard input)
//
// The set-up is the program's own (data directory, data.db, schema). Each
// reply is printed as one line of JSON: the command's result, or its error
// text as a JSON string. The exit status is 0 when set-up and every command
// succeeded, 1 when a command failed, 2 for a usage error and 3 when set-up
// failed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_dir.h"
#include "app/setup.h"

namespace {

struct Call {
  std::string name;
  std::string payload;  // JSON text; empty means {}
};

struct Options {
  std::string data_dir;
  bool wait = false;
  std::vector<Call> calls;
};

void usage() {
  std::fputs(
      "usage: bq-invoke [--data-dir DIR] [--wait] [NAME [JSON] | --batch FILE]\n", stderr);
}

bool read_batch(std::istream& in, std::vector<Call>& calls) {
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    size_t space = line.find_first_of(" \t", start);
    Call call;
    call.name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
    if (space != std::string::npos) call.payload = line.substr(space + 1);
    calls.push_back(std::move(call));
  }
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--wait") {
      options.wait = true;
    } else if (arg == "--batch" && i + 1 < argc) {
      std::string file = argv[++i];
      if (file == "-") {
        read_batch(std::cin, options.calls);
      } else {
        std::ifstream in(file);
        if (!in) {
          std::fprintf(stderr, "bq-invoke: cannot read batch file %s\n", file.c_str());
          return std::nullopt;
        }
        read_batch(in, options.calls);
      }
    } else if (arg == "-h" || arg == "--help" || (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 2) return std::nullopt;
  if (!positional.empty()) {
    options.calls.push_back({positional[0], positional.size() > 1 ? positional[1] : ""});
  }
  return options;
}

// The reply of one command and whether it succeeded. Commands are registered
// with the command layer as their areas land; a name that no command has is
// answered as the front end's shell answers it.
std::pair<std::string, bool> invoke(const Call& call) {
  if (!call.payload.empty() && !nlohmann::json::accept(call.payload)) {
    return {nlohmann::json("invalid JSON payload for command " + call.name).dump(), false};
  }
  return {nlohmann::json("Command " + call.name + " not found").dump(), false};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  std::filesystem::path app_dir = options->data_dir;
  if (app_dir.empty()) {
    auto dir = bq::app::default_app_data_dir();
    if (!dir) {
      std::fprintf(stderr, "bq-invoke: %s\n", dir.error().chain().c_str());
      return 3;
    }
    app_dir = *dir;
  }
  auto setup = bq::app::run_app_setup(app_dir);
  if (!setup) {
    std::fprintf(stderr, "bq-invoke: %s\n", setup.error().chain().c_str());
    return 3;
  }
  bool all_ok = true;
  for (const Call& call : options->calls) {
    auto [reply, ok] = invoke(call);
    std::printf("%s\n", reply.c_str());
    all_ok = all_ok && ok;
  }
  std::fflush(stdout);
  return all_ok ? 0 : 1;
}
