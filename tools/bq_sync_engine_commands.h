// The engine commands of bq-sync: they run the remote log engine on the
// account of a data directory (its writer identity, commit journal and
// remote snapshot in DIR/data.db), as a sync run would.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::tools {

bool is_engine_command(std::string_view command);

// Checks the arguments of an engine command; the text of the usage error
// when they do not fit.
std::optional<std::string> engine_command_usage_error(std::string_view command,
                                                      const std::vector<std::string>& args);

// commit-notes COUNT [--bytes N] [--seed S] | load SCOPE | overview | repair
Result<nlohmann::ordered_json> run_engine_command(
    std::shared_ptr<sync::storage::FileBackedStorageProvider> provider,
    const std::filesystem::path& data_db, const std::string& account_key, std::string_view command,
    const std::vector<std::string>& args);

}  // namespace bq::tools
