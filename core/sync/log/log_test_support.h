// Small builders of valid log documents for the tests of this folder.
#pragma once

#include <string>
#include <utility>

#include "core/sync/log/documents.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/records/references.h"

namespace bq::sync::log::testing {

// A note whose payload repeats its uuid. The default time of 10 can be overridden when a test
// needs records of different ages.
inline records::CloudFileBackedChangeRecord note(std::string uuid, std::string content,
                                                 int64_t updated_at = 10) {
  records::CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Notes;
  r.entity_type = "note";
  r.entity_uuid = std::move(uuid);
  r.updated_at = updated_at;
  // Reads r.entity_uuid because the uuid parameter has already been moved from.
  r.payload.value = {{"uuid", r.entity_uuid}, {"content", std::move(content)}};
  return r;
}

// The owning note is named only in the payload, under "note_uuid".
inline records::CloudFileBackedChangeRecord block(std::string uuid, std::string note_uuid) {
  records::CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Notes;
  r.entity_type = "note_block";
  r.entity_uuid = std::move(uuid);
  r.updated_at = 10;
  r.payload.value = {{"note_uuid", std::move(note_uuid)}};
  return r;
}

// The book goes into the record's own book_uuid field, and the payload is an empty JSON object,
// not null.
inline records::CloudFileBackedChangeRecord highlight(std::string uuid, std::string book) {
  records::CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Structured;
  r.entity_type = "highlight";
  r.entity_uuid = std::move(uuid);
  r.book_uuid = std::move(book);
  r.updated_at = 10;
  r.payload.value = nlohmann::json::object();
  return r;
}

// Default writer "w", epoch "e" and next sequence 1 match the defaults of transaction_of, so the
// two can be combined without arguments.
inline records::CloudFileBackedV3WriterHead empty_head(std::string writer = "w",
                                                       std::string epoch = "e") {
  records::CloudFileBackedV3WriterHead h;
  h.format = records::kWriterHeadFormat;
  h.schema_version = 3;
  h.writer_id = std::move(writer);
  h.writer_epoch = std::move(epoch);
  h.next_sequence = 1;
  // Comes after the last field is set; with_tail refreshes the digest again once it has changed
  // the head.
  records::refresh_writer_head_digest(h);
  return h;
}

// Commit id, epoch and creation time are fixed. A test that builds several transactions has to
// pass a different sequence and id for each.
inline records::CloudFileBackedV3Transaction transaction_of(
    std::vector<records::CloudFileBackedChangeRecord> records, int64_t sequence = 1,
    std::string id = "t1", std::string writer = "w") {
  records::CloudFileBackedV3Transaction t;
  t.format = records::kTransactionFormat;
  t.schema_version = 3;
  t.transaction_id = std::move(id);
  t.commit_id = "c1";
  t.writer_id = std::move(writer);
  t.writer_epoch = "e";
  t.sequence = sequence;
  t.created_at = 100;
  t.records = std::move(records);
  return t;
}

// The frozen transaction of `t`, sealed; the test fails on a seal error.
inline records::CloudFileBackedV3FrozenTransaction sealed(records::CloudFileBackedV3Transaction t) {
  auto frozen = seal_v3_transaction(std::move(t));
  // Stops the program before the dereference below can run without a value.
  if (!frozen) std::abort();
  return std::move(*frozen);
}

// `head` with the transaction's reference added to each of its scopes.
inline records::CloudFileBackedV3WriterHead with_tail(
    records::CloudFileBackedV3WriterHead head,
    const records::CloudFileBackedV3TransactionRef& ref) {
  for (CloudSyncScope scope : ref.scopes) {
    auto& entry = head.scopes.entries[scope];
    entry.tail.push_back(ref);
    // Taking the maximum keeps the watermark from moving back: at 5, adding sequence 3 leaves it
    // at 5.
    entry.watermark = std::max(entry.watermark, ref.sequence);
  }
  // Stays past the highest sequence added: a head at 1 given sequence 1 moves to 2, while one
  // already at 4 stays there.
  head.next_sequence = std::max(head.next_sequence, ref.sequence + 1);
  records::refresh_writer_head_digest(head);
  return head;
}

}  // namespace bq::sync::log::testing
