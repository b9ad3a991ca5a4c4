#include "core/sync/engine/head_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/reencoding_checks.h"
#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"

namespace bq::sync::engine {
namespace {

using KnownHeadResult = Result<std::optional<CloudFileBackedV3KnownHead>>;

bool is_own_writer(const EngineContext& context, std::string_view writer_id) {
  return writer_id == context.writer_id;
}

// Damaged or vanished anchors are passed over so that one bad anchor never
// hides the others.
bool anchor_skippable(const Error& error) {
  const auto* cause = records::find_typed_error_cause(error);
  if (cause == nullptr) return false;
  return std::holds_alternative<domain::reference_error::InvalidRemoteObject>(*cause) ||
         std::holds_alternative<domain::reference_error::ReferencedObjectMissing>(*cause);
}

}  // namespace

KnownHeadResult read_listed_head(const EngineContext& context, std::string_view writer_id,
                                 const CloudFileBackedObjectMetadata& listed) {
  if (!context.etag_compare_and_swap) return read_head_from_generations(context, writer_id);
  const std::string path = log::head_path(writer_id);
  const bool own = is_own_writer(context, writer_id);
  auto object = BQ_TRY(read_reference_object(*context.provider, path, own));
  // It was listed a moment ago, so its absence is a broken reference.
  if (!object) return fail(log::referenced_object_missing(path, own));
  auto known = log::read_writer_head(writer_id, object->metadata, object->bytes);
  if (known) return KnownHeadResult(std::move(*known));
  // This device's own head document damaged: only this device writes it,
  // so a generation standing in would leave it damaged for good (and every
  // other device reading around it) while the device has nothing to send.
  // The damage is reported instead, which makes the repair of the own
  // history due and rebuilds the document.
  if (own) return fail(std::move(known).error());

  // Another writer's corrupt head document: the newest verified generation
  // stands in.
  auto generation = BQ_TRY(read_head_from_generations(context, writer_id));
  if (!generation) {
    Error error(
        fmt::format("v3 corrupt writer head has no verified committed generation: {}", writer_id));
    error.cause = std::make_shared<const Error>(
        mark_foreign_reference_error(context, writer_id, std::move(known).error()));
    return fail(std::move(error));
  }
  // The listed metadata lets the next load find the document unchanged and
  // reuse this head without reading the corrupt document again.
  return KnownHeadResult(
      CloudFileBackedV3KnownHead{std::move(generation->head), listed, std::nullopt});
}

KnownHeadResult fetch_writer_head(const EngineContext& context, std::string_view writer_id) {
  const std::string checked = BQ_TRY(log::validate_writer_id(writer_id, "writer_id"));
  if (!context.etag_compare_and_swap) return read_head_from_generations(context, checked);
  const bool own = is_own_writer(context, checked);
  auto object = BQ_TRY(read_reference_object(*context.provider, log::head_path(checked), own));
  if (!object) return KnownHeadResult();
  auto known = log::read_writer_head(checked, object->metadata, object->bytes);
  if (!known) return fail(mark_foreign_reference_error(context, checked, std::move(known).error()));
  return KnownHeadResult(std::move(*known));
}

KnownHeadResult read_head_from_generations(const EngineContext& context,
                                           std::string_view writer_id) {
  const auto anchors = BQ_TRY(list_head_anchors(context, writer_id, std::nullopt));
  std::optional<Error> first_reference_error;
  for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
    if (it->kind != log::kAnchorKindCommitted) continue;
    auto verified = verify_head_history(*context.provider, it->head);
    if (verified) {
      CloudFileBackedV3KnownHead known{it->head, log::head_path(it->head), it->metadata};
      return KnownHeadResult(std::move(known));
    }
    if (records::find_typed_error_cause(verified.error()) == nullptr) {
      return fail(std::move(verified).error());
    }
    // The newest damaged generation is the one reported.
    if (!first_reference_error) first_reference_error = std::move(verified).error();
  }
  if (first_reference_error) return fail(std::move(*first_reference_error));
  return KnownHeadResult();
}

Result<std::vector<HeadAnchorEntry>> list_head_anchors(
    const EngineContext& context, std::string_view writer_id,
    const std::optional<std::string>& writer_epoch) {
  const std::string checked = BQ_TRY(log::validate_writer_id(writer_id, "writer_id"));
  std::string prefix = std::string(log::kHeadGenerationsPrefix) + "/" + checked;
  if (writer_epoch) prefix += "/" + *writer_epoch;
  const auto objects = BQ_TRY(records::list_all_remote_paths(*context.provider, prefix));

  std::vector<HeadAnchorEntry> entries;
  for (const CloudFileBackedObjectMetadata& object : objects) {
    std::optional<std::string_view> expected_epoch;
    if (writer_epoch) expected_epoch = *writer_epoch;
    auto anchor = read_head_anchor(context, checked, object.path, expected_epoch);
    if (!anchor) {
      if (anchor_skippable(anchor.error())) continue;
      return fail(std::move(anchor).error());
    }
    entries.push_back(
        HeadAnchorEntry{std::move(anchor->metadata), anchor->anchor.kind, anchor->anchor.head});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HeadAnchorEntry& a, const HeadAnchorEntry& b) {
                     if (a.head.generation != b.head.generation) {
                       return a.head.generation < b.head.generation;
                     }
                     const bool a_committed = a.kind == log::kAnchorKindCommitted;
                     const bool b_committed = b.kind == log::kAnchorKindCommitted;
                     if (a_committed != b_committed) return a_committed;
                     return a.metadata.path < b.metadata.path;
                   });
  return entries;
}

}  // namespace bq::sync::engine
