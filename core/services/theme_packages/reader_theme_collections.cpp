/*
 * Turns a JSON description of a book set into a sorted list of book uuids, and removes a staged
 * image that was not kept. The parsed variant goes to one lambda per kind, which builds its SQL
 * and hands it to a shared query helper; a failed parse, lookup or query returns early as an
 * error. Soft-deleted folders, memberships and tags do not count.
 */
#include "core/services/theme_packages/reader_theme_collections.h"

#include <algorithm>

#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/services/theme_packages/package_export.h"
#include "core/utils/overloaded.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

// Caps the placeholders in one statement: 1,002 distinct uuids run as three queries of 500, 500
// and 2.
constexpr size_t kSelectionChunk = 500;

Result<std::vector<std::string>> query_uuids(db::Connection& conn, const std::string& sql,
                                             const std::vector<std::string>& parameters) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  // SQL parameters are numbered from 1, so parameters[0] fills ?1 and the list order must match
  // the numbers in the SQL.
  for (size_t i = 0; i < parameters.size(); ++i) stmt.bind(static_cast<int>(i + 1), parameters[i]);
  std::vector<std::string> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
  return out;
}

}  // namespace

Result<ReaderThemeCollection> read_reader_theme_collection(std::string_view json_text) {
  return bq::json::read_text<ReaderThemeCollection>(json_text);
}

Result<std::vector<std::string>> collection_book_uuids(db::Connection& conn,
                                                       const ReaderThemeCollection& collection) {
  // The always-true condition lets each kind append its own clause starting with AND.
  const std::string select = "SELECT b.uuid FROM books b WHERE 1=1";
  const std::string order = " ORDER BY b.uuid";
  const std::string folder_clause =
      " AND b.uuid IN (SELECT fm.book_uuid FROM book_folder_memberships fm WHERE fm.folder_uuid = "
      "?1 AND fm.deleted_at IS NULL)";
  return std::visit(
      Overloaded{
          [&](const FolderCollection& folder) -> Result<std::vector<std::string>> {
            auto row = BQ_TRY(db::get_book_folder(conn, folder.uuid));
            // A deleted folder gives the same error as an unknown one, while a live folder without
            // books gives an empty list.
            if (!row || row->deleted_at) return fail("folder not found");
            if (!folder.tag_name)
              return query_uuids(conn, select + folder_clause + order, {folder.uuid});
            const auto tag = BQ_TRY(db::normalize_tag_name(*folder.tag_name));
            // EXISTS tests each book once, so several matching tag rows cannot repeat a uuid.
            return query_uuids(conn,
                               select + folder_clause +
                                   " AND EXISTS (SELECT 1 FROM book_tags t WHERE t.book_uuid = "
                                   "b.uuid AND t.deleted_at IS NULL AND t.normalized_name = ?2)" +
                                   order,
                               {folder.uuid, tag.normalized_name});
          },
          [&](const AuthorCollection& author) {
            // COALESCE turns a NULL author into an empty string, so an empty or blank name selects
            // the books without an author.
            return query_uuids(conn,
                               select + " AND TRIM(COALESCE(b.author, '')) = TRIM(?1)" + order,
                               {author.name});
          },
          [&](const TagCollection& tag) -> Result<std::vector<std::string>> {
            const auto normalized = BQ_TRY(db::normalize_tag_name(tag.name));
            return query_uuids(conn,
                               select +
                                   " AND b.uuid IN (SELECT t.book_uuid FROM book_tags t WHERE "
                                   "t.deleted_at IS NULL AND t.normalized_name = ?1)" +
                                   order,
                               {normalized.normalized_name});
          },
          [&](const SelectionCollection& selection) -> Result<std::vector<std::string>> {
            std::vector<std::string> wanted = selection.book_uuids;
            // Sorting before splitting puts each chunk's uuids after those of the chunk before, so
            // the ordered results can simply be joined. Without the removal of repeats, a uuid on
            // both sides of a chunk border would come out twice.
            std::sort(wanted.begin(), wanted.end());
            wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
            std::vector<std::string> out;
            for (size_t start = 0; start < wanted.size(); start += kSelectionChunk) {
              const size_t end = std::min(wanted.size(), start + kSelectionChunk);
              std::vector<std::string> chunk(wanted.begin() + start, wanted.begin() + end);
              std::string sql = "SELECT uuid FROM books WHERE uuid IN (";
              for (size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
              sql += ") ORDER BY uuid";
              // Only uuids present in books come back, so unknown ones drop out without an error.
              auto found = BQ_TRY(query_uuids(conn, sql, chunk));
              out.insert(out.end(), found.begin(), found.end());
            }
            return out;
          },
      },
      collection);
}

StagedThemeBackground::~StagedThemeBackground() {
  if (kept_) return;
  // Separators and parent steps would lead the joined path out of the asset directory. The test is
  // broad: a plain name such as "a..png" is left on disk too.
  if (file_name_.find('/') != std::string::npos || file_name_.find('\\') != std::string::npos ||
      file_name_.find("..") != std::string::npos) {
    return;
  }
  // The error_code overload reports failure without throwing, which a destructor must not do; a
  // file already gone is no error.
  std::error_code ignored;
  fs::remove(app_directory_ / kThemeAssetsDirName / file_name_, ignored);
}

}  // namespace bq::theme_packages
