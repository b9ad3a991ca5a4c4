/*
 * Runs change_record_is_valid over a table of named records, each with its expected verdict. Most
 * rows begin with a note, highlight or book from a helper and alter one aspect, so that a failing
 * row points to a single rule. Link rows replace the whole list of link changes, while the cover
 * rows work through the book's JSON payload.
 */
#include "core/sync/log/record_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sync/log/log_test_support.h"
#include "core/sync/records/tombstones.h"
namespace bq::sync::log {
namespace {

using records::CloudFileBackedChangeRecord;
using records::CloudFileBackedRelationKind;

// Builds a catalog book directly. Without a version the payload has no cover key at all, which the
// check accepts as a book without a cover; with one, it gets a complete cover object whose
// "object" entry is null.
CloudFileBackedChangeRecord book(std::string uuid, int64_t updated_at,
                                 std::optional<int64_t> cover_version) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Catalog;
  r.entity_type = "book";
  r.entity_uuid = std::move(uuid);
  r.updated_at = updated_at;
  r.payload.value = {{"title", "T"}};
  if (cover_version) {
    r.payload.value["cover"] = {{"version", *cover_version},
                                {"mode", "generated"},
                                {"source", "auto"},
                                {"object", nullptr}};
  }
  return r;
}

TEST(RecordCheckTest, RefusesRecordsOutOfShape) {
  using Mutation = std::function<void(CloudFileBackedChangeRecord&)>;
  struct Case {
    const char* name;
    CloudFileBackedChangeRecord record;
    bool valid;
  };
  // Takes the record by value, so a mutation changes a copy and the shared note stays intact for
  // later rows.
  auto with = [](CloudFileBackedChangeRecord r, const Mutation& m) {
    m(r);
    return r;
  };
  const auto note = testing::note("n", "x");
  // Id lengths are counted in bytes and 512 is inclusive, hence the pair at 512 and 513. Blank ids
  // fail because whitespace is trimmed before the emptiness test, so " \t" counts as missing. A
  // book id may be absent, but once present it must not be blank. Likewise a missing deletion time
  // is read as 0 and passes, while -1 does not.
  const Case cases[] = {
      {"a note", note, true},
      {"a highlight in notes",
       with(testing::highlight("h", "b"), [](auto& r) { r.scope = CloudSyncScope::Notes; }), false},
      {"an unknown type", with(note, [](auto& r) { r.entity_type = "notes"; }), false},
      {"uuid of 512 bytes", with(note, [](auto& r) { r.entity_uuid = std::string(512, 'u'); }),
       true},
      {"uuid of 513 bytes", with(note, [](auto& r) { r.entity_uuid = std::string(513, 'u'); }),
       false},
      {"blank uuid", with(note, [](auto& r) { r.entity_uuid = " \t"; }), false},
      {"deleted at -1", with(note, [](auto& r) { r.deleted_at = -1; }), false},
      {"updated at -1", with(note, [](auto& r) { r.updated_at = -1; }), false},
      {"blank book", with(note, [](auto& r) { r.book_uuid = "  "; }), false},
      {"a book without a cover", book("b", 1, std::nullopt), true},
      {"a book with a cover", book("b", 1, 3), true},
      {"a book whose cover does not read",
       with(book("b", 1, std::nullopt), [](auto& r) { r.payload.value["cover"] = "none"; }), false},
      {"a deleted book, its cover scrubbed with the payload",
       with(book("b", 1, 3),
            [](auto& r) {
              // Setting a deletion time makes the check skip reading the cover, so the row passes
              // whatever scrubbing leaves in the payload.
              r.deleted_at = 2;
              records::scrub_tombstone_payload(r.payload.value, std::nullopt);
            }),
       true},
      {"a link from another entity",
       with(note,
            [](auto& r) {
              // The link starts at note "other", whereas the record was built as note "n": a
              // record may carry only links that start from itself.
              r.link_changes = {{"context.book",
                                 CloudFileBackedRelationKind::ContextRoute,
                                 {"note", "other"},
                                 {"book", "b"},
                                 10,
                                 false}};
            }),
       false},
      {"a link at another version",
       with(note,
            [](auto& r) {
              // The source is the record's own note, and the version is 9 where the neighbouring
              // link rows use 10, so the version is what gets this link refused.
              r.link_changes = {{"context.book",
                                 CloudFileBackedRelationKind::ContextRoute,
                                 {"note", "n"},
                                 {"book", "b"},
                                 9,
                                 false}};
            }),
       false},
      {"links out of order",
       with(note,
            [](auto& r) {
              // Both links have the same source, target and version; the list is refused because
              // "z" stands before "a".
              r.link_changes = {{"z",
                                 CloudFileBackedRelationKind::ContextRoute,
                                 {"note", "n"},
                                 {"book", "b"},
                                 10,
                                 false},
                                {"a",
                                 CloudFileBackedRelationKind::ContextRoute,
                                 {"note", "n"},
                                 {"book", "b"},
                                 10,
                                 false}};
            }),
       false},
      {"a relation of 129 bytes",
       with(note,
            [](auto& r) {
              // The relation name's length is what differs here, as source, target and version
              // match those of the row above.
              r.link_changes = {{std::string(129, 'r'),
                                 CloudFileBackedRelationKind::ContextRoute,
                                 {"note", "n"},
                                 {"book", "b"},
                                 10,
                                 false}};
            }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on after a mismatch, so one run reports every failing row, with the
    // trace giving its name.
    EXPECT_EQ(change_record_is_valid(c.record), c.valid);
  }
}

}  // namespace
}  // namespace bq::sync::log
