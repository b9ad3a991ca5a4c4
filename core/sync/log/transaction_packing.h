// The two steps between a commit's change records and its uploads: the
// dependency order that puts every record after the in-commit records it
// requires, and the seal that closes one packed transaction under 1 MiB and
// pairs it with its reference.
#pragma once

#include <vector>

#include "core/sync/records/documents.h"
#include "core/utils/error.h"

namespace bq::sync::log {

// Every record once, each after the records of the list that it requires
// as parents (depth first from each position in input order; a cycle is
// cut where it closes).
std::vector<records::CloudFileBackedChangeRecord> order_records_by_dependency(
    const std::vector<records::CloudFileBackedChangeRecord>& records);

// Fails with "v3_transaction_payload_too_large" when the canonical text
// passes 1,048,576 bytes.
Result<records::CloudFileBackedV3FrozenTransaction> seal_v3_transaction(
    records::CloudFileBackedV3Transaction transaction);

}  // namespace bq::sync::log
