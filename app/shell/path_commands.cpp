/*
 * Answers path commands on JSON arguments: each branch of the dispatcher checks its arguments,
 * works on the path as text and returns a JSON value or an error. Most replies pass through one
 * normalising step, so they share one spelling without trailing slashes. Only resolve asks the
 * system for its current folder; no branch checks that the resulting path exists.
 */
#include "app/shell/path_commands.h"

#include <fmt/format.h>
#include <glib.h>

#include <array>

#include "core/utils/child_preload.h"
#include "core/utils/error_codes.h"

namespace bq::app::shell {

namespace fs = std::filesystem;

namespace {

Result<std::string> path_arg(const nlohmann::json& args, const char* key) {
  // The object and key tests come first because indexing a const JSON object by a missing key is
  // undefined.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return fail(Error(error_code::kInvalidArgs, fmt::format("{} must be a string", key)));
  std::string path = args[key].get<std::string>();
  // A JSON string may hold a NUL, but the C file calls stop at the first one and would see a
  // shorter path than the one checked here.
  if (path.find('\0') != std::string::npos)
    return fail(Error(error_code::kInvalidArgs, "path contained an unexpected NUL byte"));
  return path;
}

// One bad element fails the whole list. An empty array passes and gives an empty list.
Result<std::vector<std::string>> paths_arg(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
    return fail(Error(error_code::kInvalidArgs, "paths must be an array of strings"));
  std::vector<std::string> paths;
  for (const auto& p : args["paths"]) {
    if (!p.is_string())
      return fail(Error(error_code::kInvalidArgs, "paths must be an array of strings"));
    paths.push_back(p.get<std::string>());
    if (paths.back().find('\0') != std::string::npos)
      return fail(Error(error_code::kInvalidArgs, "path contained an unexpected NUL byte"));
  }
  return paths;
}

// Lexically normal, without a trailing separator (but "/" stays "/").
std::string tidy(const fs::path& path) {
  // ".." is folded as text, without following links on disk: "/a/b/../c/" becomes "/a/c/", and the
  // loop then takes off the last slash.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // An empty path normalises to nothing, so it is answered as the current folder.
  return text.empty() ? "." : text;
}

// GLib returns null for a user folder that is not set up, and a path cannot be built from null.
// The empty path stands for it, and folder() turns that into an error.
fs::path special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir ? fs::path(dir) : fs::path();
}

Result<fs::path> folder(const std::string& name, const PathFolders& f) {
  const fs::path home = g_get_home_dir();
  // The size must equal the number of rows: a spare row would hold a null name, which the
  // comparison below cannot take.
  const std::array<std::pair<const char*, fs::path>, 22> table = {{
      {"AppData", f.app_data},
      {"AppLocalData", f.app_data},
      {"AppConfig", f.app_config},
      {"AppCache", f.app_cache},
      {"AppLog", f.app_log},
      {"Home", home},
      {"Config", g_get_user_config_dir()},
      {"Data", g_get_user_data_dir()},
      {"LocalData", g_get_user_data_dir()},
      {"Cache", g_get_user_cache_dir()},
      {"Runtime", g_get_user_runtime_dir()},
      {"Temp", system_temp_dir()},
      {"Document", special(G_USER_DIRECTORY_DOCUMENTS)},
      {"Download", special(G_USER_DIRECTORY_DOWNLOAD)},
      {"Picture", special(G_USER_DIRECTORY_PICTURES)},
      {"Video", special(G_USER_DIRECTORY_VIDEOS)},
      {"Audio", special(G_USER_DIRECTORY_MUSIC)},
      {"Desktop", special(G_USER_DIRECTORY_DESKTOP)},
      {"Public", special(G_USER_DIRECTORY_PUBLIC_SHARE)},
      {"Template", special(G_USER_DIRECTORY_TEMPLATES)},
      {"Font", fs::path(g_get_user_data_dir()) / "fonts"},
      {"Resource", f.executable.parent_path()},
  }};
  for (const auto& [key, path] : table) {
    if (name != key) continue;
    // Empty means a known name without a folder, such as an unset user folder or an empty field of
    // PathFolders. It gets its own error, apart from an unknown name.
    if (path.empty())
      return fail(
          Error(error_code::kInvalidArgs, fmt::format("the {} folder is not known here", name)));
    return path;
  }
  return fail(Error(error_code::kInvalidArgs, fmt::format("unknown folder {}", name)));
}

// A path below a folder: relative, and never climbing out of it.
Result<fs::path> below(const fs::path& root, const std::string& relative) {
  const fs::path rel(relative);
  // Appending an absolute path with "/" would replace the root altogether.
  if (rel.is_absolute())
    return fail(Error(error_code::kInvalidArgs, "path must be relative to the folder"));
  const fs::path normal = rel.lexically_normal();
  // Once normalised, a relative path can keep ".." only at its front, so the first part is enough
  // to check: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
  if (!normal.empty() && *normal.begin() == "..")
    return fail(Error(error_code::kInvalidArgs, "path leaves the folder"));
  return relative.empty() ? root : root / normal;
}

}  // namespace

