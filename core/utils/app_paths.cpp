/*
 * Turns path text into paths confined to a base directory, and deletes derived, cached and staged
 * files. Resolving starts on the text alone through normalize_path_lexically, and a refusal comes
 * back as nullopt or an empty path. Where symbolic links matter, canonical_path follows them and
 * the prefix is tested again on the real paths. The cache and staging cleanups end in
 * prune_empty_directories, which climbs from the file's parent towards a stop root.
 */
#include "core/utils/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/utils/path_parts.h"

namespace bq {

namespace {

namespace fs = std::filesystem;

// A link whose target is gone counts as absent, and so does any path on which stat fails for
// another reason, such as a missing permission.
bool exists_following_links(const std::string& path, struct stat* st = nullptr) {
  struct stat local;
  return ::stat(path.c_str(), st ? st : &local) == 0;
}

bool is_regular_following_links(const std::string& path) {
  struct stat st;
  return exists_following_links(path, &st) && S_ISREG(st.st_mode);
}

Result<std::string> canonical_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be released with free. It fails
  // when a component does not exist, so callers that accept absent files test for existence first.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(Error::from_errno(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Deletes a file; one that is already gone counts as deleted.
Status unlink_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
  return {};
}

// Removes empty directories from `start` upwards. The walk stops at
// `stop_root`, at the first directory that is not empty, and at any
// directory that is not inside `stop_root`, so it never climbs out of it.
Status prune_empty_directories(const std::string& start, const std::string& stop_root) {
  std::optional<std::string> dir = start;
  while (dir && !dir->empty()) {
    // The test is strict, so the stop root itself stays even when it is empty.
    if (!path_strictly_inside(*dir, stop_root)) return {};
    if (::rmdir(dir->c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST) return {};
      // A directory that is already gone does not end the walk, since its parent may be empty as
      // well.
      if (errno != ENOENT) return fail(Error::from_errno(errno));
    }
    dir = path_parent(*dir);
  }
  return {};
}

}  // namespace

std::optional<fs::path> normalize_path_lexically(const fs::path& path) {
  std::string out;
  for (const PathComponent& part : path_components(path.native())) {
    switch (part.kind) {
      case PathComponentKind::kRoot:
        out = "/";
        break;
      case PathComponentKind::kCurrent:
        break;
      case PathComponentKind::kParent: {
        // With nothing left to remove the path is refused, not clamped: "a/../.." fails at its
        // second "..", and "/.." fails too.
        if (out.empty() || out == "/") return std::nullopt;
        const size_t slash = out.rfind('/');
        if (slash == std::string::npos) {
          out.clear();
        } else {
          // Cutting at a slash in position 0 would lose the root, so "/a/.." keeps one character
          // and gives "/", while "/a/b/.." gives "/a".
          out.resize(slash == 0 ? 1 : slash);
        }
        break;
      }
      case PathComponentKind::kName:
        out = path_join(out, part.text);
        break;
    }
  }
  return fs::path(out);
}

std::optional<fs::path> resolve_app_relative_path(const fs::path& base, std::string_view stored) {
  const auto normalized_base = normalize_path_lexically(base);
  if (!normalized_base) return std::nullopt;
  // An absolute stored path is taken as it is instead of being joined to the base, but must pass
  // the same prefix test. With base "/data", "../data/x" resolves to "/data/x" and is accepted,
  // while "../x" becomes "/x" and is refused.
  const bool absolute = !stored.empty() && stored.front() == '/';
  const auto resolved = normalize_path_lexically(
      absolute ? std::string(stored) : path_join(normalized_base->native(), stored));
  if (!resolved || !path_starts_with(resolved->native(), normalized_base->native()))
    return std::nullopt;
  return resolved;
}

std::optional<fs::path> relative_path_within(const fs::path& base, const fs::path& path) {
  const auto normalized_base = normalize_path_lexically(base);
  const auto normalized_path = normalize_path_lexically(path);
  if (!normalized_base || !normalized_path) return std::nullopt;
  if (!path_starts_with(normalized_path->native(), normalized_base->native())) return std::nullopt;
  const auto base_parts = path_components(normalized_base->native());
  const auto parts = path_components(normalized_path->native());
  std::string rest;
  // The prefix test has passed, so the base's components are the first ones of the path and can be
  // skipped by count. For "/data/app" and "/data/app/src/a.txt" that skips the root, "data" and
  // "app" and leaves "src/a.txt".
  for (size_t i = base_parts.size(); i < parts.size(); ++i) rest = path_join(rest, parts[i].text);
  return fs::path(rest);
}

