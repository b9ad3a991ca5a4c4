/*
 * Carries out the tray commands a page sends: makes indicator icons, changes their image, title,
 * menu and visibility, and answers the request. run_tray_command finds the command in a table,
 * looks up the tray where the row asks for one, and calls the handler, which sends the reply. The
 * tray's state lives in a TrayIcon held by ShellResources, and the handlers keep it in step with
 * the AppIndicator object. Images reach the indicator as PNG files in the tray's temporary
 * directory, menus as GTK widgets built from the menu resources.
 */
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
#include "core/utils/error_codes.h"
#include "core/utils/files.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

// Tray ids end up in a D-Bus object path and in icon file names.
bool valid_tray_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // isalnum is undefined for a negative char, so bytes above 127 are cast first.
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// The directory lies under the user's runtime directory, apart from other users' files. It is
// created only when an image is first written.
std::string default_temp_dir() {
  return (std::filesystem::path(g_get_user_runtime_dir()) / "brindlequay-tray").string();
}

// The pair a page gets for a tray: the resource id it sends as "rid" in later commands, and the
// tray's own id.
nlohmann::json describe(uint32_t rid, const TrayIcon& tray) {
  return nlohmann::json::array({rid, tray.id});
}

void apply_menu(ShellResources& resources, TrayIcon& tray) {
  // A tray without a menu passes 0 and still gets a widget, because the indicator needs one to
  // show.
  GtkWidget* menu = build_gtk_menu(resources, tray.menu.value_or(0));
  app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
  // The indicator already has the new menu here, so it is not left holding a destroyed one. The
  // old widget is destroyed first, then the tray's reference to it is dropped.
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
  // A directory that already exists is no error, so this can run for each new image.
  std::filesystem::create_directories(tray.temp_dir, ec);
  if (ec)
    return fail(Error(error_code::kIoError,
                      fmt::format("cannot create {}: {}", tray.temp_dir, ec.message())));
  // For tray "mail" in process 4242 the third image written gives "mail-4242-3". The counter is
  // shared by the process's trays, and the process id keeps apart two programs that use the same
  // directory.
  const std::string name = fmt::format("{}-{}-{}", tray.id, getpid(), ++counter);
  const std::string path = (std::filesystem::path(tray.temp_dir) / (name + ".png")).string();
  // The PNG is written under a ".part" name and then moved into place, so a host never reads a
  // half-written icon.
  const std::string staged = path + ".part";
  GdkPixbuf* pixbuf = image_pixbuf(image);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, staged.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // The message is copied before g_clear_error frees it. A partly written file is removed, and
    // whether that removal works does not change the error reported.
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    std::filesystem::remove(staged, ec);
    return fail(Error(error_code::kIoError, fmt::format("cannot write the tray icon: {}", text)));
  }
  if (auto placed = replace_file_atomically(staged, path); !placed)
    return fail(Error(error_code::kIoError,
                      fmt::format("cannot write the tray icon: {}", placed.error().display())));
  // Only a name starting with the tray's id and a dash is taken for an image written here: for
  // tray "mail", "mail-4242-2" loses its file, while a themed name such as "folder" has none to
  // remove.
  if (!tray.icon_name.empty() && tray.icon_name.find('/') == std::string::npos) {
    const auto old = std::filesystem::path(tray.temp_dir) / (tray.icon_name + ".png");
    if (tray.icon_name.rfind(tray.id + "-", 0) == 0) std::filesystem::remove(old, ec);
  }
  // The indicator is given a bare name, without directory or ".png", and finds the file through
  // this theme path. Setting it here also makes a changed temp_dir take effect.
  app_indicator_set_icon_theme_path(tray.indicator, tray.temp_dir.c_str());
  tray.icon_name = name;
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
  return {};
}

void apply_icon_name(TrayIcon& tray, const std::string& name) {
  tray.icon_name = name;
  // The title goes along as the icon's description, which assistive tools can read.
  app_indicator_set_icon_full(tray.indicator, name.c_str(), tray.title.c_str());
}

// An icon given as an image's resource id, or as the name of a themed icon.
Status apply_icon(ShellResources& resources, TrayIcon& tray, const nlohmann::json& icon) {
  if (icon.is_string()) {
    const std::string name = icon.get<std::string>();
    // A slash would make the text a file path instead of a name looked up in the icon theme.
    if (name.empty() || name.find('/') != std::string::npos)
      return fail(
          Error(error_code::kInvalidArgs, fmt::format("invalid icon name {}", icon.dump())));
    apply_icon_name(tray, name);
    return {};
  }
  // rid_arg reads a key of an object, so the bare value is wrapped in one to get the same checks
  // as a command's arguments.
  const auto rid = rid_arg(nlohmann::json{{"icon", icon}}, "icon");
  const ShellImage* image = rid ? resources.get<ShellImage>(*rid) : nullptr;
  if (!image)
    return fail(Error(error_code::kShellTargetMissing,
                      fmt::format("no image with resource id {}", icon.dump())));
  return apply_image_icon(tray, *image);
}

