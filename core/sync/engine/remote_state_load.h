// Saving the remote state as the account's remote snapshot. The load of the
// remote state itself is FileBackedV3Store::load_remote_state
// (remote_state_load.cpp): it lists the heads, reuses the cached heads
// whose listed object is unchanged, reads only unknown checkpoints and
// transactions, and moves the in-memory state only together with its
// saved snapshot.
#pragma once

#include <optional>
#include <string>

#include "core/sync/engine/remote_state.h"
#include "core/sync/engine/state_store.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

// Saves the snapshot of `state` together with the heads cursor (deleting a
// stored heads cursor when there is none). Without a state store it does
// nothing.
Status save_snapshot_with_cursor(FileBackedV3StateStore* state_store,
                                 const FileBackedV3RemoteState& state,
                                 const std::optional<std::string>& cursor);

// Saves the snapshot of `state` as a new generation and drops every listing
// cursor but the pull cursors. Without a state store it does nothing.
Status save_snapshot_without_cursor(FileBackedV3StateStore* state_store,
                                    const FileBackedV3RemoteState& state);

}  // namespace bq::sync::engine
