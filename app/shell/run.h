// The program's spine from process start to the end of the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/app_handle.h"
#include "app/setup.h"
#include "app/shell/web_shell.h"

namespace bq::app::shell {

struct RunOptions {
  // Arguments after the program name, in order.
  std::vector<std::string> args;
  // Overrides of the desktop's directories (development and tests).
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path config_dir;
  // Quits once the main page has loaded; the exit status tells whether it did.
  bool quit_after_load = false;
  // Prints the usage and exits without starting the program.
  bool help = false;
  // Prints the program's version and exits without starting the program.
  bool version = false;
  // An option the program does not know, or one without its value: said
  // with the usage, and the program exits with status 2 without starting.
  std::string refused;
};

// Takes the book paths of a later start of the program into this running one.
using ForwardedPathsSink = std::function<void(std::vector<std::string> paths)>;

// What the rest of the program plugs into the shell.
struct RunWiring {
  // The command dispatcher, given the application handle.
  std::function<bool(AppHandle&, InvokeRequest)> dispatch;
  SetupServices services;
  // Registers the state of the sessions that windows own, before set-up;
  // the second ends a window's sessions when the window is destroyed.
  std::function<void(AppHandle&)> register_window_sessions;
  std::function<void(AppHandle&, std::string_view label)> close_window_sessions;
  // Given the sink once the main window exists and the loop is about to run,
  // and an empty one when the loop has ended.
  std::function<void(ForwardedPathsSink)> accept_forwarded_paths;
  // Run once the set-up has finished, in a start without books on the
  // command line: may make the main window's hidden reader ahead of the
  // library page.
  std::function<void(AppHandle&)> prepare_reader;
};

// Builds the context, the shell and its windows, runs set-up and then the
// GTK main loop. Returns the process exit status.
int run(RunOptions options, RunWiring wiring);

}  // namespace bq::app::shell
