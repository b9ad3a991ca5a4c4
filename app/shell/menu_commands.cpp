/*
 * Keeps menus as a tree of MenuNode records, named by resource id, and builds GTK widgets from it
 * when they are needed. run_menu_command finds the command's row, checks the item it names and
 * runs the handler, which answers the request. Parent and child name each other by id, so an edit
 * has to change both sides. Widgets are rebuilt rather than patched: after an edit refresh_all
 * makes the window bars and tray menus again. An activated widget looks its node up by id and
 * either performs a predefined action or sends kMenuEvent to the node's owner.
 */
#include "app/shell/menu_commands.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "app/shell/image_commands.h"
#include "app/shell/shell_reply.h"
#include "app/shell/web_shell.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"

namespace bq::app::shell {

namespace {

// Read in both directions: kind_of turns a request's name into a kind, kind_name turns a kind back
// into the name used in replies and errors.
constexpr std::array<std::pair<const char*, MenuKind>, 6> kKinds = {{
    {"Menu", MenuKind::kMenu},
    {"Submenu", MenuKind::kSubmenu},
    {"MenuItem", MenuKind::kItem},
    {"Check", MenuKind::kCheck},
    {"Icon", MenuKind::kIcon},
    {"Predefined", MenuKind::kPredefined},
}};

// The predefined items this desktop can carry out, with their labels.
constexpr std::array<std::pair<const char*, const char*>, 10> kPredefined = {{
    {"Separator", ""},
    {"Copy", "Copy"},
    {"Cut", "Cut"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"},
    {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
}};

const char* kind_name(MenuKind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  return "";
}

// The match is exact, so "menuitem" or a value that is not a string gives no kind.
std::optional<MenuKind> kind_of(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  for (const auto& [name, k] : kKinds)
    if (value == name) return k;
  return std::nullopt;
}

// Null means an unknown name. The separator is known but has an empty label, so callers must test
// the pointer and not the text.
const char* predefined_label(std::string_view name) {
  for (const auto& [n, label] : kPredefined)
    if (name == n) return label;
  return nullptr;
}

bool is_container(MenuKind kind) { return kind == MenuKind::kMenu || kind == MenuKind::kSubmenu; }

// The form in which replies name an item: a check item with resource id 7 and id "wrap" becomes
// [7, "Check", "wrap"].
nlohmann::json describe(uint32_t rid, const MenuNode& node) {
  return nlohmann::json::array({rid, kind_name(node.kind), node.id});
}

// For error messages: gives the argument as raw JSON, so that a string "7" sent in place of the
// number 7 shows its quotes.
std::string rid_text(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) ? args[key].dump() : "(none)";
}

// Reads one item's options into `node`, or says what is wrong.
Status read_options(const nlohmann::json& options, MenuKind kind, ShellResources& resources,
                    MenuNode& node) {
  // Null options are allowed and leave the node's defaults. A predefined item cannot do without
  // them, because its "item" name is required below.
  if (!options.is_null() && !options.is_object())
    return fail(Error(error_code::kInvalidArgs, "menu options must be an object"));
  node.kind = kind;
  if (auto id = optional_text(options, "id")) node.id = *id;
  if (auto text = optional_text(options, "text")) node.text = *text;
  if (auto enabled = optional_bool(options, "enabled")) node.enabled = *enabled;
  if (kind == MenuKind::kCheck) node.checked = bool_arg(options, "checked");
  if (auto accel = optional_text(options, "accelerator")) {
    // Parsed here just to refuse bad text early. The node keeps the text, and build_item parses it
    // again for the widget.
    unsigned key = 0, mods = 0;
    if (!parse_accelerator(*accel, &key, &mods))
      return fail(Error(error_code::kInvalidArgs, fmt::format("invalid accelerator {}", *accel)));
    node.accelerator = *accel;
  }
  if (kind == MenuKind::kIcon && options.is_object() && options.contains("icon") &&
      !options["icon"].is_null()) {
    auto icon = rid_arg(options, "icon");
    if (!icon || !resources.get<ShellImage>(*icon))
      return fail(Error(error_code::kShellTargetMissing,
                        fmt::format("no image with resource id {}", rid_text(options, "icon"))));
    // The id is stored, not the image. If the image is closed later, build_item finds nothing
    // under the id and shows the item without a picture.
    node.icon = icon;
  }
  if (kind == MenuKind::kPredefined) {
    node.predefined = text_arg(options, "item");
    const char* label = predefined_label(node.predefined);
    if (!label)
      return fail(Error(error_code::kInvalidArgs,
                        fmt::format("unknown predefined menu item {}", rid_text(options, "item"))));
    if (node.text.empty()) node.text = label;
  }
  return {};
}

// The resource ids in `value`: one id, [id, kind] pairs, or a list of ids.
Result<std::vector<uint32_t>> item_rids(const nlohmann::json& args) {
  // A named object, so that `value` can refer to it: the branches are then const lvalues of one
  // type and the arguments are not copied. "items" wins when both keys are present.
  const nlohmann::json empty;
  const nlohmann::json& value = args.is_object() && args.contains("items")  ? args["items"]
                                : args.is_object() && args.contains("item") ? args["item"]
                                                                            : empty;
  std::vector<uint32_t> rids;
  auto one = [&](const nlohmann::json& v) -> bool {
    // Of an [id, kind] pair only the id is used; the kind is not compared with the item's own.
    const nlohmann::json& id = v.is_array() && !v.empty() ? v[0] : v;
    // Zero is refused along with negative numbers and those above 4294967295, so the cast below
    // cannot change the value.
    if (!id.is_number_integer() || id.get<int64_t>() <= 0 ||
        id.get<int64_t>() > int64_t(UINT32_MAX))
      return false;
    rids.push_back(static_cast<uint32_t>(id.get<int64_t>()));
    return true;
  };
  if (value.is_array() && !value.empty() && value[0].is_string())
    return fail(Error(error_code::kInvalidArgs, "bad menu items"));
  // A string in second place marks a single pair: [7, "Check"] is item 7, whereas [7, 9] is a list
  // of two items and [[7, "Check"], [9, "Icon"]] a list of two pairs.
  if (value.is_array() && value.size() == 2 && value[1].is_string()) {
    if (!one(value)) return fail(Error(error_code::kInvalidArgs, "bad menu items"));
  } else if (value.is_array()) {
    for (const auto& v : value)
      if (!one(v))
        return fail(Error(error_code::kInvalidArgs, fmt::format("bad menu item {}", v.dump())));
  } else if (!one(value)) {
    return fail(Error(error_code::kInvalidArgs, "items must name menu items by resource id"));
  }
  return rids;
}

// Walks up the parent links from `of`, which counts as its own ancestor. With submenu 5 inside
// menu 3, both 5 and 3 are ancestors of 5. The walk ends because check_insertable refuses a link
// that would close a loop.
bool is_ancestor(ShellResources& resources, uint32_t candidate, uint32_t of) {
  for (std::optional<uint32_t> at = of; at;) {
    if (*at == candidate) return true;
    const MenuNode* node = resources.get<MenuNode>(*at);
    at = node ? node->parent : std::nullopt;
  }
  return false;
}

// Checks that every item can go into menu `menu_rid` before any moves.
Status check_insertable(ShellResources& resources, uint32_t menu_rid,
                        const std::vector<uint32_t>& rids) {
  for (size_t i = 0; i < rids.size(); ++i) {
    const MenuNode* item = resources.get<MenuNode>(rids[i]);
    if (!item)
      return fail(Error(error_code::kShellTargetMissing,
                        fmt::format("no menu item with resource id {}", rids[i])));
    if (item->kind == MenuKind::kMenu)
      return fail(Error(error_code::kInvalidArgs,
                        fmt::format("menu {} cannot be put inside another menu", rids[i])));
    // An item sits in one menu at a time, as it has a single parent field. To move it, it has to
    // be removed first.
    if (item->parent)
      return fail(Error(error_code::kInvalidArgs,
                        fmt::format("menu item {} is already in a menu", rids[i])));
    // A submenu placed inside itself would make fill and build_item call each other without end.
    if (is_ancestor(resources, rids[i], menu_rid))
      return fail(Error(error_code::kInvalidArgs,
                        fmt::format("submenu {} cannot be put inside itself", rids[i])));
    // The parent test above cannot catch an item named twice in one list, because the parents are
    // set only later, in insert_items.
    if (std::count(rids.begin(), rids.end(), rids[i]) > 1)
      return fail(
          Error(error_code::kInvalidArgs, fmt::format("menu item {} is listed twice", rids[i])));
  }
  return {};
}

// Makes both halves of the link, the child list and the parent field. It checks nothing about the
// items, so the ids must have been through check_insertable or be newly built. Putting [8, 9] at
// position 1 of [4, 5] gives [4, 8, 9, 5]; a position past the end appends.
void insert_items(ShellResources& resources, uint32_t menu_rid, const std::vector<uint32_t>& rids,
                  size_t position) {
  MenuNode* menu = resources.get<MenuNode>(menu_rid);
  position = std::min(position, menu->children.size());
  menu->children.insert(menu->children.begin() + position, rids.begin(), rids.end());
  for (uint32_t rid : rids) resources.get<MenuNode>(rid)->parent = menu_rid;
}

// Builds an item and, for a menu given with "items", its items; all of it or
// nothing.
Result<uint32_t> build_node(ShellResources& resources, MenuKind kind, const nlohmann::json& options,
                            const std::string& owner, std::vector<uint32_t>& made) {
  MenuNode node;
  node.owner = owner;
  BQ_CHECK(read_options(options, kind, resources, node));
  const bool custom_id = !node.id.empty();
  // The resource id exists only once the node is stored, so an item without an id of its own is
  // given one afterwards: resource 12 gets the id "12".
  const uint32_t rid = resources.add(node);
  // Recorded before any child is looked at, so that make_item can close this node if something
  // further down fails.
  made.push_back(rid);
  if (!custom_id) resources.get<MenuNode>(rid)->id = std::to_string(rid);
  if (!options.is_object() || !options.contains("items")) return rid;
  if (!is_container(kind))
    return fail(Error(error_code::kInvalidArgs, "only a menu or submenu holds items"));
  const auto& items = options["items"];
  if (!items.is_array()) return fail(Error(error_code::kInvalidArgs, "items must be an array"));
  std::vector<uint32_t> children;
  for (const auto& item : items) {
    // An object describes a new child, which is built here by recursion; anything else has to name
    // an existing item.
    if (item.is_object()) {
      auto child_kind = kind_of(item.value("kind", nlohmann::json()));
      if (!child_kind)
        return fail(
            fmt::format("unknown menu kind {}", item.value("kind", nlohmann::json()).dump()));
      if (*child_kind == MenuKind::kMenu)
        return fail(Error(error_code::kInvalidArgs, "a menu cannot be put inside another menu"));
      const uint32_t child = BQ_TRY(build_node(resources, *child_kind, item, owner, made));
      children.push_back(child);
    } else {
      // Wrapped as a one-element list so that item_rids does the parsing. The element may be 7 or
      // [7, "Check"], and success yields exactly one id.
      auto listed = item_rids(nlohmann::json{{"items", nlohmann::json::array({item})}});
      if (!listed) return fail(listed.error());
      BQ_CHECK(check_insertable(resources, rid, *listed));
      children.push_back(listed->front());
    }
  }
  // Linked last, so a node whose own list fails part-way has no children yet. Submenus finished
  // earlier are linked by then, which make_item undoes.
  insert_items(resources, rid, children, 0);
  return rid;
}

// Holds the id and not a node pointer, because the item may be closed while its widget is still on
// screen. The resources must outlive the widget.
struct Activation {
  ShellResources* resources;
  uint32_t rid;
};

void run_predefined(ShellResources& resources, const MenuNode& node) {
  WebShell& shell = resources.shell();
  // The action applies to the window of the web view that created the item, which need not be the
  // window showing the menu.
  const std::string window_label = shell.window_of_webview(node.owner);
  // May be null. The editing commands and Quit do not use it, so they are handled before the test
  // for it.
  GtkWindow* window = shell.window(window_label);
  const std::string& name = node.predefined;
  if (name == "Copy" || name == "Cut" || name == "Paste" || name == "SelectAll") {
    WebKitWebView* view = shell.webview(node.owner);
    const char* command = name == "Copy"    ? WEBKIT_EDITING_COMMAND_COPY
                          : name == "Cut"   ? WEBKIT_EDITING_COMMAND_CUT
                          : name == "Paste" ? WEBKIT_EDITING_COMMAND_PASTE
                                            : WEBKIT_EDITING_COMMAND_SELECT_ALL;
    if (view) webkit_web_view_execute_editing_command(view, command);
  } else if (name == "Quit") {
    (void)shell.close_window("main");
  } else if (!window) {
    return;
  } else if (name == "Minimize") {
    gtk_window_iconify(window);
  } else if (name == "Maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (name == "Fullscreen") {
    // GTK 3 has no getter for full screen on a GtkWindow, so the state is read from the GdkWindow,
    // which is null until the window is realized.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
      gtk_window_unfullscreen(window);
    } else {
      gtk_window_fullscreen(window);
    }
  } else if (name == "CloseWindow") {
    (void)shell.close_window(window_label);
  }
}

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  MenuNode* node = activation->resources->get<MenuNode>(activation->rid);
  // The item was closed after this widget was built, so there is nothing left to report.
  if (!node) return;
  if (node->kind == MenuKind::kPredefined) {
    run_predefined(*activation->resources, *node);
    return;
  }
  // GTK has already switched the widget when this handler runs. The new state is copied to the
  // node, from which later rebuilds and "is_checked" take it.
  if (node->kind == MenuKind::kCheck && GTK_IS_CHECK_MENU_ITEM(item))
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  activation->resources->shell().emit_to(node->owner, kMenuEvent, node->id);
}

// Declared ahead because fill and build_item call each other for nested submenus.
GtkWidget* build_item(ShellResources& resources, uint32_t rid, GtkAccelGroup* accel);

void fill(ShellResources& resources, GtkMenuShell* shell, const MenuNode& menu,
          GtkAccelGroup* accel) {
  // Children for which build_item gives null, such as ids with no node behind them, are left out
  // of the widget.
  for (uint32_t child : menu.children)
    if (GtkWidget* item = build_item(resources, child, accel)) gtk_menu_shell_append(shell, item);
}

GtkWidget* build_item(ShellResources& resources, uint32_t rid, GtkAccelGroup* accel) {
  const MenuNode* node = resources.get<MenuNode>(rid);
  if (!node) return nullptr;
  GtkWidget* item = nullptr;
  switch (node->kind) {
    case MenuKind::kMenu:
      return nullptr;
    case MenuKind::kSubmenu: {
      item = gtk_menu_item_new_with_label(node->text.c_str());
      GtkWidget* submenu = gtk_menu_new();
      // `accel` is null for menus made by build_gtk_menu; their submenus then get no group either.
      if (accel) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      fill(resources, GTK_MENU_SHELL(submenu), *node, accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      break;
    }
    case MenuKind::kCheck:
      item = gtk_check_menu_item_new_with_label(node->text.c_str());
      // Set before the "activate" handler is connected further down: switching the widget on emits
      // that signal, which would otherwise be taken for a click and reported to the page.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
      break;
    case MenuKind::kIcon: {
      // GtkImageMenuItem is deprecated in GTK 3 but still draws a picture beside the label, so its
      // warnings are silenced here.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      item = gtk_image_menu_item_new_with_label(node->text.c_str());
      if (const ShellImage* image = node->icon ? resources.get<ShellImage>(*node->icon) : nullptr) {
        GdkPixbuf* full = image_pixbuf(*image);
        GdkPixbuf* small = gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR);
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(small));
        // Without this GTK follows the desktop's setting for pictures in menus, which may hide the
        // icon.
        gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
        // The image widget has taken its own reference to the scaled pixbuf, so both of ours can
        // be dropped.
        g_object_unref(small);
        g_object_unref(full);
      }
      G_GNUC_END_IGNORE_DEPRECATIONS
      break;
    }
    case MenuKind::kPredefined:
      // Returns early: a separator has no label, shortcut, enabled state or action to set up.
      if (node->predefined == "Separator") {
        item = gtk_separator_menu_item_new();
        gtk_widget_show(item);
        return item;
      }
      item = gtk_menu_item_new_with_label(node->text.c_str());
      break;
    case MenuKind::kItem:
      item = gtk_menu_item_new_with_label(node->text.c_str());
      break;
  }
  gtk_widget_set_sensitive(item, node->enabled);
  unsigned key = 0, mods = 0;
  // Without a group no key is bound, as in popup menus, but the shortcut is still written on the
  // label below.
  if (!node->accelerator.empty() && parse_accelerator(node->accelerator, &key, &mods)) {
    if (accel)
      gtk_widget_add_accelerator(item, "activate", accel, key, GdkModifierType(mods),
                                 GTK_ACCEL_VISIBLE);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_ACCEL_LABEL(label))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, GdkModifierType(mods));
  }
  // A submenu's entry just opens its children, so it sends no menu event.
  if (node->kind != MenuKind::kSubmenu) {
    // The Activation belongs to the signal connection and is deleted with it when the widget goes.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate), new Activation{&resources, rid},
        +[](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  }
  gtk_widget_show_all(item);
  return item;
}

