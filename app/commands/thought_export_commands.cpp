// Each body runs on the blocking pool. The library connection is held only
// while the thoughts are read; rendering and file writing run without it.
#include "app/commands/thought_export_commands.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/commands/blocking_reply.h"
#include "core/services/data_export/prepared_export.h"
#include "core/services/thought_export/export_file.h"
#include "core/services/thought_export/share_card.h"
#include "core/services/thought_export/share_content.h"
#include "core/services/thought_export/thoughts_markdown.h"

namespace bq::app::commands {

namespace te = thought_export;

// Puts the fonts into the app's state, where prepare_thought_image_share finds them by type. Until
// this has run, or if `assets` is null, that command replies with kShareFontsUnavailable.
void register_share_card_fonts(AppHandle& app,
                               std::shared_ptr<const covers::CoverFontAssets> assets) {
  app.manage(std::make_shared<ShareCardFonts>(ShareCardFonts{std::move(assets)}));
}

void prepare_thoughts_export(AppHandle& app, InvokeRequest request) {
  auto options = take_arg<te::ExportOptions>(request, "options");
  if (!options) return reply_error(request, options.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [options = std::move(*options)](
          AppHandle& a, const InvokeRequest& r) -> Result<te::PreparedThoughtsExport> {
        auto feed = BQ_TRY(with_read_connection(a, r, [&](db::Connection& conn) {
          return te::load_thoughts_for_export(conn, options);
        }));
        // Whole seconds since the Unix epoch, read after the thoughts are loaded and handed in, so
        // the renderer gets one fixed moment for the document.
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return te::render_thoughts_markdown(feed, options, now);
      });
}

// Nothing is kept from prepare_thoughts_export: the Markdown to save arrives with the request and
// is written as sent.
void save_thoughts_export(AppHandle& app, InvokeRequest request) {
  auto path = take_path_arg<std::string>(request, "path");
  if (!path) return reply_error(request, path.error());
  auto markdown = take_arg<std::string>(request, "markdown");
  if (!markdown) return reply_error(request, markdown.error());
  reply_from_blocking_pool(app, std::move(request),
                           [path = std::move(*path), markdown = std::move(*markdown)](
                               AppHandle& a, const InvokeRequest&) -> Result<nlohmann::json> {
                             // save_prepared_export calls back with a path of its own, `prepared`,
                             // and the text is written there rather than to `path`. If that fails,
                             // BQ_CHECK ends the body with its error and no null reply is sent.
                             BQ_CHECK(data_export::save_prepared_export(
                                 path,
                                 [&](const std::filesystem::path& prepared) {
                                   return te::write_thoughts_export_file(prepared, markdown);
                                 },
                                 a.app_data_dir()));
                             // A default-made json value is null, which is the reply for success.
                             return nlohmann::json();
                           });
}

void prepare_thought_image_share(AppHandle& app, InvokeRequest request) {
  auto share = take_arg<te::ShareRequest>(request, "request");
  if (!share) return reply_error(request, share.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [share = std::move(*share)](AppHandle& a, const InvokeRequest& r) -> Result<te::ShareImage> {
        // The content is loaded before the fonts are looked up, so a thought that is gone is
        // reported as such even when no fonts are registered.
        auto content = BQ_TRY(with_read_connection(
            a, r, [&](db::Connection& conn) { return te::load_share_content(conn, share); }));
        // The local `fonts` keeps the assets alive while the card is drawn, since the renderer
        // gets them by reference.
        auto fonts = a.try_state<ShareCardFonts>();
        if (!fonts || !fonts->assets) return fail(std::string(te::kShareFontsUnavailable));
        return te::render_share_card_png(std::move(content), a.app_data_dir(), *fonts->assets);
      });
}

}  // namespace bq::app::commands
