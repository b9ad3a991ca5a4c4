// The book sets of batch theme sessions: a folder (optionally narrowed to a
// tag), an author, a tag or an explicit selection; and the guard that
// removes a staged background image unless its edit kept it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

struct FolderCollection {
  std::string uuid;
  std::optional<std::string> tag_name;
};
struct AuthorCollection {
  std::string name;
};
struct TagCollection {
  std::string name;
};
struct SelectionCollection {
  std::vector<std::string> book_uuids;
};
using ReaderThemeCollection =
    std::variant<FolderCollection, AuthorCollection, TagCollection, SelectionCollection>;

BQ_JSON_VARIANT(FolderCollection, "ReaderThemeCollection", "Folder", "folder",
                field("uuid", &FolderCollection::uuid),
                field("tagName", &FolderCollection::tag_name))
BQ_JSON_VARIANT(AuthorCollection, "ReaderThemeCollection", "Author", "author",
                field("name", &AuthorCollection::name))
BQ_JSON_VARIANT(TagCollection, "ReaderThemeCollection", "Tag", "tag",
                field("name", &TagCollection::name))
BQ_JSON_VARIANT(SelectionCollection, "ReaderThemeCollection", "Selection", "selection",
                field("bookUuids", &SelectionCollection::book_uuids))
BQ_JSON_CHOICE(ReaderThemeCollection, "ReaderThemeCollection", "kind")

Result<ReaderThemeCollection> read_reader_theme_collection(std::string_view json_text);

// The selected books' uuids in ascending byte order without repeats.
Result<std::vector<std::string>> collection_book_uuids(db::Connection& conn,
                                                       const ReaderThemeCollection& collection);

// A background image copied into ReaderThemeAssets before the edit that uses
// it is known to succeed: removed when released unless kept.
class StagedThemeBackground {
 public:
  StagedThemeBackground(std::filesystem::path app_directory, std::string file_name)
      : app_directory_(std::move(app_directory)), file_name_(std::move(file_name)) {}
  StagedThemeBackground(const StagedThemeBackground&) = delete;
  StagedThemeBackground& operator=(const StagedThemeBackground&) = delete;
  ~StagedThemeBackground();

  const std::string& file_name() const { return file_name_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path app_directory_;
  std::string file_name_;
  bool kept_ = false;
};

}  // namespace bq::theme_packages
