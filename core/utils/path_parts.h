// Lexical views of '/'-separated byte paths: components, final name, parent.
// Repeated and trailing separators give no component; a "." gives one only
// at the start of a relative path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bq {

enum class PathComponentKind { kRoot, kCurrent, kParent, kName };

struct PathComponent {
  PathComponentKind kind;
  std::string_view text;
  bool operator==(const PathComponent&) const = default;
};

std::vector<PathComponent> path_components(std::string_view path);

// The final component when it is an ordinary name.
std::optional<std::string_view> path_final_name(std::string_view path);

// The path without its final component; none for "/" and the empty path.
std::optional<std::string> path_parent(std::string_view path);

// `path` with its final name replaced by `name` (appended when it has none).
std::string path_with_final_name(std::string_view path, std::string_view name);

// `base` / `name` with one separator between.
std::string path_join(std::string_view base, std::string_view name);

// Component-wise prefix test ("/data/app2" does not start with "/data/app").
bool path_starts_with(std::string_view path, std::string_view base);

// Component-wise prefix test, the paths being equal excluded.
bool path_strictly_inside(std::string_view path, std::string_view base);

}  // namespace bq