// Puts menu `rid` as a menu bar above the window's content, replacing an
// earlier one.
void attach_window_menu(ShellResources& resources, const std::string& label, uint32_t rid) {
  GtkWindow* window = resources.shell().window(label);
  const MenuNode* menu = resources.get<MenuNode>(rid);
  if (!window || !menu) return;
  // The box and the shortcut group are kept on the window itself, so they are made on the first
  // call and reused each time the bar is rebuilt.
  auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "bq-menu-box"));
  auto* accel = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), "bq-menu-accel"));
  if (!box) {
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (content) {
      // Removing the content drops the window's reference, which may be the last one; ours keeps
      // it alive until the box holds it.
      g_object_ref(content);
      gtk_container_remove(GTK_CONTAINER(window), content);
      // Packed from the end, so that a bar packed from the start later on lands above it.
      gtk_box_pack_end(GTK_BOX(box), content, TRUE, TRUE, 0);
      g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show(box);
    g_object_set_data(G_OBJECT(window), "bq-menu-box", box);
    accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    // Passes our reference to the window's data, which releases it with the window. The window's
    // use of the group has a reference of its own.
    g_object_set_data_full(G_OBJECT(window), "bq-menu-accel", accel, g_object_unref);
  }
  // The old bar is destroyed before the new one is packed, as the box would otherwise show both.
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "bq-menu-bar")))
    gtk_widget_destroy(old);
  GtkWidget* bar = gtk_menu_bar_new();
  fill(resources, GTK_MENU_SHELL(bar), *menu, accel);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  g_object_set_data(G_OBJECT(window), "bq-menu-bar", bar);
}

