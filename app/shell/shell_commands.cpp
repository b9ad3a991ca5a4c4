/*
 * Carries out the commands that a page names as "plugin:<plugin>|<command>". run_shell_command
 * splits the name and picks the branch or function for that plugin, which reads its arguments from
 * the request's payload, acts on the WebShell, GTK or the desktop, and answers through the
 * request. The returned bool tells whether the name was known, not whether the call worked: a
 * known command that fails still returns true, after an error reply. File and message dialogs
 * answer from a callback, so for them true may come before the reply.
 */
#include "app/shell/shell_commands.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/command_access.h"
#include "app/shell/desktop_ops.h"
#include "app/shell/image_commands.h"
#include "app/shell/menu_commands.h"
#include "app/shell/path_commands.h"
#include "app/shell/shell_reply.h"
#include "app/shell/shell_resources.h"
#include "app/shell/tray_commands.h"
#include "app/shell/web_shell.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"

namespace bq::app::shell {

// "dark" when the GTK theme is dark or prefers dark, else "light".
std::string window_theme(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  // g_object_get hands out its own copy of the theme name, which is why it is freed below once it
  // is in a std::string. The nullptr ends the list of properties.
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  const std::string name = theme ? theme : "";
  g_free(theme);
  // The theme's name can carry the dark variant as "Adwaita-dark" or "Adwaita:dark". The
  // conditional takes the whole "or" chain as its test.
  return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark") ? "dark" : "light";
}

namespace {

// Hands the window to the window manager for a move that follows the
// pointer, as a press on a title bar does.
Status begin_window_move(GtkWindow* window) {
  // A window has no GdkWindow before it is realized, and one that was hidden again can still have
  // it, so both the pointer and the mapped state are tested.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window)))
    return fail(Error(error_code::kShellTargetMissing, "window is not shown"));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail(Error(error_code::kNoPointer, "no pointer to drag the window with"));
  int x = 0, y = 0;
  // The request carries no coordinates, so the drag starts from where the pointer is now, in root
  // window coordinates.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager takes over from here and ends the move when the primary button is released.
  // The event time is GDK_CURRENT_TIME when GTK is not handling an event.
  gdk_window_begin_move_drag_for_device(gdk, pointer, GDK_BUTTON_PRIMARY, x, y,
                                        gtk_get_current_event_time());
  return {};
}

// A new window from a page: its label and app page, with a few sizes and
// switches; the rest keeps the shell's defaults.
Result<WindowDefinition> window_definition_arg(const nlohmann::json& args) {
  // Accepts the options either under "options" or as the payload itself, so both {"options":
  // {"label": "a"}} and {"label": "a"} name a window "a".
  const nlohmann::json options =
      args.is_object() && args.contains("options") ? args["options"] : args;
  if (!options.is_object())
    return fail(Error(error_code::kInvalidArgs, "window options must be an object"));
  WindowDefinition d;
  d.label = text_arg(options, "label");
  // The label is required, holds at most 64 characters, and is the name by which later commands
  // find the window.
  if (d.label.empty() || d.label.size() > 64 ||
      d.label.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_") !=
          std::string::npos)
    return fail(Error(error_code::kInvalidArgs,
                      "a window label holds letters, digits, '-', '/', ':' and '_'"));
  if (auto url = optional_text(options, "url")) {
    // Refuses an address with a scheme and the "//host" form, which takes its scheme from the
    // current page. A relative page path passes.
    if (url->find("://") != std::string::npos || url->starts_with("//"))
      return fail(Error(error_code::kInvalidArgs, "a window shows one of the program's own pages"));
    d.url = *url;
  }
  if (auto title = optional_text(options, "title")) d.title = *title;
  if (auto w = optional_number(options, "width")) d.width = int(*w);
  if (auto h = optional_number(options, "height")) d.height = int(*h);
  if (auto w = optional_number(options, "minWidth")) d.min_width = int(*w);
  if (auto h = optional_number(options, "minHeight")) d.min_height = int(*h);
  // A minimum above the size is lowered to it: width 300 with minWidth 500 gives a minimum of 300.
  // This comes after all four numbers are read, so it also covers a default minimum with a small
  // requested width.
  d.min_width = std::min(d.min_width, d.width);
  d.min_height = std::min(d.min_height, d.height);
  // A window that a page asks for is shown unless the page says otherwise, whatever the
  // definition's own default is.
  if (auto v = optional_bool(options, "visible"))
    d.visible = *v;
  else
    d.visible = true;
  if (auto v = optional_bool(options, "resizable")) d.resizable = *v;
  if (auto v = optional_bool(options, "decorations")) d.decorations = *v;
  if (auto v = optional_bool(options, "center")) d.center = *v;
  return d;
}

// GDK measures monitors in logical pixels, and pages get device pixels, so positions and sizes are
// multiplied by the scale factor: a width of 1920 at scale 2 is reported as 3840. A monitor
// without a model name gets a null name.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
          {"scaleFactor", scale}};
}

