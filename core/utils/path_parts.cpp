/*
 * Splits paths into components by their text alone, without asking the file system, and builds the
 * other path operations on that split. Symbolic links and ".." are therefore not resolved.
 */
#include "core/utils/path_parts.h"

namespace bq {

// The returned components are views into the caller's text, so they must not outlive it;
// path_parent also relies on this to find a component's offset.
std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> parts;
  size_t pos = 0;
  if (!path.empty() && path.front() == '/') {
    parts.push_back({PathComponentKind::kRoot, path.substr(0, 1)});
    pos = 1;
  }
  bool first = true;
  // Running up to and including the size gives a last empty piece after a trailing "/", which is
  // skipped like those between doubled separators: "/a//b/" yields the root, "a" and "b".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    if (piece == "..") {
      parts.push_back({PathComponentKind::kParent, piece});
    } else if (piece == ".") {
      // Only a "." that opens a relative path is kept: "./a" keeps it, "a/./b" and "/./a" do not.
      if (first && parts.empty()) parts.push_back({PathComponentKind::kCurrent, piece});
    } else if (!piece.empty()) {
      parts.push_back({PathComponentKind::kName, piece});
    }
    first = false;
    pos = end + 1;
  }
  return parts;
}

std::optional<std::string_view> path_final_name(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty() || parts.back().kind != PathComponentKind::kName) return std::nullopt;
  return parts.back().text;
}

std::optional<std::string> path_parent(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.empty() || parts.back().kind == PathComponentKind::kRoot) return std::nullopt;
  // Cut the original text before the last component, then drop the
  // separators that led to it (the root stays).
  const size_t cut = static_cast<size_t>(parts.back().text.data() - path.data());
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // A trailing "." (skipped as a component) leaves "a/." behind; drop it too.
  while (parent.size() >= 2 && parent.substr(parent.size() - 2) == "/.") {
    // For "a/./b" the cut leaves "a/./", the loop above makes it "a/.", and this step leaves "a".
    parent.remove_suffix(2);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  }
  return std::string(parent);
}

std::string path_join(std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base gets no separator, so joining "" and "b" gives the relative "b" and not "/b".
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string path_with_final_name(std::string_view path, std::string_view name) {
  // A lone name such as "a" has the empty parent, so the result is just the new name.
  if (path_final_name(path)) return path_join(path_parent(path).value_or(""), name);
  return path_join(path, name);
}

namespace {

// Components with a leading "." dropped, so "./a" and "a" compare equal.
std::vector<PathComponent> comparable_components(std::string_view path) {
  auto parts = path_components(path);
  if (!parts.empty() && parts.front().kind == PathComponentKind::kCurrent)
    parts.erase(parts.begin());
  return parts;
}

}  // namespace

bool path_starts_with(std::string_view path, std::string_view base) {
  const auto p = comparable_components(path);
  const auto b = comparable_components(base);
  if (b.size() > p.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    // Kind and text must both match, so "/a" does not start with "a". An empty base has no
    // components and is a prefix of every path.
    if (!(p[i] == b[i])) return false;
  }
  return true;
}

bool path_strictly_inside(std::string_view path, std::string_view base) {
  return path_starts_with(path, base) &&
         comparable_components(path).size() > comparable_components(base).size();
}

}  // namespace bq
