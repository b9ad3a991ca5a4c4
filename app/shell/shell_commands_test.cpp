// Calls the shell's own commands as a page's request would arrive after the
// access check, on real windows; needs a display and is skipped without one.
#include "app/shell/shell_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <set>

#include "app/shell/command_access.h"
#include "app/shell/display_test_support.h"
#include "app/shell/embedded_asset_table.h"
#include "app/shell/menu_commands.h"
#include "app/shell/path_commands.h"
#include "app/shell/web_shell.h"
#include "core/utils/files.h"

namespace bq::app::shell {
namespace {

namespace fs = std::filesystem;

// Gives the same empty page for whatever path is asked, so windows can load without the program's
// real assets.
std::optional<EmbeddedAsset> blank_assets(std::string_view) {
  return EmbeddedAsset{"text/html", "<!doctype html><html><body></body></html>"};
}

// What one call led to. Being handled and having replied are kept apart because a command may be
// known and yet answer later, or not at all.
struct Answer {
  bool handled = false;
  bool replied = false;
  bool ok = false;
  nlohmann::json value;
  std::string code;  // of a failure
};

// Gives each test a real shell with a shown window "main" and an unshown one "spare". Tests send
// commands through call as if from "main", and use expect_errors for tables of refusals and made
// for the ids of new resources.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so no test has to check for a display itself.
    if (!have_display()) GTEST_SKIP() << "no display";
    // A fresh folder for each test keeps the shell's data away from the user's and from other
    // tests.
    auto dir = create_temp_directory(fs::temp_directory_path(), "bq-shell-commands-");
    ASSERT_TRUE(dir) << dir.error().display();
    dir_ = *dir;
    ShellOptions options;
    options.app_data_dir = dir_;
    options.app_identifier = "com.morvai.brindlequay";
    options.assets = blank_assets;
    shell_ = std::make_unique<WebShell>(std::move(options));
    WindowDefinition main;
    main.visible = true;
    ASSERT_TRUE(shell_->create_window(main));
    WindowDefinition spare;
    spare.label = "spare";
    ASSERT_TRUE(shell_->create_window(spare));
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  void TearDown() override {
    // The shell goes first, so nothing of it is still using the folder when that is removed.
    // TearDown also runs after a skip; then dir_ is empty and there is nothing to remove.
    shell_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs one command and returns what had been answered by the time it came back. The answer is
  // shared with the reply callback, so a reply that comes later still has somewhere to be written,
  // although the returned copy no longer changes.
  Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<Answer>();
    InvokeRequest request;
    request.command = command;
    request.payload = std::move(args);
    request.window_label = "main";
    request.webview_label = "main";
    request.reply = [answer](InvokeReply reply) {
      answer->replied = true;
      answer->ok = reply.ok;
      // Parsing without exceptions: text that is not JSON gives a discarded value, which then
      // fails the test's comparison instead of ending the run.
      answer->value = nlohmann::json::parse(reply.json, nullptr, false);
      // A failure is compared by its message; every failure carries a code.
      if (!reply.ok && answer->value.is_object() && answer->value.contains("code")) {
        answer->code = answer->value.value("code", "");
        answer->value = answer->value.value("message", "");
      }
    };
    answer->handled = run_shell_command(*shell_, std::move(request));
    return *answer;
  }
  // A call of a plugin's `command` that is refused with `error`.
  struct ErrorCase {
    std::string command;
    nlohmann::json args;
    std::string error;
    std::string code = {};  // checked where given
  };
  // Runs a table of calls that must be known and yet fail. The plugin argument is the whole
  // prefix, such as "plugin:menu|". The checks do not stop at a mismatch, so one run shows all the
  // bad rows.
  void expect_errors(const std::string& plugin, const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      const Answer a = call(plugin + c.command, c.args);
      EXPECT_TRUE(a.handled) << c.command;
      EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
      EXPECT_EQ(a.value, c.error) << c.command << " " << c.args.dump();
      if (!c.code.empty()) EXPECT_EQ(a.code, c.code) << c.command << " " << c.args.dump();
    }
  }
  // The resource id of a successful "new".
  uint32_t made(const Answer& a) {
    EXPECT_TRUE(a.ok) << a.value.dump();
    // Some commands answer with an array whose first element is the id, others with the bare
    // number. After a failure the result is 0, and the test is already marked as failed.
    return a.ok ? a.value.is_array() ? a.value[0].get<uint32_t>() : a.value.get<uint32_t>() : 0;
  }