// The window queries that need no window: monitors, the pointer, labels.
bool display_query(WebShell& shell, InvokeRequest& request, std::string_view name) {
  // May be null when no display is open. The branches below test it and then answer with an empty
  // list, null or an error.
  GdkDisplay* display = gdk_display_get_default();
  if (name == "get_all_windows") {
    reply_value(request, shell.window_labels());
  } else if (name == "available_monitors") {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    reply_value(request, list);
  } else if (name == "primary_monitor") {
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some displays name no primary monitor, as is usual on Wayland, so the first one stands in.
    // Null is the answer only when there is no monitor.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    reply_value(request, monitor ? monitor_json(monitor) : nlohmann::json());
  } else if (name == "monitor_from_point") {
    const auto x = optional_number(request.payload, "x");
    const auto y = optional_number(request.payload, "y");
    // The comma form sends the reply first and then returns true: the command was known, though
    // its arguments were not usable.
    if (!x || !y)
      return reply_error(request, Error(error_code::kInvalidArgs, "x and y must be numbers")), true;
    // The search does not stop at a match, so where monitors overlap, as mirrored ones do, the
    // last one in the list wins.
    GdkMonitor* found = nullptr;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      // The point is compared in the same scaled pixels that monitor_json reports. Left and top
      // edges are inside, right and bottom ones outside: with two monitors of width 1920 side by
      // side at scale 1, x 1919 is on the first and 1920 on the second.
      if (*x >= area.x * scale && *x < (area.x + area.width) * scale && *y >= area.y * scale &&
          *y < (area.y + area.height) * scale)
        found = monitor;
    }
    reply_value(request, found ? monitor_json(found) : nlohmann::json());
  } else if (name == "cursor_position") {
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return reply_error(request, Error(error_code::kNoPointer, "no pointer")), true;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    reply_value(request, {{"x", x}, {"y", y}});
  } else if (name == "activity_name" || name == "scene_identifier") {
    // Only phone systems name activities and scenes.
    reply_value(request, nullptr);
  } else if (name == "create") {
    // Shares its argument rules with create_webview_window, so both commands accept and refuse the
    // same options.
    auto definition = window_definition_arg(request.payload);
    if (!definition) return reply_error(request, definition.error()), true;
    reply_status(request, shell.create_window(*definition));
  } else {
    // Nothing has been replied at this point; window_command goes on to try the name as a command
    // on one window.
    return false;
  }
  return true;
}

