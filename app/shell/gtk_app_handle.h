// The application handle of the desktop program: events reach the pages of
// the web shell, and tasks run on the GTK main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ipc/app_handle.h"
#include "app/ipc/window_host.h"
#include "app/shell/web_shell.h"

namespace bq::app::shell {

class GtkAppHandle final : public AppHandle {
 public:
  // The window definitions are the shell's (ShellOptions::windows).
  GtkAppHandle(std::filesystem::path app_data_dir, WebShell* shell);
  ~GtkAppHandle() override;

  const std::filesystem::path& app_data_dir() const override { return app_data_dir_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::json& payload) override;
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_ordered_text(std::string_view event, const std::string& payload_text) override;
  void run_on_main(std::function<void()> task) override;
  WindowHost* window_host() override;

  // What ends the sessions a closing window owns (the batch reader themes).
  void set_window_sessions_closer(std::function<void(AppHandle&, std::string_view label)> close) {
    close_window_sessions_ = std::move(close);
  }

  // The shell, for code that already runs on the main thread; null once
  // detached.
  WebShell* shell() const;
  // Stops every later event and task from reaching the shell.
  void detach();
  // Runs `use` on the main loop with the shell, unless it is detached by then.
  void on_main_with_shell(std::function<void(WebShell&)> use);

 private:
  struct Target {
    std::mutex mutex;
    WebShell* shell = nullptr;
    WebShell* current() {
      std::lock_guard lock(mutex);
      return shell;
    }
  };
  class Host;
  std::filesystem::path app_data_dir_;
  std::shared_ptr<Target> target_;
  std::unique_ptr<Host> host_;
  std::function<void(AppHandle&, std::string_view)> close_window_sessions_;
};

}  // namespace bq::app::shell
