#include "app/shell/shell_commands.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "app/shell/command_access.h"
#include "app/shell/desktop_ops.h"
#include "app/shell/web_shell.h"

namespace bq::app::shell {

namespace {

void reply_value(InvokeRequest& request, const nlohmann::json& value) {
  request.reply(InvokeReply{true, value.dump()});
}

void reply_error(InvokeRequest& request, const std::string& text) {
  request.reply(InvokeReply{false, nlohmann::json(text).dump()});
}

void reply_status(InvokeRequest& request, const Status& status) {
  if (status) {
    reply_value(request, nullptr);
  } else {
    reply_error(request, status.error().display());
  }
}

std::string text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Hands the window to the window manager for a move that follows the
// pointer, as a press on a title bar does.
Status begin_window_move(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return fail("window is not shown");
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer to drag the window with");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y,
                                        gtk_get_current_event_time());
  return {};
}

bool window_command(WebShell& shell, InvokeRequest& request, std::string_view name) {
  std::string label = text_arg(request.payload, "label");
  if (label.empty()) label = request.window_label;
  GtkWindow* window = shell.window(label);
  if (!window) {
    reply_error(request, fmt::format("window {} not found", label));
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (name == "show") {
    reply_status(request, shell.show_window(label));
  } else if (name == "close") {
    reply_status(request, shell.close_window(label));
  } else if (name == "set_focus") {
    reply_status(request, shell.focus_window(label));
  } else if (name == "minimize") {
    gtk_window_iconify(window);
    reply_value(request, nullptr);
  } else if (name == "start_dragging") {
    reply_status(request, begin_window_move(window));
  } else if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    if (state & GDK_WINDOW_STATE_MAXIMIZED) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    reply_value(request, nullptr);
  } else if (name == "set_title") {
    gtk_window_set_title(window, text_arg(request.payload, "value").c_str());
    reply_value(request, nullptr);
  } else if (name == "title") {
    const char* title = gtk_window_get_title(window);
    reply_value(request, title ? title : "");
  } else if (name == "set_fullscreen") {
    if (bool_arg(request.payload, "value")) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
    reply_value(request, nullptr);
  } else if (name == "set_decorations") {
    gtk_window_set_decorated(window, bool_arg(request.payload, "value"));
    reply_value(request, nullptr);
  } else if (name == "is_visible") {
    reply_value(request, static_cast<bool>(gtk_widget_get_visible(widget)));
  } else if (name == "is_maximized") {
    reply_value(request, static_cast<bool>(state & GDK_WINDOW_STATE_MAXIMIZED));
  } else if (name == "is_fullscreen") {
    reply_value(request, static_cast<bool>(state & GDK_WINDOW_STATE_FULLSCREEN));
  } else if (name == "is_minimized") {
    reply_value(request, static_cast<bool>(state & GDK_WINDOW_STATE_ICONIFIED));
  } else if (name == "is_focused") {
    reply_value(request, static_cast<bool>(gtk_window_is_active(window)));
  } else if (name == "is_decorated") {
    reply_value(request, static_cast<bool>(gtk_window_get_decorated(window)));
  } else if (name == "is_resizable") {
    reply_value(request, static_cast<bool>(gtk_window_get_resizable(window)));
  } else if (name == "inner_size") {
    auto size = shell.inner_size(label);
    if (!size) {
      reply_error(request, size.error().display());
    } else {
      reply_value(request, {{"width", size->first}, {"height", size->second}});
    }
  } else {
    return false;
  }
  return true;
}

FileDialogOptions dialog_options(const nlohmann::json& args, bool save) {
  FileDialogOptions options;
  options.save = save;
  options.directory = bool_arg(args, "directory");
  options.multiple = bool_arg(args, "multiple");
  options.title = text_arg(args, "title");
  options.default_path = text_arg(args, "defaultPath");
  if (args.is_object()) {
    if (auto filters = args.find("filters"); filters != args.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        FileFilter filter;
        filter.name = text_arg(f, "name");
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
          }
        }
        options.filters.push_back(std::move(filter));
      }
    }
  }
  return options;
}

}  // namespace

bool run_shell_command(WebShell& shell, InvokeRequest request) {
  const std::string name = request.command;
  const size_t bar = name.find('|');
  if (bar == std::string::npos) return false;
  const std::string plugin = name.substr(7, bar - 7);
  const std::string command = name.substr(bar + 1);
  const nlohmann::json& args = request.payload;

  if (plugin == "app") {
    const ShellOptions& o = shell.options();
    if (command == "name") return reply_value(request, o.app_name), true;
    if (command == "version") return reply_value(request, o.app_version), true;
    if (command == "identifier") return reply_value(request, o.app_identifier), true;
    return false;
  }
  if (plugin == "window") return window_command(shell, request, command);
  if (plugin == "event") {
    const std::string event = text_arg(args, "event");
    const nlohmann::json payload =
        args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    if (command == "emit") {
      shell.deliver_front_end_event(event, payload);
    } else if (command == "emit_to") {
      shell.emit_to(text_arg(args, "target"), event, payload);
    } else {
      return false;
    }
    reply_value(request, nullptr);
    return true;
  }
  if (plugin == "opener") {
    if (command == "open_url") {
      const std::string url = text_arg(args, "url");
      if (!opener_url_allowed(url)) {
        reply_error(request, fmt::format("url not allowed by the opener scope: {}", url));
      } else {
        reply_status(request, open_url_with_desktop(url));
      }
    } else if (command == "open_path" || command == "reveal_item_in_dir") {
      const std::string path = text_arg(args, "path");
      if (path.find('\0') != std::string::npos) {
        // The desktop would be handed the path cut short at the NUL.
        reply_error(request, "path contained an unexpected NUL byte");
      } else if (command == "open_path") {
        reply_status(request, open_path_with_desktop(path));
      } else {
        reply_status(request, reveal_item_in_dir(path));
      }
    } else {
      return false;
    }
    return true;
  }
  if (plugin == "clipboard-manager" && command == "write_text") {
    write_clipboard_text(text_arg(args, "text"));
    reply_value(request, nullptr);
    return true;
  }
  if (plugin == "dialog") {
    GtkWindow* parent = shell.window(request.window_label);
    auto reply = request.reply;
    if (command == "open" || command == "save") {
      const FileDialogOptions options = dialog_options(args, command == "save");
      choose_files(parent, options, [reply, options](std::vector<std::string> paths) {
        nlohmann::json value;
        if (paths.empty()) {
          value = nullptr;
        } else if (options.multiple && !options.save) {
          value = paths;
        } else {
          value = paths.front();
        }
        reply(InvokeReply{true, value.dump()});
      });
    } else if (command == "message") {
      show_message(parent, text_arg(args, "title"), text_arg(args, "message"),
                   text_arg(args, "kind"), [reply](bool accepted) {
                     reply(InvokeReply{true, nlohmann::json(accepted).dump()});
                   });
    } else {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace bq::app::shell