// Answers the commands of the "window" plugin. Queries that need no window go first, so they work
// whatever label is given; the rest act on the labelled window, or on the caller's own when the
// label is missing.
bool window_command(WebShell& shell, InvokeRequest& request, std::string_view name) {
  if (display_query(shell, request, name)) return true;
  std::string label = text_arg(request.payload, "label");
  if (label.empty()) label = request.window_label;
  GtkWindow* window = shell.window(label);
  if (!window) {
    reply_error(request,
                Error(error_code::kShellTargetMissing, fmt::format("window {} not found", label)));
    return true;
  }
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The state is read once, before any change. A window that is not realized has state 0, so it
  // counts as neither maximized, fullscreen nor minimized.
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
    // GTK only passes the wish on to the window manager, so the reply does not wait for the new
    // state, and a query right after it may still see the old one.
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
    // A window without a title answers with empty text, not null.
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
  } else if (name == "is_always_on_top") {
    reply_value(request, static_cast<bool>(state & GDK_WINDOW_STATE_ABOVE));
  } else if (name == "is_closable") {
    reply_value(request, static_cast<bool>(gtk_window_get_deletable(window)));
  } else if (name == "is_enabled") {
    reply_value(request, static_cast<bool>(gtk_widget_get_sensitive(widget)));
  } else if (name == "is_maximizable" || name == "is_minimizable") {
    const WindowDefinition* definition = shell.window_definition(label);
    // A window with no stored definition counts as able. Maximizing also needs a resizable window,
    // which is asked of GTK at the time of the call because it can differ from the definition;
    // minimizing does not.
    const bool able = !definition || (name == "is_maximizable" ? definition->maximizable
                                                               : definition->minimizable);
    reply_value(request, able && (name == "is_minimizable" || gtk_window_get_resizable(window)));
  } else if (name == "scale_factor") {
    reply_value(request, gtk_widget_get_scale_factor(widget));
  } else if (name == "theme") {
    reply_value(request, window_theme(widget));
  } else if (name == "inner_position" || name == "outer_position") {
    // Positions come from the GdkWindow, so a window that is not realized gets an error and not a
    // made-up 0, 0.
    if (!gdk)
      return reply_error(request, Error(error_code::kShellTargetMissing,
                                        fmt::format("window {} is not shown", label))),
             true;
    int x = 0, y = 0;
    if (name == "inner_position") {
      // The inner position is the origin of the window's own GdkWindow; the outer one is the
      // corner of the frame around it, which includes a title bar drawn by the window manager.
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    // Scaled to device pixels like the monitor values, so a page can compare the two: x 100 at
    // scale 2 is sent as 200.
    reply_value(request, {{"x", x * scale}, {"y", y * scale}});
  } else if (name == "outer_size") {
    if (!gdk)
      return reply_error(request, Error(error_code::kShellTargetMissing,
                                        fmt::format("window {} is not shown", label))),
             true;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(widget);
    reply_value(request, {{"width", frame.width * scale}, {"height", frame.height * scale}});
  } else if (name == "current_monitor") {
    GdkDisplay* display = gtk_widget_get_display(widget);
    // Null until the window is realized, since GDK finds the monitor from the GdkWindow's place.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    reply_value(request, monitor ? monitor_json(monitor) : nlohmann::json());
  } else if (name == "set_title_bar_style") {
    // The desktop draws the frame, so the style changes nothing here.
    const std::string style = text_arg(request.payload, "value");
    // The name is still checked, so a misspelt style fails instead of seeming to work.
    if (style != "Visible" && style != "Transparent" && style != "Overlay") {
      reply_error(request, Error(error_code::kInvalidArgs,
                                 fmt::format("unknown title bar style {}", style)));
    } else {
      reply_value(request, nullptr);
    }
  } else if (name == "inner_size") {
    auto size = shell.inner_size(label);
    if (!size) {
      reply_error(request, size.error());
    } else {
      reply_value(request, {{"width", size->first}, {"height", size->second}});
    }
  } else {
    return false;
  }
  return true;
}

// Builds the dialog's options leniently: an entry of the wrong type in the filter list is skipped
// and does not fail the call.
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
        // A filter is kept even when no usable extension was found in it; its extension list is
        // then empty.
        options.filters.push_back(std::move(filter));
      }
    }
  }
  return options;
}

// Measures a web view in device pixels: its size, or the place of its top left corner within its
// window. A JSON null means that the view or its window does not exist, and the caller turns that
// into an error.
nlohmann::json widget_box(WebShell& shell, const std::string& label, bool size) {
  WebKitWebView* view = shell.webview(label);
  // The GTK cast lets a null pointer through, so the test for a missing window can follow on the
  // next line.
  GtkWidget* window = GTK_WIDGET(shell.window(shell.window_of_webview(label)));
  if (!view || !window) return nullptr;
  GtkAllocation box;
  gtk_widget_get_allocation(GTK_WIDGET(view), &box);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
  if (size) return {{"width", box.width * scale}, {"height", box.height * scale}};
  int x = 0, y = 0;
  // Translates the view's own 0, 0 into window coordinates, so whatever is laid out above the
  // view, such as a menu bar, shows up in y.
  gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &x, &y);
  return {{"x", x * scale}, {"y", y * scale}};
}

