/*
 * Works out which content objects the current records still name, and uses that to review objects
 * marked as collection candidates. The review loads the remote state, builds the reference set
 * from the cached records and takes each due candidate off the list. Only an object that is
 * unreferenced and unchanged goes back on, with a new due time. The order matters: references are
 * complete before the first candidate is touched, so a record that fails to decode leaves the list
 * as it was.
 */
#include "core/sync/engine/content_gc.h"

#include <limits>

#include "core/domain/setting_values.h"
#include "core/sync/engine/entry_records.h"
#include "core/sync/engine/file_backed_store.h"

namespace bq::sync::engine {
namespace {

using log::objects::CloudFileBackedV3ContentGcCandidate;
using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedObjectMetadata;

constexpr std::string_view kDefaultCoverSetting = "library.default_cover.v1";

void add_present(std::set<std::string>& into, const std::optional<std::string>& path) {
  if (path) into.insert(*path);
}

// Whether the object still is what it was when it was marked: the same
// ETag when both are known, else the same size and modification time.
bool unchanged_since_marked(const CloudFileBackedV3ContentGcCandidate& candidate,
                            const CloudFileBackedObjectMetadata& object) {
  // When both ETags are known they decide alone, so a rewrite that keeps the same size still
  // counts as a change.
  if (candidate.marked_etag && object.etag) return *candidate.marked_etag == *object.etag;
  return object.updated_at == candidate.marked_updated_at &&
         object.size_bytes == candidate.marked_size_bytes;
}

}  // namespace

Result<std::set<std::string>> content_reference_set(
    const std::vector<CloudFileBackedChangeRecord>& records) {
  std::set<std::string> referenced;
  for (const auto& book : BQ_TRY(collect_catalog_books(records, std::nullopt))) {
    // Deleted entries are skipped after the records are merged, not before; otherwise an older
    // live record could outlast its own deletion.
    if (book.deleted_at || !book.cover || !book.cover->object) continue;
    referenced.insert(book.cover->object->cloud_path);
  }
  for (const auto& file : BQ_TRY(collect_catalog_book_files(records, std::nullopt))) {
    if (file.deleted_at) continue;
    // Either field may name the object, so both are added. An extra name only makes the review
    // drop a candidate.
    add_present(referenced, file.cloud_path);
    add_present(referenced, file.file_id);
  }
  // Only the font records are decoded here, so that a record of another
  // account kind cannot end the review.
  std::vector<CloudFileBackedChangeRecord> font_records;
  for (const auto& record : records) {
    if (record.entity_type == "user_font") font_records.push_back(record);
  }
  const AccountScopeEntries fonts = BQ_TRY(materialize_account_records(font_records, std::nullopt));
  for (const auto& font : fonts.fonts) {
    if (font.deleted_at) continue;
    add_present(referenced, font.cloud_path);
    add_present(referenced, font.file_id);
  }
  for (const auto& setting : BQ_TRY(latest_setting_entries(records))) {
    if (setting.key != kDefaultCoverSetting || setting.deleted_at) continue;
    // A value that cannot be parsed ends the whole collection; passing over it would make its
    // images look unreferenced.
    const auto covers = BQ_TRY(domain::parse_default_cover_preferences(setting.value));
    for (const auto& image : covers.images) referenced.insert(image.cloud_path);
  }
  return referenced;
}

CloudFileBackedV3ContentGcCandidate content_gc_candidate(
    const CloudFileBackedObjectMetadata& object, int64_t now) {
  int64_t eligible_at = 0;
  // Near the top of the range the sum would overflow, so it is held at the maximum: a `now` of
  // maximum minus 10 is due at the maximum.
  if (__builtin_add_overflow(now, kContentGcDelaySeconds, &eligible_at)) {
    eligible_at = std::numeric_limits<int64_t>::max();
  }
  return {object.path, eligible_at, object.etag, object.size_bytes, object.updated_at};
}

Status review_content_gc_candidates(FileBackedV3Store& engine, const EngineContext& context,
                                    int64_t now) {
  FileBackedV3StateStore& store = *context.state_store;
  const auto due = BQ_TRY(store.list_due_content_gc_candidates(kContentGcReviewLimit, now));
  // With nothing due, the remote state is not loaded at all.
  if (due.empty()) return store.schedule_content_gc_maintenance(now);
  BQ_CHECK(engine.load_remote_state());
  const auto records = BQ_TRY(engine.cached_records());
  const std::set<std::string> referenced = BQ_TRY(content_reference_set(records));
  for (const auto& candidate : due) {
    if (referenced.contains(candidate.path)) {
      BQ_CHECK(store.remove_content_gc_candidate(candidate.path, now));
      continue;
    }
    const auto object = BQ_TRY(context.provider->stat(candidate.path));
    // The stat comes before the removal, so a failed request leaves this candidate listed, while
    // those handled earlier keep their outcome.
    BQ_CHECK(store.remove_content_gc_candidate(candidate.path, now));
    if (object && unchanged_since_marked(candidate, *object)) {
      BQ_CHECK(store.record_content_gc_candidates({content_gc_candidate(*object, now)}, now));
    }
  }
  return store.schedule_content_gc_maintenance(now);
}

}  // namespace bq::sync::engine