Status check_menu(ShellResources& resources, const nlohmann::json& menu) {
  const auto rid = rid_arg(nlohmann::json{{"menu", menu}}, "menu");
  const MenuNode* node = rid ? resources.get<MenuNode>(*rid) : nullptr;
  // Menu items are MenuNodes too, so finding the resource is not enough: only a menu or submenu
  // can hang from a tray.
  if (!node || (node->kind != MenuKind::kMenu && node->kind != MenuKind::kSubmenu))
    return fail(Error(error_code::kShellTargetMissing,
                      fmt::format("no menu with resource id {}", menu.dump())));
  return {};
}

void set_visible(TrayIcon& tray, bool visible) {
  tray.visible = visible;
  app_indicator_set_status(tray.indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace

// Rebuilds the GTK menus from the menu resources, since a built widget does not follow later
// changes to them. Trays with no menu given are passed over. The pointer needs no null check, as
// the ids come from the same resources.
void refresh_tray_menus(ShellResources& resources) {
  for (uint32_t rid : resources.tray_rids()) {
    TrayIcon* tray = resources.tray(rid);
    if (tray->menu) apply_menu(resources, *tray);
  }
}

namespace {

// A tray command as it runs: its request, its arguments and, for a command
// on a tray icon, the icon named by "rid".
struct TrayCall {
  ShellResources& resources;
  InvokeRequest& request;
  std::string_view command;
  const nlohmann::json& args;
  TrayIcon* tray = nullptr;

  // The argument `key`, null when it is not given.
  const nlohmann::json& arg(const char* key) const {
    // A shared null lets callers chain tests on the result without a copy. The contains test is
    // needed because operator[] on a const object is undefined for a missing key. A missing
    // argument and an explicit null look the same to the handlers.
    static const nlohmann::json none;
    return args.is_object() && args.contains(key) ? args[key] : none;
  }
  // The true or false of `key`; none, answered with the error, otherwise.
  std::optional<bool> need_bool(const char* key) const {
    // When this gives none the request has been answered, so the caller must return without a
    // second reply.
    auto value = optional_bool(args, key);
    if (!value)
      reply_error(request,
                  Error(error_code::kInvalidArgs, fmt::format("{} must be true or false", key)));
    return value;
  }
};

// A change the caller is told of with no value.
void done(TrayCall& c) { reply_value(c.request, nullptr); }

// Checks the options, creates the indicator, gives it icon and menu, shows it, and only then hands
// the tray to the resources and replies with its ids. A refusal in the checks leaves nothing to
// undo but the TrayIcon, which its unique_ptr frees.
void make_tray(TrayCall& c) {
  // Missing options count as an empty object and give a tray with defaults. Arguments that are no
  // object become null here and are refused by the next test.
  const nlohmann::json options =
      c.args.is_object() ? c.args.value("options", nlohmann::json::object()) : nlohmann::json();
  if (!options.is_object())
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "tray options must be an object"));
  auto tray = std::make_unique<TrayIcon>();
  tray->owner = c.request.webview_label;
  tray->id = text_arg(options, "id");
  if (tray->id.empty()) tray->id = fmt::format("tray-{}", c.resources.tray_rids().size() + 1);
  if (!valid_tray_id(tray->id))
    return reply_error(c.request, Error(error_code::kInvalidArgs,
                                        "a tray id holds up to 64 letters, digits, '-' and '_'"));
  if (c.resources.tray_by_id(tray->id))
    return reply_error(c.request, Error(error_code::kInvalidArgs,
                                        fmt::format("a tray with id {} already exists", tray->id)));
  // Everything that can be refused is checked before the item appears.
  if (options.contains("menu") && !options["menu"].is_null()) {
    if (auto st = check_menu(c.resources, options["menu"]); !st)
      return reply_error(c.request, st.error());
    tray->menu = rid_arg(options, "menu");
  }
  if (auto dir = optional_text(options, "tempDirPath")) {
    if (!std::filesystem::path(*dir).is_absolute())
      return reply_error(c.request,
                         Error(error_code::kInvalidArgs, "tempDirPath must be an absolute path"));
    tray->temp_dir = *dir;
  } else {
    tray->temp_dir = default_temp_dir();
  }
  // The same conditions as in apply_icon, tested early because that function needs an indicator to
  // work on.
  const nlohmann::json icon = options.value("icon", nlohmann::json());
  if (!icon.is_null() && !icon.is_string()) {
    const auto irid = rid_arg(options, "icon");
    if (!irid || !c.resources.get<ShellImage>(*irid))
      return reply_error(c.request,
                         Error(error_code::kShellTargetMissing,
                               fmt::format("no image with resource id {}", icon.dump())));
  } else if (icon.is_string() && (icon.get<std::string>().empty() ||
                                  icon.get<std::string>().find('/') != std::string::npos)) {
    return reply_error(c.request, Error(error_code::kInvalidArgs,
                                        fmt::format("invalid icon name {}", icon.dump())));
  }
  tray->title = text_arg(options, "title");
  tray->tooltip = text_arg(options, "tooltip");
  if (auto left = optional_bool(options, "showMenuOnLeftClick")) tray->menu_on_left_click = *left;
  // Two spellings of one setting; when both are given, this one wins.
  if (auto left = optional_bool(options, "menuOnLeftClick")) tray->menu_on_left_click = *left;

  const std::string fallback_icon = c.resources.shell().options().app_identifier.empty()
                                        ? std::string("application-x-executable")
                                        : c.resources.shell().options().app_identifier;
  // A themed name goes straight into the new indicator. With an image, the fallback name serves
  // until apply_icon replaces it below.
  tray->icon_name = icon.is_string() ? icon.get<std::string>() : fallback_icon;
  tray->indicator = app_indicator_new(tray->id.c_str(), tray->icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->title.empty()) app_indicator_set_title(tray->indicator, tray->title.c_str());
  if (!icon.is_null() && !icon.is_string()) {
    if (auto st = apply_icon(c.resources, *tray, icon); !st) {
      // The resources do not hold the tray yet, so the indicator just made is released here.
      g_object_unref(tray->indicator);
      return reply_error(c.request, st.error());
    }
  }
  // The indicator shows only once it has a menu.
  apply_menu(c.resources, *tray);
  set_visible(*tray, true);
  // The unique_ptr is moved away below, but the icon stays at its heap address, so this reference
  // still serves for the reply.
  TrayIcon& made = *tray;
  log::info("[Brindlequay][Shell] tray {} put up by the {} page", made.id, made.owner);
  const uint32_t rid = c.resources.add(std::move(tray));
  reply_value(c.request, describe(rid, made));
}

void get_by_id(TrayCall& c) {
  const auto rid = c.resources.tray_by_id(text_arg(c.args, "id"));
  // An unknown id is answered with null, not an error, so a page can ask whether a tray exists.
  reply_value(c.request, rid ? describe(*rid, *c.resources.tray(*rid)) : nlohmann::json());
}

void remove_by_id(TrayCall& c) {
  const std::string id = text_arg(c.args, "id");
  const auto rid = c.resources.tray_by_id(id);
  // Here an unknown id is an error, unlike in get_by_id.
  if (!rid)
    return reply_error(
        c.request, Error(error_code::kShellTargetMissing, fmt::format("no tray with id {}", id)));
  c.resources.close(*rid);
  done(c);
}

// "set_icon" and "set_icon_with_as_template": an image, an icon name, or
// null for the program's own icon.
void set_icon(TrayCall& c) {
  if (c.command == "set_icon_with_as_template" && !c.arg("asTemplate").is_boolean())
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "asTemplate must be true or false"));
  // A missing "icon" is treated like null and also brings back the program's own icon.
  if (c.arg("icon").is_null()) {
    apply_icon_name(*c.tray, c.resources.shell().options().app_identifier);
    return done(c);
  }
  reply_status(c.request, apply_icon(c.resources, *c.tray, c.arg("icon")));
}

