#include "app/setup.h"

#include <fmt/format.h>

#include "app/app_dir.h"
#include "core/db/schema.h"
#include "core/utils/log.h"

namespace bq::app {

Result<AppSetup> run_app_setup(const std::filesystem::path& app_dir) {
  std::error_code ec;
  std::filesystem::create_directories(app_dir, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("create application data directory {}", app_dir.string())));
  }

  AppSetup setup;
  setup.app_dir = app_dir;
  setup.database_path = app_dir / kDatabaseFileName;

  auto conn = db::Connection::open(setup.database_path);
  if (!conn) {
    return fail(conn.error().context(fmt::format("open database {}", setup.database_path.string())));
  }
  setup.db = std::move(*conn);
  if (auto st = db::set_wal_journal_mode(setup.db); !st) {
    return fail(st.error().context("configure database connection"));
  }
  if (auto st = db::initialize_library_schema(setup.db); !st) {
    return fail(st.error().context("initialize library schema"));
  }
  log::info("[Brindlequay][Setup] data_dir={} database=ready", app_dir.string());
  return setup;
}

}  // namespace bq::app