// Entries whose window or menu is gone are passed over by attach_window_menu. Popups are not
// covered: they are built from the tree when opened and then left as they are.
void refresh_all(ShellResources& resources) {
  for (const auto& [label, rid] : resources.window_menus())
    attach_window_menu(resources, label, rid);
  refresh_tray_menus(resources);
}

// The place of the pointer, or of `at` in the calling web view, within the
// window; the popup opens there.
void popup(ShellResources& resources, GtkWidget* menu, const std::string& window_label,
           const std::string& webview_label, const nlohmann::json& at) {
  WebShell& shell = resources.shell();
  GtkWidget* window = GTK_WIDGET(shell.window(window_label));
  // The window has to be realized, which popup_menu checks, or there is no GdkWindow to place the
  // menu on.
  GdkWindow* gdk = gtk_widget_get_window(window);
  // The attachment keeps the menu alive after popup_menu drops its own reference, until the menu
  // is destroyed.
  gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed once the activated item has run.
                     g_idle_add(
                         +[](gpointer m) {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GdkRectangle rect{0, 0, 1, 1};
  const auto x = optional_number(at, "x");
  const auto y = optional_number(at, "y");
  WebKitWebView* view = shell.webview(webview_label);
  // The coordinates count from the web view's corner and are moved to the window's. For a view
  // that starts 30 pixels down, (12, 40) becomes (12, 70). If either number is missing the
  // pointer's place is used, and without a pointer the window's top left corner.
  if (x && y && view) {
    gtk_widget_translate_coordinates(GTK_WIDGET(view), window, int(*x), int(*y), &rect.x, &rect.y);
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
      gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  // How long a right click takes to show its menu, for the popup benchmark.
  if (resources.last_press()) {
    // The press time is copied to the heap because the menu may be mapped after this function has
    // returned. The clock counts microseconds, so a difference of 45200 is logged as 45 ms.
    g_signal_connect_data(
        gtk_widget_get_toplevel(menu), "map-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer pressed) {
          log::debug("[Brindlequay][Shell] popup shown {} ms after the press",
                     (g_get_monotonic_time() - *static_cast<int64_t*>(pressed)) / 1000);
          return FALSE;
        }),
        new int64_t(resources.last_press_time()),
        +[](gpointer data, GClosure*) { delete static_cast<int64_t*>(data); }, G_CONNECT_AFTER);
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         resources.last_press());
}

}  // namespace