  fs::path dir_;
  std::unique_ptr<WebShell> shell_;
};

TEST_F(ShellCommandsTest, EveryGrantedCommandAnswersAndRefusedOnesHaveNoBody) {
  // Arguments that keep a call inside the test: the spare window is the one
  // closed, and nothing is handed to the desktop.
  const std::map<std::string, nlohmann::json> args = {
      {"plugin:window|close", {{"label", "spare"}}},
      {"plugin:window|minimize", {{"label", "spare"}}},
      // Unshown, so no move starts that would hold the pointer.
      {"plugin:window|start_dragging", {{"label", "spare"}}},
      {"plugin:window|create", {{"options", {{"label", "made"}, {"visible", false}}}}},
      {"plugin:webview|create_webview_window",
       {{"options", {{"label", "made2"}, {"visible", false}}}}},
      {"plugin:opener|open_path", {{"path", std::string("a\0b", 3)}}},
      {"plugin:opener|reveal_item_in_dir", {{"path", std::string("a\0b", 3)}}},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
  };
  // They wait for the user, so only their presence is checked here.
  const std::set<std::string> interactive = {"plugin:dialog|open", "plugin:dialog|save",
                                             "plugin:dialog|message"};
  // Pins the size of the list, so granting or withdrawing a command fails here until this test has
  // been looked at too.
  ASSERT_EQ(granted_shell_commands().size(), 116u);
  for (const std::string& name : granted_shell_commands()) {
    if (interactive.count(name)) continue;
    auto it = args.find(name);
    // Commands without an entry get an empty object, and many of them will answer with an error.
    // That is enough here: the test asks that a command is known and replies, not that it
    // succeeds.
    const Answer a = call(name, it == args.end() ? nlohmann::json::object() : it->second);
    EXPECT_TRUE(a.handled) << name << " has no body";
    EXPECT_TRUE(a.replied) << name << " never replied";
  }
  // These names must be stopped twice: the access check refuses them, and run_shell_command does
  // not know them even when it is called directly.
  for (const char* name :
       {"plugin:window|hide", "plugin:window|maximize", "plugin:window|set_size", "plugin:app|exit",
        "plugin:shell|open", "plugin:window-state|save_window_state",
        "plugin:clipboard-manager|read_text", "plugin:webview|webview_close",
        "plugin:app|default_window_icon"}) {
    EXPECT_FALSE(check_command_access(name, true, "main")) << name;
    EXPECT_FALSE(call(name).handled) << name;
  }
}

TEST_F(ShellCommandsTest, TheDeveloperToolsAreRefusedInAViewThatHasThemTurnedOff) {
  // Sent from "main", whose view has developer extras disabled because the fixture's options do
  // not ask for them.
  const Answer a = call("plugin:webview|internal_toggle_devtools");
  EXPECT_TRUE(a.replied);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.code, "developer_tools_turned_off");
}

