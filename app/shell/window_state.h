// Window geometry and flags kept across runs in one JSON file, keyed by the
// window label.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/utils/error.h"

typedef struct _GtkWindow GtkWindow;

namespace bq::app::shell {

inline constexpr const char* kWindowStateFileName = ".window-state.json";

// The state kinds, combinable.
enum StateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};

struct WindowState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; a missing file is an empty store. A damaged file is
  // reported and left in place (the next save replaces it).
  Status load();
  // Writes every state to a staged file and renames it over the file.
  Status save() const;

  std::optional<WindowState> get(const std::string& label) const;
  void put(const std::string& label, const WindowState& state) { states_[label] = state; }

  // Reads the window's present state.
  static WindowState capture(GtkWindow* window);
  // Applies the kinds in `flags` of the saved state of `label`; nothing when
  // none is saved.
  Status restore(const std::string& label, GtkWindow* window, unsigned flags) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::map<std::string, WindowState> states_;
};

}  // namespace bq::app::shell
