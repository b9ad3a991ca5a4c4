// SQL text that the export, the restore and the sync bookkeeping build from
// table and column names: quoted identifiers and the restore's merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bq::domain {

// "\"name\"" with embedded quotes doubled.
std::string quote_sql_identifier(std::string_view name);

// The upsert assignments of a restore merge: the newer row wins.
std::vector<std::string> restore_merge_assignments(std::string_view key_column,
                                                   const std::vector<std::string>& columns);

}  // namespace bq::domain
