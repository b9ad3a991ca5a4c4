// What every command handler shares: taking payload arguments by their
// camelCase keys, taking managed states, and sending the one reply.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/json/record.h"
#include "core/utils/error.h"
#include "core/utils/error_codes.h"

namespace bq::app {

namespace detail {
// The demangled name of a type, for the state texts.
std::string type_name(const std::type_info& type);
// The invalid-args texts.
Error invalid_args(const InvokeRequest& request, std::string_view key, std::string_view reason);
// The value of `key`, or null when the payload has no such key (a payload
// that is not an object has no keys).
const nlohmann::json* payload_value(const InvokeRequest& request, std::string_view key);
// The invalid-args error when `path` holds U+0000.
Status refuse_nul_in_path(const InvokeRequest& request, std::string_view key,
                          std::string_view path);
}  // namespace detail

// A required payload argument converted by the JSON reader, or the invalid
// args error.
template <class T>
Result<T> take_arg(const InvokeRequest& request, std::string_view key) {
  if (request.bytes_payload) {
    return fail(detail::invalid_args(
        request, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    request.command, key)));
  }
  const nlohmann::json* value = detail::payload_value(request, key);
  if (!value) {
    return fail(detail::invalid_args(
        request, key, fmt::format("command {} missing required key {}", request.command, key)));
  }
  auto parsed = json::read_value<T>(*value);
  if (!parsed) return fail(detail::invalid_args(request, key, parsed.error().message));
  return parsed;
}

// An optional payload argument: absent or null is none.
template <class T>
Result<std::optional<T>> take_optional_arg(const InvokeRequest& request, std::string_view key) {
  if (request.bytes_payload) return take_arg<std::optional<T>>(request, key);
  const nlohmann::json* value = detail::payload_value(request, key);
  if (!value || value->is_null()) return std::optional<T>{};
  auto parsed = json::read_value<T>(*value);
  if (!parsed) return fail(detail::invalid_args(request, key, parsed.error().message));
  return std::optional<T>(std::move(*parsed));
}

// A payload argument naming files: one path (std::string) or a list of them
// (std::vector<std::string>), taken as take_arg takes it. A path holding
// U+0000 is refused with the invalid args error: the file system would read
// it only up to that byte and reach another file.
template <class T>
Result<T> take_path_arg(const InvokeRequest& request, std::string_view key) {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>);
  auto value = take_arg<T>(request, key);
  if (!value) return value;
  if constexpr (std::is_same_v<T, std::string>) {
    BQ_CHECK(detail::refuse_nul_in_path(request, key, *value));
  } else {
    for (const std::string& path : *value) BQ_CHECK(detail::refuse_nul_in_path(request, key, path));
  }
  return value;
}

// A managed-state argument: the state registered under type T. `key` only
// names the argument in the error text.
template <class T>
Result<std::shared_ptr<T>> take_state(AppHandle& app, const InvokeRequest& request,
                                      std::string_view key) {
  if (auto state = app.try_state<T>()) return state;
  return fail(Error(error_code::kStateNotManaged,
                    fmt::format("state not managed for field `{}` on command `{}`. You must call "
                                "`.manage()` before using this command",
                                key, request.command)));
}

// A state that set-up must have registered, looked up inside a body. Its
// absence is a programming fault and throws, which the runtime reports as a
// task failure.
template <class T>
std::shared_ptr<T> require_state(AppHandle& app) {
  if (auto state = app.try_state<T>()) return state;
  throw std::logic_error("#state() called before manage() for " + detail::type_name(typeid(T)));
}

// Replies. Each request is answered exactly once.
void reply_json_text(InvokeRequest& request, std::string json_text);
void reply_null(InvokeRequest& request);
// A successful reply of raw bytes.
void reply_bytes(InvokeRequest& request, std::vector<std::uint8_t> bytes);
// A failure known only by its text replies the code "unexpected".
void reply_error(InvokeRequest& request, std::string_view text);
// Replies the error's code, display text and fields, and logs it with every
// cause: the front end shows its own sentence for the code, so the details
// live in the log.
void reply_error(InvokeRequest& request, const Error& error);

// The value written by the canonical JSON writer.
template <class T>
void reply_value(InvokeRequest& request, const T& value) {
  reply_json_text(request, json::write(value));
}

template <class T>
void reply_result(InvokeRequest& request, const Result<T>& result) {
  if (!result) return reply_error(request, result.error());
  if constexpr (std::is_void_v<T>) {
    reply_null(request);
  } else {
    reply_value(request, *result);
  }
}

}  // namespace bq::app
