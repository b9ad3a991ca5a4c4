/*
 * Turns a remote error into a failure class, and a class into its sentence, retry delay or block,
 * by switches and lists of exact strings. An error passes named_failure_class first, which looks
 * at provider, code and status, and falls back to the class of its kind; that string is then the
 * key to the message, delay and block functions. These keep separate lists, so a new class has to
 * be entered in each one it belongs to. A string in no list still gets an answer, such as the
 * general sentence or a delay of 60 seconds.
 */
#include "core/sync/storage/failure_classes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "core/net/http_client.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

#ifndef BQ_SUPPORT_ADDRESS
#define BQ_SUPPORT_ADDRESS ""
#endif

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;

constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

// Signed overflow is undefined in C++, so each limit is tested by a subtraction that cannot
// overflow before the sum is formed. With a = kMaxTime - 2 and b = 5, a is above kMaxTime - 5 and
// the result is kMaxTime.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > kMaxTime - b) return kMaxTime;
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
    return std::numeric_limits<int64_t>::min();
  return a + b;
}

// Compares exactly, with no trimming or case folding. An array declared longer than its list is
// padded with empty views, and an empty text would then match; one declared too short does not
// compile.
template <size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (name == text) return true;
  }
  return false;
}

// Decides whether transient_retry_at computes a delay. This is narrower than
// is_transient_cloud_error: Conflict is not transient here, yet its class sync_deferred is
// transient there.
bool is_transient_kind(Kind kind) {
  switch (kind) {
    case Kind::RateLimited:
    case Kind::TemporarilyUnavailable:
    case Kind::NetworkUnavailable:
    case Kind::TimeoutKnownNotSent:
    case Kind::TimeoutUnknownOutcome:
      return true;
    default:
      return false;
  }
}

// The writes whose time-out with unknown outcome concerns that one object:
// the caller re-reads the object rather than waiting for the provider.
bool is_request_scoped_write(std::string_view provider, std::string_view operation) {
  // A write missing from its provider's list is treated like a read when it times out: for s3,
  // get_object gives false.
  static constexpr std::array<std::string_view, 4> kWebDav = {"put", "put_file", "put_conditional",
                                                              "put_file_conditional"};
  static constexpr std::array<std::string_view, 5> kGoogleDrive = {
      "write_object", "google_drive_put_file", "google_drive_write_temp", "google_drive_put_object",
      "google_drive_put_content_file"};
  if (provider == "s3") return operation == "put_object";
  if (provider == "webdav") return one_of(operation, kWebDav);
  if (provider == "onedrive") return operation == "write_object";
  if (provider == "google_drive") return one_of(operation, kGoogleDrive);
  return false;
}

constexpr std::string_view kGenericRetry =
    "Cloud sync could not complete and will keep retrying automatically.";

}  // namespace

// With now = 1000, -5 seconds gives 1000 and 100000 seconds gives 87400, as the delay is cut to
// 86400 first. The addition saturates, so a now near the limit cannot wrap into the past.
int64_t retry_after_deadline(int64_t now, int64_t seconds) {
  return saturating_add(now, std::clamp<int64_t>(seconds, 0, kMaxRetryAfterSeconds));
}

std::string remote_data_unrecoverable_message() {
  constexpr std::string_view kAddress = BQ_SUPPORT_ADDRESS;
  std::string message = "Cloud sync could not repair remote data.";
  // The half hour in the text without an address is the 1800 seconds that
  // retry_delay_for_error_code gives for remote_data_unrecoverable, so the two have to change
  // together.
  if (!kAddress.empty()) {
    message += " Contact ";
    message += kAddress;
    message += ".";
  } else {
    // A build without a support address still says what the user can do.
    message +=
        " Nothing on this device was lost, and sync tries again by itself every half hour; if "
        "this stays, contact support with the diagnostics from the settings.";
  }
  return message;
}