TEST_F(ShellCommandsTest, BadMenuCallsReplyAnErrorAndLeaveNothingHalfBuilt) {
  // Made on its own before the failing call, to show that a call which borrows an existing item
  // gives it back.
  const uint32_t loose =
      made(call("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"text", "Loose"}}}}));
  // The last item is bad: the menu, its first items and the submenu go.
  const Answer bad =
      call("plugin:menu|new",
           {{"kind", "Menu"},
            {"options",
             {{"items",
               {{{"kind", "MenuItem"}, {"text", "A"}},
                {{"kind", "Submenu"}, {"text", "S"}, {"items", {loose}}},
                {{"kind", "MenuItem"}, {"text", "B"}, {"accelerator", "Ctrl+Nope+X"}}}}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid accelerator Ctrl+Nope+X");
  // The failed call had a menu, "A", the submenu and "B" to build, so the four ids after the loose
  // item are those it could have used. Closing them must fail, as none may be left open.
  for (uint32_t rid = loose + 1; rid <= loose + 4; ++rid)
    EXPECT_FALSE(call("plugin:resources|close", {{"rid", rid}}).ok) << rid;
  // The item given by id was not taken along and can be used again.
  const uint32_t menu = made(call("plugin:menu|new", {{"kind", "Menu"}}));
  // Appending works only for an item that is in no menu, so success shows that the abandoned
  // submenu let go of the loose item.
  EXPECT_TRUE(call("plugin:menu|append", {{"rid", menu}, {"items", {loose}}}).ok);

  const uint32_t sub =
      made(call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "S"}}}}));
  // This item is never put into a menu, so the rows that use it fail for their own reason and not
  // because it already has a parent.
  const uint32_t check =
      made(call("plugin:menu|new", {{"kind", "Check"}, {"options", {{"text", "C"}}}}));
  ASSERT_TRUE(call("plugin:menu|append", {{"rid", menu}, {"items", {sub}}}).ok);
  // At this point the menu holds the loose item and the submenu, which is still empty. Position 7
  // is therefore past the end, and the row that appends the loose item again meets "already in a
  // menu".
  const std::vector<ErrorCase> cases = {
      {"new", {{"kind", "Button"}}, "unknown menu kind \"Button\""},
      {"new",
       {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}},
       "unknown predefined menu item \"Teleport\""},
      {"append", {{"rid", 999999}, {"items", {check}}}, "no menu item with resource id 999999"},
      {"append", {{"rid", "1"}, {"items", {check}}}, "no menu item with resource id \"1\""},
      {"append",
       {{"rid", menu}, {"items", {loose}}},
       fmt::format("menu item {} is already in a menu", loose)},
      {"append",
       {{"rid", sub}, {"items", {menu}}},
       fmt::format("menu {} cannot be put inside another menu", menu)},
      {"append",
       {{"rid", sub}, {"items", {check, check}}},
       fmt::format("menu item {} is listed twice", check)},
      {"insert",
       {{"rid", menu}, {"items", {check}}, {"position", 7}},
       "position must be a whole number within the menu"},
      {"append",
       {{"rid", check}, {"items", {sub}}},
       "plugin:menu|append does not apply to a Check"},
      {"set_checked",
       {{"rid", sub}, {"checked", true}},
       "plugin:menu|set_checked does not apply to a Submenu"},
      {"set_checked", {{"rid", check}, {"checked", "yes"}}, "checked must be true or false"},
      {"set_accelerator",
       {{"rid", check}, {"accelerator", "Shift+"}},
       "invalid accelerator Shift+"},
      {"set_as_window_menu", {{"rid", menu}, {"window", "nowhere"}}, "window nowhere not found"},
      {"remove",
       {{"rid", sub}, {"item", check}},
       fmt::format("menu item {} is not in menu {}", check, sub)},
  };
  expect_errors("plugin:menu|", cases);
  // A submenu cannot hold its own parent.
  const uint32_t inner =
      made(call("plugin:menu|new", {{"kind", "Submenu"}, {"options", {{"text", "I"}}}}));
  ASSERT_TRUE(call("plugin:menu|append", {{"rid", sub}, {"items", {inner}}}).ok);
  // The submenu is first taken out of the menu, so that the next call is refused for making a loop
  // and not for already having a parent.
  call("plugin:menu|remove", {{"rid", menu}, {"item", sub}});
  EXPECT_EQ(call("plugin:menu|append", {{"rid", inner}, {"items", {sub}}}).value,
            fmt::format("submenu {} cannot be put inside itself", sub));
  // The failed calls changed nothing.
  EXPECT_EQ(call("plugin:menu|items", {{"rid", sub}}).value,
            nlohmann::json::array({{inner, "Submenu", std::to_string(inner)}}));
  // Still unchecked, although one of the refused rows tried to set it with the text "yes".
  EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", check}}).value, false);
}

