/*
 * Answers the commands for reader theme packages, their drafts and the theme AI. A handler first
 * takes its arguments out of the request, replying with the error at once if that fails, and then
 * passes the work to reply_from_blocking, which runs it on the blocking pool and replies with its
 * value or error. Draft edits share edit_draft: the draft comes in with the request and goes back
 * changed in the reply, so nothing is kept here between calls. The work holds the AppHandle by
 * reference, so the handle must outlive whatever is still queued. Work that needs the library
 * takes the main_db lock in a short inner scope and does its slow or visible steps after it.
 */
#include "app/commands/theme_package_commands.h"

#include <functional>
#include <iostream>
#include <memory>
#include <type_traits>
#include <variant>

#include "app/app_dir.h"
#include "app/commands/library_command.h"
#include "app/ipc/command_frame.h"
#include "app/ipc/error_reply.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/db/rows/fonts/user_font_rows.h"
#include "core/domain/theme_steps.h"
#include "core/services/data_export/prepared_export.h"
#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/draft_editor.h"
#include "core/services/theme_packages/package_deletion.h"
#include "core/services/theme_packages/package_export.h"
#include "core/services/theme_packages/package_resolution.h"
#include "core/services/theme_packages/package_store.h"
#include "core/services/theme_packages/theme_ai_sessions.h"
#include "core/services/theme_packages/theme_ai_start.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::app::commands {

namespace fs = std::filesystem;
namespace tp = ::bq::theme_packages;