void set_native_icon(TrayCall& c) {
  // "name" comes first and "icon" stands in when it is missing or null. Only text is taken, so an
  // image's resource id is refused here.
  const nlohmann::json& name = c.arg("name").is_null() ? c.arg("icon") : c.arg("name");
  if (!name.is_string())
    return reply_error(c.request, Error(error_code::kInvalidArgs, "name must be an icon name"));
  reply_status(c.request, apply_icon(c.resources, *c.tray, name));
}

// Template icons belong to another desktop; the icon stays as it is.
void keep_icon(TrayCall& c) {
  // Either spelling of the flag is accepted. The request is still checked, so a malformed one gets
  // an error even though nothing would change.
  if (!c.arg("asTemplate").is_boolean() && !c.arg("templated").is_boolean())
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "asTemplate must be true or false"));
  done(c);
}

void set_menu(TrayCall& c) {
  if (c.arg("menu").is_null()) {
    c.tray->menu.reset();
  } else {
    // Checked before anything is assigned, so a refused menu leaves the tray with the one it had.
    if (auto st = check_menu(c.resources, c.arg("menu")); !st)
      return reply_error(c.request, st.error());
    c.tray->menu = rid_arg(c.args, "menu");
  }
  log::info("[Brindlequay][Shell] tray {} menu given by the {} page", c.tray->id,
            c.request.webview_label);
  // Runs after a null as well, to replace the old widget in the indicator.
  apply_menu(c.resources, *c.tray);
  done(c);
}

