/*
 * Runs a fixed sequence of local checks and stops at the first that fails. Only the staging check
 * does work of its own, through a probe file on disk; the others turn a flag the caller has
 * already set into a pass or a failure. Each check's name goes into the report before its outcome
 * is known, so in a failed report the last name is the check that failed. A failure's text is
 * derived from its kind in one place, which keeps the two in agreement.
 */
#include "core/services/cloud_sync/intents/local_preflight.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utils/uuid.h"

namespace bq::services::cloud_sync {

namespace {

constexpr std::string_view kProbeContent = "brindlequay-cloud-sync-preflight";

LocalPreflightFailure failure_of(LocalPreflightFailureKind kind) {
  return LocalPreflightFailure{std::string(local_preflight_error_class(kind)), kind};
}

// Creates the directory, then writes, reads back and deletes a probe file
// of its own. The probe is deleted before its content is judged, so a bad
// read leaves nothing behind.
bool staging_directory_usable(const std::filesystem::path& directory) {
  // The error_code overloads report file system problems through this variable instead of
  // throwing, so they end up as a plain false.
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return false;
  const std::filesystem::path probe = directory / (".preflight-" + new_uuid_string());
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(kProbeContent.data(), static_cast<std::streamsize>(kProbeContent.size()));
    // Closing flushes the buffer, so a disk that is full may show only here; the stream has to be
    // tested again afterwards.
    out.close();
    if (!out) {
      std::filesystem::remove(probe, error);
      return false;
    }
  }
  std::string content;
  bool read_ok = false;
  {
    // The scope closes the reader before the removal, because some platforms refuse to delete an
    // open file.
    std::ifstream in(probe, std::ios::binary);
    if (in) {
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      read_ok = !in.bad();
    }
  }
  // remove() returns false without an error when the file is already gone, so a probe that
  // vanished counts as a failure too.
  const bool removed = std::filesystem::remove(probe, error) && !error;
  return removed && read_ok && content == kProbeContent;
}

}  // namespace

std::string_view local_preflight_error_class(LocalPreflightFailureKind kind) {
  switch (kind) {
    case LocalPreflightFailureKind::NetworkUnavailable:
      return "network_unavailable";
    case LocalPreflightFailureKind::NetworkPolicyRestricted:
      return "network_policy_restricted";
    case LocalPreflightFailureKind::LocalNetworkPermissionRequired:
      return "local_network_permission_required";
    case LocalPreflightFailureKind::CredentialUnavailable:
      return "credential_unavailable";
    case LocalPreflightFailureKind::CredentialTemporarilyUnavailable:
      return "credential_temporarily_unavailable";
    case LocalPreflightFailureKind::PrivateStagingUnavailable:
      return "private_staging_unavailable";
    case LocalPreflightFailureKind::OAuthScopeMissing:
      return "oauth_scope_missing";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn about a kind added without a case.
  return "";
}

LocalPreflightReport run_local_preflight(const LocalPreflightInput& input) {
  LocalPreflightReport report;
  report.provider = input.provider;
  const auto check = [&](std::string_view name, bool passed, LocalPreflightFailureKind kind) {
    report.checks.emplace_back(name);
    if (!passed) report.failure = failure_of(kind);
    return passed;
  };
  if (!check("network", input.network_available, LocalPreflightFailureKind::NetworkUnavailable)) {
    return report;
  }
  // When the check is not asked for, the short circuit also keeps its name out of the list and
  // ignores local_network_permitted.
  if (input.check_local_network_permission &&
      !check("local_network_permission", input.local_network_permitted,
             LocalPreflightFailureKind::LocalNetworkPermissionRequired)) {
    return report;
  }
  if (!check("credentials", input.credentials_available,
             LocalPreflightFailureKind::CredentialUnavailable)) {
    return report;
  }
  // Probed only after the flag checks have passed, so an earlier failure leaves the disk
  // untouched.
  report.checks.emplace_back("private_staging");
  if (!staging_directory_usable(input.staging_directory)) {
    report.failure = failure_of(LocalPreflightFailureKind::PrivateStagingUnavailable);
    return report;
  }
  // The result can be dropped: this is the last check, and the report is returned either way.
  check("oauth_scope", input.oauth_scope_granted, LocalPreflightFailureKind::OAuthScopeMissing);
  return report;
}

}  // namespace bq::services::cloud_sync
