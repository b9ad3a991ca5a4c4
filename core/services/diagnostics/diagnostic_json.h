// The rules that keep a diagnostics bundle free of secrets: the allow-list
// of keys kept from JSON stored in bookkeeping columns, the summary of a
// recovery failure (its reference only as a digest), and the record a
// sampled row becomes (account keys as digests, error texts as codes, other
// text cut to 256 characters).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db/connection.h"

namespace bq::diagnostics {

// A value that is not an object gives {}; an object keeps only the keys
// and value types the allow-list admits.
nlohmann::json filter_diagnostic_json(const nlohmann::json& value);

// One sampled row as a record: keys in byte order, named after the
// statement's columns ("_json" dropped from the end of a name).
Result<nlohmann::ordered_json> diagnostic_row_to_json(const db::Statement& row,
                                                      const std::vector<std::string>& columns);

}  // namespace bq::diagnostics