TEST_F(ShellCommandsTest, BadTrayCallsReplyAnErrorAndChangeNothing) {
  // The rows below need this tray: one tries to take its id a second time, and others send wrong
  // values to it.
  const uint32_t tray = made(call("plugin:tray|new", {{"options", {{"id", "t1"}}}}));
  // A missing id is reported as "(none)" and an unknown one by its number. The last row also
  // checks the error code, which a page can test without comparing messages.
  const std::vector<ErrorCase> cases = {
      {"new", {{"options", "x"}}, "tray options must be an object"},
      {"new",
       {{"options", {{"id", "bad id"}}}},
       "a tray id holds up to 64 letters, digits, '-' and '_'"},
      {"new", {{"options", {{"id", "t1"}}}}, "a tray with id t1 already exists"},
      {"new", {{"options", {{"tempDirPath", "tmp"}}}}, "tempDirPath must be an absolute path"},
      {"new", {{"options", {{"icon", "a/b"}}}}, "invalid icon name \"a/b\""},
      {"remove_by_id", {{"id", "nope"}}, "no tray with id nope"},
      {"set_title", {{"rid", 999999}, {"title", "T"}}, "no tray with resource id 999999"},
      {"set_title", {{"title", "T"}}, "no tray with resource id (none)"},
      {"set_title", {{"rid", tray}, {"title", 5}}, "title must be a string or null"},
      {"set_tooltip", {{"rid", tray}, {"tooltip", true}}, "tooltip must be a string or null"},
      {"set_visible", {{"rid", tray}, {"visible", "yes"}}, "visible must be true or false"},
      {"set_show_menu_on_left_click", {{"rid", tray}}, "onLeft must be true or false"},
      {"set_temp_dir_path", {{"rid", tray}, {"path", "tmp"}}, "path must be an absolute path"},
      {"set_icon_with_as_template",
       {{"rid", tray}, {"icon", nullptr}},
       "asTemplate must be true or false"},
      {"set_icon_as_template", {{"rid", tray}}, "asTemplate must be true or false"},
      {"set_native_icon", {{"rid", tray}, {"name", 3}}, "name must be an icon name"},
      {"set_menu", {{"rid", tray}, {"menu", 999999}}, "no menu with resource id 999999"},
      {"show_menu", {{"rid", tray}}, "the tray has no menu", "tray_menu_missing"},
  };
  expect_errors("plugin:tray|", cases);
  // An unknown tray command is not handled at all, unlike a known one with bad arguments, which is
  // handled and answers with an error.
  EXPECT_FALSE(call("plugin:tray|set_colour", {{"rid", tray}}).handled);
  // The tray made first is there as it was, and goes by its id.
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "t1"}}).value,
            nlohmann::json::array({tray, "t1"}));
  // The tray still takes valid calls after all the refused ones.
  EXPECT_TRUE(call("plugin:tray|set_visible", {{"rid", tray}, {"visible", false}}).ok);
  EXPECT_TRUE(call("plugin:tray|remove_by_id", {{"id", "t1"}}).ok);
  // Asking for an id that no longer exists gives null.
  EXPECT_EQ(call("plugin:tray|get_by_id", {{"id", "t1"}}).value, nullptr);
}