std::string app_relative_storage_path(const fs::path& app_directory, std::string_view file_path) {
  const auto resolved = resolve_app_relative_path(app_directory, file_path);
  if (!resolved) return {};
  const auto relative = relative_path_within(app_directory, *resolved);
  // An empty remainder means the path is the data directory itself, which has no stored form.
  if (!relative || relative->empty()) return {};
  std::string out;
  for (const auto& part : *relative) {
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

fs::path resolve_optional_app_path(const fs::path& app_directory, std::string_view stored) {
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.empty()) return {};
  return resolve_app_relative_path(app_directory, trimmed).value_or(fs::path());
}

fs::path resolve_stored_source_path(const fs::path& app_directory,
                                    const fs::path& recorded_directory, std::string_view stored) {
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.empty()) return {};
  std::optional<fs::path> resolved = resolve_app_relative_path(app_directory, trimmed);
  // Reached only when the path does not already lie in the current directory. With "/old/app"
  // recorded and "/new/app" current, "/old/app/src/a.txt" is reduced to "src/a.txt" and resolved
  // to "/new/app/src/a.txt".
  if (!resolved && trimmed.front() == '/') {
    if (const auto relative =
            relative_path_within(recorded_directory, fs::path(std::string(trimmed)))) {
      resolved = resolve_app_relative_path(app_directory, relative->native());
    }
  }
  if (!resolved) return {};
  // A path with no file yet is returned on the lexical check alone, because realpath would fail on
  // it.
  if (!exists_following_links(resolved->native())) return *resolved;
  // Both sides are made canonical, otherwise a data directory that is itself reached through a
  // link would not match its own files. The result keeps the uncanonical spelling.
  const auto canonical_dir = canonical_path(app_directory.native());
  const auto canonical = canonical_path(resolved->native());
  if (!canonical_dir || !canonical) return {};
  if (!path_starts_with(*canonical, *canonical_dir)) return {};
  return *resolved;
}

std::string sanitize_path_component(std::string_view text) {
  if (text.empty()) return "item";
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, pos);
    const char32_t c = unit.code_point;
    const bool keep = unit.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                     (c >= '0' && c <= '9') || c == '_' || c == '-');
    // One "-" stands for each decoded unit, not each byte, and invalid UTF-8 gives "-" too. Dots
    // and slashes are replaced, so ".." becomes "--" and the result is a single path component.
    out.push_back(keep ? static_cast<char>(c) : '-');
    pos += unit.length;
  }
  return out;
}

fs::path derived_markdown_path(const fs::path& root, std::string_view book_uuid) {
  const std::string segment = sanitize_path_component(book_uuid);
  return root / "md" / segment / (segment + ".derived.md");
}

Status remove_derived_markdown_file(std::string_view markdown_path) {
  const std::string path(trim_unicode_whitespace(markdown_path));
  if (path.empty()) return {};
  if (is_regular_following_links(path)) BQ_CHECK(unlink_file(path));
  // The manifest is looked up whether or not the Markdown file was there, so a repeated call can
  // finish a removal that stopped halfway.
  const std::string manifest(
      trim_unicode_whitespace(utf8_lossy(path_with_final_name(path, "manifest.json"))));
  if (is_regular_following_links(manifest)) BQ_CHECK(unlink_file(manifest));
  return {};
}

Status remove_cloud_cache_file(const fs::path& app_directory, std::string_view stored) {
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.empty()) return {};
  const auto resolved = resolve_app_relative_path(app_directory, trimmed);
  if (!resolved || resolved->empty()) return {};
  const std::string path = resolved->native();
  const std::string cache_root = path_join(app_directory.native(), "cloud-cache");
  if (!path_starts_with(path, cache_root)) return {};
  // The check follows links but unlink removes the entry itself, so a link to a regular file goes
  // and its target stays.
  if (is_regular_following_links(path)) BQ_CHECK(unlink_file(path));
  const auto parent = path_parent(path);
  if (!parent) return {};
  // Pruning also runs when the file was already absent, which clears directories left by an
  // earlier, interrupted removal.
  return prune_empty_directories(*parent, cache_root);
}

Status cleanup_incoming_staging(const fs::path& app_directory, std::string_view stored) {
  const std::string_view trimmed = trim_unicode_whitespace(stored);
  if (trimmed.empty()) return {};
  const auto resolved = resolve_app_relative_path(app_directory, trimmed);
  if (!resolved || resolved->empty()) return {};
  // A source that is already gone ends here as success; canonical_path below would report it as an
  // error.
  if (!exists_following_links(resolved->native())) return {};
  const std::string staging = path_join(path_join(app_directory.native(), "src"), "incoming");
  if (!exists_following_links(staging)) return {};
  // The staging root and the source are compared with links followed, and deletion and pruning
  // then use these canonical paths, so the walk upwards meets the same spelling as its stop root.
  const std::string canonical_staging = BQ_TRY(canonical_path(staging));
  const std::string canonical = BQ_TRY(canonical_path(resolved->native()));
  if (!path_starts_with(canonical, canonical_staging)) return {};
  if (is_regular_following_links(canonical)) BQ_CHECK(unlink_file(canonical));
  const auto parent = path_parent(canonical);
  if (!parent) return {};
  return prune_empty_directories(*parent, canonical_staging);
}

}  // namespace bq