// The first test that decides wins: the provider's wait, a timed-out write, the kind, then the
// status. A status therefore matters only for kinds the switch leaves open.
bool is_request_scoped_failure(const CloudRemoteError& error) {
  // A wait asked for by the provider overrides the kind: NotFound with retry_after gives false,
  // without it true.
  if (error.retry_after) return false;
  // Kind and flag are both needed. With the flag clear the error goes on to the tests below, where
  // the time-out kind itself matches nothing.
  if (error.kind == Kind::TimeoutUnknownOutcome && error.outcome_unknown) {
    return is_request_scoped_write(error.provider, error.operation);
  }
  switch (error.kind) {
    case Kind::NotFound:
    case Kind::Conflict:
    case Kind::PreconditionFailed:
    case Kind::PayloadTooLarge:
    // A full store refuses what is written to it; reads, and the runs
    // that bring other devices' changes, go on.
    case Kind::StorageQuotaExceeded:
      return true;
    default:
      break;
  }
  // 0 stands for no HTTP answer and matches none of the comparisons below.
  const uint16_t status = error.http_status.value_or(0);
  if (status == 408 || status == 423) return true;
  // A 501 to the probe tells that conditional writes are not supported, not that the server is
  // down. The operation is part of the test because a 501 to put_object has to give false.
  if (error.provider == "s3" && error.operation == "probe_conditional_write" && status == 501) {
    return true;
  }
  if (error.provider == "webdav") {
    // On WebDAV these two statuses are taken to concern the request at hand; a 503 is left out and
    // gives false.
    if (status == 403 || status == 500) return true;
    if ((error.operation == "cas_probe_create" || error.operation == "cas_probe_update") &&
        (status == 405 || status == 501)) {
      return true;
    }
  }
  return false;
}

// Returns a point in time, not a delay. retry_after is such a point too and is handed on even when
// it lies before now. Attempts count from 0: attempt 1 has the base 10 and lands between now + 8
// and now + 12.
std::optional<int64_t> transient_retry_at(std::string_view key, const CloudRemoteError& error,
                                          int64_t attempt, int64_t now) {
  std::optional<int64_t> provider_time;
  if (error.retry_after) {
    // retry_after is compared as unsigned and cut before the cast, since a value above the int64_t
    // range could otherwise turn negative.
    provider_time = static_cast<int64_t>(std::min<uint64_t>(*error.retry_after, kMaxTime));
  }
  // A time the provider gave is kept for other kinds too: Authentication with retry_after 5000
  // gives 5000, without it none.
  if (!is_transient_kind(error.kind)) return provider_time;
  static constexpr std::array<int64_t, 4> kBase = {5, 10, 30, 60};
  // Keeps the index inside kBase: attempts below 0 use the first base, those above 3 the last.
  const int64_t step = attempt < 0 ? 0 : attempt > 3 ? 3 : attempt;
  const int64_t base = kBase[static_cast<size_t>(step)];
  const int64_t spread = std::max<int64_t>(base / 5, 1);
  // The jitter comes from a hash instead of a random source, so asking again about the same
  // failure gives the same delay, while different keys and requests spread out.
  std::string seed(trim_unicode_whitespace(key));
  seed += "|";
  seed += error.operation;
  seed += "|";
  seed += error.provider_code.value_or("");
  seed += "|";
  seed += error.request_id.value_or("");
  seed += "|";
  // The attempt goes in as passed, not as the clamped step, so attempts 3 and 7 share the base 60
  // but can differ in jitter.
  seed += std::to_string(attempt);
  Sha256 digest;
  digest.update(seed);
  const auto bytes = digest.finish();
  uint64_t r = 0;
  for (size_t i = 0; i < 8; ++i) r = (r << 8) | bytes[i];
  // The remainder lies in 0 to 2 * spread, and taking spread off centres it on zero. For base 30
  // the spread is 6: a remainder of 2 out of 13 gives -4 and a delay of 26 seconds. The cast comes
  // first because an unsigned difference would wrap.
  const int64_t jitter = static_cast<int64_t>(r % static_cast<uint64_t>(2 * spread + 1)) - spread;
  const int64_t delay = std::max<int64_t>(base + jitter, 1);
  // The provider's time beats the computed delay even when it is sooner: at now = 1000 a
  // retry_after of 1001 is returned for attempt 3 as well.
  if (provider_time) return provider_time;
  return saturating_add(now, delay);
}