namespace {

// The error sent when main_db's guard comes back poisoned; the handlers then stop before they
// touch the database.
constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The package as the reader applies it.
struct PackageRuntimeReply {
  // read_reader_theme_package_runtime fills this record by position, so a change in the order of
  // fields must be made there too. Swapping light_css and dark_css would still compile, as they
  // have the same type.
  tp::ReaderThemePackageSummary info;
  tp::ReaderThemePackageManifest manifest;
  std::string common_css;
  std::optional<std::string> light_css;
  std::optional<std::string> dark_css;
  std::string asset_directory;
  domain::ReaderTheme effective_theme;
};
BQ_JSON_RECORD(PackageRuntimeReply, "ReaderThemePackageRuntime",
               field("info", &PackageRuntimeReply::info),
               field("manifest", &PackageRuntimeReply::manifest),
               field("commonCss", &PackageRuntimeReply::common_css),
               field("lightCss", &PackageRuntimeReply::light_css, null_when_absent),
               field("darkCss", &PackageRuntimeReply::dark_css, null_when_absent),
               field("assetDirectory", &PackageRuntimeReply::asset_directory),
               field("effectiveTheme", &PackageRuntimeReply::effective_theme))

// A draft's validation as the editor reads it: the problem, when there is
// one, in the shape of a failed command's reply ({"code","message",…}).
struct DraftValidationReply {
  // False is still a successful reply: the command itself fails only when the check could not be
  // carried out.
  bool valid = false;
  // The sentence describing the problem; `problem` carries the same sentence as its message, next
  // to the code.
  std::optional<std::string> diagnostic;
  std::optional<nlohmann::ordered_json> problem;
};
// null_when_absent keeps the keys in place, so a valid draft gives
// {"valid":true,"diagnostic":null,"problem":null}.
BQ_JSON_RECORD(DraftValidationReply, "ThemeDraftValidation",
               field("valid", &DraftValidationReply::valid),
               field("diagnostic", &DraftValidationReply::diagnostic, null_when_absent),
               field("problem", &DraftValidationReply::problem, null_when_absent))

// Runs `body` on the blocking pool and replies with its value; `then` sees a
// success on the reply's way out (events go after the work's locks are gone).
template <class T>
void reply_from_blocking(InvokeRequest request, std::function<Result<T>()> body,
                         std::function<void(const T&)> then = nullptr) {
  // The completion callback has to hold the request until the work is done. Shared ownership keeps
  // that callback copyable and leaves the request modifiable inside it, where a request captured
  // by value would be const.
  auto shared = std::make_shared<InvokeRequest>(std::move(request));
  runtime::Runtime::shared().spawn_blocking<Result<T>>(
      std::move(body), [shared, then = std::move(then)](Result<Result<T>> done) {
        // Two results are nested here: the outer one fails when the pool delivers no value from
        // the body, the inner one when the body itself returned an error. Both return before
        // `then`, so failed work sends no event.
        if (!done) return reply_error(*shared, done.error());
        if (!*done) return reply_error(*shared, done->error());
        // Runs before the reply is sent, so an event emitted here goes out ahead of the answer to
        // the command.
        if (then) then(**done);
        // std::monostate stands for a command without a value, which is answered with null.
        if constexpr (std::is_same_v<T, std::monostate>) {
          reply_null(*shared);
        } else {
          reply_value(*shared, **done);
        }
      });
}

// An empty path joined with a file name would be a relative path and end up in the process's
// working directory, so it is turned into an error before a file function sees it.
Result<fs::path> data_directory(AppHandle& app) {
  const fs::path dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  return dir;
}

// The draft commands' shape: the draft and the data directory, one edit.
void edit_draft(
    AppHandle& app, InvokeRequest request,
    std::function<Result<tp::ReaderThemePackageDraft>(const fs::path&, tp::ReaderThemePackageDraft)>
        edit) {
  // Callers must take their own arguments before they call edit_draft, because the request is
  // moved into it and moved on again below.
  auto draft = take_arg<tp::ReaderThemePackageDraft>(request, "draft");
  if (!draft) return reply_error(request, draft.error());
  reply_from_blocking<tp::ReaderThemePackageDraft>(
      std::move(request),
      [&app, draft = std::move(*draft), edit]() mutable -> Result<tp::ReaderThemePackageDraft> {
        const fs::path dir = BQ_TRY(data_directory(app));
        // The lambda is mutable so that this really moves the draft; in a const lambda the capture
        // would be const and could only be copied. The capture is spent afterwards, so the work
        // can run only once.
        return edit(dir, std::move(draft));
      });
}

// The package is prepared in a save workspace recorded in the data
// directory and renamed over the destination: an existing file keeps its old
// content or gets the whole new one, never a part, and a save cut off by a
// kill leaves a workspace that the next start sweeps.
Status export_through_workspace(const fs::path& app_dir, const domain::ReaderTheme& theme,
                                const fs::path& destination) {
  return data_export::save_prepared_export(
      destination,
      [&](const fs::path& prepared) {
        // Writes to the prepared path and never to `destination`, which would otherwise show a
        // half-written package while the export runs.
        return tp::export_theme_package_file(app_dir, theme, prepared);
      },
      app_dir);
}

// A trailing separator is not a component: "a/b/" names "a/b".
fs::path export_path(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // The loop stops at one character, so "/" stays "/" and the export refuses it for its missing
  // filename. "a/b//" becomes "a/b", whose filename() is "b" instead of empty.
  return fs::path(text);
}

}  // namespace

// The entries have the same form as the summary that importing or saving a package replies with.
void list_reader_theme_packages(AppHandle& app, InvokeRequest request) {
  reply_from_blocking<std::vector<tp::ReaderThemePackageSummary>>(
      std::move(request), [&app]() -> Result<std::vector<tp::ReaderThemePackageSummary>> {
        return tp::list_installed_theme_packages(BQ_TRY(data_directory(app)));
      });
}

// The install step judges the file; a path without the .bqtheme extension, for instance, comes
// back as the command's error.
void import_reader_theme_package(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  reply_from_blocking<tp::ReaderThemePackageSummary>(
      std::move(request), [&app, path = *path]() -> Result<tp::ReaderThemePackageSummary> {
        return tp::install_theme_package_file(BQ_TRY(data_directory(app)), path);
      });
}