std::optional<Result<nlohmann::json>> run_path_command(std::string_view command,
                                                       const nlohmann::json& args,
                                                       const PathFolders& folders) {
  using R = Result<nlohmann::json>;
  if (command == "basename") {
    auto path = path_arg(args, "path");
    if (!path) return R(fail(path.error()));
    std::string name = fs::path(tidy(*path)).filename().string();
    // "/" has no file name and an empty path has been tidied to ".", so both end here.
    if (name.empty() || name == "/" || name == "." || name == "..")
      return R(fail(Error(error_code::kInvalidArgs, "the path has no base name")));
    // The suffix is matched as given, dot included: ".txt" turns "a.txt" into "a", while "txt"
    // leaves "a.". A name equal to the suffix is kept whole, so the reply is never empty. An ext
    // that is not a string is ignored.
    if (auto ext = args.is_object() ? args.find("ext") : args.end();
        ext != args.end() && ext->is_string()) {
      const std::string suffix = ext->get<std::string>();
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return R(name);
  }
  if (command == "dirname") {
    auto path = path_arg(args, "path");
    if (!path) return R(fail(path.error()));
    const fs::path parent = fs::path(tidy(*path)).parent_path();
    // A bare name such as "a" has no parent and fails, while "/" is its own parent and is
    // returned.
    if (parent.empty())
      return R(fail(Error(error_code::kInvalidArgs, "the path has no parent folder")));
    return R(parent.string());
  }
  if (command == "extname") {
    auto path = path_arg(args, "path");
    if (!path) return R(fail(path.error()));
    const std::string ext = fs::path(tidy(*path)).extension().string();
    // Covers both no extension, as in ".profile", and a lone dot, as in "a.".
    if (ext.size() < 2)
      return R(fail(Error(error_code::kInvalidArgs, "the path has no extension")));
    return R(ext.substr(1));
  }
  if (command == "is_absolute") {
    auto path = path_arg(args, "path");
    if (!path) return R(fail(path.error()));
    return R(fs::path(*path).is_absolute());
  }
  if (command == "normalize") {
    auto path = path_arg(args, "path");
    if (!path) return R(fail(path.error()));
    return R(tidy(*path));
  }
  if (command == "join" || command == "resolve") {
    auto paths = paths_arg(args);
    if (!paths) return R(fail(paths.error()));
    // Stays empty for join, so a first absolute part keeps its leading slash.
    fs::path joined;
    if (command == "resolve") {
      // With an error code the call reports a removed or unreadable current folder instead of
      // throwing.
      std::error_code ec;
      joined = fs::current_path(ec);
      if (ec)
        return R(fail(Error(error_code::kIoError,
                            fmt::format("cannot read the current folder: {}", ec.message()))));
    }
    for (const auto& p : *paths) {
      if (command == "join" && fs::path(p).is_absolute() && !joined.empty()) {
        // A later absolute part is appended, not put in place of the rest.
        joined /= fs::path(p).relative_path();
      } else {
        // For resolve, an absolute part replaces all before it: "/a" then "/b" gives "/b", where
        // join gives "/a/b".
        joined /= p;
      }
    }
    return R(tidy(joined));
  }
  if (command == "resolve_directory") {
    if (!args.is_object() || !args.contains("directory") || !args["directory"].is_string())
      return R(fail(Error(error_code::kInvalidArgs, "directory must name a folder")));
    auto root = folder(args["directory"].get<std::string>(), folders);
    if (!root) return R(fail(root.error()));
    std::string relative;
    // A null path counts as absent, and the reply is then the folder itself.
    if (args.contains("path") && !args["path"].is_null()) {
      auto p = path_arg(args, "path");
      if (!p) return R(fail(p.error()));
      relative = *p;
    }
    auto resolved = below(*root, relative);
    if (!resolved) return R(fail(resolved.error()));
    return R(tidy(*resolved));
  }
  if (command == "resolve_external_bin") {
    auto name = path_arg(args, "name");
    if (!name) return R(fail(name.error()));
    // Only a single file name is taken, so the result stays directly in the program's own folder.
    if (name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..")
      return R(fail(Error(error_code::kInvalidArgs, "name must be a program's file name")));
    if (folders.executable.empty())
      return R(fail(Error(error_code::kInvalidArgs, "the program's folder is not known")));
    return R((folders.executable.parent_path() / *name).string());
  }
  return std::nullopt;
}

}  // namespace bq::app::shell
