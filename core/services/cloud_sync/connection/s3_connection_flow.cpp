/*
 * Keeps the S3 secret-store entry and the stored provider selection in step. A save checks the
 * selection, tests the storage with the lock released, then locks again to write the secret and
 * apply the selection, restoring the earlier secret if that last step fails. A disconnect ends the
 * selection first and removes the secret last.
 */
#include "core/services/cloud_sync/connection/s3_connection_flow.h"

#include <algorithm>
#include <utility>

#include "core/services/cloud_sync/connection/provider_selection.h"
#include "core/services/cloud_sync/connection/s3_connection_store.h"
#include "core/services/cloud_sync/connection/webdav_connection_flow.h"
#include "core/services/settings/settings_store.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/utils/error_codes.h"

namespace bq::cloud_sync::connection {
namespace {

using Previous = std::optional<std::pair<domain::S3ConnectionInput, std::string>>;

CloudProviderSelection s3_selection(std::string account_id) {
  return CloudProviderSelection{std::move(account_id), true, CloudProviderPreset::kS3};
}

// The lock lasts only for this call, so the storage test that follows in a save does not block
// other users of the library. A poisoned mutex fails here, before any request is sent.
Status check_s3_selection(const S3ConnectionContext& context, const std::string& account_id) {
  auto guard = BQ_TRY(context.library.lock_or_fail(std::string(kDatabaseMutexPoisoned)));
  return check_cloud_sync_settings_change(settings::SettingsStore{*guard, context.secrets},
                                          s3_selection(account_id));
}

// Puts the entry back as it was before the save: the previous record, or
// no entry at all.
Status roll_back_s3_secret(secret_store::SecretStore& secrets, const Previous& previous) {
  if (previous) return save_s3_connection_secret(secrets, previous->first);
  return secrets.remove(kS3SecretService, kS3SecretAccount);
}

}  // namespace

Status test_s3_connection_record(const domain::S3ConnectionInput& record,
                                 const net::HttpClientOptions& http_options) {
  auto client = BQ_TRY(sync::providers::s3::new_s3_client(record, nullptr, http_options));
  return client->test_connection();
}

Result<S3ConnectionStatus> read_s3_connection_status(secret_store::SecretStore& secrets) {
  const Previous loaded = BQ_TRY(load_s3_connection_secret(secrets));
  if (!loaded) return S3ConnectionStatus{};
  return S3ConnectionStatus{true, loaded->first.config, loaded->second};
}

Result<S3ConnectionStatus> save_s3_connection(const S3ConnectionContext& context,
                                              const domain::S3ConnectionInput& input) {
  const domain::S3ConnectionInput record = BQ_TRY(domain::build_s3_connection_record(input));
  const std::string account_id = BQ_TRY(domain::s3_account_id(record.config));
  BQ_CHECK(check_s3_selection(context, account_id));
  BQ_CHECK(context.test(record));
  // A damaged entry ends the save here and stays as it is: only a
  // disconnect clears it.
  const Previous previous = BQ_TRY(load_s3_connection_secret(context.secrets));
  if (context.data_dir.empty()) return fail(Error(error_code::kStateNotManaged, "cannot resolve the application data directory"));

  auto guard = BQ_TRY(context.library.lock_or_fail(std::string(kDatabaseMutexPoisoned)));
  const settings::SettingsStore store{*guard, context.secrets};
  // Repeated because the lock was free during the storage test and new work may have been queued
  // since. It has to precede the secret write, so that a refusal leaves the old entry untouched.
  BQ_CHECK(check_cloud_sync_settings_change(store, s3_selection(account_id)));
  BQ_CHECK(save_s3_connection_secret(context.secrets, record));
  // A clock before the epoch is raised to 0: a reading of -5 is passed on as 0.
  auto applied = apply_provider_preset(store, context.data_dir, s3_selection(account_id),
                                       std::max<int64_t>(context.now(), 0));
  if (!applied) {
    // The caller gets the selection error in either case; a failed rollback adds only the suffix,
    // not its own message.
    if (!roll_back_s3_secret(context.secrets, previous)) {
      return fail(applied.error().display() + std::string(kS3RollbackFailedSuffix));
    }
    return fail(applied.error());
  }
  // Read back from the store, so the reply shows what was really written.
  return read_s3_connection_status(context.secrets);
}

Status disconnect_s3(const S3ConnectionContext& context) {
  if (context.data_dir.empty()) return fail(Error(error_code::kStateNotManaged, "cannot resolve the application data directory"));
  // A failure returns here with the entry still in place, so S3 never stays selected with its keys
  // already gone.
  BQ_CHECK(deactivate_disconnected_provider(context.secrets, context.library, context.data_dir,
                                            CloudProviderPreset::kS3, context.now()));
  return context.secrets.remove(kS3SecretService, kS3SecretAccount);
}

}  // namespace bq::cloud_sync::connection
