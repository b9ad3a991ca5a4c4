#include "app/shell/tray_commands.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <filesystem>

#include "app/shell/image_commands.h"
#include "app/shell/menu_commands.h"
#include "app/shell/shell_reply.h"
#include "app/shell/web_shell.h"
#include "core/utils/files.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

// Tray ids end up in a D-Bus object path and in icon file names.
bool valid_tray_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string default_temp_dir() {
  return (std::filesystem::path(g_get_user_runtime_dir()) / "brindlequay-tray").string();
}

nlohmann::json describe(uint32_t rid, const TrayIcon& tray) {
  return nlohmann::json::array({rid, tray.id});
}

void apply_menu(ShellResources& resources, TrayIcon& tray) {
  GtkWidget* menu = build_gtk_menu(resources, tray.menu.value_or(0));
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  if (tray.gtk_menu) {
    gtk_widget_destroy(tray.gtk_menu);
    g_object_unref(tray.gtk_menu);
  }
  tray.gtk_menu = menu;
}

// Writes the image where the indicator can name it, under a new name each
// time so that hosts that cache icons by name show the change.
Status apply_image_icon(TrayIcon& tray, const ShellImage& image) {
  static unsigned counter = 0;
  std::error_code ec;
  std::filesystem::create_directories(tray.temp_dir, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", tray.temp_dir, ec.message()));
  const std::string name = fmt::format("{}-{}-{}", tray.id, getpid(), ++counter);
  const std::string path = (std::filesystem::path(tray.temp_dir) / (name + ".png")).string();
  const std::string staged = path + ".part";
  GdkPixbuf* pixbuf = image_pixbuf(image);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, staged.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    std::filesystem::remove(staged, ec);
    return fail(fmt::format("cannot write the tray icon: {}", text));
  }
  if (auto placed = replace_file_atomically(staged, path); !placed)
    return fail(fmt::format("cannot write the tray icon: {}", placed.error().display()));
  if (!tray.icon_name.empty() && tray.icon_name.find('/') == std::string::npos) {
    const auto old = std::filesystem::path(tray.temp_dir) / (tray.icon_name + ".png");
    if (tray.icon_name.rfind(tray.id + "-", 0) == 0) std::filesystem::remove(old, ec);
  }
  app_indicator_set_icon_theme_path(tray.indicator, tray.temp_dir.c_str());
  tray.icon_name = name;
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
  return {};
}

void apply_icon_name(TrayIcon& tray, const std::string& name) {
  tray.icon_name = name;
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
}

// An icon given as an image's resource id, or as the name of a themed icon.
Status apply_icon(ShellResources& resources, TrayIcon& tray, const nlohmann::json& icon) {
  if (icon.is_string()) {
    const std::string name = icon.get<std::string>();
    if (name.empty() || name.find('/') != std::string::npos)
      return fail(fmt::format("invalid icon name {}", icon.dump()));
    apply_icon_name(tray, name);
    return {};
  }
  const auto rid = rid_arg(nlohmann::json{{"icon", icon}}, "icon");
  const ShellImage* image = rid ? resources.get<ShellImage>(*rid) : nullptr;
  if (!image) return fail(fmt::format("no image with resource id {}", icon.dump()));
  return apply_image_icon(tray, *image);
}

Status check_menu(ShellResources& resources, const nlohmann::json& menu) {
  const auto rid = rid_arg(nlohmann::json{{"menu", menu}}, "menu");
  const MenuNode* node = rid ? resources.get<MenuNode>(*rid) : nullptr;
  if (!node || (node->kind != MenuKind::kMenu && node->kind != MenuKind::kSubmenu))
    return fail(fmt::format("no menu with resource id {}", menu.dump()));
  return {};
}

