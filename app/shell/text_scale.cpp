/*
 * Works out one zoom factor from two sources, the desktop's text-scaling setting and the
 * GDK_DPI_SCALE environment variable. Each is checked for range by itself before they are
 * multiplied, so a bad one counts as 1 and leaves the other in force.
 */
#include "app/shell/text_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bq::app::shell {
namespace {

constexpr double kLeast = 0.5;
constexpr double kMost = 3.0;
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kTextScalingKey = "text-scaling-factor";

std::optional<double> within(std::optional<double> factor) {
  // NaN compares false with both bounds and would pass them, hence the separate isfinite test.
  if (!factor || !std::isfinite(*factor) || *factor < kLeast || *factor > kMost)
    return std::nullopt;
  return factor;
}

std::optional<double> parse_factor(const char* text) {
  if (!text) return std::nullopt;
  const char* end = text + std::strlen(text);
  double value = 0;
  const auto [at, error] = std::from_chars(text, end, value);
  // The whole text must be the number: "2x" stops at the x and is refused.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace

double desktop_text_scale(std::optional<double> text_scaling_factor, const char* gdk_dpi_scale) {
  const double product =
      within(text_scaling_factor).value_or(1.0) * within(parse_factor(gdk_dpi_scale)).value_or(1.0);
  // Two valid factors can still leave the range: 2 times 2 is 4, kept at 3.
  return std::clamp(product, kLeast, kMost);
}

GSettings* desktop_interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (!schema) return nullptr;
  // GSettings aborts the process for a schema or key that is not installed, so both are looked up
  // before the settings are made.
  const bool has_key = g_settings_schema_has_key(schema, kTextScalingKey);
  g_settings_schema_unref(schema);
  return has_key ? g_settings_new(kInterfaceSchema) : nullptr;
}

double current_desktop_text_scale(GSettings* interface_settings) {
  std::optional<double> factor;
  if (interface_settings) factor = g_settings_get_double(interface_settings, kTextScalingKey);
  return desktop_text_scale(factor, std::getenv("GDK_DPI_SCALE"));
}

}  // namespace bq::app::shell
