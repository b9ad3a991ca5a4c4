/*
 * Moves window geometry and flags between a JSON file, a map in memory keyed by label, and live
 * GTK windows. load fills the map from the file and save writes the whole map back. capture reads
 * a window without touching the map, so its result has to go through put before save can write it.
 * restore works from the map alone, so load has to run first for the states of an earlier run to
 * take effect.
 */
#include "app/shell/window_state.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/utils/files.h"

namespace bq::app::shell {

namespace {

constexpr size_t kMaxStateFileBytes = 1u << 20;

// Replaces rather than clamps: a value outside -100000..100000 becomes `fallback`, so 100001 with
// fallback 0 gives 0, not 100000. A float such as 12.0 is no integer here and falls back too.
int clamp_int(const nlohmann::json& v, int fallback) {
  if (!v.is_number_integer()) return fallback;
  const auto n = v.get<int64_t>();
  return n < -100000 || n > 100000 ? fallback : static_cast<int>(n);
}

bool get_bool(const nlohmann::json& v, bool fallback) {
  return v.is_boolean() ? v.get<bool>() : fallback;
}

}  // namespace

Status WindowStateStore::load() {
  states_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  // On error file_size returns the largest uintmax_t, so a file whose size cannot be read is
  // reported as too large as well.
  if (std::filesystem::file_size(file_, ec) > kMaxStateFileBytes) {
    return fail(fmt::format("window state file {} is too large", file_.string()));
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read window state file {}", file_.string()));
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The false turns exceptions off: bad JSON comes back as a discarded value, which then fails the
  // is_object test.
  auto json = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (!json.is_object())
    return fail(fmt::format("window state file {} is not a JSON object", file_.string()));
  for (const auto& [label, value] : json.items()) {
    if (!value.is_object()) continue;
    WindowState s;
    // A missing key yields null, which the helpers turn into the fallback, just as they do a value
    // of the wrong type.
    s.x = clamp_int(value.value("x", nlohmann::json()), 0);
    s.y = clamp_int(value.value("y", nlohmann::json()), 0);
    s.width = clamp_int(value.value("width", nlohmann::json()), 0);
    s.height = clamp_int(value.value("height", nlohmann::json()), 0);
    s.maximized = get_bool(value.value("maximized", nlohmann::json()), false);
    s.visible = get_bool(value.value("visible", nlohmann::json()), true);
    s.decorated = get_bool(value.value("decorated", nlohmann::json()), true);
    s.fullscreen = get_bool(value.value("fullscreen", nlohmann::json()), false);
    states_[label] = s;
  }
  return {};
}

Status WindowStateStore::save() const {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [label, s] : states_) {
    json[label] = {{"x", s.x},
                   {"y", s.y},
                   {"width", s.width},
                   {"height", s.height},
                   {"maximized", s.maximized},
                   {"visible", s.visible},
                   {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec).context("create window state directory"));
  return write_file_atomically(file_, json.dump(2));
}

std::optional<WindowState> WindowStateStore::get(const std::string& label) const {
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

WindowState WindowStateStore::capture(GtkWindow* window) {
  WindowState s;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no GdkWindow and counts as neither maximized nor fullscreen.
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
  s.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  s.decorated = gtk_window_get_decorated(window);
  gtk_window_get_position(window, &s.x, &s.y);
  gtk_window_get_size(window, &s.width, &s.height);
  return s;
}

Status WindowStateStore::restore(const std::string& label, GtkWindow* window,
                                 unsigned flags) const {
  auto state = get(label);
  // A window that was never saved keeps the geometry of its definition.
  if (!state) return {};
  if ((flags & kStateDecorations)) gtk_window_set_decorated(window, state->decorated);
  // Zero is what load stores for a missing or rejected size, so the window then keeps the size it
  // has.
  if ((flags & kStateSize) && state->width > 0 && state->height > 0) {
    gtk_window_resize(window, state->width, state->height);
  }
  if (flags & kStatePosition) gtk_window_move(window, state->x, state->y);
  if (flags & kStateMaximized) {
    if (state->maximized) gtk_window_maximize(window);
  }
  if (flags & kStateFullscreen) {
    if (state->fullscreen) gtk_window_fullscreen(window);
  }
  // Comes last, so the window is shown with its size, position and decorations already requested.
  // A saved false hides nothing, just as the two branches above do not unmaximize or leave
  // fullscreen.
  if ((flags & kStateVisible) && state->visible) gtk_widget_show(GTK_WIDGET(window));
  return {};
}

}  // namespace bq::app::shell