// Each class that host_error_code_for_kind returns has to be in this list; OneListOfClasses walks
// the kinds to check it.
bool is_failure_class(std::string_view error_class) {
  static constexpr std::array<std::string_view, 23> kClasses = {
      "sync_deferred",
      "request_limited",
      "temporarily_unavailable",
      "network_unavailable",
      "timeout_known_not_sent",
      "timeout_unknown_outcome",
      "storage_full",
      "book_file_missing",
      "bucket_not_found",
      "unexpected_server_reply",
      "server_stalled",
      "server_unreachable",
      "certificate_untrusted",
      "permission_denied",
      "oauth_scope_missing",
      "authentication_failed",
      "invalid_configuration",
      "credential_unavailable",
      "network_policy_restricted",
      "private_staging_unavailable",
      "local_network_permission_required",
      "credential_temporarily_unavailable",
      "remote_data_unrecoverable"};
  return one_of(error_class, kClasses);
}

// Being transient does not exclude needing the user: credential_temporarily_unavailable is in both
// sets, storage_full in neither.
bool is_transient_cloud_error(std::string_view error_class) {
  static constexpr std::array<std::string_view, 12> kTransient = {
      "request_limited",         "clock_skewed",
      "certificate_untrusted",   "server_stalled",
      "server_unreachable",      "unexpected_server_reply",
      "sync_deferred",           "network_unavailable",
      "timeout_known_not_sent",  "timeout_unknown_outcome",
      "temporarily_unavailable", "credential_temporarily_unavailable"};
  return one_of(error_class, kTransient);
}

bool requires_user_action_error(std::string_view error_class) {
  return local_state::is_user_action_failure_class(error_class);
}

// The closing full stop is added here, so detail has to come without one.
std::string with_failure_detail(std::string_view sentence, std::string_view detail) {
  if (detail.empty()) return std::string(sentence);
  std::string out(sentence);
  out.append(" What failed: ").append(detail).append(".");
  return out;
}

// count includes the first book, so 3 gives "(2 more books failed)". The empty result for 0 or
// less makes with_failure_detail return its sentence alone.
std::string failed_books_detail(std::string_view first, int64_t count, std::string_view done) {
  if (count <= 0) return {};
  std::string what = fmt::format("the book \"{}\" could not be {}", first, done);
  if (count > 1) what += fmt::format(" ({} more books failed)", count - 1);
  return what;
}

