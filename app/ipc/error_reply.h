// The body of a failed command's reply: a stable machine code, the English
// sentence for the log, and the values the interface's own sentence for
// that code names:
//   {"code":"storage_full","message":"…","provider":"s3","http_status":507}
// The interface chooses what to show by the code alone; the message is for
// the log and for the headless tool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::app {

// The code of a failure that carries none of its own: the interface shows
// its general sentence and the message goes to the log.
inline constexpr std::string_view kUnexpectedErrorCode = "unexpected";

// The code an error is reported under: the first code in its chain of
// causes (the error itself first); else the failure class of a storage
// provider's record; else "library_busy" for a database that stayed busy
// or locked, "io_error" for a system error; else "unexpected".
std::string error_reply_code(const Error& error);

// The reply object of `error`: "code", "message" (its display text), then
// its fields and those of its causes (the outer value of a key wins), and
// the parts of a provider's record that tell failures apart.
nlohmann::ordered_json error_reply_object(const Error& error);

// The refusal of a command this program does not have.
Error command_not_found(std::string_view command);

// The reply body (JSON text) of `error`, and of a failure known only by a
// code and a sentence.
std::string error_reply_body(const Error& error);
std::string error_reply_body(std::string_view code, std::string_view message);

}  // namespace bq::app
