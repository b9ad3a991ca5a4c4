// Replies and argument readers shared by the shell's command handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/error_reply.h"
#include "app/ipc/invoke_request.h"
#include "core/utils/error.h"

namespace bq::app::shell {

// The row of a table of commands (rows with a `name`) for `command`; null
// for a command the table does not hold.
template <typename Row, size_t N>
const Row* command_row(const Row (&table)[N], std::string_view command) {
  for (const Row& row : table) {
    if (row.name == command) return &row;
  }
  return nullptr;
}

inline void reply_value(InvokeRequest& request, const nlohmann::json& value) {
  request.reply(InvokeReply{true, value.dump()});
}

inline void reply_error(InvokeRequest& request, const Error& error) {
  request.reply(InvokeReply{false, error_reply_body(error)});
}

inline void reply_status(InvokeRequest& request, const Status& status) {
  if (status) {
    reply_value(request, nullptr);
  } else {
    reply_error(request, status.error());
  }
}

template <typename T>
void reply_result(InvokeRequest& request, const Result<T>& result) {
  if (result) {
    reply_value(request, *result);
  } else {
    reply_error(request, result.error());
  }
}

inline std::string text_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool bool_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// The value under `key` when it is present and of the wanted type.
inline std::optional<bool> optional_bool(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

inline std::optional<std::string> optional_text(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<double> optional_number(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace bq::app::shell