void set_visible(TrayIcon& tray, bool visible) {
  tray.visible = visible;
  app_indicator_set_status(tray.indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace

void refresh_tray_menus(ShellResources& resources) {
  for (uint32_t rid : resources.tray_rids()) {
    TrayIcon* tray = resources.tray(rid);
    if (tray->menu) apply_menu(resources, *tray);
  }
}

bool run_tray_command(ShellResources& resources, InvokeRequest& request, std::string_view command) {
  const nlohmann::json& args = request.payload;
  if (command == "new") {
    const nlohmann::json options =
        args.is_object() ? args.value("options", nlohmann::json::object()) : nlohmann::json();
    if (!options.is_object())
      return reply_error(request, Error("invalid_args", "tray options must be an object")), true;
    auto tray = std::make_unique<TrayIcon>();
    tray->owner = request.webview_label;
    tray->id = text_arg(options, "id");
    if (tray->id.empty()) tray->id = fmt::format("tray-{}", resources.tray_rids().size() + 1);
    if (!valid_tray_id(tray->id))
      return reply_error(request, Error("invalid_args",
                                        "a tray id holds up to 64 letters, digits, '-' and '_'")),
             true;
    if (resources.tray_by_id(tray->id))
      return reply_error(request, fmt::format("a tray with id {} already exists", tray->id)), true;
    // Everything that can be refused is checked before the item appears.
    if (options.contains("menu") && !options["menu"].is_null()) {
      if (auto st = check_menu(resources, options["menu"]); !st)
        return reply_error(request, st.error().display()), true;
      tray->menu = rid_arg(options, "menu");
    }
    if (auto dir = optional_text(options, "tempDirPath")) {
      if (!std::filesystem::path(*dir).is_absolute())
        return reply_error(request, Error("invalid_args", "tempDirPath must be an absolute path")),
               true;
      tray->temp_dir = *dir;
    } else {
      tray->temp_dir = default_temp_dir();
    }
    const nlohmann::json icon = options.value("icon", nlohmann::json());
    if (!icon.is_null() && !icon.is_string()) {
      const auto irid = rid_arg(options, "icon");
      if (!irid || !resources.get<ShellImage>(*irid))
        return reply_error(request, fmt::format("no image with resource id {}", icon.dump())), true;
    } else if (icon.is_string() && (icon.get<std::string>().empty() ||
                                    icon.get<std::string>().find('/') != std::string::npos)) {
      return reply_error(request, fmt::format("invalid icon name {}", icon.dump())), true;
    }
    tray->title = text_arg(options, "title");
    tray->tooltip = text_arg(options, "tooltip");
    if (auto left = optional_bool(options, "showMenuOnLeftClick")) tray->menu_on_left_click = *left;
    if (auto left = optional_bool(options, "menuOnLeftClick")) tray->menu_on_left_click = *left;

    const std::string fallback_icon = resources.shell().options().app_identifier.empty()
                                          ? std::string("application-x-executable")
                                          : resources.shell().options().app_identifier;
    tray->icon_name = icon.is_string() ? icon.get<std::string>() : fallback_icon;
    tray->indicator = app_indicator_new(tray->id.c_str(), tray->icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->title.empty()) app_indicator_set_title(tray->indicator, tray->title.c_str());
    if (!icon.is_null() && !icon.is_string()) {
      if (auto st = apply_icon(resources, *tray, icon); !st) {
        g_object_unref(tray->indicator);
        return reply_error(request, st.error().display()), true;
      }
    }
    // The indicator shows only once it has a menu.
    apply_menu(resources, *tray);
    set_visible(*tray, true);
    TrayIcon& made = *tray;
    log::info("[Brindlequay][Shell] tray {} put up by the {} page", made.id, made.owner);
    const uint32_t rid = resources.add(std::move(tray));
    reply_value(request, describe(rid, made));
    return true;
  }
  if (command == "get_by_id" || command == "remove_by_id") {
    const std::string id = text_arg(args, "id");
    const auto rid = resources.tray_by_id(id);
    if (command == "get_by_id") {
      reply_value(request, rid ? describe(*rid, *resources.tray(*rid)) : nlohmann::json());
    } else if (!rid) {
      reply_error(request, fmt::format("no tray with id {}", id));
    } else {
      resources.close(*rid);
      reply_value(request, nullptr);
    }
    return true;
  }

  static constexpr std::array<std::string_view, 13> kKnown = {"set_icon",
                                                              "set_icon_as_template",
                                                              "set_icon_templated",
                                                              "set_icon_with_as_template",
                                                              "set_menu",
                                                              "set_native_icon",
                                                              "set_show_menu_on_left_click",
                                                              "set_show_menu_on_right_click",
                                                              "set_temp_dir_path",
                                                              "set_title",
                                                              "set_tooltip",
                                                              "set_visible",
                                                              "show_menu"};
  if (std::find(kKnown.begin(), kKnown.end(), command) == kKnown.end()) return false;

  const auto rid = rid_arg(args, "rid");
  TrayIcon* tray = rid ? resources.tray(*rid) : nullptr;
  if (!tray) {
    reply_error(request, fmt::format("no tray with resource id {}",
                                     args.is_object() && args.contains("rid") ? args["rid"].dump()
                                                                              : "(none)"));
    return true;
  }
  const nlohmann::json none;
  auto arg = [&](const char* key) -> const nlohmann::json& {
    return args.is_object() && args.contains(key) ? args[key] : none;
  };
  auto need_bool = [&](const char* key) -> std::optional<bool> {
    auto value = optional_bool(args, key);
    if (!value) reply_error(request, fmt::format("{} must be true or false", key));
    return value;
  };

  if (command == "set_icon" || command == "set_icon_with_as_template") {
    if (command == "set_icon_with_as_template" && !arg("asTemplate").is_boolean())
      return reply_error(request, Error("invalid_args", "asTemplate must be true or false")), true;
    if (arg("icon").is_null()) {
      apply_icon_name(*tray, resources.shell().options().app_identifier);
      return reply_value(request, nullptr), true;
    }
    reply_status(request, apply_icon(resources, *tray, arg("icon")));
  } else if (command == "set_native_icon") {
    const nlohmann::json& name = arg("name").is_null() ? arg("icon") : arg("name");
    if (!name.is_string())
      return reply_error(request, Error("invalid_args", "name must be an icon name")), true;
    reply_status(request, apply_icon(resources, *tray, name));
  } else if (command == "set_icon_as_template" || command == "set_icon_templated") {
    // Template icons belong to another desktop; the icon stays as it is.
    if (!arg("asTemplate").is_boolean() && !arg("templated").is_boolean())
      return reply_error(request, Error("invalid_args", "asTemplate must be true or false")), true;
    reply_value(request, nullptr);
  } else if (command == "set_menu") {
    if (arg("menu").is_null()) {
      tray->menu.reset();
    } else {
      if (auto st = check_menu(resources, arg("menu")); !st)
        return reply_error(request, st.error().display()), true;
      tray->menu = rid_arg(args, "menu");
    }
    log::info("[Brindlequay][Shell] tray {} menu given by the {} page", tray->id,
              request.webview_label);
    apply_menu(resources, *tray);
    reply_value(request, nullptr);
  } else if (command == "set_title") {
    if (!arg("title").is_null() && !arg("title").is_string())
      return reply_error(request, Error("invalid_args", "title must be a string or null")), true;
    tray->title = text_arg(args, "title");
    app_indicator_set_title(tray->indicator, tray->title.c_str());
    reply_value(request, nullptr);
  } else if (command == "set_tooltip") {
    // The indicator exports no tooltip of its own; the text is kept for
    // hosts that ask the program.
    if (!arg("tooltip").is_null() && !arg("tooltip").is_string())
      return reply_error(request, Error("invalid_args", "tooltip must be a string or null")), true;
    tray->tooltip = text_arg(args, "tooltip");
    reply_value(request, nullptr);
  } else if (command == "set_visible") {
    if (auto v = need_bool("visible")) set_visible(*tray, *v), reply_value(request, nullptr);
  } else if (command == "set_show_menu_on_left_click") {
    if (auto v = need_bool("onLeft")) tray->menu_on_left_click = *v, reply_value(request, nullptr);
  } else if (command == "set_show_menu_on_right_click") {
    if (auto v = need_bool("onRight"))
      tray->menu_on_right_click = *v, reply_value(request, nullptr);
  } else if (command == "set_temp_dir_path") {
    auto path = optional_text(args, "path");
    if (!path || !std::filesystem::path(*path).is_absolute())
      return reply_error(request, Error("invalid_args", "path must be an absolute path")), true;
    tray->temp_dir = *path;
    reply_value(request, nullptr);
  } else if (command == "show_menu") {
    if (!tray->gtk_menu || !tray->menu) return reply_error(request, "the tray has no menu"), true;
    gtk_menu_popup_at_pointer(GTK_MENU(tray->gtk_menu), nullptr);
    reply_value(request, nullptr);
  }
  return true;
}

}  // namespace bq::app::shell
