// The writer's own transaction documents, checked against what its head
// refers to and stored again from the commit journal when one is gone or
// cut short on the server. The journal keeps every commit of the device
// with the documents it wrote (completed commits for a day after the
// device's next commit), so the document comes back byte for byte and
// every reference to it holds again; readers waiting for it then read it
// as they read any other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/sync/engine/engine_context.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/references.h"
#include "core/utils/error.h"

namespace bq::sync::engine {

struct OwnTransactionRestore {
  // The paths stored again.
  std::vector<std::string> restored;
  // Paths found gone or damaged that the journal no longer holds.
  std::vector<std::string> unrestorable;
};

// The tail references of the head, each path once, whose document is not
// listed among `stored` or is listed with another size.
std::vector<records::CloudFileBackedV3TransactionRef> missing_or_damaged_transactions(
    const records::CloudFileBackedV3WriterHead& head,
    const std::vector<records::CloudFileBackedObjectMetadata>& stored);

// The journalled document of `reference` when its bytes are the ones the
// reference names; none when the journal does not hold it or holds others.
std::optional<std::string> journalled_transaction_bytes(
    const std::optional<records::CloudFileBackedV3FrozenTransaction>& journalled,
    const records::CloudFileBackedV3TransactionRef& reference);

// Lists the context writer's transactions once and stores again, from the
// journal, each document of `head` (the writer's own) that is gone or of
// another size. A damaged document is deleted before it is written again.
Result<OwnTransactionRestore> restore_own_transactions(
    const EngineContext& context, const records::CloudFileBackedV3WriterHead& head);

}  // namespace bq::sync::engine