// Deletion runs as an update of the reader theme, since the stored theme may name the package.
// When it does, the batch that comes back also carries the change to the theme setting.
void delete_reader_theme_package(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  // The state is taken while the request is still here; the request is moved away below and the
  // work keeps only the state handle.
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  reply_from_blocking<std::monostate>(
      std::move(request), [&app, state = *state, id = *id]() -> Result<std::monostate> {
        domain::CoreDomainChangeBatch batch;
        {
          // The inner braces release the lock before the cover refresh and the notices below, so
          // code that reacts to them can take main_db without waiting for this task.
          auto guard = state->main_db.lock();
          if (guard.poisoned()) return fail(std::string(kPoisonedLock));
          const fs::path dir = BQ_TRY(data_directory(app));
          // Built from the locked database, so it must not be used once the guard is gone.
          const settings::SettingsStore store{*guard, *state->secrets};
          // A failure returns here, before anything is published; an invalid package id therefore
          // produces no change notice.
          batch = BQ_TRY(tp::apply_reader_theme_update(store, dir, id, command_now()));
        }
        // Covers are refreshed only for changed books or a changed library structure; a batch
        // holding nothing but a settings change skips this.
        if (!batch.library_book_uuids.empty() || batch.library_structure_changed) {
          spawn_generated_cover_refresh(app);
        }
        // Must stay after the test above, because the batch is moved away here.
        publish_core_domain_changes(app, std::move(batch));
        return std::monostate{};
      });
}

// The package is not named by an id argument: the caller sends the whole theme as JSON text, and
// the package that theme refers to is written to `path`.
void export_reader_theme_package(AppHandle& app, InvokeRequest request) {
  auto theme_json = take_arg<std::string>(request, "themeJson");
  if (!theme_json) return reply_error(request, theme_json.error());
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  reply_from_blocking<std::monostate>(
      std::move(request),
      [&app, theme_json = *theme_json, path = *path]() -> Result<std::monostate> {
        const domain::ReaderTheme theme = BQ_TRY(domain::parse_reader_theme(theme_json));
        const fs::path dir = BQ_TRY(data_directory(app));
        auto exported = export_through_workspace(dir, theme, export_path(path));
        // The reply carries the text of chain() in place of the error object itself.
        if (!exported) return fail(exported.error().chain());
        return std::monostate{};
      });
}

// Replies with what the reader needs to apply a theme's package, or with null when there is
// nothing to apply.
void read_reader_theme_package_runtime(AppHandle& app, InvokeRequest request) {
  auto theme_json = take_arg<std::string>(request, "themeJson");
  if (!theme_json) return reply_error(request, theme_json.error());
  reply_from_blocking<std::optional<PackageRuntimeReply>>(
      std::move(request),
      [&app, theme_json = *theme_json]() -> Result<std::optional<PackageRuntimeReply>> {
        const domain::ReaderTheme theme = BQ_TRY(domain::parse_reader_theme(theme_json));
        const fs::path dir = BQ_TRY(data_directory(app));
        auto resolved = tp::resolve_reader_theme_package_logged(dir, theme);
        // Not an error: a theme without a package, such as "{}", and a theme whose package has
        // been deleted both end here and are answered with null. Only an unreadable theme or a
        // missing data directory makes the work fail.
        if (!resolved) return std::optional<PackageRuntimeReply>{};
        tp::ReaderThemePackageRuntime& runtime = resolved->runtime;
        // The values follow the field order of PackageRuntimeReply. `resolved` is local and not
        // read again, so its strings can be moved out.
        return std::optional<PackageRuntimeReply>(PackageRuntimeReply{
            std::move(runtime.info), std::move(runtime.manifest), std::move(runtime.common_css),
            std::move(runtime.light_css), std::move(runtime.dark_css),
            std::move(resolved->asset_directory), std::move(resolved->effective_theme)});
      });
}

void open_reader_theme_draft(AppHandle& app, InvokeRequest request) {
  // A Result around an optional: the check below catches a bad argument, while an absent id passes
  // through as std::nullopt and opens a new draft named "Untitled".
  auto id = take_optional_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  reply_from_blocking<tp::ReaderThemePackageDraft>(
      std::move(request), [&app, id = *id]() -> Result<tp::ReaderThemePackageDraft> {
        return tp::open_theme_package_draft(BQ_TRY(data_directory(app)), id, command_now());
      });
}