TEST_F(ShellCommandsTest, AWindowMenuShowsTheItemsAndFollowsTheirChanges) {
  // Builds the whole menu in one call: a "File" submenu with a plain item, a separator, a checked
  // item and a disabled one. The texts in "id" are what the test looks the items up by later.
  const uint32_t menu = made(call(
      "plugin:menu|new",
      {{"kind", "Menu"},
       {"options",
        {{"items",
          {{{"kind", "Submenu"},
            {"text", "File"},
            {"items",
             {{{"kind", "MenuItem"},
               {"id", "open"},
               {"text", "Open"},
               {"accelerator", "CmdOrCtrl+O"}},
              {{"kind", "Predefined"}, {"item", "Separator"}},
              {{"kind", "Check"}, {"id", "wrap"}, {"text", "Wrap"}, {"checked", true}},
              {{"kind", "MenuItem"}, {"id", "off"}, {"text", "Off"}, {"enabled", false}}}}}}}}}}));
  ASSERT_TRUE(call("plugin:menu|set_as_window_menu", {{"rid", menu}}).ok);
  // Looks the bar up afresh on each call, so the second check sees the widgets as they are after
  // the changes, even if they were replaced.
  auto file_items = [&] {
    GtkWidget* bar =
        static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(shell_->window("main")), "bq-menu-bar"));
    EXPECT_TRUE(bar && GTK_IS_MENU_BAR(bar));
    GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
    GtkWidget* file = GTK_WIDGET(top->data);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(file)), "File");
    GList* items =
        gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(file))));
    std::vector<GtkWidget*> list;
    for (GList* l = items; l; l = l->next) list.push_back(GTK_WIDGET(l->data));
    // Frees only the list that GTK made for the call; the widgets in it still belong to their
    // menu.
    g_list_free(items);
    g_list_free(top);
    return list;
  };
  auto items = file_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Open");
  guint key = 0;
  GdkModifierType mods{};
  // GTK keeps the accelerator in the label inside the item. "CmdOrCtrl" has become Control, and
  // the "O" is stored as the lower-case key, since Shift would be a modifier of its own.
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items[0]))), &key, &mods);
  EXPECT_EQ(key, GDK_KEY_o);
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[1]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[2])));
  // The fourth item was made with "enabled" false, which GTK shows as an insensitive widget.
  EXPECT_FALSE(gtk_widget_get_sensitive(items[3]));
  // The web view sits below the bar once the window is laid out again.
  int view_x = -1, view_y = 0;
  // Layout happens in the main loop, so the test turns the loop until the view has moved down, for
  // at most three seconds.
  const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while (view_y <= 0 && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    gtk_widget_translate_coordinates(GTK_WIDGET(shell_->webview("main")),
                                     GTK_WIDGET(shell_->window("main")), 0, 0, &view_x, &view_y);
    // The iteration does not block, so without this short sleep the loop would keep a processor
    // busy while it waits.
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  EXPECT_EQ(view_x, 0);
  EXPECT_GT(view_y, 0);

  // The "items" command answers with one [id, kind, text id] triple for each item; the first one
  // is the File submenu, whose own items are reached through its number.
  const auto [file_rid, kind, id] = call("plugin:menu|items", {{"rid", menu}})
                                        .value[0]
                                        .get<std::tuple<uint32_t, std::string, std::string>>();
  const uint32_t open_rid = call("plugin:menu|get", {{"rid", file_rid}, {"id", "open"}}).value[0];
  const uint32_t wrap_rid = call("plugin:menu|get", {{"rid", file_rid}, {"id", "wrap"}}).value[0];
  ASSERT_TRUE(call("plugin:menu|set_text", {{"rid", open_rid}, {"text", "Open…"}}).ok);
  ASSERT_TRUE(call("plugin:menu|set_checked", {{"rid", wrap_rid}, {"checked", false}}).ok);
  // Positions count from zero, so 3 is the disabled "Off" item. The indexes of the items before it
  // do not move.
  ASSERT_TRUE(call("plugin:menu|remove_at", {{"rid", file_rid}, {"position", 3}}).ok);
  items = file_items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Open…");
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[2])));
  // The user's toggle is what the page reads back.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[2]));
  // The item was unchecked a few lines above, so activating it once must bring it back to checked.
  EXPECT_EQ(call("plugin:menu|is_checked", {{"rid", wrap_rid}}).value, true);
  // A closed menu takes its bar along.
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", menu}}).ok);
  EXPECT_EQ(g_object_get_data(G_OBJECT(shell_->window("main")), "bq-menu-bar"), nullptr);
  // Closing the menu closed what was inside it as well, so the id of "Open" no longer names
  // anything.
  EXPECT_FALSE(call("plugin:menu|text", {{"rid", open_rid}}).ok);
}

