// The constructors of the remote error records that every storage provider
// builds its failures with: from an HTTP status, from a transport failure
// that got no HTTP answer, and the refinement by a provider's own error code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/cloud_errors.h"
#include "core/net/http_client.h"
#include "core/utils/error.h"

namespace bq::sync::storage {

// The record of an HTTP answer with a failed status: kind and retryable
// flag by status, the status in decimal as provider code, outcome known.
domain::CloudRemoteError remote_error_from_http_status(
    std::string_view provider, uint16_t status, std::string_view operation,
    std::optional<uint64_t> retry_after, const std::optional<std::string>& request_id);

// A request that got no HTTP answer: provider "unknown" (callers set their
// own), retryable, kind network_unavailable, or after a time-out
// timeout_unknown_outcome or timeout_known_not_sent.
domain::CloudRemoteError unknown_transport_error(std::string_view operation, bool timed_out,
                                                 bool outcome_unknown,
                                                 const std::optional<std::string>& request_id);

// Corrects kind and retryable flag for the provider codes that say more
// than the status (S3 error codes, Google Drive reasons, OAuth errors on
// token operations). A blank code changes nothing; a present one is stored
// as the provider code.
void refine_remote_error_code(domain::CloudRemoteError& error, std::string_view operation,
                              const std::optional<std::string>& provider_code);

// The request was abandoned because the server moved no byte for the idle
// time-out (its provider code is the HTTP client's "stalled").
bool is_stalled_transfer(const domain::CloudRemoteError& error);

// The provider code of an answer that is not what the storage protocol
// returns: a web page where a listing or a document was asked for (a
// network that shows its sign-in page for every address, or an address
// that leads to a website), or a write the server took and did not keep.
inline constexpr std::string_view kUnexpectedReplyCode = "unexpected_reply";

// The error `message` with the record of such an answer: kind
// temporarily_unavailable, retryable, outcome known, `status` (the answer's
// HTTP status, 2xx as a rule) as HTTP status.
Error unexpected_reply_error(std::string_view provider, std::string_view operation, uint16_t status,
                             std::string message);

// The answer was not the storage's own (kUnexpectedReplyCode, or
// kLongerThanAnnouncedCode).
bool is_unexpected_reply(const domain::CloudRemoteError& error);

// The provider code of a download whose body ran past the size the
// object's record announced: a body that never ends, or an object that is
// not the one recorded. It is an unexpected reply as well.
inline constexpr std::string_view kLongerThanAnnouncedCode = "longer_than_announced";

// Refuses a download once its body has reached `received` bytes where the
// object's record announced `announced_size` (negative when none is known:
// nothing is refused), before the bytes past it reach the disk: a server
// whose body never ends cannot fill it. `status` is the answer's.
Status check_announced_size(int64_t received, int64_t announced_size, std::string_view provider,
                            uint16_t status);

// The failure is check_announced_size's refusal.
bool is_longer_than_announced(const Error& error);

// A Content-Type of a web page: text/html or application/xhtml+xml, in any
// case and with any parameters.
bool is_web_page_media_type(std::optional<std::string_view> content_type);

// unknown_transport_error under the provider's name, as a storage error.
domain::FileBackedStoreError provider_transport_error(std::string_view provider,
                                                      std::string_view operation, bool timed_out,
                                                      bool outcome_unknown,
                                                      const std::optional<std::string>& request_id);

// The record of a failure of the HTTP client: its failure class as provider
// code ("connect" when the connection was never made). The outcome is
// known when nothing can have reached the server (no connection, or the
// request was never built), whatever `outcome_unknown` says.
domain::CloudRemoteError http_transport_error(std::string_view provider, std::string_view operation,
                                              const net::HttpFailure& failure, bool outcome_unknown,
                                              const std::optional<std::string>& request_id);

}  // namespace bq::sync::storage