bool webview_command(WebShell& shell, InvokeRequest& request, std::string_view name) {
  const nlohmann::json& args = request.payload;
  if (name == "get_all_webviews") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [label, window] : shell.webview_labels())
      list.push_back({{"label", label}, {"windowLabel", window}});
    reply_value(request, list);
  } else if (name == "webview_position" || name == "webview_size") {
    std::string label = text_arg(args, "label");
    // Without a label the call is about the view it came from.
    if (label.empty()) label = request.webview_label;
    nlohmann::json box = widget_box(shell, label, name == "webview_size");
    if (box.is_null())
      return reply_error(request, Error(error_code::kShellTargetMissing,
                                        fmt::format("webview {} not found", label))),
             true;
    reply_value(request, box);
  } else if (name == "internal_toggle_devtools") {
    WebKitWebView* view = shell.webview(request.webview_label);
    WebKitSettings* settings = view ? webkit_web_view_get_settings(view) : nullptr;
    // A missing view and a view with developer extras disabled give the same error. The test comes
    // before the inspector is touched, so a page cannot open the tools where they are disabled.
    if (!settings || !webkit_settings_get_enable_developer_extras(settings))
      return reply_error(request, Error(error_code::kDeveloperToolsTurnedOff,
                                        "the developer tools are turned off")),
             true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a web view of its own only while it is open, which makes this the test for
    // which way to toggle.
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    reply_value(request, nullptr);
  } else if (name == "create_webview_window") {
    auto definition = window_definition_arg(args);
    if (!definition) return reply_error(request, definition.error()), true;
    reply_status(request, shell.create_window(*definition));
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool run_shell_command(WebShell& shell, InvokeRequest request) {
  const std::string name = request.command;
  const size_t bar = name.find('|');
  // A name without "|" is not a plugin command and is left to the caller, without a reply.
  if (bar == std::string::npos) return false;
  // "plugin:" is 7 characters long. In "plugin:window|show" the bar is at 13, so the plugin is the
  // 6 characters "window" and the command is "show".
  const std::string plugin = name.substr(7, bar - 7);
  const std::string command = name.substr(bar + 1);
  const nlohmann::json& args = request.payload;

  if (plugin == "app") {
    const ShellOptions& o = shell.options();
    if (command == "name") return reply_value(request, o.app_name), true;
    if (command == "version") return reply_value(request, o.app_version), true;
    if (command == "identifier") return reply_value(request, o.app_identifier), true;
    // The version of the WebKitGTK library loaded at run time, which may be newer than the headers
    // the program was built with.
    if (command == "shell_version")
      return reply_value(request,
                         fmt::format("{}.{}.{}", webkit_get_major_version(),
                                     webkit_get_minor_version(), webkit_get_micro_version())),
             true;
    if (command == "supports_multiple_windows") return reply_value(request, true), true;
    // Not set by the program: no package kind is known from inside it.
    if (command == "bundle_type") return reply_value(request, nullptr), true;
    // The app's own events (resumed, back button) happen on phones only, so a
    // listener is accepted and never called.
    if (command == "register_listener" || command == "remove_listener")
      return reply_value(request, nullptr), true;
    return false;
  }
  if (plugin == "window") return window_command(shell, request, command);
  if (plugin == "event") {
    const std::string event = text_arg(args, "event");
    // An event without a payload is delivered with null, so the calls below have a value to pass
    // on.
    const nlohmann::json payload =
        args.is_object() && args.contains("payload") ? args["payload"] : nlohmann::json();
    if (command == "emit") {
      shell.deliver_front_end_event(event, payload);
    } else if (command == "emit_to") {
      shell.emit_to(text_arg(args, "target"), event, payload);
    } else if (command == "listen" || command == "unlisten") {
      // Pages keep their listeners in the bridge; every event reaches them.
      if (command == "listen" && event.empty())
        return reply_error(request, Error(error_code::kInvalidArgs, "event must be a name")), true;
      // listen answers 0 for every listener, as nothing is registered here that a number would
      // have to tell apart; unlisten answers null.
      reply_value(request, command == "listen" ? nlohmann::json(0) : nlohmann::json());
      return true;
    } else {
      return false;
    }
    reply_value(request, nullptr);
    return true;
  }
  if (plugin == "webview") return webview_command(shell, request, command);
  // Menus, trays and images share the shell's resource table. Their ids are what a page passes to
  // later calls and to the "resources" close command below.
  if (plugin == "menu") return run_menu_command(shell.resources(), request, command);
  if (plugin == "tray") return run_tray_command(shell.resources(), request, command);
  if (plugin == "image") return run_image_command(shell.resources(), request, command);
  if (plugin == "resources" && command == "close") {
    const auto rid = rid_arg(args, "rid");
    // A missing or malformed id and one that names no open resource get the same error. The id is
    // quoted as JSON, so the text "1" is shown with its quotes and can be told from the number 1.
    if (!rid || !shell.resources().close(*rid)) {
      reply_error(request,
                  Error(error_code::kShellTargetMissing,
                        fmt::format("no resource with id {}",
                                    args.is_object() && args.contains("rid") ? args["rid"].dump()
                                                                             : "(none)")));
    } else {
      reply_value(request, nullptr);
    }
    return true;
  }
  if (plugin == "path") {
    const ShellOptions& o = shell.options();
    PathFolders folders;
    folders.app_data = o.app_data_dir;
    // Without a configuration folder of its own the program keeps configuration beside its data.
    folders.app_config = o.config_dir.empty() ? o.app_data_dir : o.config_dir;
    folders.app_cache = std::filesystem::path(g_get_user_cache_dir()) / o.app_identifier;
    folders.app_log = o.app_data_dir / "logs";
    // The error_code form does not throw: if the link cannot be read, the executable path stays
    // empty and the other folders still work.
    std::error_code ec;
    folders.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The result has two layers. An empty outer one means an unknown command and sends no reply;
    // the inner one holds the value or the error for the page.
    auto result = run_path_command(command, args, folders);
    if (!result) return false;
    reply_result(request, *result);
    return true;
  }
  if (plugin == "opener") {
    if (command == "open_url") {
      const std::string url = text_arg(args, "url");
      // The address is checked before the desktop sees it, because the desktop would start
      // whatever program is registered for the scheme.
      if (!opener_url_allowed(url)) {
        reply_error(request, Error(error_code::kUrlNotAllowed,
                                   fmt::format("url not allowed by the opener scope: {}", url)));
      } else {
        reply_status(request, open_url_with_desktop(url));
      }
    } else if (command == "open_path" || command == "reveal_item_in_dir") {
      const std::string path = text_arg(args, "path");
      if (path.find('\0') != std::string::npos) {
        // The desktop would be handed the path cut short at the NUL.
        reply_error(request,
                    Error(error_code::kInvalidArgs, "path contained an unexpected NUL byte"));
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
    // The callbacks below hold their own copy of the reply function, since the request is gone
    // once this function returns and the user may answer much later.
    auto reply = request.reply;
    if (command == "open" || command == "save") {
      const FileDialogOptions options = dialog_options(args, command == "save");
      // The options are copied into the callback because they decide the shape of the answer: no
      // path gives null, a multiple choice gives an array even for one path, and other choices
      // give a single text. Saving gives a single text even when "multiple" was set.
      choose_files(parent, options, [reply, options](std::vector<std::string> paths) {
        nlohmann::json value;
        if (paths.empty()) {
          value = nullptr;
        } else if (options.multiple && !options.save) {
          value = paths;
        } else {
          value = paths.front();
        }
        // Choosing nothing is a successful reply with null, so a page must look for null and not
        // for an error.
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