void validate_reader_theme_draft(AppHandle& app, InvokeRequest request) {
  auto draft = take_arg<tp::ReaderThemePackageDraft>(request, "draft");
  if (!draft) return reply_error(request, draft.error());
  reply_from_blocking<DraftValidationReply>(
      std::move(request), [&app, draft = std::move(*draft)]() -> Result<DraftValidationReply> {
        tp::ThemeDraftValidation checked =
            BQ_TRY(tp::validate_theme_draft(BQ_TRY(data_directory(app)), draft));
        // Only the diagnostic is moved out of `checked`; its problem is a separate member and is
        // still intact for the next line.
        DraftValidationReply reply{checked.valid, std::move(checked.diagnostic), std::nullopt};
        if (checked.problem) reply.problem = error_reply_object(*checked.problem);
        return reply;
      });
}

// A draft is saved once: saving the same draft a second time fails, and then no event is emitted.
void save_reader_theme_draft(AppHandle& app, InvokeRequest request) {
  auto draft = take_arg<tp::ReaderThemePackageDraft>(request, "draft");
  if (!draft) return reply_error(request, draft.error());
  reply_from_blocking<tp::ReaderThemePackageSummary>(
      std::move(request),
      [&app, draft = std::move(*draft)]() -> Result<tp::ReaderThemePackageSummary> {
        return tp::save_theme_draft(BQ_TRY(data_directory(app)), draft);
      },
      [&app](const tp::ReaderThemePackageSummary& saved) {
        // Reached only after a successful save, with the package id as the whole payload.
        app.emit(kReaderThemePackageSavedEvent, saved.id);
      });
}

// Needs only the token, not the draft's contents, because the token is enough to find the draft in
// the data directory.
void discard_reader_theme_draft(AppHandle& app, InvokeRequest request) {
  auto token = take_arg<std::string>(request, "token");
  if (!token) return reply_error(request, token.error());
  reply_from_blocking<std::monostate>(
      std::move(request), [&app, token = *token]() -> Result<std::monostate> {
        BQ_CHECK(domain::discard_theme_draft(BQ_TRY(data_directory(app)), token));
        return std::monostate{};
      });
}

void add_reader_theme_draft_resource(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  // May be absent, in which case std::nullopt is handed on and add_theme_draft_file deals with the
  // missing name.
  auto filename = take_optional_arg<std::string>(request, "filename");
  if (!filename) return reply_error(request, filename.error());
  edit_draft(
      app, std::move(request),
      [path = *path, filename = *filename](const fs::path& dir, tp::ReaderThemePackageDraft draft) {
        return tp::add_theme_draft_file(dir, std::move(draft), path, filename,
                                        tp::DraftFileKind::kResource);
      });
}

// Differs from adding a resource in the file kind and in taking no filename. The draft that comes
// back has a font alias whose family, such as "ThemeFont1", the stylesheets can use.
void add_reader_theme_draft_font(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  edit_draft(app, std::move(request),
             [path = *path](const fs::path& dir, tp::ReaderThemePackageDraft draft) {
               return tp::add_theme_draft_file(dir, std::move(draft), path, std::nullopt,
                                               tp::DraftFileKind::kFont);
             });
}

// Adds a font the user has installed in the app. Its id is turned into a file path under the
// library lock, and from there the file is added like a font picked from disk.
void add_reader_theme_draft_app_font(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "id");
  if (!id) return reply_error(request, id.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  edit_draft(app, std::move(request),
             [state = *state, id = *id](const fs::path& dir, tp::ReaderThemePackageDraft draft)
                 -> Result<tp::ReaderThemePackageDraft> {
               // Declared outside the locked scope so that the path outlives the lock and the file
               // can be added without holding up the library.
               fs::path font;
               {
                 auto guard = state->main_db.lock();
                 if (guard.poisoned()) return fail(std::string(kPoisonedLock));
                 auto row = BQ_TRY(db::get_user_font(*guard, id));
                 if (!row) return fail("user font not found");
                 // A deleted font can still have its row, so finding one is not enough; the two
                 // cases get different messages.
                 if (row->deleted_at) return fail("user font is deleted");
                 font = BQ_TRY(db::resolve_user_font_path(dir, *row));
               }
               return tp::add_theme_draft_file(dir, std::move(draft), font, std::nullopt,
                                               tp::DraftFileKind::kFont);
             });
}

