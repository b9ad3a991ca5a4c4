/*
 * Serves reader translation in two ways: at once, for a section or a single text on the blocking
 * pool, and later, through a stored job that the queue's worker picks up. The commands take their
 * arguments first, then hand a service an environment of callbacks for settings, clock,
 * cancellation and progress. The services return their library changes along with their outcome,
 * and the code here publishes them. Stored blocks are announced through one shared function,
 * whichever way they were made.
 */
#include "app/commands/reader_translation_commands.h"

#include <fmt/format.h>

#include <cstdio>

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "app/ipc/error_reply.h"
#include "app/jobs/job_queue.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/ai/ai_config.h"
#include "core/ai/task_utils.h"
#include "core/ai/translation/translation_calls.h"
#include "core/json/record.h"
#include "core/services/reader_translation/section_run.h"
#include "core/services/reader_translation/translation_job_store.h"
#include "core/services/reader_translation/translation_worker.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::app::commands {
namespace {

namespace rt = services::reader_translation;

// The two optional members may be left out by the caller; the command then uses priority 0 and the
// scope "{}".
struct ReaderTranslationJobRequest {
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  std::optional<int64_t> priority;
  std::optional<std::string> requested_scope_json;
};
// The strings are the keys of the JSON exchanged with the caller. A member can be renamed freely,
// but changing a string changes the interface.
BQ_JSON_RECORD(ReaderTranslationJobRequest, "ReaderTranslationJobRequest",
               field("book_uuid", &ReaderTranslationJobRequest::book_uuid),
               field("source_revision", &ReaderTranslationJobRequest::source_revision),
               field("target_locale", &ReaderTranslationJobRequest::target_locale),
               field("priority", &ReaderTranslationJobRequest::priority),
               field("requested_scope_json", &ReaderTranslationJobRequest::requested_scope_json))

struct EnsureTranslationJobReply {
  std::string job_uuid;
};
BQ_JSON_RECORD(EnsureTranslationJobReply, "EnsureTranslationJobReply",
               field("job_uuid", &EnsureTranslationJobReply::job_uuid))

// The reader-translation model, validated, with the block's locale or the
// app language when it is blank.
Result<rt::ResolvedBlockTranslation> resolve_block_translation(const settings::SettingsStore& store,
                                                               std::string_view target_locale) {
  rt::ResolvedBlockTranslation resolved;
  resolved.config = ai::resolve_ai_feature_config(store, "reader_translation", std::nullopt).fast;
  // A configuration that fails validation ends the call here, before the locale and the prompts
  // are read.
  BQ_CHECK(ai::validate_llm_config(resolved.config, false, ai::read_llm_transport_rules(store)));
  resolved.target_locale = std::string(trim_unicode_whitespace(target_locale));
  // " fr " becomes "fr", while a locale of blanks is empty after trimming and takes the app
  // language. If that is not set either, the locale stays empty.
  if (resolved.target_locale.empty())
    resolved.target_locale = ai::read_app_language(store).value_or("");
  // This reads the database through the store, so the connection has to be held until here. The
  // block command uses the returned value after releasing it.
  resolved.prompt_overrides = ai::load_prompt_overrides(store.db);
  return resolved;
}

struct ReaderTranslatedSectionBlock {
  std::optional<std::string> uuid;
  uint32_t block_index = 0;
  std::string translated_text;
  std::string status;
};
BQ_JSON_RECORD(ReaderTranslatedSectionBlock, "ReaderTranslatedSectionBlock",
               field("uuid", &ReaderTranslatedSectionBlock::uuid, null_when_absent),
               field("block_index", &ReaderTranslatedSectionBlock::block_index),
               field("translated_text", &ReaderTranslatedSectionBlock::translated_text),
               field("status", &ReaderTranslatedSectionBlock::status))

struct ReaderTranslateSectionResponse {
  std::vector<ReaderTranslatedSectionBlock> blocks;
};
BQ_JSON_RECORD(ReaderTranslateSectionResponse, "ReaderTranslateSectionResponse",
               field("blocks", &ReaderTranslateSectionResponse::blocks))

struct ReaderTranslateBlockArgs {
  std::string source_text;
  std::string target_locale;
};
// The record's name differs from that of the C++ type, so a search for one does not find the
// other.
BQ_JSON_RECORD(ReaderTranslateBlockArgs, "ReaderTranslateBlockRequest",
               field("source_text", &ReaderTranslateBlockArgs::source_text),
               field("target_locale", &ReaderTranslateBlockArgs::target_locale))

struct TranslatedTextReply {
  std::string translated_text;
};
BQ_JSON_RECORD(TranslatedTextReply, "TranslatedTextReply",
               field("translated_text", &TranslatedTextReply::translated_text))

Result<rt::SectionRunSettings> section_settings(const settings::SettingsStore& store) {
  // Unlike the block variant, this passes the app language on as an optional of its own and leaves
  // the choice of locale to the section run.
  rt::SectionRunSettings out;
  out.config = ai::resolve_ai_feature_config(store, "reader_translation", std::nullopt).fast;
  BQ_CHECK(ai::validate_llm_config(out.config, false, ai::read_llm_transport_rules(store)));
  out.app_language = ai::read_app_language(store);
  out.prompt_overrides = ai::load_prompt_overrides(store.db);
  return out;
}

}  // namespace

