/*
 * Appends named members to a JSON object whose braces the caller writes. Each writer lets
 * ObjectWriter::key place the comma and the name, then has the value type's codec append the value
 * to the same string, so members appear in call order. The one reader here works the other way: it
 * quotes a bare kind text and passes it to the enum's JSON reader.
 */
#include "core/sync/records/run_results.h"

namespace bq::sync::records {

void ObjectWriter::key(std::string_view name) {
  if (!first) out += ',';
  first = false;
  json::append_json_string(out, name);
  out += ':';
}

namespace {

template <class T>
void member(ObjectWriter& w, std::string_view name, const T& value) {
  w.key(name);
  json::Codec<T>::write(w.out, value);
}

}  // namespace

void write_provider_error(ObjectWriter& w, const std::optional<CloudRemoteError>& error) {
  w.key("provider_error");
  if (!error) {
    w.out += "null";
    return;
  }
  // The nested object gets its own writer on the same string: its first flag starts true, so no
  // comma follows the brace, while w stays ready to put a comma before the next outer member.
  ObjectWriter inner{w.out};
  w.out += '{';
  member(inner, "provider", error->provider);
  member(inner, "kind", error->kind);
  member(inner, "operation", error->operation);
  member(inner, "http_status", error->http_status);
  member(inner, "provider_code", error->provider_code);
  member(inner, "retry_after", error->retry_after);
  member(inner, "request_id", error->request_id);
  member(inner, "retryable", error->retryable);
  member(inner, "outcome_unknown", error->outcome_unknown);
  w.out += '}';
}

void write_next_action(ObjectWriter& w, const std::optional<CloudSyncNextAction>& action) {
  member(w, "next_action", action);
}
void write_recovery_receipt(ObjectWriter& w, const std::optional<CloudSyncRecoveryReceipt>& r) {
  member(w, "recovery_receipt", r);
}
void write_additional_recovery_failures(ObjectWriter& w,
                                        const std::vector<CloudSyncRecoveryFailure>& failures) {
  member(w, "additional_recovery_failures", failures);
}
void write_provider_identity(ObjectWriter& w,
                             const std::optional<CloudSyncProviderIdentity>& identity) {
  member(w, "provider_identity", identity);
}
void write_local_overview(ObjectWriter& w, const std::optional<CloudSyncOverview>& overview) {
  member(w, "local_overview", overview);
}
void write_inflight_transaction_index(ObjectWriter& w, std::optional<uint64_t> index) {
  member(w, "inflight_transaction_index", index);
}

Result<CloudRemoteErrorKind> remote_error_kind_from_text(std::string_view text) {
  std::string quoted;
  json::append_json_string(quoted, text);
  auto kind = json::read_text<CloudRemoteErrorKind>(quoted);
  if (!kind) {
    // The position belongs to the quoted copy, not to the caller's input.
    std::string message = kind.error().message;
    // Searching from the end finds the position suffix even when the rejected text, quoted earlier
    // in the message, holds the same words.
    if (const size_t at = message.rfind(" at line "); at != std::string::npos) message.resize(at);
    return fail(std::move(message));
  }
  return *kind;
}

}  // namespace bq::sync::records
