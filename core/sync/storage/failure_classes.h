// The failure vocabulary of synchronisation: which failure class a remote
// error kind belongs to, which classes are transient or need the user, how
// long a class blocks, when to try a transient failure again, and the one
// English sentence the user sees per class. Pure computation: the caller
// passes the current time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"

namespace bq::sync::storage {

// The longest a provider's "try again after" may hold the account back: a
// misconfigured server must not pause synchronisation for years.
inline constexpr int64_t kMaxRetryAfterSeconds = 86400;

// now + the provider's delay in seconds, the delay taken as 0 when negative
// and as kMaxRetryAfterSeconds when longer.
int64_t retry_after_deadline(int64_t now, int64_t seconds);

// The failure concerns one request or object rather than the provider's
// health, so the governor does not block the account for it.
bool is_request_scoped_failure(const domain::CloudRemoteError& error);

// When a failure of this kind may be tried again: the provider's own time
// when it gave one; for the transient kinds now + 5, 10, 30 or 60 seconds
// by attempt, with a jitter of a fifth that is fixed by key, request and
// attempt; otherwise none.
std::optional<int64_t> transient_retry_at(std::string_view key,
                                          const domain::CloudRemoteError& error, int64_t attempt,
                                          int64_t now);

// Whether `error_class` is one of the failure classes a run or a host
// records ("request_limited", "storage_full", ...).
bool is_failure_class(std::string_view error_class);

// Compared exactly: a class has one spelling (stored classes of earlier
// versions are rewritten once, when the database is opened).
bool is_transient_cloud_error(std::string_view error_class);
bool requires_user_action_error(std::string_view error_class);

// The sentence of a run that leaves changes on this device for a later run.
inline constexpr std::string_view kSavedForLaterMessage =
    "Some changes are saved locally and will sync later.";

// The sentence of a run whose write (a book's upload, the head) the server
// answered with an error on every attempt.
inline constexpr std::string_view kRemoteWriteRefusedMessage =
    "The server answered with an error instead of storing what this computer sent, so some "
    "changes wait on this computer. Sync tries again by itself; if this goes on, check the "
    "server.";

struct ClassifiedFailure {
  std::string error_class;
  std::string message;
};

// The sentence shown for a stored class.
std::string cloud_sync_user_message(std::string_view error_class);

// A run's sentence followed by what stood in its way, as every run that
// leaves work for later says it: "<sentence> What failed: <detail>.". The
// sentence alone when `detail` is empty.
std::string with_failure_detail(std::string_view sentence, std::string_view detail);

// What failed of a run's books: "the book "<first>" could not be <done>"
// and, past the first, " (<n> more books failed)"; empty for none.
std::string failed_books_detail(std::string_view first, int64_t count, std::string_view done);

// The sentence of a run whose book cannot be sent because its file is gone.
inline constexpr std::string_view kMissingBookFileMessage =
    "A book's file is no longer on this computer, so the book cannot be sent to the other "
    "devices. Import its file again, or remove the book from the library.";

// The classes of the failures that the user can tell apart and act on,
// each with a sentence of its own instead of the general one of its kind:
// "server_stalled" (nothing moved for the idle time-out),
// "certificate_untrusted" (the server's certificate was refused),
// "server_unreachable" (no answer came: refused, unresolved, closed or cut
// off), "unexpected_server_reply" (the server answered, but not as a
// storage server does: a web page, or a write it did not keep) and
// "bucket_not_found" (the S3 bucket of the settings is gone). None for the
// other kinds and for the other answers with an HTTP status.
std::optional<std::string_view> named_failure_class(const domain::CloudRemoteError& error);

// One of the classes named_failure_class gives.
bool is_named_failure_class(std::string_view error_class);

// The class a failure is recorded and replied under: its named class, or
// the class of its kind.
std::string failure_class_of(const domain::CloudRemoteError& error);

// The class a remote error kind is reported under.
std::string_view host_error_code_for_kind(domain::CloudRemoteErrorKind kind);

// How long a failure of `kind` blocks the account's requests, in seconds;
// none when it blocks nothing. A tolerant read handles transient failures
// itself, so only the failures it cannot retry away block then.
std::optional<int64_t> governor_block_seconds(domain::CloudRemoteErrorKind kind,
                                              bool tolerant_read);

// The block of a stored class, compared exactly: 5, 60 or 1800 seconds.
int64_t retry_delay_for_error_code(std::string_view code);

// The class of a run's code: "sync_deferred" when it has none.
std::string failure_class_or_deferred(const std::optional<std::string>& code);

// The class a provider block is recorded under (a named class is kept),
// and the sentence of the code as it came in.
ClassifiedFailure provider_block_class(std::string_view code);

// The sentence of an unrecoverable remote repair, naming the support
// address of the build when it has one.
std::string remote_data_unrecoverable_message();

}  // namespace bq::sync::storage