std::string cloud_sync_user_message(std::string_view error_class) {
  const std::string_view c = error_class;
  static constexpr std::array<std::string_view, 4> kUnavailable = {
      "network_unavailable", "temporarily_unavailable", "timeout_known_not_sent",
      "timeout_unknown_outcome"};
  if (c == "request_limited") {
    return "The cloud provider is limiting requests. Sync will retry automatically.";
  }
  if (one_of(c, kUnavailable)) {
    return "Cloud sync remains temporarily unavailable and will keep retrying automatically.";
  }
  // This sentence is put together at run time, so it cannot stand in the constexpr table below.
  if (c == "remote_data_unrecoverable") return remote_data_unrecoverable_message();
  struct Sentence {
    std::string_view error_class;
    std::string_view message;
  };
  // The size has to grow with the list. One set too large leaves an entry with an empty class, and
  // "" would then get an empty message instead of the general sentence.
  static constexpr std::array<Sentence, 25> kSentences = {{
      {"storage_full", "Cloud storage is full."},
      {"local_disk_full",
       "The disk of this computer is full, so a book could not be downloaded. Free some space "
       "on it; the next sync downloads the book."},
      {"book_file_missing", kMissingBookFileMessage},
      {"remote_book_unavailable",
       "The server's copy of a book is missing or damaged, so it could not be downloaded. The "
       "devices that hold the book are asked to send it again; a later sync downloads it."},
      {"remote_book_refused",
       "The server answered with an error instead of sending a book, so the book was not "
       "downloaded. Sync tries again by itself; if this goes on, check the server."},
      {"remote_book_record_unreadable",
       "A book's record from another device could not be read, so the book was not downloaded. "
       "Sync tries again later; if the other device has a newer version, update this one."},
      {"remote_book_path_invalid",
       "A book's record from another device does not say where its file is on the server, so "
       "the book was not downloaded. Sync tries again later."},
      {"remote_write_refused", kRemoteWriteRefusedMessage},
      {"conditional_write_refused",
       "The server refuses to store this computer's changes although no other device changed "
       "anything in their way: it, or a proxy in front of it, does not handle conditional "
       "writes. The changes wait on this computer, and sync tries again less and less often. "
       "Check the server's WebDAV or S3 settings and any proxy before it."},
      {"remote_record_missing",
       "A change another device sent is missing from the server, and only that device can send "
       "it again: open the program on that device and let it sync. Everything else still "
       "syncs."},
      {"clock_skewed",
       "This computer's clock is too far from the right time, so the server refuses its "
       "requests. Set the clock right (turn on automatic date and time); sync then goes on by "
       "itself."},
      {"bucket_not_found",
       "The storage has no bucket of the name in the sync settings: it was deleted or renamed. "
       "Create it again, or choose another bucket in the sync settings and save them."},
      {"unexpected_server_reply",
       "The server did not answer as a storage server does (it sent a web page, or did not keep "
       "what was sent), so nothing was stored. A network that asks you to sign in first (in a "
       "hotel, a café or a train) does this, and so does an address that leads to a website. "
       "Sign in to the network in a browser, or check the server address; sync tries again by "
       "itself."},
      {"server_stalled",
       "The server stopped sending data for 30 seconds, so the transfer was abandoned. Sync "
       "will try again shortly."},
      {"server_unreachable",
       "The server could not be reached or closed the connection without an answer. Sync will "
       "try again shortly; if this goes on, check the server's address and the network."},
      {"certificate_untrusted",
       "The server's certificate is not trusted. It is self-signed or issued by an authority "
       "this computer does not trust. Add that authority to the system's trusted certificates, "
       "or give the server a certificate from a public authority, then sync again."},
      {"permission_denied", "Cloud sync does not have permission to access this location."},
      {"oauth_scope_missing",
       "Cloud sync needs updated provider permissions. Re-authorize the provider."},
      {"authentication_failed", "Authentication failed. Check your account credentials."},
      {"invalid_configuration",
       "Cloud sync needs a provider configuration update. Update Brindle Quay or contact support."},
      {"credential_unavailable", "Cloud sync credentials are unavailable. Reconnect the provider."},
      {"network_policy_restricted",
       "Cloud sync is blocked by the device network policy. Allow network access and try again."},
      {"private_staging_unavailable",
       "Cloud sync cannot access its private staging directory. Check app storage and try again."},
      {"local_network_permission_required",
       "Allow local network access for WebDAV, then try cloud sync again."},
      {"credential_temporarily_unavailable",
       "Cloud sync credentials are temporarily unavailable and will be retried automatically."},
  }};
  for (const Sentence& s : kSentences) {
    if (s.error_class == c) return std::string(s.message);
  }
  return std::string(kGenericRetry);
}

// The order matters: the tests that hold for answers with an HTTP status come before the status
// check, those for failures without an answer after it.
std::optional<std::string_view> named_failure_class(const CloudRemoteError& error) {
  if (is_unexpected_reply(error)) return "unexpected_server_reply";
  if (error.provider == "s3" &&
      trim_unicode_whitespace(error.provider_code.value_or("")) == "NoSuchBucket") {
    return "bucket_not_found";
  }
  // A request signed at a time too far from the server's: this computer's
  // clock is wrong, which no setting of the account mends.
  if (error.provider == "s3" &&
      trim_unicode_whitespace(error.provider_code.value_or("")) == "RequestTimeTooSkewed") {
    return "clock_skewed";
  }
  // From here on no HTTP answer came. An answer not named above is left to the class of its kind.
  if (error.http_status) return std::nullopt;
  if (is_stalled_transfer(error)) return "server_stalled";
  // Tested before the kind, because a refused certificate reported as NetworkUnavailable would
  // otherwise be named server_unreachable.
  if (error.provider_code == net::failure_code(net::HttpFailureClass::Certificate)) {
    return "certificate_untrusted";
  }
  if (error.kind == Kind::NetworkUnavailable) return "server_unreachable";
  return std::nullopt;
}

// Has to list what named_failure_class returns: provider_block_class would record a class missing
// here as temporarily_unavailable.
bool is_named_failure_class(std::string_view error_class) {
  static constexpr std::array<std::string_view, 6> kNamed = {
      "server_stalled",          "certificate_untrusted", "server_unreachable",
      "unexpected_server_reply", "bucket_not_found",      "clock_skewed"};
  return one_of(error_class, kNamed);
}

