// The start-up sequence shared by the desktop program and the headless
// driver: make the data directory, open data.db and bring its schema up to
// date.
#pragma once

#include <filesystem>

#include "core/db/connection.h"
#include "core/utils/error.h"

namespace bq::app {

struct AppSetup {
  std::filesystem::path app_dir;
  std::filesystem::path database_path;
  db::Connection db;
};

// Creates `app_dir` when missing, opens data.db (read-write, create), sets
// the busy timeout and WAL, then runs the schema bootstrap. Any failure fails
// the set-up, with a message naming the step.
Result<AppSetup> run_app_setup(const std::filesystem::path& app_dir);

}  // namespace bq::app
