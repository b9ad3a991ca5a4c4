// The push half of a scan run. This device's own device records go first,
// in a commit of their own; then every other pending change of the four
// record scopes (account, structured, notes, ask_book) goes to the remote
// log in one commit; then each entity's outcome is recorded through the
// host, the entities the engine refused for size first, so that the success
// marks that follow leave them failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/push_rejection.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::engine::CloudSyncPushRejection;
using sync::engine::FileBackedV3Store;
using sync::local_state::AccountRecordSet;

// Collects at most this many entities of each kind per push.
inline constexpr int64_t kPushLimitPerKind = 50;

// Pushes the pending changes of all four scopes. Error precedence: a
// collect error, then a recording error, then the device push's error,
// then the commit's error.
Status dispatch_sync_scope(CloudSyncHost& host, FileBackedV3Store& engine);

// Moves the devices out of `batch` into a commit of their own; nothing
// when there are none.
Status push_device_changes(CloudSyncHost& host, FileBackedV3Store& engine, AccountRecordSet& batch);
// One commit holding only the account batch; nothing when it is empty.
Status push_account_changes(CloudSyncHost& host, FileBackedV3Store& engine,
                            const AccountRecordSet& batch);

// The failure text of a refused entity: the code, then " entity_type=",
// " entity_uuid=", " actual_bytes=" and " max_bytes=" with the values.
std::string push_rejection_text(const CloudSyncPushRejection& rejection);
// Records one refused entity as failed through the mark operation of its
// scope; "unsupported cloud sync push rejection entity type: " + the type
// for a type outside the four scopes.
Status record_push_rejection(CloudSyncHost& host, const CloudSyncPushRejection& rejection);

// The live-activity groups a commit of these batches shows, in their fixed
// order: "reading_position", "settings", "account", "font", "structured",
// "metadata", "note", "ask_book"; each at most once.
std::vector<std::string> activity_groups(const AccountRecordSet* account,
                                         const sync::local_state::StructuredPushBatch* structured,
                                         const sync::local_state::NotesPushBatch* notes,
                                         const sync::local_state::AskBookPushBatch* ask_book);

}  // namespace bq::cloud_sync