TEST_F(ShellCommandsTest, ImagesAreDecodedWithinBoundsAndReadBack) {
  // Makes a PNG of the given size in memory, filled with one colour, and returns its bytes as
  // numbers, the form in which a page sends them in JSON.
  auto png = [](int w, int h) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    // The pixel value is read as red, green, blue, alpha: 0x11 is red and 0x44 is alpha.
    gdk_pixbuf_fill(p, 0x11223344);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &buffer, &size, "png", nullptr, nullptr);
    std::vector<int> bytes;
    // Without the cast, bytes above 127 could turn into negative numbers where char is signed, and
    // would be refused as bytes.
    for (gsize i = 0; i < size; ++i) bytes.push_back(static_cast<guint8>(buffer[i]));
    g_free(buffer);
    g_object_unref(p);
    return bytes;
  };
  const uint32_t small = made(call("plugin:image|from_bytes", {{"bytes", png(2, 3)}}));
  EXPECT_EQ(call("plugin:image|size", {{"rid", small}}).value,
            (nlohmann::json{{"width", 2}, {"height", 3}}));
  const auto rgba = call("plugin:image|rgba", {{"rid", small}}).value;
  // 2 by 3 pixels with 4 bytes each make 24. The first byte is red and the fourth alpha, as the
  // next two lines check.
  ASSERT_EQ(rgba.size(), 24u);
  EXPECT_EQ(rgba[0], 0x11);
  EXPECT_EQ(rgba[3], 0x44);
  // A picture that is too wide and bytes that are no picture give different messages. In the first
  // "new" row, 2 * 1 * 4 asks for 8 bytes and 4 are given.
  const std::vector<ErrorCase> cases = {
      {"from_bytes", {{"bytes", png(5000, 1)}}, "the image is too large", "image_too_large"},
      {"from_bytes", {{"bytes", {1, 2, 3}}}, "the image could not be read"},
      {"from_bytes", {{"bytes", {1, 300}}}, "bytes must be an array of bytes"},
      {"new",
       {{"rgba", {1, 2, 3, 4}}, {"width", 2}, {"height", 1}},
       "rgba must hold width * height * 4 bytes"},
      {"new",
       {{"rgba", nlohmann::json::array()}, {"width", 0}, {"height", 1}},
       "width and height must be whole numbers from 1 to 4096"},
      {"size", {{"rid", 424242}}, "no image with resource id 424242"},
  };
  expect_errors("plugin:image|", cases);
}

