// The change notice of an organisation apply, derived from a compact
// baseline of the library read before the first change and after the last:
// which books changed, and whether folders, memberships or tags did.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/domain/change_batch.h"
#include "core/utils/error.h"

namespace bq::library_organize {

struct BaselineBook {
  std::string title;
  std::string path;
  std::string cover_source_type;
  std::string source_type;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> cover_path;
  std::optional<std::string> cover_sha256;
  std::optional<std::string> cover_mime;
  int64_t size = 0;
  bool operator==(const BaselineBook&) const = default;
};

struct BaselineFolder {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  bool operator==(const BaselineFolder&) const = default;
};

struct BaselineTag {
  std::string book_uuid;
  std::string name;
  std::string normalized_name;
  bool operator==(const BaselineTag&) const = default;
};

struct LibraryApplyBaseline {
  std::map<std::string, BaselineBook> books;
  std::map<std::string, BaselineFolder> folders;
  // Book uuid → folder uuid, live memberships that name a folder.
  std::map<std::string, std::string> memberships;
  std::map<std::string, BaselineTag> tags;
};

Result<LibraryApplyBaseline> read_library_apply_baseline(db::Connection& conn);
// The same from lists already read by those four reads.
LibraryApplyBaseline library_apply_baseline_of(
    const std::vector<db::LibraryBook>& books, const std::vector<db::BookFolder>& folders,
    const std::vector<db::BookFolderMembership>& memberships, const std::vector<db::BookTag>& tags);

// A new notice naming the books, normalised.
domain::CoreDomainChangeBatch library_books_change_batch(const std::set<std::string>& book_uuids);

// The comparison of the two baselines merged into `running` (the notices of
// the apply's deletions); a new empty notice when nothing changed.
domain::CoreDomainChangeBatch library_apply_change_batch(domain::CoreDomainChangeBatch running,
                                                         const LibraryApplyBaseline& before,
                                                         const LibraryApplyBaseline& after);

}  // namespace bq::library_organize
