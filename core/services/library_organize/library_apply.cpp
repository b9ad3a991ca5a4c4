/*
 * Turns a confirmed request into writes on one connection and a tally of what became of them. The
 * whole list is first checked against a snapshot of the library, and nothing is written until that
 * check has passed. Metadata updates then go to the injected tool in chunks, and the helpers run
 * the other kinds in a fixed order. The helpers read the library again before they write, because
 * earlier writes of the same apply may have made a change needless. The results meet in Counters,
 * and a baseline read at the end is compared with the one taken at the start to build the notice.
 */
#include "core/services/library_organize/library_apply.h"

#include <fmt/format.h>

#include <limits>
#include <set>

#include "core/ai/tools/library_tool_dispatch.h"
#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/shelf/folder_rows.h"
#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/books/library_readers.h"
#include "core/library/mutations/author_rename.h"
#include "core/library/mutations/book_tag_mutations.h"
#include "core/library/mutations/folder_mutations.h"
#include "core/services/library_organize/apply_notice.h"
#include "core/services/library_organize/library_snapshot.h"
#include "core/services/library_organize/preview_check.h"
#include "core/utils/text.h"

namespace bq::library_organize {
namespace {

using K = LibraryOrganizeChangeKind;
using nlohmann::json;

// Skipped means there is nothing left to do: the library already has the wanted state, or the
// thing to change is gone. Failed means that a read, a lookup or a write did not succeed; it does
// not stop the changes that follow.
enum class Outcome { Applied, Skipped, Failed };

// Changes of most kinds pass through count() one by one; the metadata updates add to the fields
// directly, since the tool reports totals for a chunk.
struct Counters {
  uint64_t applied = 0;
  uint64_t skipped = 0;
  uint64_t failed = 0;