// Needs no window or display, so it is a plain test and is not skipped without one. Only the two
// folders that the rows use are filled in.
TEST(PathCommands, AnswerPathArithmeticAndKeepFolderPathsInside) {
  PathFolders folders;
  folders.app_data = "/data/bq";
  folders.executable = "/opt/bq/bin/brindlequay";
  struct Case {
    std::string command;
    nlohmann::json args;
    nlohmann::json value;  // a string error when `ok` is false
    bool ok = true;
  };
  // Two rules are easy to miss. "join" appends a later absolute part and does not start again from
  // it, so "/a", "b/../c" and "/d" give "/a/c/d". A leading dot does not begin an extension, so
  // ".hidden" has none.
  const std::vector<Case> cases = {
      {"basename", {{"path", "/a/b/book.epub"}}, "book.epub"},
      {"basename", {{"path", "/a/b/book.epub"}, {"ext", ".epub"}}, "book"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, "the path has no base name", false},
      {"dirname", {{"path", "/a/b/book.epub"}}, "/a/b"},
      {"dirname", {{"path", "book.epub"}}, "the path has no parent folder", false},
      {"extname", {{"path", "a/book.tar.gz"}}, "gz"},
      {"extname", {{"path", "a/.hidden"}}, "the path has no extension", false},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"normalize", {{"path", "/a/./b/../c//"}}, "/a/c"},
      {"join", {{"paths", {"/a", "b/../c", "/d"}}}, "/a/c/d"},
      {"join", {{"paths", {"/a", 3}}}, "paths must be an array of strings", false},
      {"resolve_directory",
       {{"directory", "AppData"}, {"path", "books/x.epub"}},
       "/data/bq/books/x.epub"},
      {"resolve_directory",
       {{"directory", "AppData"}, {"path", "../escape"}},
       "path leaves the folder",
       false},
      {"resolve_directory",
       {{"directory", "AppData"}, {"path", "/etc/passwd"}},
       "path must be relative to the folder",
       false},
      {"resolve_directory", {{"directory", "Nowhere"}}, "unknown folder Nowhere", false},
      {"resolve_external_bin", {{"name", "helper"}}, "/opt/bq/bin/helper"},
      {"resolve_external_bin",
       {{"name", "../helper"}},
       "name must be a program's file name",
       false},
      {"basename",
       {{"path", std::string("a\0b", 3)}},
       "path contained an unexpected NUL byte",
       false},
  };
  for (const auto& c : cases) {
    auto result = run_path_command(c.command, c.args, folders);
    // The outer layer says whether the command exists, which holds even for the rows that expect
    // an error; the inner one holds the value or that error.
    ASSERT_TRUE(result) << c.command;
    if (c.ok) {
      ASSERT_TRUE(*result) << c.command << " " << c.args.dump() << ": "
                           << result->error().display();
      EXPECT_EQ(**result, c.value) << c.command << " " << c.args.dump();
    } else {
      ASSERT_FALSE(*result) << c.command << " " << c.args.dump();
      EXPECT_EQ(result->error().display(), c.value.get<std::string>());
    }
  }
  // An unknown command gives an empty outer layer, the sign by which run_shell_command leaves it
  // unhandled.
  EXPECT_FALSE(run_path_command("teleport", {}, folders));
}

TEST(MenuAccelerators, ParseTheModifierAndKeyNames) {
  struct Case {
    const char* text;
    unsigned key;
    unsigned mods;
  };
  // Letters give the lower-case key even with Shift, which appears in the modifiers alone. In
  // "Ctrl++" the first plus separates and the second is the key.
  for (const Case& c :
       {Case{"CmdOrCtrl+Shift+O", GDK_KEY_o, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        Case{"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
        Case{"Ctrl+Enter", GDK_KEY_Return, GDK_CONTROL_MASK}, Case{"Delete", GDK_KEY_Delete, 0},
        Case{"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK}}) {
    unsigned key = 0, mods = 0;
    EXPECT_TRUE(parse_accelerator(c.text, &key, &mods)) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(mods, c.mods) << c.text;
  }
  // One text for each way to fail: nothing at all, a modifier without a key, an unknown modifier
  // and an unknown key.
  for (const char* bad : {"", "Ctrl+", "Hyper+X", "Ctrl+NoSuchKey"}) {
    unsigned key = 0, mods = 0;
    EXPECT_FALSE(parse_accelerator(bad, &key, &mods)) << bad;
  }
}

}  // namespace
}  // namespace bq::app::shell