void notify_reader_translation_sync_needed(AppHandle& app, uint64_t completed_blocks,
                                           std::string_view source) {
  // A run that stored nothing must neither log nor wake a listener.
  if (completed_blocks == 0) return;
  // Standard error, like every log line: standard output carries the
  // command replies of the headless front end, one JSON value a line.
  log::write_verbatim(
      fmt::format("[Brindlequay][CloudSync] reader translation sync requested source={} "
                  "completed_blocks={}",
                  source, completed_blocks));
  // The ordered type keeps the keys in the order of insertion, so the event's text is the same
  // each time.
  nlohmann::ordered_json payload;
  payload["completed_blocks"] = completed_blocks;
  payload["source"] = source;
  app.emit_ordered("reader_translation_sync_needed", payload);
}

void ensure_reader_translation_job_command(AppHandle& app, InvokeRequest request) {
  auto job_request = take_arg<ReaderTranslationJobRequest>(request, "request");
  if (!job_request) return reply_error(request, job_request.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto queue = take_state<jobs::JobQueue>(app, request, "queue");
  if (!queue) return reply_error(request, queue.error());
  // BQ_TRY returns from the function around it, and the command itself returns void, hence a
  // lambda with a Result. Its end also releases the connection before the queue is asked.
  Result<std::string> job_uuid = [&]() -> Result<std::string> {
    auto guard = BQ_TRY(lock_connection((*state)->main_db));
    return rt::ensure_reader_translation_job(
        *guard, job_request->book_uuid, job_request->source_revision, job_request->target_locale,
        job_request->requested_scope_json.value_or("{}"), job_request->priority.value_or(0),
        command_now());
  }();
  if (!job_uuid) return reply_error(request, job_uuid.error());
  // The job is already stored at this point. If the queue refuses, the command fails but the job
  // stays, and a repeated call finds that open job again.
  if (auto queued = (*queue)->request_reader_translation_run(); !queued)
    return reply_error(request, queued.error());
  detail::reply_ok(request, EnsureTranslationJobReply{*job_uuid});
}

void translate_reader_section_command(AppHandle& app, InvokeRequest request) {
  auto section = take_arg<rt::ReaderTranslateSectionRequest>(request, "request");
  if (!section) return reply_error(request, section.error());
  // Arguments are read before the request is moved into the pool, so a bad one is answered at once
  // and takes no pool thread.
  auto token = take_optional_arg<std::string>(request, "progressToken");
  if (!token) return reply_error(request, token.error());
  // Taken once, so the whole section carries the time of the command and not that of each batch.
  const int64_t now = command_now();
  reply_from_blocking_pool(
      app, std::move(request),
      [section = std::move(*section), token = std::move(*token), now](
          AppHandle& a, const InvokeRequest& r) -> Result<ReaderTranslateSectionResponse> {
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        rt::SectionRunEnv env;
        // The environment borrows the state, the token and the local batch by pointer and
        // reference. That holds because the run returns before this closure ends, so nothing may
        // keep the environment for longer.
        env.library = &state->main_db;
        // The callback works on the connection it is given and takes no lock of its own.
        env.settings = [&](db::Connection& conn) {
          return section_settings(settings::SettingsStore{conn, *state->secrets});
        };
        env.concurrency_setting = [&](db::Connection& conn) -> Result<std::optional<std::string>> {
          const int workers = BQ_TRY(settings::read_ai_max_request_concurrency(
              settings::SettingsStore{conn, *state->secrets}));
          // The run takes this setting as optional text, so a limit of 4 is handed over as "4".
          return std::optional<std::string>(std::to_string(workers));
        };
        // A batch's recorded blocks ride on its progress event, so that the
        // reader shows each batch under its paragraphs as it finishes.
        std::optional<nlohmann::ordered_json> batch;
        // Without a token there is nobody to address, so both hooks stay unset and the run has to
        // cope with that.
        if (token) {
          // Only parks the list; the next progress call sends it. The run therefore has to report
          // a batch's blocks before its progress, and a second list arriving first would replace
          // the one waiting.
          env.batch_blocks = [&](const std::vector<rt::SectionBatchBlock>& blocks) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& block : blocks) {
              nlohmann::ordered_json item;
              item["uuid"] = block.uuid;
              item["block_index"] = block.block_index;
              item["translated_text"] = block.translated_text;
              item["status"] = block.status;
              // The key is present only on a block with an error, so a reader can test for it.
              if (block.error) item["error"] = error_reply_object(*block.error);
              list.push_back(std::move(item));
            }
            batch = std::move(list);
          };
          env.progress = [&](uint64_t completed, uint64_t total) {
            nlohmann::ordered_json payload;
            payload["progress_token"] = *token;
            payload["completed_blocks"] = completed;
            payload["total_blocks"] = total;
            // The opening event, such as 0 of 2, comes before any batch is done and so has no
            // "blocks" key.
            if (batch) payload["blocks"] = std::move(*batch);
            // An optional still counts as filled after its content is moved out. Without the
            // reset, the next event would carry a "blocks" key again with nothing useful in it.
            batch.reset();
            a.emit_ordered(kReaderTranslationProgressEvent, payload);
          };
        }
        // Set outside the token's branch, since stored blocks are announced whether or not the
        // caller follows the progress.
        env.stored = [&](uint64_t stored) {
          notify_reader_translation_sync_needed(a, stored, "reader-section");
        };
        env.now = now;
        env.cancel = [] { return runtime::Runtime::shared().stopping(); };
        auto outcome = rt::run_reader_section_translation(env, section);
        // Published before the reply is examined, so that changes made by a run that ends in an
        // error are still announced.
        if (!change_batch_is_empty(outcome.changes))
          publish_app_changes(a, std::move(outcome.changes));
        if (!outcome.reply) return fail(outcome.reply.error());
        ReaderTranslateSectionResponse response;
        // Only the text is moved out of the reply, which is not read again afterwards.
        for (auto& block : *outcome.reply)
          response.blocks.push_back(
              {block.uuid, block.block_index, std::move(block.translated_text), block.status});
        return response;
      });
}