// An S3 error of kind NotFound with the code NoSuchBucket becomes bucket_not_found; its kind alone
// would give sync_deferred.
std::string failure_class_of(const CloudRemoteError& error) {
  if (const auto named = named_failure_class(error)) return std::string(*named);
  return std::string(host_error_code_for_kind(error.kind));
}

// The switch has no default, so a compiler can warn about a kind that is not handled; the last
// return covers values outside the enum. The views point to literals and stay valid.
std::string_view host_error_code_for_kind(Kind kind) {
  switch (kind) {
    case Kind::Authentication:
      return "authentication_failed";
    case Kind::PermissionDenied:
      return "permission_denied";
    case Kind::RateLimited:
      return "request_limited";
    case Kind::TemporarilyUnavailable:
      return "temporarily_unavailable";
    case Kind::NetworkUnavailable:
      return "network_unavailable";
    case Kind::TimeoutKnownNotSent:
      return "timeout_known_not_sent";
    case Kind::TimeoutUnknownOutcome:
      return "timeout_unknown_outcome";
    case Kind::StorageQuotaExceeded:
      return "storage_full";
    case Kind::InvalidRemoteData:
      return "remote_data_unrecoverable";
    case Kind::InvalidConfiguration:
      return "invalid_configuration";
    case Kind::NotFound:
    case Kind::Conflict:
    case Kind::PreconditionFailed:
    case Kind::PayloadTooLarge:
    case Kind::Permanent:
      return "sync_deferred";
  }
  return "sync_deferred";
}

// Scope is not looked at here: StorageQuotaExceeded gives 1800, though is_request_scoped_failure
// is true for it when there is no retry_after.
std::optional<int64_t> governor_block_seconds(Kind kind, bool tolerant_read) {
  switch (kind) {
    case Kind::Authentication:
    case Kind::PermissionDenied:
    case Kind::StorageQuotaExceeded:
    case Kind::InvalidConfiguration:
      return 1800;
    // Kept apart from the other short blocks because it holds for a tolerant read too.
    case Kind::NetworkUnavailable:
      return 5;
    case Kind::RateLimited:
    case Kind::TemporarilyUnavailable:
    case Kind::TimeoutKnownNotSent:
    case Kind::TimeoutUnknownOutcome:
      if (tolerant_read) return std::nullopt;
      return 5;
    default:
      return std::nullopt;
  }
}

// Works on class strings and differs from governor_block_seconds: timeout_unknown_outcome gives 60
// here, while its kind blocks for 5 there.
int64_t retry_delay_for_error_code(std::string_view code) {
  static constexpr std::array<std::string_view, 7> kShort = {
      "request_limited",    "temporarily_unavailable", "network_unavailable",  "server_stalled",
      "server_unreachable", "unexpected_server_reply", "certificate_untrusted"};
  static constexpr std::array<std::string_view, 11> kLong = {"storage_full",
                                                             "bucket_not_found",
                                                             "permission_denied",
                                                             "authentication_failed",
                                                             "invalid_configuration",
                                                             "remote_data_unrecoverable",
                                                             "oauth_scope_missing",
                                                             "credential_unavailable",
                                                             "network_policy_restricted",
                                                             "private_staging_unavailable",
                                                             "local_network_permission_required"};
  if (one_of(code, kShort)) return 5;
  if (one_of(code, kLong)) return 1800;
  return 60;
}

// Only a missing or empty code is replaced; an unknown one such as "mixed_unknown" comes back
// unchanged.
std::string failure_class_or_deferred(const std::optional<std::string>& code) {
  if (!code || code->empty()) return "sync_deferred";
  return *code;
}

ClassifiedFailure provider_block_class(std::string_view code) {
  static constexpr std::array<std::string_view, 5> kKept = {
      "storage_full", "permission_denied", "authentication_failed", "invalid_configuration",
      "remote_data_unrecoverable"};
  std::string block_class = "temporarily_unavailable";
  if (code == "request_limited" || one_of(code, kKept) || is_named_failure_class(code)) {
    block_class = std::string(code);
  }
  // The sentence is looked up by the code, not by block_class: oauth_scope_missing is recorded as
  // temporarily_unavailable, yet its sentence still asks the user to re-authorize.
  return {block_class, cloud_sync_user_message(code)};
}

}  // namespace bq::sync::storage
