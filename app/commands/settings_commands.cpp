/*
 * Turns each settings request into one call on the settings or book-theme services. A handler
 * takes its arguments in turn and replies with the error of the first one that cannot be read,
 * before any state is looked up. It then hands a lambda to read_settings or change_settings, which
 * pair the connection with the secret store and run it through run_read or run_change. A change
 * returns its reply value together with a record of what changed. The reading goal and the reading
 * prompts pass SyncIntent::kSend, the other changes kNone.
 */
#include "app/commands/settings_commands.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/library_command.h"
#include "core/services/book_themes/book_reader_themes.h"
#include "core/services/settings/legacy_settings_migration.h"
#include "core/services/settings/reading_prompt_commands.h"
#include "core/services/settings/settings_service.h"

namespace bq::app::commands {

namespace {

// The `settings` argument of the reading-goal update: both members are
// required signed 64-bit integers; the range is checked by the service.
struct ReadingGoalArgument {
  int64_t daily_read_minutes = 0;
  int64_t yearly_finished_book_count = 0;
};
// These keys are in snake case, unlike argument names such as `bookUuid`; a caller has to send
// them exactly so.
BQ_JSON_RECORD(ReadingGoalArgument, "ReadingGoalSettings",
               field("daily_read_minutes", &ReadingGoalArgument::daily_read_minutes),
               field("yearly_finished_book_count",
                     &ReadingGoalArgument::yearly_finished_book_count))

// The operations run only after run_read or run_change found the state.
settings::SettingsStore settings_of(const std::shared_ptr<AppState>& state, db::Connection& conn) {
  // The secret store is read from the state at each call, so replacing it on the state takes
  // effect with the next command.
  return settings::SettingsStore{conn, *state->secrets};
}

// The state may still be null when it is fetched here. That is harmless as long as nothing but the
// operation dereferences it, since run_read checks for the state first. The lambda holds
// references to locals, so it has to run before this function returns.
template <class Op>
void read_settings(AppHandle& app, InvokeRequest& request, Op&& op) {
  auto state = app.try_state<AppState>();
  run_read(app, request, [&](db::Connection& conn) { return op(settings_of(state, conn)); });
}

// Works as read_settings does, but the operation must return a Changed value or an error, and
// `intent` is passed on to run_change untouched.
template <class Op>
void change_settings(AppHandle& app, InvokeRequest& request, SyncIntent intent, Op&& op) {
  auto state = app.try_state<AppState>();
  run_change(app, request, intent,
             [&](db::Connection& conn) { return op(settings_of(state, conn)); });
}

// A theme or view replied as its JSON text inside a JSON string.
template <class T>
std::string text_of(const T& record) {
  return ::bq::json::write(record);
}

// Splits a theme change into the view, written as text for the reply, and the change record, which
// is moved on. An error passes through as it is.
Result<Changed<std::string>> view_reply(Result<book_themes::ThemeChange> change) {
  if (!change) return fail(std::move(change).error());
  return Changed<std::string>{text_of(change->first), std::move(change->second)};
}

}  // namespace

void get_setting(AppHandle& app, InvokeRequest request) {
  auto key = take_arg<std::string>(request, "key");
  if (!key) return reply_error(request, key.error());
  // The key is not checked in this handler; an unknown one comes back as an error of the read
  // itself.
  read_settings(app, request, [&](const settings::SettingsStore& store) {
    return settings::read_setting_value(store, *key);
  });
}

void update_setting(AppHandle& app, InvokeRequest request) {
  auto key = take_arg<std::string>(request, "key");
  if (!key) return reply_error(request, key.error());
  auto value = take_arg<std::string>(request, "value");
  if (!value) return reply_error(request, value.error());
  change_settings(app, request, SyncIntent::kNone,
                  [&](const settings::SettingsStore& store) -> Result<Changed<std::monostate>> {
                    auto updated =
                        BQ_TRY(settings::update_setting_value(store, *key, *value, command_now()));
                    // The first half of the result is dropped: a successful update replies null,
                    // and just the change record goes on to run_change.
                    return Changed<std::monostate>{{}, std::move(updated.second)};
                  });
}

void get_settings_projection(AppHandle& app, InvokeRequest request) {
  read_settings(app, request, [](const settings::SettingsStore& store) {
    return settings::load_settings_projection(store);
  });
}

void migrate_legacy_settings_and_projection(AppHandle& app, InvokeRequest request) {
  // The whole list is read before the migration starts, so one malformed candidate refuses the
  // request with nothing written.
  auto candidates = take_arg<std::vector<settings::LegacySettingCandidate>>(request, "candidates");
  if (!candidates) return reply_error(request, candidates.error());
  change_settings(app, request, SyncIntent::kNone, [&](const settings::SettingsStore& store) {
    return settings::migrate_legacy_settings(store, *candidates, command_now());
  });
}

void get_cloud_sync_provider_preset(AppHandle& app, InvokeRequest request) {
  read_settings(app, request,
                [](const settings::SettingsStore& store) -> Result<std::optional<std::string>> {
                  // Three outcomes are kept apart: no preset is a success that replies null, a
                  // known one replies its name, and a stored value that cannot be understood is an
                  // error passed on by BQ_TRY. A row holding " webdav " replies "webdav".
                  const auto preset = BQ_TRY(settings::read_stored_provider_preset(store));
                  if (!preset) return std::optional<std::string>();
                  return std::optional<std::string>(
                      std::string(settings::cloud_provider_preset_name(*preset)));
                });
}

void get_reader_theme(AppHandle& app, InvokeRequest request) {
  read_settings(app, request, [](const settings::SettingsStore& store) -> Result<std::string> {
    return domain::serialize_reader_theme(BQ_TRY(settings::load_reader_theme(store)));
  });
}

void update_reader_theme(AppHandle& app, InvokeRequest request) {
  auto json = take_arg<std::string>(request, "json");
  if (!json) return reply_error(request, json.error());
  change_settings(app, request, SyncIntent::kNone,
                  [&](const settings::SettingsStore& store) -> Result<Changed<std::string>> {
                    // The text is parsed inside the operation, so bad JSON is reported as a theme
                    // error and not as an invalid argument. Parsing comes before the update, so
                    // such text changes nothing.
                    const auto theme = BQ_TRY(domain::parse_reader_theme(*json));
                    auto saved =
                        BQ_TRY(settings::update_reader_theme_value(store, theme, command_now()));
                    // The reply is built from the saved theme, not from the text received, and the
                    // two can differ: `justify` sent as true comes back as "on".
                    return Changed<std::string>{BQ_TRY(domain::serialize_reader_theme(saved.first)),
                                                std::move(saved.second)};
                  });
}

void get_book_reader_theme(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  read_settings(app, request, [&](const settings::SettingsStore& store) -> Result<std::string> {
    return text_of(BQ_TRY(book_themes::load_book_reader_theme(store, *book_uuid)));
  });
}

void set_book_reader_theme_follows_global(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto follows = take_arg<bool>(request, "followsGlobal");
  if (!follows) return reply_error(request, follows.error());
  // Turning this on does not drop the book's overrides. They stay listed in the view while the
  // global theme is the active one.
  change_settings(app, request, SyncIntent::kNone, [&](const settings::SettingsStore& store) {
    return view_reply(book_themes::save_book_reader_theme_follows_global(store, *book_uuid,
                                                                         *follows, command_now()));
  });
}

void set_book_reader_theme_override(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  auto entry_id = take_arg<std::string>(request, "entryId");
  if (!entry_id) return reply_error(request, entry_id.error());
  // `valueJson` is itself JSON text, so a string value brings its own quotes: the mode dark
  // arrives as "\"dark\"" and not as a bare word.
  auto value_json = take_arg<std::string>(request, "valueJson");
  if (!value_json) return reply_error(request, value_json.error());
  change_settings(app, request, SyncIntent::kNone, [&](const settings::SettingsStore& store) {
    return view_reply(book_themes::save_book_reader_theme_override(store, *book_uuid, *entry_id,
                                                                   *value_json, command_now()));
  });
}

void reset_book_reader_theme(AppHandle& app, InvokeRequest request) {
  auto book_uuid = take_arg<std::string>(request, "bookUuid");
  if (!book_uuid) return reply_error(request, book_uuid.error());
  change_settings(app, request, SyncIntent::kNone, [&](const settings::SettingsStore& store) {
    // This takes no time argument, unlike the two saves above, because it deletes the stored
    // theme. The reply is still the book's view, and a reset with nothing left to delete announces
    // no change.
    return view_reply(book_themes::delete_book_reader_theme(store, *book_uuid));
  });
}

void get_reading_goal_settings(AppHandle& app, InvokeRequest request) {
  read_settings(app, request, [](const settings::SettingsStore& store) {
    return settings::load_reading_goal_settings(store);
  });
}

void update_reading_goal_settings(AppHandle& app, InvokeRequest request) {
  auto goal = take_arg<ReadingGoalArgument>(request, "settings");
  if (!goal) return reply_error(request, goal.error());
  // The reply is the goal as the service returns it. Sending the same goal twice succeeds both
  // times, but the second call announces nothing.
  change_settings(app, request, SyncIntent::kSend, [&](const settings::SettingsStore& store) {
    return settings::update_reading_goal_settings_value(
        store, goal->daily_read_minutes, goal->yearly_finished_book_count, command_now());
  });
}

void reading_prompts(AppHandle& app, InvokeRequest request) {
  auto command = take_arg<std::string>(request, "commandJson");
  if (!command) return reply_error(request, command.error());
  // Two layers are tested apart: `!locale` means the argument could not be read, while an empty
  // inner optional means that none was sent, which is allowed.
  auto locale = take_optional_arg<std::string>(request, "locale");
  if (!locale) return reply_error(request, locale.error());
  // The action is named inside the command text, so reads take the change path too; a "get" simply
  // reports no change.
  change_settings(app, request, SyncIntent::kSend, [&](const settings::SettingsStore& store) {
    std::optional<std::string_view> tag;
    // `tag` is a view into `locale`, which must therefore outlive the call.
    if (*locale) tag = **locale;
    return settings::run_reading_prompts_command(store, *command, tag, command_now());
  });
}

}  // namespace bq::app::commands
