// The provider run: builds what one pass needs for the selected provider
// (the storage provider with its request governor, the preflight, the run
// identity check, this device's refresh, the writer identity, the commit
// journal, the engine, the local-state check and the object store) and
// hands them to the pass. Every database step takes the library lock for
// itself; none is held while the provider talks to the network.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/storage_presets.h"
#include "core/services/cloud_sync/run/run_reply.h"
#include "core/services/cloud_sync/run/sync_run_services.h"
#include "core/sync/local_state/due_intents/intent_claim.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using domain::CloudSyncProviderPresetId;

inline constexpr std::string_view kFileBackedProviderRequired =
    "file-backed cloud sync provider required";
inline constexpr std::string_view kAccountNotConfigured = "Cloud sync account is not configured.";

// The provider name, "-", and the first 8 bytes of the SHA-256 of the
// trimmed account id in lowercase hex.
std::string cloud_account_fingerprint(std::string_view provider, std::string_view account_id);

struct FileBackedProviderSelection {
  std::string account_id;
  std::string account_fingerprint;
  std::string provider;
};

Result<FileBackedProviderSelection> select_file_backed_provider(CloudSyncRunServices& services,
                                                                CloudSyncProviderPresetId preset);

// Fails with the blocking condition as the error's code (its class), its
// sentence as the text, the provider as a field and the
// LocalPreflightFailure as its record.
Status check_host_preflight(CloudSyncRunServices& services, const std::filesystem::path& data_dir,
                            CloudSyncProviderPresetId preset, bool network_available);

Result<CloudSyncRunReply> run_file_backed_sync(
    CloudSyncRunServices& services, const sync::local_state::CloudSyncIntentClaim& claim,
    const FileBackedProviderSelection& selection,
    std::shared_ptr<sync::storage::FileBackedStorageProvider> provider,
    CloudSyncProviderPresetId kind, std::optional<std::string> lease_device = std::nullopt);

// `lease_device`: this device's id when the caller holds the device's run
// lock for the whole run (see CloudSyncPassRequest).
Result<CloudSyncRunReply> run_cloud_sync_with_provider(
    CloudSyncRunServices& services, const sync::local_state::CloudSyncIntentClaim& claim,
    bool network_available, std::optional<std::string> lease_device = std::nullopt);

}  // namespace bq::cloud_sync
