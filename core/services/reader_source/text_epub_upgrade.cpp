/*
 * Brings a converted text or Markdown book to the converter revision that is current for its
 * source's extension. The plan carries each value the conversion depends on, so the build needs no
 * database connection and the apply step can compare the same values again. Calls run in the order
 * prepare, build, apply. The staging directory is owned by the build result and moves along with
 * it, so dropping that result at any point also clears the disk.
 */
#include "core/services/reader_source/text_epub_upgrade.h"

#include <fmt/format.h>

#include <system_error>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/library/books/bookmarks.h"
#include "core/library/queries/local_change_recording.h"
#include "core/services/reader_source/reader_source.h"
#include "core/services/text_epub/text_epub_conversion.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/app_paths.h"
#include "core/utils/env.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::reader_source {

namespace fs = std::filesystem;
using domain::TextEpubConverterRevision;

namespace {

constexpr std::string_view kIndexRebuildWork = "book_index_rebuild";

// None means there is no setting row. A row with an empty value still gives a value, so the
// comparison with the plan tells the two apart.
Result<std::optional<std::string>> read_heading_pattern(db::Connection& conn) {
  auto row = BQ_TRY(db::read_setting_row(conn, kTextHeadingRegexKey));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(std::move(row->value));
}

// Whether the book, its source and the conversion's settings are exactly as
// the plan recorded them.
Result<bool> plan_still_holds(db::Connection& conn, const TextEpubUpgradePlan& plan,
                              const db::LibraryBook& book) {
  // The added time catches a book that was deleted and inserted again under the same uuid with
  // another timestamp.
  if (book.text_epub_revision != plan.stored_revision || book.added_at != plan.added_at)
    return false;
  // The path is resolved again from the row as it is now, so a book pointed at another file fails
  // here even if the planned file still exists.
  const fs::path source = resolve_optional_app_path(plan.app_dir, book.path);
  if (source.empty() || source != plan.source_path) return false;
  // A source that can no longer be fingerprinted counts as changed, not as an error.
  const auto fingerprint = source_fingerprint_of_path(source);
  if (!fingerprint || *fingerprint != plan.source_fingerprint) return false;
  if (book.title != plan.title || book.author != plan.author) return false;
  return BQ_TRY(read_heading_pattern(conn)) == plan.heading_pattern;
}

// The local StagingDirectory owns the directory from its creation, so each failing return after
// that removes it. On success the ownership moves into the result.
Result<StagedTextEpub> stage_text_epub(const TextEpubUpgradePlan& plan) {
  const fs::path cache_dir = plan.app_dir / "reader-cache";
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // Staging below the application directory normally keeps the later move within one filesystem,
  // which a plain rename needs.
  StagingDirectory staging(BQ_TRY(create_temp_directory(cache_dir, kTextEpubStagingPrefix)));

  text_epub::TextEpubConversionRequest request;
  // The converter takes the staging directory for the data directory, so the layout it produces
  // there can be carried over to the real one.
  request.data_dir = staging.path();
  request.book_uuid = plan.book_uuid;
  request.source_path = plan.source_path;
  request.title = plan.title;
  request.author = plan.author;
  // Without a stored pattern the request keeps its default profile.
  if (plan.heading_pattern) {
    request.profile =
        BQ_TRY(domain::text_sectioning_profile_from_heading_pattern(*plan.heading_pattern));
  }
  const auto revision =
      domain::current_text_epub_revision(normalized_file_extension(plan.source_path.native()));
  request.revision = revision;
  auto converted = BQ_TRY(text_epub::convert_text_to_epub(std::move(request)));

  // The path below staging becomes the path below the data directory: staging/x/y.epub goes to
  // app_dir/x/y.epub. It has to be worked out before staging is moved from, because the move
  // empties its path.
  const auto relative = relative_path_within(staging.path(), converted.epub_path);
  if (!relative || relative->empty()) {
    return fail(fmt::format("converted EPUB lies outside its staging directory: {}",
                            display_path(converted.epub_path)));
  }
  StagedTextEpub staged{std::move(staging), converted.epub_path, converted.source_sha256,
                        converted.revision, plan.app_dir / *relative};
  return staged;
}

// Puts the staged file in place unless the target exists already; true when
// it moved.
Result<bool> move_into_place(const StagedTextEpub& staged) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link at the target counts as existing
  // and is left alone.
  if (fs::exists(fs::symlink_status(staged.target_path, ec))) return false;
  fs::create_directories(staged.target_path.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  BQ_CHECK(Env::default_env().rename_file(staged.staged_file, staged.target_path));
  return true;
}

// Removal is best effort. The upgrade is already committed when this runs, so a file that cannot
// be deleted must not turn it into a failure.
void remove_legacy_publication(const TextEpubUpgradePlan& plan, const StagedTextEpub& staged) {
  const fs::path legacy = text_epub::text_epub_output_path(
      plan.app_dir, plan.book_uuid, staged.previous_key, TextEpubConverterRevision::kV3, "");
  std::error_code ec;
  fs::remove(legacy, ec);
  text_epub::remove_text_decoder_marker(legacy);
}

}  // namespace

