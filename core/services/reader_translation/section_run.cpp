/*
 * Translates the blocks of one book section and stores each result as its batch finishes. Blocks
 * with a usable stored translation are answered from the database; the rest are grouped into
 * batches that run on worker lanes, while the calling thread does all the database work. The
 * library lock is taken for one database step at a time and is not held while the lanes are
 * awaited. The reply is either all blocks in order or one error, but the changes made so far are
 * returned in both cases.
 */
#include "core/services/reader_translation/section_run.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>

#include "core/ai/translation/batch_planning.h"
#include "core/db/rows/books/book_rows.h"
#include "core/services/reader_translation/translation_block_store.h"
#include "core/utils/text.h"
#include "core/utils/work_lanes.h"

namespace bq::services::reader_translation {
namespace {

using ai::translation::ReaderTranslateBatch;
using ai::translation::ReaderTranslateBlockOutcome;
using ai::translation::ReaderTranslatedBlock;
using ai::translation::ReaderTranslatePendingBlock;
using ai::translation::ReaderTranslateSectionContext;

constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

struct BatchMessage {
  size_t index = 0;
  std::vector<ReaderTranslateBlockOutcome> outcomes;
};

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  return trimmed_or_none(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// The comparison subtracts instead of adding, so it cannot overflow itself. With a at the maximum
// minus 1 and b at 3, the result is the maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// Absent, blank or non-numeric settings give 3, and numbers are clamped to 1 through 5. So " 4 "
// gives 4, "0" gives 1, "9" gives 5, and both "4x" and "-1" give 3.
size_t translation_worker_count(const std::optional<std::string>& setting) {
  if (!setting) return 3;
  const std::string_view text = trim_unicode_whitespace(*setting);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
    return 3;
  // from_chars leaves value at 0 when the number does not fit, so without this line a huge setting
  // would be clamped to 1 instead of 5.
  if (ec == std::errc::result_out_of_range) return 5;
  return std::clamp<uint64_t>(value, 1, 5);
}

// Checks the request, then sorts its blocks into done ones, answered from stored rows, and pending
// ones that still need the model. Each block gets its row written here, before any translation
// starts.
Result<ReaderTranslateSectionContext> prepare_reader_translate_section(
    db::Connection& conn, const SectionRunSettings& settings,
    const ReaderTranslateSectionRequest& request, int64_t now) {
  ReaderTranslateSectionContext context;
  context.config = settings.config;
  std::string locale(trim_unicode_whitespace(request.target_locale));
  // The request's locale wins; the application language is used only when that one is blank.
  if (locale.empty() && settings.app_language)
    locale = std::string(trim_unicode_whitespace(*settings.app_language));
  if (locale.empty()) return fail("missing translation target locale");
  const std::string book_uuid(trim_unicode_whitespace(request.book_uuid));
  if (book_uuid.empty()) return fail("missing translation book uuid");
  const std::string revision(trim_unicode_whitespace(request.source_revision));
  if (revision.empty()) return fail("missing translation source revision");
  context.target_locale = locale;
  context.href = request.href;
  context.book_title = trimmed(request.book_title);
  context.book_author = trimmed(request.book_author);
  // The book row is read only if the request lacks a title or author. A missing book is no error;
  // the context then goes without them.
  if (!context.book_title || !context.book_author) {
    const auto book = BQ_TRY(db::get_book(conn, book_uuid));
    if (book) {
      if (!context.book_title && !is_blank(book->title)) context.book_title = book->title;
      if (!context.book_author) context.book_author = trimmed(book->author);
    }
  }
  std::map<std::pair<uint32_t, uint32_t>, db::BookTranslationBlock> existing;
  // Read before the loop writes its rows, so the comparison below sees the status and hash that
  // earlier runs left.
  for (auto& row : BQ_TRY(list_section_translation_blocks(conn, book_uuid, revision, locale,
                                                          request.section_index)))
    existing.insert_or_assign(
        {static_cast<uint32_t>(row.chunk_index), static_cast<uint32_t>(row.block_index)},
        std::move(row));
  context.prompt_overrides = settings.prompt_overrides;

  for (const auto& block : request.blocks) {
    const auto input = BQ_TRY(build_translation_block_input(
        book_uuid, revision, locale, request.section_index, 0, block.block_index, request.href,
        std::nullopt, block.source_text,
        block.previous_text ? std::optional<std::string_view>(*block.previous_text) : std::nullopt,
        block.next_text ? std::optional<std::string_view>(*block.next_text) : std::nullopt));
    // Done blocks are written too, but they report the uuid of their earlier row; the uuid
    // returned here serves the pending ones.
    const std::string uuid = BQ_TRY(upsert_translation_block(conn, input, now));
    // The 0 must match the one passed before block_index when the input was built, or stored rows
    // would never be found.
    const auto earlier = existing.find({0, block.block_index});
    // A stored translation is reused only if it is finished, not blank and made from the same
    // source text. An edited block has another hash and becomes pending again.
    if (earlier != existing.end() && earlier->second.status == "done" &&
        earlier->second.source_text_hash == input.source_text_hash &&
        !is_blank(earlier->second.translated_text)) {
      context.done.push_back(
          {earlier->second.translated_text, "done", earlier->second.uuid, block.block_index});
      continue;
    }
    ReaderTranslatePendingBlock pending;
    pending.uuid = uuid;
    pending.source_text_hash = input.source_text_hash;
    pending.source_text = input.source_text;
    pending.request = {input.source_text, locale};
    pending.previous_text = block.previous_text;
    pending.next_text = block.next_text;
    pending.block_index = block.block_index;
    context.pending.push_back(std::move(pending));
  }
  return context;
}

SectionRunOutcome run_reader_section_translation(const SectionRunEnv& env,
                                                 const ReaderTranslateSectionRequest& request) {
  // The changes live beside the reply, so blocks already stored are still announced when the reply
  // turns into an error.
  SectionRunOutcome outcome{.reply = std::vector<ReaderTranslatedBlock>{},
                            .changes = domain::new_change_batch()};
  // Holds the library lock for a single step and releases it on return. The return type is that of
  // the step, so a failed lock comes back as the same kind of result.
  auto locked = [&](auto&& step) -> decltype(step(std::declval<db::Connection&>())) {
    auto guard = env.library->lock_or_fail(std::string(kPoisoned));
    if (!guard) return fail(guard.error());
    return step(**guard);
  };

  auto prepared = locked([&](db::Connection& conn) -> Result<ReaderTranslateSectionContext> {
    const auto settings = BQ_TRY(env.settings(conn));
    return prepare_reader_translate_section(conn, settings, request, env.now);
  });
  if (!prepared) {
    outcome.reply = fail(prepared.error());
    return outcome;
  }
  prepared->cancel = env.cancel;
  const ReaderTranslateSectionContext& context = *prepared;
  // Done blocks count as progress from the start: 4 stored and 6 pending blocks begin at 4 of 10.
  const uint64_t total = context.done.size() + context.pending.size();
  if (env.progress) env.progress(context.done.size(), total);

  auto setting = locked([&](db::Connection& conn) { return env.concurrency_setting(conn); });
  if (!setting) {
    outcome.reply = fail(setting.error());
    return outcome;
  }
  const size_t workers_wanted = translation_worker_count(*setting);

  std::vector<ReaderTranslatedBlock> reply = context.done;
  // Holds the failure with the lowest block index, whatever order the batches finish in. If block
  // 7 fails first and block 2 later, block 2 is reported.
  std::optional<std::pair<uint32_t, Error>> first_failure;
  // Set when the lock or a database write fails. From then on nothing more is stored, unlike a
  // failed block, which lets the others go on.
  std::optional<Error> stop;
  uint64_t completed = context.done.size();
  uint64_t stored = 0;

  // Stores one batch's results as soon as it arrives; the database is only
  // touched on this thread.
  auto store_message = [&](BatchMessage& message) {
    // Failed blocks count as completed too, so progress can reach the total in a run with errors.
    completed = saturating_add(completed, message.outcomes.size());
    std::vector<SectionBatchBlock> recorded;
    for (auto& [block, result] : message.outcomes) {
      if (stop) break;
      if (result) {
        // The lock is taken anew for each block, so other users of the library can get in between.
        auto notice = locked([&](db::Connection& conn) {
          return store_translated_block(conn, block.uuid, block.source_text_hash,
                                        result->translated_text, context.config.model, env.now);
        });
        if (!notice) {
          stop = notice.error();
          break;
        }
        domain::merge_change_batch(outcome.changes, std::move(*notice));
        stored = saturating_add(stored, 1);
        if (env.stored) env.stored(stored);
        // The text must be copied here, before the result is moved into the reply.
        if (env.batch_blocks)
          recorded.push_back({block.block_index, block.uuid, "done", result->translated_text, {}});
        reply.push_back(std::move(*result));
        continue;
      }
      // A call ended by the program's exit is no failure of the block: it
      // stays pending for the next run.
      if (env.cancel && env.cancel()) {
        // The error still decides the reply, so an interrupted run is not passed off as complete,
        // although the row is not marked as failed.
        if (!first_failure || block.block_index < first_failure->first)
          first_failure.emplace(block.block_index, result.error());
        continue;
      }
      auto notice = locked([&](db::Connection& conn) {
        return mark_translation_block_failed(conn, block.uuid, result.error().display(), env.now);
      });
      if (!notice) {
        stop = notice.error();
        break;
      }
      domain::merge_change_batch(outcome.changes, std::move(*notice));
      if (env.batch_blocks)
        recorded.push_back({block.block_index, block.uuid, "failed", {}, result.error()});
      if (!first_failure || block.block_index < first_failure->first)
        first_failure.emplace(block.block_index, result.error());
    }
    // After a stop this still reports the blocks recorded before it.
    if (env.batch_blocks) env.batch_blocks(recorded);
    // The cap keeps progress within the total even if a batch returns more outcomes than it had
    // blocks.
    if (env.progress) env.progress(std::min(completed, total), total);
  };

  if (!context.pending.empty()) {
    const auto batches = ai::translation::plan_reader_translate_batches(context.pending);
    const auto translate =
        env.translate_batch
            ? env.translate_batch
            : [](const ReaderTranslateSectionContext& c, const ReaderTranslateBatch& b) {
                return ai::translation::translate_reader_batch(c, b);
              };
    {
      // More lanes than batches would have nothing to do, so the smaller number is used.
      WorkLanes<BatchMessage> lanes(std::min(workers_wanted, batches.size()), "bq-translate");
      for (size_t index = 0; index < batches.size(); ++index) {
        // The index is copied because the loop goes on changing it. The batches, the context and
        // the translate function are captured by reference and must outlive the lanes, which the
        // inner scope ensures.
        lanes.start([&, index] { return BatchMessage{index, translate(context, batches[index])}; });
      }
      // Takes one message for each batch, in the order they finish. After a stop the remaining
      // messages are still received but dropped.
      for (size_t received = 0; received < batches.size(); ++received) {
        BatchMessage message = lanes.next_done();
        if (!stop) store_message(message);
      }
    }  // every lane has ended here
  }

  // Stored blocks come first and the others in order of arrival, so the reply has to be sorted
  // back into block order.
  std::stable_sort(reply.begin(), reply.end(),
                   [](const auto& a, const auto& b) { return a.block_index < b.block_index; });
  // A storage error outranks a failed block, and either one replaces the whole reply. The
  // translations stored so far remain in the database, where a later run can find them as done.
  if (stop)
    outcome.reply = fail(*stop);
  else if (first_failure)
    outcome.reply = fail(first_failure->second);
  else
    outcome.reply = std::move(reply);
  return outcome;
}

}  // namespace bq::services::reader_translation