void remove_reader_theme_draft_resource(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  edit_draft(app, std::move(request),
             [path = *path](const fs::path& dir, tp::ReaderThemePackageDraft draft) {
               return tp::remove_draft_package_file(dir, std::move(draft), path);
             });
}

// Fonts are removed by the family name the stylesheets use, not by file path as resources are.
void remove_reader_theme_draft_font(AppHandle& app, InvokeRequest request) {
  auto family = take_arg<std::string>(request, "family");
  if (!family) return reply_error(request, family.error());
  edit_draft(app, std::move(request),
             [family = *family](const fs::path& dir, tp::ReaderThemePackageDraft draft) {
               return tp::remove_theme_draft_font(dir, std::move(draft), family);
             });
}

// Ties a session to the draft behind `token` and replies with the session id that generating and
// stopping ask for.
void open_theme_ai_session(AppHandle& app, InvokeRequest request) {
  auto token = take_arg<std::string>(request, "token");
  if (!token) return reply_error(request, token.error());
  reply_from_blocking<std::string>(
      std::move(request), [&app, token = *token]() -> Result<std::string> {
        return tp::create_theme_ai_session(BQ_TRY(data_directory(app)), token);
      });
}

// Works in two phases: start_theme_ai_generation prepares the run under the library lock, then the
// tool loop talks to the model without it. The changed draft is only returned; installing it takes
// a separate save.
void generate_theme_ai(AppHandle& app, InvokeRequest request) {
  auto ai_request = take_arg<tp::ThemeAiRequest>(request, "request");
  if (!ai_request) return reply_error(request, ai_request.error());
  auto state = take_state<AppState>(app, request, "state");
  if (!state) return reply_error(request, state.error());
  reply_from_blocking<tp::ThemeAiResult>(
      std::move(request),
      [&app, state = *state, ai_request = std::move(*ai_request)]() -> Result<tp::ThemeAiResult> {
        // Optional because the run can only be made inside the locked scope but is needed after
        // it.
        std::optional<tp::ThemeAiRun> run;
        {
          auto guard = state->main_db.lock();
          if (guard.poisoned()) return fail(std::string(kPoisonedLock));
          const fs::path dir = BQ_TRY(data_directory(app));
          // Reads settings and secrets, so it needs the lock. A blank prompt or a missing model
          // address fails here, before a client is built.
          run = BQ_TRY(tp::start_theme_ai_generation(
              settings::SettingsStore{*guard, *state->secrets}, dir, std::move(ai_request)));
        }
        // The model run happens without the library lock; a stop or the
        // program's exit also ends a call still waiting for the service.
        const ai::clients::LlmClientSet clients =
            ai::clients::build_llm_client_set([stop = run->stop] {
              // The callback holds its own copy of the stop handle, since `run` is moved into the
              // tool loop below. The flag is set by another task, hence the atomic load with
              // acquire order.
              return stop->load(std::memory_order_acquire) || runtime::Runtime::shared().stopping();
            });
        return tp::run_theme_ai_tool_loop(clients, std::move(*run));
      });
}

void stop_theme_ai_session(AppHandle& app, InvokeRequest request) {
  auto session = take_arg<std::string>(request, "sessionId");
  if (!session) return reply_error(request, session.error());
  auto close = take_arg<bool>(request, "close");
  // Tests whether the argument could be taken, not its value: `close` is a Result<bool>, so a
  // false sent by the caller passes, and *close is the flag itself.
  if (!close) return reply_error(request, close.error());
  auto request_id = take_optional_arg<std::string>(request, "requestId");
  if (!request_id) return reply_error(request, request_id.error());
  reply_from_blocking<std::monostate>(
      std::move(request),
      [&app, session = *session, close = *close,
       request_id = *request_id]() -> Result<std::monostate> {
        // With close set, the session ends, and a later stop for the same session fails with
        // "theme AI session ended".
        BQ_CHECK(tp::stop_theme_ai(BQ_TRY(data_directory(app)), session, close, request_id));
        return std::monostate{};
      });
}

}  // namespace bq::app::commands
