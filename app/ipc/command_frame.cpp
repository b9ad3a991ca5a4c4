/*
 * Supplies the untemplated half of the command helpers: the lookups and error texts behind the
 * argument templates, and the replies. A handler takes its arguments first, then ends in one of
 * the reply functions. These share the request's reply callback: whichever runs first moves it out
 * and leaves null, so a later reply does nothing.
 */
#include "app/ipc/command_frame.h"

#include <cxxabi.h>

#include <cstdlib>

#include "app/ipc/error_codes.h"
#include "app/ipc/error_reply.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"

namespace bq::app {

namespace detail {

std::string type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the text is copied before the free below.
  // On failure the raw name is used, and freeing null does nothing.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

Error invalid_args(const InvokeRequest& request, std::string_view key, std::string_view reason) {
  return Error(error_code::kInvalidArgs,
               fmt::format("invalid args `{}` for command `{}`: {}", key, request.command, reason))
      .with_field("key", std::string(key));
}

const nlohmann::json* payload_value(const InvokeRequest& request, std::string_view key) {
  if (!request.payload.is_object()) return nullptr;
  auto it = request.payload.find(key);
  // A key that holds JSON null gives a pointer to that null value, not nullptr, so only an absent
  // key is reported as missing. The pointer refers into the request's payload and must not outlive
  // it.
  return it == request.payload.end() ? nullptr : &*it;
}

Status refuse_nul_in_path(const InvokeRequest& request, std::string_view key,
                          std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return fail(invalid_args(request, key, "file name contained an unexpected NUL byte"));
}

}  // namespace detail

void reply_json_text(InvokeRequest& request, std::string json_text) {
  auto reply = std::exchange(request.reply, nullptr);
  if (reply) reply(InvokeReply{true, std::move(json_text)});
}

void reply_null(InvokeRequest& request) { reply_json_text(request, "null"); }

void reply_bytes(InvokeRequest& request, std::vector<std::uint8_t> bytes) {
  auto reply = std::exchange(request.reply, nullptr);
  if (reply) reply(InvokeReply::of_bytes(std::move(bytes)));
}

void reply_error(InvokeRequest& request, std::string_view text) {
  reply_error(request, Error(std::string(text)));
}

void reply_error(InvokeRequest& request, const Error& error) {
  auto reply = std::exchange(request.reply, nullptr);
  if (!reply) return;
  const std::string code = error_reply_code(error);
  log::info("command {} failed ({}): {}", request.command, code, error.chain());
  // A code the front end's list does not have gets only its general
  // sentence there: a code renamed or added here without the list says so.
  if (!is_reply_error_code(code)) {
    log::warn("command {} replied the code {}, which app/ipc/error_codes.cpp does not list",
              request.command, code);
  }
  reply(InvokeReply{false, error_reply_body(error)});
}

}  // namespace bq::app
