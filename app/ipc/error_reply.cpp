#include "app/ipc/error_reply.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <variant>

#include "core/domain/cloud_errors.h"
#include "core/json/record.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_codes.h"
#include "core/utils/error_record.h"

namespace bq::app {

namespace {

bool is_busy_database(int native_code) {
  const int primary = native_code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The database's own word for a write that found no room on the disk (its
// journal, its log or a page of its file).
bool is_full_database(const Error& e) {
  return e.code == "sqlite" && (e.native_code & 0xff) == SQLITE_FULL;
}

// The storage provider's record of a failure: the record itself, or the
// one a file-backed store error carries; an answered status alone becomes
// the record of that status.
std::optional<domain::CloudRemoteError> remote_error_of(const Error& error) {
  if (const auto* remote = find_error_record<domain::CloudRemoteError>(error)) return *remote;
  const auto* store = find_error_record<domain::FileBackedStoreError>(error);
  if (!store) return std::nullopt;
  if (const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(store)) {
    return failure->error;
  }
  if (const auto* status = std::get_if<domain::file_backed::RemoteStatus>(store)) {
    return sync::storage::remote_error_from_http_status("", status->status, status->operation,
                                                        std::nullopt, std::nullopt);
  }
  return std::nullopt;
}

}  // namespace

std::string error_reply_code(const Error& error) {
  std::string coded;
  for (const Error* e = &error; e != nullptr && coded.empty(); e = e->cause.get()) coded = e->code;
  // A full disk is said as one, wherever in the chain the system (or the
  // database, whose write found no room) reported it and under no code or
  // only the general one for a failed read, write or database call: the
  // user can free space and try again.
  if (coded.empty() || coded == error_code::kIoError || coded == "sqlite") {
    for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
      if (is_no_space(*e) || is_full_database(*e)) {
        return error_code::kDiskFull;
      }
    }
  }
  if (!coded.empty()) return coded;
  if (auto remote = remote_error_of(error)) return sync::storage::failure_class_of(*remote);
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (is_busy_database(e->native_code)) return "library_busy";
  }
  if (error.sys_errno != 0) return "io_error";
  return std::string(kUnexpectedErrorCode);
}

nlohmann::ordered_json error_reply_object(const Error& error) {
  nlohmann::ordered_json out;
  out["code"] = error_reply_code(error);
  out["message"] = error.display();
  auto put = [&out](const std::string& key, auto value) {
    if (!out.contains(key)) out[key] = std::move(value);
  };
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    for (const auto& [key, value] : e->fields) put(key, value);
    if (!e->phase.empty()) put("phase", e->phase);
    if (e->entry_name) put("entry", *e->entry_name);
  }
  if (auto remote = remote_error_of(error)) {
    if (!remote->provider.empty()) put("provider", remote->provider);
    put("kind", nlohmann::ordered_json::parse(json::write(remote->kind)));
    if (remote->http_status) put("http_status", *remote->http_status);
    if (remote->provider_code) put("provider_code", *remote->provider_code);
  }
  if (error.sys_errno != 0) put("os_error", error.sys_errno);
  return out;
}

Error command_not_found(std::string_view command) {
  return Error(error_code::kCommandNotFound, fmt::format("Command {} not found", command));
}

std::string error_reply_body(const Error& error) { return error_reply_object(error).dump(); }

std::string error_reply_body(std::string_view code, std::string_view message) {
  nlohmann::ordered_json out;
  out["code"] = code;
  out["message"] = message;
  return out.dump();
}

}  // namespace bq::app
