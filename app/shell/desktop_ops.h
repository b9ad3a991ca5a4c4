// Desktop services for the shell's commands and the back end: opening URLs
// and files with the desktop's applications, revealing files in the file
// manager, the clipboard and file dialogs. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/error.h"

typedef struct _GtkWindow GtkWindow;

namespace bq::app::shell {

Status open_url_with_desktop(const std::string& url);
Status open_path_with_desktop(const std::filesystem::path& path);
// Asks org.freedesktop.FileManager1 to show the item; without a file
// manager service, opens the folder that holds it.
Status reveal_item_in_dir(const std::filesystem::path& path);
void write_clipboard_text(const std::string& text);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

// Shows a native file dialog and calls `done` with the chosen paths (empty
// when cancelled).
void choose_files(GtkWindow* parent, const FileDialogOptions& options,
                  std::function<void(std::vector<std::string>)> done);

// Shows a message dialog and calls `done` with whether it was accepted.
void show_message(GtkWindow* parent, const std::string& title, const std::string& message,
                  const std::string& kind, std::function<void(bool)> done);

}  // namespace bq::app::shell