void translate_reader_block_command(AppHandle& app, InvokeRequest request) {
  auto block = take_arg<ReaderTranslateBlockArgs>(request, "request");
  if (!block) return reply_error(request, block.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [block = std::move(*block)](AppHandle& a,
                                  const InvokeRequest& r) -> Result<TranslatedTextReply> {
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        // The inner lambda limits the lock to reading the settings, so the slow model call below
        // runs with the connection free.
        const rt::ResolvedBlockTranslation resolved =
            BQ_TRY([&]() -> Result<rt::ResolvedBlockTranslation> {
              auto guard = BQ_TRY(lock_connection(state->main_db));
              return resolve_block_translation(settings::SettingsStore{*guard, *state->secrets},
                                               block.target_locale);
            }());
        // The source text goes in as received, and a blank one is refused inside this call. As the
        // settings come first, a missing model is reported ahead of a missing text.
        return TranslatedTextReply{BQ_TRY(ai::translation::translate_reader_block(
            resolved.config, {block.source_text, resolved.target_locale}, resolved.prompt_overrides,
            [] { return runtime::Runtime::shared().stopping(); }))};
      });
}

// No request stands behind this run, so problems go back to the queue as a Status and not as a
// reply.
Status run_reader_translation_job(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return fail("application state is not ready");
  rt::TranslationWorkerEnv env;
  env.library = &state->main_db;
  env.resolve = [&](db::Connection& conn, std::string_view locale) {
    return resolve_block_translation(settings::SettingsStore{conn, *state->secrets}, locale);
  };
  env.stored = [&](uint64_t completed) {
    notify_reader_translation_sync_needed(app, completed, rt::kWorkerSyncSource);
  };
  // A function, where the section run has a fixed time, so a long run can read the clock afresh
  // for each step.
  env.now = [] { return command_now(); };
  env.cancelled = [] { return runtime::Runtime::shared().stopping(); };
  auto outcome = rt::run_reader_translation_worker(env);
  if (!change_batch_is_empty(outcome.changes)) publish_app_changes(app, std::move(outcome.changes));
  // Checked whatever the status says. A queue that is missing or refuses does not fail the run,
  // because the blocks finished so far are already stored.
  if (outcome.run_again) {
    if (auto queue = app.try_state<jobs::JobQueue>()) {
      if (auto again = queue->request_reader_translation_run(); !again)
        log::warn("Reader translation worker could not ask for another run: {}",
                  again.error().display());
    }
  }
  return outcome.status;
}

}  // namespace bq::app::commands
