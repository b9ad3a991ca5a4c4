// The codes a failed command replies with ({"code": …}, error_reply.h) and
// a sync run records as its user_error_code: the list the front end's
// sentences are keyed by. bq-ipc-names writes it into web/src/ipc/names.ts
// as the type ErrorCode, so a table of sentences that names a code missing
// here fails the front end's type check.
#pragma once

#include <span>
#include <string_view>

namespace bq::app {

// Every code, sorted, each once.
std::span<const std::string_view> reply_error_codes();

// Whether `code` is one of them.
bool is_reply_error_code(std::string_view code);

}  // namespace bq::app
