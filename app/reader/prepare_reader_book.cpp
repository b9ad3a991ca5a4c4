/*
 * Opens a book for the reader and replies with its stored state and the address of a new resource
 * session. look_up gathers what the database knows, run_preparation builds or indexes the
 * publication as a blocking task, and finish updates the reading home, completes the reply and
 * sends it. An Opening carries the request and the partly filled reply from step to step. A source
 * whose format has no preparation goes from the first step straight to the last. A second command
 * closes a session by its id.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app_dir.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/error_codes.h"
#include "app/reader/prepared_reader_book.h"
#include "app/reader/reader_book_format.h"
#include "app/reader/reader_commands.h"
#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "app/state/library_changes.h"
#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/settings_registry.h"
#include "core/services/reader_resource/publication/reader_publications.h"
#include "core/services/reader_source/reader_source.h"

namespace bq::app::reader {

namespace fs = std::filesystem;
using reader_resource::PreparationResult;
using reader_resource::ReaderFormat;
using reader_resource::ReaderSessionDescriptor;
using reader_resource_transport::ReaderResourceTransportState;

namespace {

constexpr std::string_view kSplitLargeSectionsKey = "reader.split_large_sections";

// Owns what the later steps need, since the command itself returns before a preparation ends. The
// shared pointers keep the state and the transport alive until then. look_up supplies most of the
// reply, and finish adds the archive source and the file size.
struct Opening {
  std::shared_ptr<InvokeRequest> request;
  std::shared_ptr<AppState> state;
  std::shared_ptr<ReaderResourceTransportState> transport;
  PreparedReaderBook reply;
  fs::path source;
};

// The stored text, or the registry's default; only "1" asks for splitting.
Result<bool> split_large_sections(db::Connection& conn) {
  std::string value;
  // A stored row wins even when its text is empty; the default counts only when there is no row. A
  // key the registry does not know leaves the text empty, which reads as false.
  if (auto row = BQ_TRY(db::read_setting_row(conn, kSplitLargeSectionsKey))) {
    value = std::move(row->value);
  } else if (const auto* definition = domain::setting_definition_for_key(kSplitLargeSectionsKey)) {
    value = std::string(definition->default_value);
  }
  return value == "1";
}

// The book, its source file and the setting, read under the library lock.
Result<PreparedReaderBook> look_up(AppHandle& app, AppState& state, std::string_view book_uuid,
                                   fs::path& source) {
  // The guard is held to the end of the function and released before the preparation starts, so a
  // slow book does not keep the library locked.
  auto guard = BQ_TRY(lock_connection(state.main_db));
  auto book = BQ_TRY(db::get_book(*guard, book_uuid));
  if (!book) return fail(db::book_not_found_error());
  const fs::path& app_dir = app.app_data_dir();
  if (app_dir.empty()) return fail(app_data_dir_missing());
  auto found = reader_source::load_reader_book_source(*guard, app_dir, *book);
  if (!found) return fail(reader_source_error(std::move(found).error()));
  source = std::move(*found);
  return prepared_reader_book(*book, source, BQ_TRY(split_large_sections(*guard)));
}

// A failed preparation's payload as the reply's error: under the code it
// names where the front end lists that code (a book past a bound, a damaged
// FB2), so that the reader says which it was, where every one read as
// damage; under none otherwise. The payload stays the message.
Error preparation_failure(const std::string& payload) {
  // With exceptions turned off, text that is not JSON gives a discarded value. That is no object,
  // so the text becomes an error without a code.
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (parsed.is_object() && parsed.contains("code") && parsed["code"].is_string()) {
    const std::string code = parsed["code"].get<std::string>();
    // For example, a payload naming "limit_exceeded" is replied under that code, while one naming
    // "invalid_archive" is not listed and keeps the name only inside its message.
    if (is_reply_error_code(code)) return Error(code, payload);
  }
  return Error(payload);
}

PreparationResult run_preparation(const reader_resource::PreparationRequest& request) {
  switch (request.format) {
    case ReaderFormat::kEpub:
    case ReaderFormat::kCbz:
      return reader_resource::build_archive_publication(request);
    case ReaderFormat::kFbz:
    case ReaderFormat::kFb2:
      return reader_resource::build_fb2_publication(request);
    case ReaderFormat::kMobi:
      // Leaves the switch for the return below it, so the function ends in a return whatever the
      // format value is.
      break;
  }
  return reader_resource::index_mobi_publication(request);
}

// Shows the book on the reading home again, announces that and replies. A
// session opened for the reply is closed again when the reply is an error,
// so that it does not hold its book's cache lease until the process ends.
void finish(AppHandle& app, Opening opening, std::optional<ReaderSessionDescriptor> session) {
  // Wrapped in a lambda so that BQ_TRY leaves only the lambda, and a failure can still close the
  // session. The library lock also ends here, before changes are published and the reply is sent.
  auto removed = [&]() -> Result<ReadingHomeSuppressionRemoval> {
    auto guard = BQ_TRY(lock_connection(opening.state->main_db));
    return delete_reading_home_suppression(*guard, opening.reply.book_uuid);
  }();
  if (!removed) {
    if (session) {
      reader_resource::close_resource_session(*opening.transport->service(), session->session_id);
    }
    return reply_error(*opening.request, removed.error());
  }
  publish_app_changes(app, std::move(removed->batch));
  // Without a session archive_source stays absent and is sent as null.
  if (session) {
    opening.reply.archive_source = reader_archive_source(*session, opening.transport->base_url());
  }
  std::error_code ec;
  const auto size = fs::file_size(opening.source, ec);
  // The file may have gone since it was looked up. A size that cannot be read is sent as 0 and
  // does not fail the opening.
  opening.reply.source_size = ec ? 0 : size;
  reply_value(*opening.request, opening.reply);
}

}  // namespace

void prepare_reader_book(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  auto transport = take_state<ReaderResourceTransportState>(app, request, "resourceState");
  if (!transport) return reply_error(request, transport.error());

  // The request is moved away here, so every later reply has to go through opening.request. The
  // arguments and states are taken out before this point.
  Opening opening{std::make_shared<InvokeRequest>(std::move(request)), *state, *transport, {}, {}};
  auto reply = look_up(app, **state, *book_uuid, opening.source);
  if (!reply) return reply_error(*opening.request, reply.error());
  opening.reply = std::move(*reply);

  const auto format = reader_format_for_source(opening.source);
  // Replies from the calling thread, with no session to open or close.
  if (!format) return finish(app, std::move(opening), std::nullopt);
  // Has its own copies of the id and the path, because the opening is moved into the completion
  // callback while the task still needs both.
  reader_resource::PreparationRequest preparation{(*transport)->service(), opening.reply.book_uuid,
                                                  opening.source, *format};
  // The callback keeps a plain pointer, so the application handle must outlive the preparation.
  AppHandle* handle = &app;
  runtime::Runtime::shared().spawn_blocking<PreparationResult>(
      [preparation = std::move(preparation)] { return run_preparation(preparation); },
      [handle, opening = std::move(opening)](Result<PreparationResult> outcome) mutable {
        if (!outcome) return reply_error(*opening.request, outcome.error());
        if (!*outcome) return reply_error(*opening.request, preparation_failure(outcome->error()));
        finish(*handle, std::move(opening), std::move(**outcome));
      });
}

// The session id is not checked for existence here, and a session that is unknown or already
// closed is answered with null too, so the reader may close twice.
void close_reader_resource_session(AppHandle& app, InvokeRequest request) {
  auto transport = take_state<ReaderResourceTransportState>(app, request, "state");
  if (!transport) return reply_error(request, transport.error());
  auto session_id = take_arg<std::string>(request, "sessionId");
  if (!session_id) return reply_error(request, session_id.error());
  reader_resource::close_resource_session(*(*transport)->service(), *session_id);
  reply_null(request);
}

}  // namespace bq::app::reader
