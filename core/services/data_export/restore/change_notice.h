// What a restore changed, as one change notice: the library's watched tables
// are read before and after the merge, and their difference names the books,
// notes, conversations, settings and fonts concerned.
#pragma once

#include <array>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/change_batch.h"
#include "core/services/data_export/row_snapshot.h"

namespace bq::services::data_export::restore {

// Rows of one table by key: the chosen columns, the owner column as the
// row's owner. Fails as a whole on a database error or a key that is not text.
Result<RowSnapshot> snapshot_table_rows(db::Connection& conn, std::string_view table,
                                        std::string_view key, std::optional<std::string_view> owner,
                                        std::initializer_list<std::string_view> values);

inline constexpr size_t kRestoreSnapshotTables = 22;
using LibraryChangeSnapshot = std::array<RowSnapshot, kRestoreSnapshotTables>;

Result<LibraryChangeSnapshot> snapshot_library_tables(db::Connection& conn);

// The normalised notice of the difference, with a fresh change id.
domain::CoreDomainChangeBatch restore_change_notice(const LibraryChangeSnapshot& before,
                                                    const LibraryChangeSnapshot& after);

}  // namespace bq::services::data_export::restore