void set_title(TrayCall& c) {
  if (!c.arg("title").is_null() && !c.arg("title").is_string())
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "title must be a string or null"));
  c.tray->title = text_arg(c.args, "title");
  app_indicator_set_title(c.tray->indicator, c.tray->title.c_str());
  done(c);
}

// The indicator exports no tooltip of its own; the text is kept for hosts
// that ask the program.
void set_tooltip(TrayCall& c) {
  if (!c.arg("tooltip").is_null() && !c.arg("tooltip").is_string())
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "tooltip must be a string or null"));
  c.tray->tooltip = text_arg(c.args, "tooltip");
  done(c);
}

void set_shown(TrayCall& c) {
  // The comma keeps done under the if: without a value need_bool has already replied. The two
  // click handlers below do the same.
  if (auto v = c.need_bool("visible")) set_visible(*c.tray, *v), done(c);
}

void set_menu_on_left_click(TrayCall& c) {
  if (auto v = c.need_bool("onLeft")) c.tray->menu_on_left_click = *v, done(c);
}

void set_menu_on_right_click(TrayCall& c) {
  if (auto v = c.need_bool("onRight")) c.tray->menu_on_right_click = *v, done(c);
}

void set_temp_dir_path(TrayCall& c) {
  auto path = optional_text(c.args, "path");
  if (!path || !std::filesystem::path(*path).is_absolute())
    return reply_error(c.request, Error(error_code::kInvalidArgs, "path must be an absolute path"));
  // Nothing is moved: the icon showing stays where it is, and the new directory is used from the
  // next image on.
  c.tray->temp_dir = *path;
  done(c);
}

void show_menu(TrayCall& c) {
  // gtk_menu alone does not tell, since apply_menu builds a widget for a tray without a menu too;
  // tray->menu says whether one was given.
  if (!c.tray->gtk_menu || !c.tray->menu)
    return reply_error(c.request, Error(error_code::kTrayMenuMissing, "the tray has no menu"));
  // A null event makes GTK use the current one, if there is one.
  gtk_menu_popup_at_pointer(GTK_MENU(c.tray->gtk_menu), nullptr);
  done(c);
}

// One row of the dispatch table. on_icon must be true for a handler that uses TrayCall::tray,
// since the pointer is looked up and checked only then.
struct TrayCommand {
  std::string_view name;
  // The command acts on the tray icon named by "rid".
  bool on_icon;
  void (*run)(TrayCall&);
};

// Two names may share a handler: set_icon tells its two apart by TrayCall::command, while
// keep_icon treats both alike.
constexpr TrayCommand kTrayCommands[] = {
    {"new", false, make_tray},
    {"get_by_id", false, get_by_id},
    {"remove_by_id", false, remove_by_id},
    {"set_icon", true, set_icon},
    {"set_icon_with_as_template", true, set_icon},
    {"set_native_icon", true, set_native_icon},
    {"set_icon_as_template", true, keep_icon},
    {"set_icon_templated", true, keep_icon},
    {"set_menu", true, set_menu},
    {"set_title", true, set_title},
    {"set_tooltip", true, set_tooltip},
    {"set_visible", true, set_shown},
    {"set_show_menu_on_left_click", true, set_menu_on_left_click},
    {"set_show_menu_on_right_click", true, set_menu_on_right_click},
    {"set_temp_dir_path", true, set_temp_dir_path},
    {"show_menu", true, show_menu},
};

}  // namespace

bool run_tray_command(ShellResources& resources, InvokeRequest& request, std::string_view command) {
  const TrayCommand* entry = command_row(kTrayCommands, command);
  // False means the name is no tray command and no reply was sent. Once a row is found the result
  // is true, even when the reply is an error.
  if (!entry) return false;
  TrayCall call{resources, request, command, request.payload};
  if (entry->on_icon) {
    const nlohmann::json& args = call.args;
    const auto rid = rid_arg(args, "rid");
    call.tray = rid ? resources.tray(*rid) : nullptr;
    // Answered here for all commands on an icon, so their handlers can use the tray without
    // testing it.
    if (!call.tray) {
      reply_error(request,
                  Error(error_code::kShellTargetMissing,
                        fmt::format("no tray with resource id {}",
                                    args.is_object() && args.contains("rid") ? args["rid"].dump()
                                                                             : "(none)")));
      return true;
    }
  }
  entry->run(call);
  return true;
}

}  // namespace bq::app::shell
