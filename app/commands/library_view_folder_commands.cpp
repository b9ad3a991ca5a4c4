/*
 * Turns folder requests into library mutations and answers them. A handler takes its arguments one
 * at a time and replies with the first error before any database work starts. The rest runs in a
 * callable given to run_change, which receives a connection and returns the reply value paired
 * with a change notice or batch. The single lookup goes through run_read and returns a bare value
 * instead. These callables capture the handler's locals by reference, so they must have finished
 * by the time the handler returns.
 */
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/library_command.h"
#include "app/commands/library_view_commands.h"
#include "app/state/library_records.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/library/mutations/change_batches.h"
#include "core/library/mutations/folder_mutations.h"

namespace bq::app::commands {

namespace {

namespace mutations = library::mutations;

using Unit = std::monostate;

}  // namespace

void create_book_folder(AppHandle& app, InvokeRequest request) {
  auto name = take_arg<std::string>(request, "name");
  if (!name) return reply_error(request, name.error());
  // The time is read once, ahead of run_change, so the whole mutation works with a single
  // timestamp.
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<db::BookFolder>> {
               // If the mutation fails, BQ_TRY leaves the callable with that error, so no Changed
               // value and no notice are built.
               auto folder = BQ_TRY(mutations::create_book_folder(conn, *name, now));
               return Changed<db::BookFolder>{std::move(folder),
                                              library::mutations::shelf_change_notice()};
             });
}

// Replies with the folder as the mutation returns it, so the caller need not read it again after
// the rename.
void rename_book_folder(AppHandle& app, InvokeRequest request) {
  auto folder_uuid = take_arg<std::string>(request, "folderUuid");
  if (!folder_uuid) return reply_error(request, folder_uuid.error());
  auto name = take_arg<std::string>(request, "name");
  if (!name) return reply_error(request, name.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<db::BookFolder>> {
               auto folder = BQ_TRY(mutations::rename_book_folder(conn, *folder_uuid, *name, now));
               // The notice names no books here, unlike the moves below, which pass the uuid of
               // the book they touch.
               return Changed<db::BookFolder>{std::move(folder),
                                              library::mutations::shelf_change_notice()};
             });
}

void delete_book_folder(AppHandle& app, InvokeRequest request) {
  auto folder_uuid = take_arg<std::string>(request, "folderUuid");
  if (!folder_uuid) return reply_error(request, folder_uuid.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) -> Result<Changed<Unit>> {
    // Deleting a folder can affect its members too, so the batch comes from the mutation itself
    // instead of being put together here. The reply carries no data.
    auto batch = BQ_TRY(mutations::delete_folder_with_change_batch(conn, *folder_uuid, now));
    return Changed<Unit>{Unit{}, std::move(batch)};
  });
}

void move_book_to_folder(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  auto folder_uuid = take_arg<std::string>(request, "folderUuid");
  if (!folder_uuid) return reply_error(request, folder_uuid.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) -> Result<Changed<Unit>> {
    // BQ_CHECK passes a failure on and drops the success value, so the notice below is built only
    // after the move has succeeded.
    BQ_CHECK(mutations::move_book_to_folder(conn, *book, *folder_uuid, now));
    return Changed<Unit>{Unit{}, library::mutations::shelf_change_notice({*book})};
  });
}

// Needs just the book, because the mutation is not told which folder the book is being taken from.
void remove_book_from_folder(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend, [&](db::Connection& conn) -> Result<Changed<Unit>> {
    BQ_CHECK(mutations::remove_book_from_folder(conn, *book, now));
    return Changed<Unit>{Unit{}, library::mutations::shelf_change_notice({*book})};
  });
}

void set_books_folder(AppHandle& app, InvokeRequest request) {
  auto books = take_arg<std::vector<std::string>>(request, "bookUuids");
  if (!books) return reply_error(request, books.error());
  // Two layers are at work: the outer result fails on a value of the wrong type, while the inner
  // optional is empty when no folder was given. Only the outer one is checked here, and the inner
  // one is handed to the mutation as it is.
  auto folder_uuid = take_optional_arg<std::string>(request, "folderUuid");
  if (!folder_uuid) return reply_error(request, folder_uuid.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<FolderAssignmentCounts>> {
               auto result = BQ_TRY(mutations::set_books_folder(conn, *books, *folder_uuid, now));
               // The counts are filled by position: books considered first, then books changed.
               // Swapping them would still compile and would misreport the result.
               return Changed<FolderAssignmentCounts>{{result.considered, result.changed},
                                                      std::move(result.batch)};
             });
}

void move_folder_contents(AppHandle& app, InvokeRequest request) {
  auto source = take_arg<std::string>(request, "sourceFolderUuid");
  if (!source) return reply_error(request, source.error());
  // The target is optional but still typed: leaving it out is accepted, while a number such as 3
  // is refused with "expected a string".
  auto target = take_optional_arg<std::string>(request, "targetFolderUuid");
  if (!target) return reply_error(request, target.error());
  const int64_t now = command_now();
  run_change(app, request, SyncIntent::kSend,
             [&](db::Connection& conn) -> Result<Changed<FolderAssignmentCounts>> {
               auto result = BQ_TRY(mutations::move_folder_contents(conn, *source, *target, now));
               // Reuses the reply type of set_books_folder, with the member count in the first
               // place and the rows actually moved in the second.
               return Changed<FolderAssignmentCounts>{{result.member_count, result.moved_rows},
                                                      std::move(result.batch)};
             });
}

void get_book_folder_uuid(AppHandle& app, InvokeRequest request) {
  auto book = take_arg<std::string>(request, "bookUuid");
  if (!book) return reply_error(request, book.error());
  run_read(app, request, [&](db::Connection& conn) -> Result<std::string> {
    // Absence has two levels, a missing membership and a membership without a folder. The outer
    // one must be tested first, because reading folder_uuid through a missing membership would be
    // undefined behaviour.
    auto membership = BQ_TRY(db::select_book_folder_uuid(conn, *book));
    // No row and a taken-out row both read as the empty string.
    if (!membership || !membership->folder_uuid) return std::string();
    return *membership->folder_uuid;
  });
}

}  // namespace bq::app::commands