// Splits the text at plus signs: every part but the last must be a modifier, and the last is the
// key. "CmdOrCtrl+Shift+S" gives the key s with Control and Shift. Empty text, an unknown modifier
// or an unknown key returns false, and the outputs may then be partly filled.
bool parse_accelerator(std::string_view text, unsigned* key, unsigned* modifiers) {
  *key = 0;
  *modifiers = 0;
  std::string rest(text);
  while (!rest.empty()) {
    // Searches from the second character, so that a plus sign can be the key itself: "Ctrl++"
    // gives "Ctrl" and then "+". With "Ctrl+" nothing follows, so "Ctrl" is looked up as a key and
    // fails.
    const size_t plus = rest.find('+', 1);
    std::string token = rest.substr(0, plus);
    rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
    std::string lower = token;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (!rest.empty()) {
      if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
          lower == "control") {
        *modifiers |= GDK_CONTROL_MASK;
      } else if (lower == "shift") {
        *modifiers |= GDK_SHIFT_MASK;
      } else if (lower == "alt" || lower == "option") {
        *modifiers |= GDK_MOD1_MASK;
      } else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta") {
        *modifiers |= GDK_SUPER_MASK;
      } else {
        return false;
      }
      continue;
    }
    // Lower-cased, so "Ctrl+S" and "Ctrl+s" are the same shortcut and a capital does not imply
    // Shift.
    if (token.size() == 1) {
      *key = gdk_unicode_to_keyval(static_cast<unsigned char>(std::tolower(token[0])));
    } else {
      static constexpr std::array<std::pair<const char*, const char*>, 9> kNames = {
          {{"enter", "Return"},
           {"return", "Return"},
           {"esc", "Escape"},
           {"escape", "Escape"},
           {"space", "space"},
           {"plus", "plus"},
           {"backspace", "BackSpace"},
           {"del", "Delete"},
           {"delete", "Delete"}}};
      // Names without an alias go to GDK as written, and GDK minds the case: "F5" is found, "f5"
      // is not.
      std::string name = token;
      for (const auto& [alias, keyname] : kNames)
        if (lower == alias) name = keyname;
      *key = gdk_keyval_from_name(name.c_str());
      // GDK's value for an unknown name is not zero, so it is mapped to the zero that the return
      // value tests.
      if (*key == GDK_KEY_VoidSymbol) *key = 0;
    }
  }
  return *key != 0;
}