// A moved-from object has an empty path and owns nothing, so only the last holder removes the
// directory.
StagingDirectory::~StagingDirectory() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<std::optional<TextEpubUpgradePlan>> prepare_text_epub_upgrade(db::Connection& conn,
                                                                     const fs::path& app_dir,
                                                                     std::string_view book_uuid) {
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book)
    return fail(Error(error_code::kBookNotFound, std::string(library::books::kBookNotFound)));
  const fs::path source = resolve_optional_app_path(app_dir, book->path);
  const auto fingerprint = source.empty() ? std::nullopt : source_fingerprint_of_path(source);
  // This test comes before the stored revision is parsed, so a book with another kind of source is
  // reported as unavailable whatever its revision says.
  if (!fingerprint || !is_text_source_path(source.native()))
    return fail(std::string(kTextEpubUpgradeUnavailable));
  // A book without a revision row is treated as v3.
  const auto current =
      book->text_epub_revision
          ? BQ_TRY(db::parse_text_epub_converter_revision(*book->text_epub_revision))
          : TextEpubConverterRevision::kV3;
  // The extension picks the revision to compare with: a .md source stored as txt-v5 is measured
  // against markdown-v5 and is therefore planned.
  if (current == domain::current_text_epub_revision(normalized_file_extension(source.native())))
    return std::optional<TextEpubUpgradePlan>();

  TextEpubUpgradePlan plan;
  plan.app_dir = app_dir;
  plan.book_uuid = book->uuid;
  plan.source_path = source;
  plan.title = book->title;
  plan.author = book->author;
  if (const std::string name = source.filename().string(); is_valid_utf8(name))
    plan.source_file_name = name;
  plan.heading_pattern = BQ_TRY(read_heading_pattern(conn));
  // The raw text is kept, not the parsed value, so that no row and a stored "v3" stay different in
  // the later comparison.
  plan.stored_revision = book->text_epub_revision;
  plan.source_fingerprint = *fingerprint;
  plan.added_at = book->added_at;
  return std::optional<TextEpubUpgradePlan>(std::move(plan));
}

TextEpubUpgradeBuild build_text_epub_upgrade(TextEpubUpgradePlan plan) {
  // Staging reads the plan before the next line moves it. The plan is returned even with a failed
  // build, since the apply step needs it to decide whether the error still matters.
  auto staged = stage_text_epub(plan);
  return TextEpubUpgradeBuild{std::move(plan), std::move(staged)};
}

Result<std::optional<std::string>> apply_text_epub_upgrade(db::Connection& conn,
                                                           TextEpubUpgradeBuild build,
                                                           int64_t now) {
  const TextEpubUpgradePlan& plan = build.plan;
  // An immediate transaction takes the write lock at once, so no other connection can change the
  // rows between the check and the commit.
  auto transaction = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto book = BQ_TRY(db::get_book(conn, plan.book_uuid));
  // Staleness is tested before the build's error, so a failure caused by outdated inputs ends as
  // none and is not reported.
  if (!book || !BQ_TRY(plan_still_holds(conn, plan, *book))) return std::optional<std::string>();
  if (!build.staged) return fail(std::move(build.staged).error());
  const StagedTextEpub& staged = *build.staged;

  // The row changes come first and the file move last, so a failing write leaves the target path
  // untouched.
  BQ_CHECK(db::set_text_epub_revision(conn, plan.book_uuid, staged.revision, now));
  BQ_CHECK(db::enqueue_book_index_job(conn, plan.book_uuid, plan.app_dir.string(),
                                      kIndexRebuildWork, now, true));
  BQ_CHECK(sync::local_state::enqueue_cloud_book_upsert(conn, plan.book_uuid, now));
  BQ_CHECK(library::queries::record_book_local_mutation(conn, plan.book_uuid, {}, now));
  const bool moved = BQ_TRY(move_into_place(staged));
  if (auto committed = transaction.commit(); !committed) {
    // Only a file that this call moved is taken back. One that was there before belongs to an
    // earlier publication and stays.
    if (moved) {
      std::error_code ec;
      fs::remove(staged.target_path, ec);
    }
    return fail(std::move(committed).error());
  }
  // This waits for the commit because a rolled-back book would still be on its old revision and
  // may need the legacy file.
  remove_legacy_publication(plan, staged);
  return std::optional<std::string>(staged.target_path.string());
}

}  // namespace bq::reader_source
