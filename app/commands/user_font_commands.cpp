/*
 * Answers the user font commands. Arguments are decoded before the work is handed to the blocking
 * pool, so a bad one is answered at once and no lock is taken. Each body then gets the state and
 * data directory from font_context and works under the main connection lock. Import and delete
 * release that lock, publish their changes, and take it again to reply with the current list.
 */
#include "app/commands/user_font_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/blocking_command.h"
#include "app/commands/library_command.h"
#include "core/services/user_fonts/user_fonts.h"

namespace bq::app::commands {

namespace fs = std::filesystem;
using FontList = std::vector<user_fonts::UserFontInfo>;

namespace {

// What every body starts from: the state and the data directory.
struct FontContext {
  // Shared ownership, so the state stays alive as long as a body holds its context.
  std::shared_ptr<AppState> state;
  fs::path app_dir;
};

// Checks both preconditions in one place, so no body goes on to the database or the font files
// without a state or with an empty data directory.
Result<FontContext> font_context(AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return fail("state not managed: AppState");
  if (app.app_data_dir().empty()) return fail(app_data_dir_missing());
  return FontContext{std::move(state), app.app_data_dir()};
}

// The default stands in for a missing language only; an empty string is passed on as it is.
std::string language_of(const std::optional<std::string>& language) {
  return language ? *language : std::string(user_fonts::kDefaultFontLanguage);
}

// Takes the connection lock itself, so a caller must have let go of its own guard first. The list
// shows the library at this moment, which may include changes made by others since the caller's
// own.
Result<FontList> listing(const FontContext& context, const std::string& language) {
  auto guard = BQ_TRY(lock_connection(context.state->main_db));
  return user_fonts::list_user_fonts_with_names(*guard, context.app_dir, language);
}

// Runs `op(connection, data directory)` under the main connection lock.
template <class T, class Op>
void run_font_read(AppHandle& app, InvokeRequest request, Op op) {
  // `op` is moved into the closure because the body may run after this function has returned.
  // `app` is captured by reference and has to outlive the work.
  reply_from_blocking<T>(std::move(request), [&app, op = std::move(op)]() -> Result<T> {
    const FontContext context = BQ_TRY(font_context(app));
    auto guard = BQ_TRY(lock_connection(context.state->main_db));
    return op(*guard, context.app_dir);
  });
}

}  // namespace

void list_user_fonts(AppHandle& app, InvokeRequest request) {
  // Two layers: the outer result says whether the argument could be decoded, the inner optional
  // whether it was given.
  auto language = take_optional_arg<std::string>(request, "language");
  if (!language) return reply_error(request, language.error());
  reply_from_blocking<FontList>(std::move(request),
                                [&app, language = language_of(*language)]() -> Result<FontList> {
                                  return listing(BQ_TRY(font_context(app)), language);
                                });
}

void import_user_fonts(AppHandle& app, InvokeRequest request) {
  auto paths = take_path_arg<std::vector<std::string>>(request, "paths");
  if (!paths) return reply_error(request, paths.error());
  auto language = take_optional_arg<std::string>(request, "language");
  if (!language) return reply_error(request, language.error());
  auto max_fonts = take_optional_arg<uint32_t>(request, "maxFonts");
  if (!max_fonts) return reply_error(request, max_fonts.error());
  reply_from_blocking<FontList>(
      std::move(request),
      [&app, paths = std::move(*paths), language = language_of(*language),
       max_fonts = *max_fonts]() -> Result<FontList> {
        const FontContext context = BQ_TRY(font_context(app));
        std::vector<user_fonts::FontImportSource> sources;
        // Built before the lock is taken, so the connection is not held for this step.
        for (const auto& path : paths) sources.push_back(user_fonts::font_import_source(path));
        domain::CoreDomainChangeBatch batch = domain::new_change_batch();
        // Starts as success, so an empty path list falls through to the listing.
        Status outcome;
        {
          auto guard = BQ_TRY(lock_connection(context.state->main_db));
          // Read once, so all fonts of one import get the same time.
          const int64_t now = command_now();
          for (const auto& source : sources) {
            auto imported =
                user_fonts::import_user_font_file(*guard, context.app_dir, source, now, max_fonts);
            if (!imported) {
              // The error is kept rather than returned, because returning here would skip
              // publishing the fonts already imported.
              outcome = fail(std::move(imported).error());
              break;
            }
            domain::merge_change_batch(batch, std::move(imported->second));
          }
        }
        // Fonts imported before a failure stay imported and are announced.
        publish_app_changes(app, std::move(batch));
        BQ_CHECK(outcome);
        return listing(context, language);
      });
}

void delete_user_font(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  auto language = take_optional_arg<std::string>(request, "language");
  if (!language) return reply_error(request, language.error());
  reply_from_blocking<FontList>(
      std::move(request),
      [&app, id = std::move(*id), language = language_of(*language)]() -> Result<FontList> {
        const FontContext context = BQ_TRY(font_context(app));
        // The inner lambda bounds the life of the guard: it is released when the lambda returns,
        // before the change is published and before listing locks the same connection. If the
        // delete fails, BQ_TRY leaves the body and nothing is published.
        domain::CoreDomainChangeBatch batch =
            BQ_TRY([&]() -> Result<domain::CoreDomainChangeBatch> {
              auto guard = BQ_TRY(lock_connection(context.state->main_db));
              return user_fonts::delete_user_font(*guard, context.app_dir, id, command_now());
            }());
        publish_app_changes(app, std::move(batch));
        return listing(context, language);
      });
}

void read_user_font_source(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  run_font_read<user_fonts::UserFontSource>(
      app, std::move(request), [id = std::move(*id)](db::Connection& conn, const fs::path& dir) {
        return user_fonts::read_user_font_source(conn, dir, id);
      });
}

// localFontId may be left out, as for the kind "modern"; for "custom" it tells which imported font
// is meant. The kind and platform are required.
void get_reader_font_weight_capabilities(AppHandle& app, InvokeRequest request) {
  auto kind = take_arg<std::string>(request, "fontKind");
  if (!kind) return reply_error(request, kind.error());
  auto local_id = take_optional_arg<std::string>(request, "localFontId");
  if (!local_id) return reply_error(request, local_id.error());
  auto platform = take_arg<std::string>(request, "platform");
  if (!platform) return reply_error(request, platform.error());
  run_font_read<domain::FontWeightOptions>(
      app, std::move(request),
      [kind = std::move(*kind), local_id = std::move(*local_id), platform = std::move(*platform)](
          db::Connection& conn, const fs::path& dir) {
        return user_fonts::reader_font_weight_capabilities(conn, dir, kind, local_id, platform);
      });
}

}  // namespace bq::app::commands