GtkWidget* build_gtk_menu(ShellResources& resources, uint32_t rid) {
  GtkWidget* menu = gtk_menu_new();
  // A new widget's reference is floating; sinking it gives the caller a real one, which it has to
  // release.
  g_object_ref_sink(menu);
  // If the node is gone the menu comes back empty rather than null.
  if (const MenuNode* node = resources.get<MenuNode>(rid)) {
    fill(resources, GTK_MENU_SHELL(menu), *node, nullptr);
  }
  return menu;
}

namespace {

// A menu command as it runs: its request, its arguments and, for a command
// on an item, the item named by "rid".
struct MenuCall {
  ShellResources& resources;
  InvokeRequest& request;
  std::string_view command;
  const nlohmann::json& args;
  // Filled in by run_menu_command when the command's row has an `applies_to`, so those handlers
  // use it without a test. It stays null for the commands that make items.
  MenuNode* node = nullptr;
  uint32_t rid = 0;
};

// A change to an item: every menu shown is built again.
void changed(MenuCall& c) {
  refresh_all(c.resources);
  reply_value(c.request, nullptr);
}

// The File, Edit and Window menus.
nlohmann::json default_menu() {
  // Written as the options of a "new" request, so build_node makes it like any other menu. Brace
  // depth matters: nlohmann reads a list of pairs that start with strings as an object and other
  // lists as arrays.
  return {{"items",
           {{{"kind", "Submenu"},
             {"text", "File"},
             {"items",
              {{{"kind", "Predefined"}, {"item", "CloseWindow"}},
               {{"kind", "Predefined"}, {"item", "Quit"}}}}},
            {{"kind", "Submenu"},
             {"text", "Edit"},
             {"items",
              {{{"kind", "Predefined"}, {"item", "Cut"}},
               {{"kind", "Predefined"}, {"item", "Copy"}},
               {{"kind", "Predefined"}, {"item", "Paste"}},
               {{"kind", "Predefined"}, {"item", "Separator"}},
               {{"kind", "Predefined"}, {"item", "SelectAll"}}}}},
            {{"kind", "Submenu"},
             {"text", "Window"},
             {"items",
              {{{"kind", "Predefined"}, {"item", "Minimize"}},
               {{"kind", "Predefined"}, {"item", "Maximize"}},
               {{"kind", "Predefined"}, {"item", "Fullscreen"}}}}}}}};
}

// "new" (an item of the kind asked for) and "create_default" (the default
// menus).
void make_item(MenuCall& c) {
  // Gathers the id of each node stored during this build, nested ones included, for the clean-up
  // below.
  std::vector<uint32_t> made;
  Result<uint32_t> rid = fail(Error(error_code::kInvalidArgs, "no menu item was made"));
  if (c.command == "create_default") {
    rid = build_node(c.resources, MenuKind::kMenu, default_menu(), c.request.webview_label, made);
  } else {
    const auto kind =
        kind_of(c.args.is_object() ? c.args.value("kind", nlohmann::json()) : nlohmann::json());
    if (!kind) {
      rid = fail(Error(error_code::kInvalidArgs,
                       fmt::format("unknown menu kind {}", rid_text(c.args, "kind"))));
    } else {
      const nlohmann::json options =
          c.args.is_object() ? c.args.value("options", nlohmann::json()) : nlohmann::json();
      rid = build_node(c.resources, *kind, options, c.request.webview_label, made);
    }
  }
  if (rid) return reply_value(c.request, describe(*rid, *c.resources.get<MenuNode>(*rid)));
  // Nothing of a failed build stays behind.
  // Items that existed before go back to standing alone.
  for (uint32_t built : made) {
    MenuNode* n = c.resources.get<MenuNode>(built);
    if (!n) continue;
    // Say 7 is a new menu and 8 a new submenu that took in the existing item 5, and a later entry
    // fails. `made` is [7, 8], so 5 is released from its parent and kept, while 7 and 8 are
    // closed.
    for (uint32_t child : n->children) {
      if (std::find(made.begin(), made.end(), child) != made.end()) continue;
      if (MenuNode* kept = c.resources.get<MenuNode>(child)) kept->parent.reset();
    }
    n->children.clear();
  }
  // A second pass, so that no node is closed before the links of the others have been cut.
  for (uint32_t built : made) c.resources.close(built);
  reply_error(c.request, rid.error());
}

// "append", "prepend" and "insert" (at "position").
void put_items(MenuCall& c) {
  auto rids = item_rids(c.args);
  if (!rids) return reply_error(c.request, rids.error());
  // Append, and the starting value for "insert", which replaces it below.
  size_t position = c.command == "prepend" ? 0 : c.node->children.size();
  if (c.command == "insert") {
    const auto at = optional_number(c.args, "position");
    // A position equal to the number of children is allowed and appends. The sign is tested before
    // the cast to an unsigned type, and the comparison after the cast refuses fractions: 2.5
    // becomes 2 and no longer matches.
    if (!at || *at < 0 || *at != double(size_t(*at)) || *at > c.node->children.size())
      return reply_error(c.request, Error(error_code::kInvalidArgs,
                                          "position must be a whole number within the menu"));
    position = size_t(*at);
  }
  // The whole list is checked before anything moves, so a refused request leaves the menu as it
  // was.
  if (auto st = check_insertable(c.resources, c.rid, *rids); !st)
    return reply_error(c.request, st.error());
  insert_items(c.resources, c.rid, *rids, position);
  changed(c);
}

// "remove" (the item named) and "remove_at" (the item at "position", which
// it answers with).
void take_item(MenuCall& c) {
  std::optional<uint32_t> removed;
  auto& children = c.node->children;
  if (c.command == "remove") {
    auto rids = item_rids(c.args);
    if (!rids || rids->size() != 1)
      return reply_error(c.request,
                         Error(error_code::kInvalidArgs, "item must name one menu item"));
    // Naming an item that lives in another menu is an error; it is not taken out of that one.
    if (std::find(children.begin(), children.end(), rids->front()) == children.end())
      return reply_error(
          c.request, Error(error_code::kShellTargetMissing,
                           fmt::format("menu item {} is not in menu {}", rids->front(), c.rid)));
    removed = rids->front();
  } else {
    const auto at = optional_number(c.args, "position");
    if (!at || *at < 0 || *at != double(size_t(*at)))
      return reply_error(c.request,
                         Error(error_code::kInvalidArgs, "position must be a whole number"));
    if (size_t(*at) < children.size()) removed = children[size_t(*at)];
  }
  // Reached when "remove_at" is given a position past the end, which is answered with null and not
  // with an error.
  if (!removed) return reply_value(c.request, nullptr);
  std::erase(children, *removed);
  MenuNode* item = c.resources.get<MenuNode>(*removed);
  // The item stays a resource of its own. With its parent cleared, check_insertable lets it be put
  // into a menu again.
  item->parent.reset();
  refresh_all(c.resources);
  reply_value(c.request, c.command == "remove" ? nlohmann::json() : describe(*removed, *item));
}

void list_items(MenuCall& c) {
  nlohmann::json list = nlohmann::json::array();
  for (uint32_t child : c.node->children)
    list.push_back(describe(child, *c.resources.get<MenuNode>(child)));
  reply_value(c.request, list);
}

// The first item with the "id" asked for, or null.
void find_item(MenuCall& c) {
  const std::string id = text_arg(c.args, "id");
  nlohmann::json found;
  // Looks at direct children; what lies inside a submenu is not searched.
  for (uint32_t child : c.node->children) {
    if (c.resources.get<MenuNode>(child)->id == id) {
      found = describe(child, *c.resources.get<MenuNode>(child));
      break;
    }
  }
  reply_value(c.request, found);
}

void popup_menu(MenuCall& c) {
  std::string label = text_arg(c.args, "window");
  if (label.empty()) label = c.request.window_label;
  GtkWindow* window = c.resources.shell().window(label);
  // A window that exists but is not realized has no GdkWindow to place the popup on, so it is
  // reported as missing too.
  if (!window || !gtk_widget_get_realized(GTK_WIDGET(window)))
    return reply_error(c.request, Error(error_code::kShellTargetMissing,
                                        fmt::format("window {} not found", label)));
  GtkWidget* menu = build_gtk_menu(c.resources, c.rid);
  popup(c.resources, menu, label, c.request.webview_label,
        c.args.is_object() ? c.args.value("at", nlohmann::json()) : nlohmann::json());
  // Drops the reference that build_gtk_menu handed over.
  g_object_unref(menu);
  // Sent as soon as the menu is up, without waiting for a choice; the choice arrives later as a
  // menu event.
  reply_value(c.request, nullptr);
}

// "set_as_app_menu" (every window) and "set_as_window_menu" (the window
// named, or the caller's).
void set_as_menu(MenuCall& c) {
  std::vector<std::string> labels;
  if (c.command == "set_as_app_menu") {
    // The windows that exist at this moment; the list is not consulted again for ones made
    // afterwards.
    labels = c.resources.shell().window_labels();
  } else {
    std::string label = text_arg(c.args, "window");
    if (label.empty()) label = c.request.window_label;
    if (!c.resources.shell().window(label))
      return reply_error(c.request, Error(error_code::kShellTargetMissing,
                                          fmt::format("window {} not found", label)));
    labels.push_back(label);
  }
  for (const auto& label : labels) {
    // Recorded so that refresh_all can rebuild the bar after later edits. An earlier menu of the
    // same window is replaced in this table.
    c.resources.window_menus()[label] = c.rid;
    attach_window_menu(c.resources, label, c.rid);
  }
  reply_value(c.request, nullptr);
}

// Only one desktop has the help and windows menus of its application; here
// the submenu stays where it is.
void keep_submenu(MenuCall& c) { reply_value(c.request, nullptr); }

// Sets the item's `field` to `value`, or answers `error` when there is none.
template <typename T>
void set_field(MenuCall& c, std::optional<T> value, T MenuNode::*field, const char* error) {
  // The value is empty when the argument is missing or of the wrong type, and the item is then
  // left untouched.
  if (!value) return reply_error(c.request, Error(error_code::kInvalidArgs, error));
  c.node->*field = *std::move(value);
  changed(c);
}

void is_checked(MenuCall& c) { reply_value(c.request, c.node->checked); }
void set_checked(MenuCall& c) {
  set_field(c, optional_bool(c.args, "checked"), &MenuNode::checked,
            "checked must be true or false");
}

void is_enabled(MenuCall& c) { reply_value(c.request, c.node->enabled); }
void set_enabled(MenuCall& c) {
  set_field(c, optional_bool(c.args, "enabled"), &MenuNode::enabled,
            "enabled must be true or false");
}

void item_text(MenuCall& c) { reply_value(c.request, c.node->text); }
void set_text(MenuCall& c) {
  set_field(c, optional_text(c.args, "text"), &MenuNode::text, "text must be a string");
}

// A string, or null for none.
void set_accelerator(MenuCall& c) {
  // Stays empty when the argument is null, which clears the shortcut. A missing argument is an
  // error, so that leaving it out by mistake does not clear anything.
  std::string accelerator;
  if (auto value = optional_text(c.args, "accelerator")) {
    unsigned key = 0, mods = 0;
    if (!parse_accelerator(*value, &key, &mods))
      return reply_error(c.request, Error(error_code::kInvalidArgs,
                                          fmt::format("invalid accelerator {}", *value)));
    accelerator = *value;
  } else if (!c.args.is_object() || !c.args.contains("accelerator") ||
             !c.args["accelerator"].is_null()) {
    return reply_error(c.request,
                       Error(error_code::kInvalidArgs, "accelerator must be a string or null"));
  }
  c.node->accelerator = accelerator;
  changed(c);
}

// An image's resource id, or null for none.
void set_icon(MenuCall& c) {
  std::optional<uint32_t> icon;
  // Null alone skips this block and clears the icon. A missing argument comes in here and is
  // answered with the error.
  if (!c.args.contains("icon") || !c.args["icon"].is_null()) {
    icon = rid_arg(c.args, "icon");
    if (!icon || !c.resources.get<ShellImage>(*icon))
      return reply_error(
          c.request, Error(error_code::kShellTargetMissing,
                           fmt::format("no image with resource id {}", rid_text(c.args, "icon"))));
  }
  c.node->icon = icon;
  changed(c);
}

bool menu_only(MenuKind kind) { return kind == MenuKind::kMenu; }
bool submenu_only(MenuKind kind) { return kind == MenuKind::kSubmenu; }
bool check_only(MenuKind kind) { return kind == MenuKind::kCheck; }
bool icon_only(MenuKind kind) { return kind == MenuKind::kIcon; }
// Submenus pass this test, since they have a text and an enabled state like the items do.
bool not_a_menu(MenuKind kind) { return kind != MenuKind::kMenu; }
// Limits "set_accelerator" to these kinds. An accelerator given when an item is made goes through
// read_options, which does not apply this test.
bool takes_accelerator(MenuKind kind) {
  return kind == MenuKind::kItem || kind == MenuKind::kCheck || kind == MenuKind::kIcon;
}

struct MenuCommand {
  std::string_view name;
  // The kinds of item the command applies to; none for a command that makes
  // items rather than acting on one.
  bool (*applies_to)(MenuKind);
  void (*run)(MenuCall&);
};

// A handler that uses the call's node or rid needs a row with an `applies_to`, because that is
// what makes run_menu_command fill them in.
constexpr MenuCommand kMenuCommands[] = {
    {"new", nullptr, make_item},
    {"create_default", nullptr, make_item},
    {"append", is_container, put_items},
    {"prepend", is_container, put_items},
    {"insert", is_container, put_items},
    {"remove", is_container, take_item},
    {"remove_at", is_container, take_item},
    {"items", is_container, list_items},
    {"get", is_container, find_item},
    {"popup", is_container, popup_menu},
    {"set_as_app_menu", menu_only, set_as_menu},
    {"set_as_window_menu", menu_only, set_as_menu},
    {"set_as_help_menu_for_nsapp", submenu_only, keep_submenu},
    {"set_as_windows_menu_for_nsapp", submenu_only, keep_submenu},
    {"is_checked", check_only, is_checked},
    {"set_checked", check_only, set_checked},
    {"is_enabled", not_a_menu, is_enabled},
    {"set_enabled", not_a_menu, set_enabled},
    {"text", not_a_menu, item_text},
    {"set_text", not_a_menu, set_text},
    {"set_accelerator", takes_accelerator, set_accelerator},
    {"set_icon", icon_only, set_icon},
};

}  // namespace

bool run_menu_command(ShellResources& resources, InvokeRequest& request, std::string_view command) {
  const MenuCommand* entry = command_row(kMenuCommands, command);
  // The request is still unanswered here. From this point on the function returns true, with an
  // error reply if the item is missing or of the wrong kind.
  if (!entry) return false;
  MenuCall call{resources, request, command, request.payload};
  if (entry->applies_to) {
    const auto rid = rid_arg(call.args, "rid");
    call.node = rid ? resources.get<MenuNode>(*rid) : nullptr;
    if (!call.node) {
      reply_error(request, Error(error_code::kShellTargetMissing,
                                 fmt::format("no menu item with resource id {}",
                                             rid_text(call.args, "rid"))));
      return true;
    }
    call.rid = *rid;
    // Checked before the handler starts, so handlers can rely on the kind: "is_checked", for
    // example, reads `checked` from check items alone.
    if (!entry->applies_to(call.node->kind)) {
      reply_error(request, Error(error_code::kInvalidArgs,
                                 fmt::format("plugin:menu|{} does not apply to a {}", command,
                                             kind_name(call.node->kind))));
      return true;
    }
  }
  entry->run(call);
  return true;
}

}  // namespace bq::app::shell
