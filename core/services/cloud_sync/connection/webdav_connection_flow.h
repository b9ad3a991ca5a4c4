// The WebDAV connection as the front end manages it: saving a new
// connection (checked against the server before anything is stored, and
// made the sync provider), testing the stored one, and disconnecting.
// The library connection's lock is held only around the selection steps,
// never across the server probe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/db/connection.h"
#include "core/services/cloud_sync/connection/webdav_connection_store.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::cloud_sync::connection {

inline constexpr std::string_view kDatabaseMutexPoisoned = "database mutex was poisoned";

// Writes, reads back and deletes a probe object through the connection.
using WebDavConnectionProbe = std::function<Status(const ResolvedWebDavConnection&)>;

// The probe over a real client whose governor lets every request out and
// records nothing.
Status probe_resolved_webdav_connection(const ResolvedWebDavConnection& connection);

struct WebDavConnectionContext {
  secret_store::SecretStore& secrets;
  std::filesystem::path data_dir;
  PoisonedMutex<db::Connection>& library;
  WebDavConnectionProbe probe = probe_resolved_webdav_connection;
  std::function<int64_t()> now;
};

// Validate, check the selection, probe, store, select WebDAV for the new
// account; when selecting fails the previous connection is put back.
Result<WebDavConnectionStatus> save_webdav_connection(const WebDavConnectionContext& context,
                                                      const WebDavConnectionInput& input);

// Probes the stored connection; changes nothing.
Status test_webdav_connection(const WebDavConnectionContext& context);

// The first step of every provider's disconnect: when `preset` is the
// selected provider, synchronisation is switched off and everything of that
// provider discarded; another selection stays as it is.
Status deactivate_disconnected_provider(secret_store::SecretStore& secrets,
                                        PoisonedMutex<db::Connection>& library,
                                        const std::filesystem::path& data_dir,
                                        settings::CloudProviderPreset preset, int64_t now);

// Ends the WebDAV selection (when WebDAV is selected) and removes the
// stored connection; nothing is removed when ending the selection fails.
Status disconnect_webdav(const WebDavConnectionContext& context);

// After a failed selection step with text `failure`: stores `previous`
// again, or removes what the save stored when nothing was stored before;
// a stored but unreadable connection is left as the save left it.
Status restore_webdav_connection_after_failure(
    secret_store::SecretStore& secrets, const std::filesystem::path& data_dir,
    const std::optional<ResolvedWebDavConnection>& previous, bool had_connection,
    const Error& failure);

}  // namespace bq::cloud_sync::connection
