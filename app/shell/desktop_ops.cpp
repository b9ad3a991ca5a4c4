/*
 * Hands work to the desktop through GIO and GTK. Paths are turned into file URIs and go the same
 * way as URLs, so opening a file and the fallback of revealing one both end in the URI launcher
 * and share its error. The calls that open or reveal something answer with a Status before they
 * return. The two dialogs instead return at once and answer from their "response" signal, through
 * a heap copy of the caller's callback that the handler calls and then frees.
 */
#include "app/shell/desktop_ops.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "core/utils/child_preload.h"
#include "core/utils/error_codes.h"

namespace bq::app::shell {

namespace {

// Takes the error over and frees it, so the caller must not use it afterwards. The message is
// copied first, and a null error still gives a readable text.
Error from_gerror(GError* error, std::string_view what) {
  Error e(fmt::format("{}: {}", what, error ? error->message : "unknown error"));
  if (error) g_error_free(error);
  return e;
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Status open_url_with_desktop(const std::string& url) {
  // The program that opens it gets the preload list the program was started
  // with, not what it adds for the web engine's processes.
  GAppLaunchContext* context = g_app_launch_context_new();
  // The context starts from this process's environment, so a program started without a preload
  // list needs the variable removed; merely leaving it unset here would pass the current one on.
  if (const std::optional<std::string> preload = preload_as_started())
    g_app_launch_context_setenv(context, "LD_PRELOAD", preload->c_str());
  else
    g_app_launch_context_unsetenv(context, "LD_PRELOAD");
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    Error failed = from_gerror(error, fmt::format("cannot open {}", url));
    // Callers can tell this failure by its code; the text carries the URL and GIO's own reason.
    failed.code = "no_browser";
    return fail(std::move(failed));
  }
  return {};
}

Status open_path_with_desktop(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code the check does not throw: a path that cannot be examined counts as absent
  // and gets the same answer.
  if (!std::filesystem::exists(path, ec))
    return fail(
        Error(error_code::kPathNotFound, fmt::format("path does not exist: {}", path.string())));
  return open_url_with_desktop(file_uri(path));
}

Status reveal_item_in_dir(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail(
        Error(error_code::kPathNotFound, fmt::format("path does not exist: {}", path.string())));
  GError* error = nullptr;
  // A failure here leaves `bus` null and `error` set, which skips the call and goes on to the
  // folder below.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    const std::string uri = file_uri(path);
    // The "^as" in the call's format reads a C array up to its null entry, so the terminator is
    // required.
    const char* uris[] = {uri.c_str(), nullptr};
    // Waits for the reply on the calling thread, for 5000 ms at most. `error` is still null here,
    // as GLib requires, because the bus was obtained without one.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (result) {
      g_variant_unref(result);
      return {};
    }
  }
  // The reason is dropped because the folder is tried next, and only that attempt's result reaches
  // the caller.
  if (error) g_error_free(error);
  // A bare relative name such as "book.epub" has an empty parent path; the item itself is opened
  // then.
  return open_path_with_desktop(path.parent_path().empty() ? path : path.parent_path());
}

void write_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Asks for the text to be kept by the desktop's clipboard manager, so that it can outlast this
  // program.
  gtk_clipboard_store(clipboard);
}

void choose_files(GtkWindow* parent, const FileDialogOptions& options,
                  std::function<void(std::vector<std::string>)> done) {
  // `save` wins over `directory` when both are set.
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  // One chooser at a time: pressing the button that opened it again (or
  // Return on it) opens no second chooser over the first, and is answered
  // as a choice of nothing. The chooser does not hold its window (modal), so
  // that closing the program from the tray still closes the window while it
  // is open: a window under another's grab takes no close request.
  static GtkNativeDialog* open_chooser = nullptr;
  if (open_chooser) {
    // This answer comes before the function returns, unlike that of a chooser that was shown.
    done({});
    return;
  }
  const std::string title = !options.title.empty() ? options.title : options.save ? "Save" : "Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  open_chooser = GTK_NATIVE_DIALOG(dialog);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Saving names a single target, so `multiple` is ignored for it.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !options.save);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!options.default_path.empty()) {
    std::filesystem::path initial(options.default_path);
    std::error_code ec;
    // An existing folder is where the chooser starts. Anything else is split: "/books/a.epub"
    // starts in "/books", and when saving also suggests "a.epub" as the name.
    if (std::filesystem::is_directory(initial, ec)) {
      gtk_file_chooser_set_current_folder(chooser, initial.c_str());
    } else {
      if (!initial.parent_path().empty())
        gtk_file_chooser_set_current_folder(chooser, initial.parent_path().c_str());
      if (options.save) gtk_file_chooser_set_current_name(chooser, initial.filename().c_str());
    }
  }
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without a dot: "epub" becomes the pattern "*.epub".
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The response arrives after this function has returned, so the callback moves to the heap; the
  // handler below deletes it.
  auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* cb = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                     std::vector<std::string> paths;
                     // Every other response leaves the list empty, which is how a cancelled dialog
                     // is reported.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         // The list and each name in it belong to the caller of the GTK function,
                         // so both are freed once copied.
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     // Cleared before the callback runs, so that the callback can open another
                     // chooser without being turned away.
                     open_chooser = nullptr;
                     (*cb)(std::move(paths));
                     delete cb;
                     // Drops the reference from creation, which nothing else here releases; it
                     // comes last because the handler still works with the dialog's answer.
                     g_object_unref(native);
                   }),
                   callback);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message(GtkWindow* parent, const std::string& title, const std::string& message,
                  const std::string& kind, std::function<void(bool)> done) {
  // Any kind other than "error" and "warning" is shown as information.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message goes in as an argument of "%s", so a percent sign in it is shown and not read as a
  // format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // Closing the window without pressing OK gives another response, so `done`
                     // receives false.
                     auto* cb = static_cast<std::function<void(bool)>*>(data);
                     (*cb)(response == GTK_RESPONSE_OK);
                     delete cb;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   callback);
  gtk_widget_show(dialog);
}

}  // namespace bq::app::shell