  void count(Outcome outcome) {
    if (outcome == Outcome::Applied) ++applied;
    if (outcome == Outcome::Skipped) ++skipped;
    if (outcome == Outcome::Failed) ++failed;
  }
};

// Looks only at whether the call succeeded, not at the value it carries. A mutation that succeeds
// without changing anything would therefore count as applied, which is why the callers sort out
// the skip cases first.
template <class T>
Outcome applied_or_failed(const T& result) {
  return result ? Outcome::Applied : Outcome::Failed;
}

// A non-negative integer entry of the tool's output; anything else reads 0.
uint64_t count_entry(const json& output, const char* key) {
  auto it = output.find(key);
  if (it == output.end()) return 0;
  // Parsed JSON stores 3 as unsigned, while a json built from a C++ int stores it as signed, so
  // both forms are read. 3 gives 3 either way, -1 and "3" give 0, and an unsigned value above the
  // int64_t maximum gives 0 as well.
  if (it->is_number_unsigned()) {
    const uint64_t value = it->get<uint64_t>();
    return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? value : 0;
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return 0;
}

// Wraps a bare update as an ordinary change, so that it takes the same check and the same path to
// the tool as a previewed one.
LibraryOrganizeChangePreview bare_update(LibraryOrganizeApplyUpdate update) {
  LibraryOrganizeUpdatePreview preview;
  preview.book_uuid = std::move(update.book_uuid);
  preview.metadata_patch = std::move(update.metadata_patch);
  return make_change(std::move(preview));
}

// A field without a value is written as null instead of being left out, because null is how the
// tool is told to clear it: {"author":null} empties the author.
json patch_json(const MetadataPatch& patch) {
  json out = json::object();
  for (const auto& [field, value] : patch) {
    out[field] = value ? json(*value) : json(nullptr);
  }
  return out;
}

// A tool error fails only the updates of its chunk, so that the chunks
// before it, already applied, are still reported and announced.
Status apply_metadata_updates(const LibraryOrganizeApplyInputs& in,
                              const std::vector<const LibraryOrganizeUpdatePreview*>& updates,
                              Counters& counters) {
  // `end` is cut to the list's size, so 120 updates make calls of 50, 50 and 20, with ids ending
  // in 0, 1 and 2. An empty list makes no call.
  for (size_t start = 0, chunk = 0; start < updates.size();
       start += kMetadataUpdatesPerCall, ++chunk) {
    const size_t end = std::min(updates.size(), start + kMetadataUpdatesPerCall);
    json items = json::array();
    for (size_t i = start; i < end; ++i) {
      items.push_back(json{{"book_uuid", updates[i]->book_uuid},
                           {"metadata_patch", patch_json(updates[i]->metadata_patch)}});
    }
    const auto reply = in.metadata_tool(in.conn, fmt::format("library-organize-apply-{}", chunk),
                                        json{{"updates", std::move(items)}});
    // The error is looked at before the output, since a failed call may come without one. With 60
    // updates, an error in the second call adds 10 to the failed count.
    if (reply.error_code) {
      counters.failed += end - start;
      continue;
    }
    if (!reply.output) return fail("missing AI tool result");
    if (reply.output->is_object()) {
      counters.applied += count_entry(*reply.output, "applied_count");
      counters.skipped += count_entry(*reply.output, "skipped_count");
      counters.failed += count_entry(*reply.output, "failed_count");
    }
  }
  return {};
}

Outcome apply_author_rename(const LibraryOrganizeApplyInputs& in,
                            const LibraryOrganizeRenameAuthorPreview& change) {
  // The books whose trimmed author matches are a superset of those whose
  // author is exactly the name, found without reading the whole library.
  auto books = db::list_books_by_author(in.conn, change.before_name);
  if (!books) return Outcome::Failed;
  bool found = false;
  for (const auto& book : *books) {
    if (book.author && *book.author == change.before_name) {
      found = true;
      break;
    }
  }
  // An earlier metadata update may have replaced the last use of the name; then there is nothing
  // to rename.
  if (!found) return Outcome::Skipped;
  return applied_or_failed(
      library::mutations::rename_author(in.conn, change.before_name, change.after_name, in.now()));
}

Outcome apply_create_folder(const LibraryOrganizeApplyInputs& in,
                            const LibraryOrganizeCreateFolderPreview& change) {
  auto folders = db::list_book_folders(in.conn);
  if (!folders) return Outcome::Failed;
  // Names are compared by key, so "LATER" in the library blocks the creation of "Later". The check
  // before the apply does not make this needless: the folder may have appeared since the snapshot.
  const std::string key = folder_name_key(change.name);
  for (const auto& folder : *folders) {
    if (folder_name_key(folder.name) == key) return Outcome::Skipped;
  }
  return applied_or_failed(library::mutations::create_book_folder(
      in.conn, trim_unicode_whitespace(change.name), in.now()));
}

Outcome apply_rename_folder(const LibraryOrganizeApplyInputs& in,
                            const LibraryOrganizeRenameFolderPreview& change) {
  auto folder = db::get_book_folder(in.conn, change.folder_uuid);
  // Two layers are tested here: the outer one is empty when the query failed, the inner one when
  // there is no such folder. A deleted folder keeps its row with deleted_at set, so that has to be
  // tested too.
  if (!folder) return Outcome::Failed;
  if (!*folder || (*folder)->deleted_at) return Outcome::Skipped;
  // Compared exactly and not by key, so a rename that alters only the case still goes on to the
  // mutation.
  if ((*folder)->name == change.after_name) return Outcome::Skipped;
  return applied_or_failed(library::mutations::rename_book_folder(in.conn, change.folder_uuid,
                                                                  change.after_name, in.now()));
}

// Works out the folder the book is in and the folder it should be in, both empty for "no folder",
// and writes only if they differ. Without a to_folder the book is taken out of its folder.
Outcome apply_move(const LibraryOrganizeApplyInputs& in,
                   const LibraryOrganizeMoveBookPreview& change) {
  auto book = db::get_book(in.conn, change.book_uuid);
  if (!book) return Outcome::Failed;
  if (!*book) return Outcome::Skipped;
  auto membership = db::select_book_folder_uuid(in.conn, change.book_uuid);
  if (!membership) return Outcome::Failed;
  std::optional<std::string> current;
  // A membership that was removed keeps its row, so without the deleted_at test a book taken out
  // of a folder would still seem to be in it.
  if (*membership && !(*membership)->deleted_at) current = (*membership)->folder_uuid;

  std::optional<std::string> target;
  if (change.to_folder) {
    // A blank uuid stands for a folder known only by name, such as one created by this same
    // request, whose uuid did not exist when the request was written. It is looked up by the same
    // key that the creation uses.
    if (!is_blank(change.to_folder->folder_uuid)) {
      target = change.to_folder->folder_uuid;
    } else {
      auto folders = db::list_book_folders(in.conn);
      if (!folders) return Outcome::Failed;
      const std::string key = folder_name_key(change.to_folder->name);
      for (const auto& folder : *folders) {
        if (folder_name_key(folder.name) == key) {
          target = folder.uuid;
          break;
        }
      }
      // target_folder_not_found_error: the change fails.
      if (!target) return Outcome::Failed;
    }
  }
  // Two empty sides, or the same folder on both, leave nothing to do. From f1 to nothing is a
  // removal; from nothing or f1 to f2 is a move.
  if (!current && !target) return Outcome::Skipped;
  if (current && target && *current == *target) return Outcome::Skipped;
  if (!target) {
    return applied_or_failed(
        library::mutations::remove_book_from_folder(in.conn, change.book_uuid, in.now()));
  }
  return applied_or_failed(
      library::mutations::move_book_to_folder(in.conn, change.book_uuid, *target, in.now()));
}

Outcome apply_rename_tag(const LibraryOrganizeApplyInputs& in,
                         const LibraryOrganizeRenameBookTagPreview& change) {
  auto key = db::normalize_tag_name(change.before_name);
  if (!key) return Outcome::Failed;
  auto rows = db::list_book_tags_rows(in.conn);
  if (!rows) return Outcome::Failed;
  bool found = false;
  // Only the presence of the old name is tested, in its normalised form. A rename from "classic"
  // to "Classic" is therefore not skipped, although just the spelling changes.
  for (const auto& row : *rows) {
    if (row.normalized_name == key->normalized_name) {
      found = true;
      break;
    }
  }
  if (!found) return Outcome::Skipped;
  return applied_or_failed(library::mutations::rename_book_tag(in.conn, change.before_name,
                                                               change.after_name, in.now()));
}

// A deletion that is committed keeps its notice even when a follow-up
// fails: the book is gone, and windows and sync must learn of it.
Outcome apply_delete_book(const LibraryOrganizeApplyInputs& in,
                          const LibraryOrganizeDeleteBookPreview& change,
                          domain::CoreDomainChangeBatch& running) {
  auto book = db::get_book(in.conn, change.book_uuid);
  if (!book) return Outcome::Failed;
  if (!*book) return Outcome::Skipped;
  auto outcome = library::books::delete_one_book_for_organiser(in.conn, change.book_uuid);
  if (!outcome) return Outcome::Failed;
  auto notice = library::books::book_deletion_change_batch(*outcome);
  // Both follow-ups run before either result is looked at, so a file that cannot be removed does
  // not keep the search index and the profile from being brought up to date.
  const auto files = books::remove_book_derived_files(in.data_dir, *outcome);
  const auto follow_up = finish_book_deletion(in.conn, in.search, *outcome);
  domain::merge_change_batch(running, std::move(notice));
  return files && follow_up ? Outcome::Applied : Outcome::Failed;
}

Outcome apply_delete_folder(const LibraryOrganizeApplyInputs& in,
                            const LibraryOrganizeDeleteFolderPreview& change) {
  auto folder = db::get_book_folder(in.conn, change.folder_uuid);
  if (!folder) return Outcome::Failed;
  if (!*folder || (*folder)->deleted_at) return Outcome::Skipped;
  return applied_or_failed(
      library::mutations::delete_book_folder(in.conn, change.folder_uuid, in.now()));
}

// Every book uuid that a change names, for a notice when the baseline
// after the changes cannot be read.
std::set<std::string> named_books(const std::vector<LibraryOrganizeChangePreview>& changes) {
  std::set<std::string> out;
  for (const auto& change : changes) {
    // The visitor is compiled for each record type, and the `requires` test leaves out those
    // without a book_uuid. The set drops duplicates, so a book that is both moved and tagged is
    // named once.
    std::visit(
        [&](const auto& record) {
          if constexpr (requires { record.book_uuid; }) out.insert(record.book_uuid);
        },
        change.record);
  }
  return out;
}

}  // namespace

MetadataToolReply run_metadata_tool(db::Connection& conn, const std::string& call_id,
                                    const nlohmann::json& arguments) {
  auto result = ai::tools::dispatch_ai_tool(
      conn, true, ai::AiToolCall{call_id, std::string(kMetadataToolName), std::nullopt, arguments});
  MetadataToolReply reply;
  if (result.error) {
    reply.error_code = result.error->code;
    reply.error_message = result.error->message;
  }
  reply.output = std::move(result.output);
  return reply;
}

Error target_folder_not_found_error(const LibraryOrganizeFolderRef& folder) {
  return Error(fmt::format("target folder not found: {}", folder.name));
}

// Tags are compared by normalised name, so another spelling of a tag the book already has counts
// as present. A book that no longer exists is a skip and not an error.
Result<bool> apply_book_tag_change(db::Connection& conn,
                                   const LibraryOrganizeBookTagPreview& change, bool adding,
                                   int64_t now) {
  auto book = BQ_TRY(db::get_book(conn, change.book_uuid));
  if (!book) return false;
  const auto tag = BQ_TRY(db::normalize_tag_name(change.tag));
  const auto rows = BQ_TRY(db::select_book_tags(conn, change.book_uuid));
  bool has = false;
  for (const auto& row : rows) {
    if (row.normalized_name == tag.normalized_name) has = true;
  }
  // Covers both directions: adding a tag that is there (true, true) and removing one that is not
  // (false, false) are skips.
  if (has == adding) return false;
  if (adding) {
    BQ_CHECK(library::mutations::add_book_tag(conn, change.book_uuid, change.tag, now));
  } else {
    BQ_CHECK(library::mutations::remove_book_tag(conn, change.book_uuid, change.tag, now));
  }
  return true;
}

Status finish_book_deletion(db::Connection& conn, books::SearchDocumentRemover& search,
                            const library::books::BookDeletionOutcome& outcome) {
  // The index is handled first; if a document cannot be removed, the notes are not reindexed and
  // the profile is not refreshed in this call.
  for (const auto& book : outcome.deleted_books) BQ_CHECK(search.remove_book_documents(book.uuid));
  for (const auto& note : outcome.note_uuids) BQ_CHECK(search.reindex_note(conn, note));
  return library::books::refresh_profile_after_book_deletion(conn, outcome);
}

Result<LibraryOrganizeApplyOutcome> apply_library_organize_changes(
    const LibraryOrganizeApplyInputs& in, LibraryOrganizeApplyRequest request, bool confirmed) {
  // Previewed changes win: if there is at least one, the bare updates of the request are ignored
  // and not counted.
  std::vector<LibraryOrganizeChangePreview> changes = std::move(request.changes);
  // Bare updates carry no `before`, so the check cannot compare them.
  if (changes.empty()) {
    for (auto& update : request.updates) changes.push_back(bare_update(std::move(update)));
  }
  if (changes.empty()) return fail("no library organize changes to apply");
  if (changes.size() > kMaxApplyChanges) return fail("too many library organize changes");
  if (!confirmed) return fail("library organize apply requires explicit user confirmation");

  // Declared outside the block because it is needed again at the end, while the full snapshot is
  // released as soon as the baseline has been built.
  LibraryApplyBaseline before;
  {
    const auto snapshot = BQ_TRY(library::books::library_organize_snapshot(in.conn));
    // One change that fails the check refuses the whole list, so up to here an error means that
    // nothing was written.
    BQ_CHECK(check_library_organize_preview(snapshot, changes));
    // Nothing was written since the snapshot's reads on this locked
    // connection, so they also give the baseline before the changes.
    before = library_apply_baseline_of(snapshot.books, snapshot.folders, snapshot.memberships,
                                       snapshot.tags);
  }
  // Gathers the notices that deletions produce on the way; the result of the final comparison is
  // joined to it.
  auto running = domain::new_change_batch();
  Counters counters;

  // These point into `changes`, which must not grow or be reordered while they are in use.
  std::vector<const LibraryOrganizeUpdatePreview*> updates;
  for (const auto& change : changes) {
    if (change.kind == K::UpdateBookMetadata) {
      updates.push_back(&change.as<LibraryOrganizeUpdatePreview>());
    }
  }
  // Metadata goes first, so an author rename below already sees the authors that the patches have
  // set.
  BQ_CHECK(apply_metadata_updates(in, updates, counters));

  // Makes one pass over the list for a kind. The order of the calls below thus decides the order
  // between kinds, and the request's own order only that within a kind.
  auto each = [&](K kind, auto&& apply) {
    for (const auto& change : changes) {
      if (change.kind == kind) counters.count(apply(change));
    }
  };
  each(K::RenameAuthor, [&](const auto& c) {
    return apply_author_rename(in, c.template as<LibraryOrganizeRenameAuthorPreview>());
  });
  // Creations come before moves because a move may name a folder that this request creates. They
  // also come before renames, so a name that a rename would free is still taken here.
  each(K::CreateFolder, [&](const auto& c) {
    return apply_create_folder(in, c.template as<LibraryOrganizeCreateFolderPreview>());
  });
  each(K::RenameFolder, [&](const auto& c) {
    return apply_rename_folder(in, c.template as<LibraryOrganizeRenameFolderPreview>());
  });
  each(K::MoveBookToFolder, [&](const auto& c) {
    return apply_move(in, c.template as<LibraryOrganizeMoveBookPreview>());
  });
  // The three tag kinds share one pass and keep the request's order, so a rename sees the tags
  // added by changes listed before it and not those listed after.
  for (const auto& change : changes) {
    if (change.kind == K::AddBookTag || change.kind == K::RemoveBookTag) {
      auto result = apply_book_tag_change(in.conn, change.as<LibraryOrganizeBookTagPreview>(),
                                          change.kind == K::AddBookTag, in.now());
      counters.count(!result ? Outcome::Failed : *result ? Outcome::Applied : Outcome::Skipped);
    } else if (change.kind == K::RenameBookTag) {
      counters.count(apply_rename_tag(in, change.as<LibraryOrganizeRenameBookTagPreview>()));
    }
  }
  // Deletions come last, so that changes to the same book or moves out of a folder still find it
  // in place.
  each(K::DeleteBook, [&](const auto& c) {
    return apply_delete_book(in, c.template as<LibraryOrganizeDeleteBookPreview>(), running);
  });
  each(K::DeleteFolder, [&](const auto& c) {
    return apply_delete_folder(in, c.template as<LibraryOrganizeDeleteFolderPreview>());
  });

  LibraryOrganizeApplyOutcome outcome;
  outcome.applied_count = counters.applied;
  outcome.skipped_count = counters.skipped;
  outcome.failed_count = counters.failed;
  // A failed read here must not turn into an error: the writes are done, and the caller would lose
  // both the counts and the notice.
  if (auto after = read_library_apply_baseline(in.conn)) {
    outcome.batch = library_apply_change_batch(std::move(running), before, *after);
  } else {
    // The changes are applied: report them, and announce every book they
    // named with the structure marked changed, since the comparison is lost.
    auto notice = library_books_change_batch(named_books(changes));
    notice.library_structure_changed = true;
    domain::merge_change_batch(running, std::move(notice));
    outcome.batch = std::move(running);
  }
  return outcome;
}

}  // namespace bq::library_organize
