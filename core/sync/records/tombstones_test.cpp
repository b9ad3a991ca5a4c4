/*
 * Checks the scrub alone, the building of tombstones from a map of latest records, and the special
 * treatment of highlights. Payloads are parsed from text, changed in place and compared as written
 * JSON. The expected texts list keys alphabetically, because nlohmann::json keeps object members
 * sorted.
 */
#include "core/sync/records/tombstones.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

// The record's own updated_at is fixed at 10, apart from any updated_at inside the payload, so the
// tests can tell the two apart.
CloudFileBackedChangeRecord record(std::string type, std::string uuid, std::string payload,
                                   std::optional<int64_t> deleted_at = std::nullopt) {
  CloudFileBackedChangeRecord r;
  r.scope = CloudSyncScope::Structured;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.book_uuid = "b1";
  r.updated_at = 10;
  r.deleted_at = deleted_at;
  r.payload.value = nlohmann::json::parse(payload);
  return r;
}

TEST(TombstoneTest, ScrubKeepsIdentityAndNumbers) {
  struct Case {
    const char* payload;
    const char* scrubbed;
  };
  // The suffix rule needs a string: style_json becomes "{}", n_json with 4 stays. A key that is
  // just _json matches, json does not. The array under cfi_range and the object under name stay
  // whole, whereas ids is not an identity key and loses its entries. A string at the top has no
  // key, so even JSON text becomes "" there.
  const Case cases[] = {
      {R"({"uuid":"u","content":"secret","n":3,"ok":true,"z":null})",
       R"({"content":"","n":3,"ok":true,"uuid":"u","z":null})"},
      {R"({"style_json":"{\"a\":1}","tags":["x"],"cfi_range":["keep"]})",
       R"({"cfi_range":["keep"],"style_json":"{}","tags":[]})"},
      {R"({"nested":{"book_uuid":"b","text":"t","deep":{"name":"n","x":"y"}}})",
       R"({"nested":{"book_uuid":"b","deep":{"name":"n","x":""},"text":""}})"},
      {R"({"uuid":"a","content":"x","payload_json":"{\"k\":1}","sort_order":3,"deleted_at":5,"device_id":"d"})",
       R"({"content":"","deleted_at":5,"device_id":"","payload_json":"{}","sort_order":3,"uuid":"a"})"},
      {R"({"_json":"x","json":"y","n_json":4,"title":null,"name":{"a":"b","c":[1]},"ids":["u1"]})",
       R"({"_json":"{}","ids":[],"json":"","n_json":4,"name":{"a":"b","c":[1]},"title":null})"},
      {R"("loose text")", R"("")"},
      {R"("{\"a\":1}")", R"("")"},
      {R"([1,2])", R"([])"},
      {"7", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    nlohmann::json value = nlohmann::json::parse(c.payload);
    scrub_tombstone_payload(value, std::nullopt);
    EXPECT_EQ(json::write_json(value), c.scrubbed);
  }
}

TEST(TombstoneTest, LiveRecordsBecomeTombstonesAtTheDeletionTime) {
  LatestRecords latest;
  auto add = [&](CloudFileBackedChangeRecord r) {
    // std::move is only a cast here; the record is moved inside emplace, after make_pair has taken
    // the scope and key from it.
    latest.emplace(std::make_pair(r.scope, r.key()), std::move(r));
  };
  add(record("bookmark", "k2", R"({"uuid":"k2","book_uuid":"b1","updated_at":10,"note":"x"})"));
  add(record("highlight", "h1",
             R"({"uuid":"h1","updated_at":10,"last_uploaded_at":9,"deleted_at":null,"text":"t"})"));
  // Already deleted at 5, so it must not appear among the results, which leaves two of the three.
  add(record("bookmark", "k1", R"({"uuid":"k1"})", 5));
  const auto tombstones = entity_tombstones(latest, 50);
  ASSERT_EQ(tombstones.size(), 2u);
  // The bookmark comes first although h1 sorts before k2, so the entity type is compared ahead of
  // the id.
  EXPECT_EQ(tombstones[0].entity_uuid, "k2");
  // The record's own updated_at stays 10; only the stamp inside the payload moves to 50.
  EXPECT_EQ(tombstones[0].updated_at, 10);
  EXPECT_EQ(tombstones[0].deleted_at, 50);
  // deleted_at is added to a payload that had none, but last_uploaded_at is not.
  EXPECT_EQ(json::write_json(tombstones[0].payload.value),
            R"({"book_uuid":"b1","deleted_at":50,"note":"","updated_at":50,"uuid":"k2"})");
  // Here deleted_at was null and last_uploaded_at was 9; both become 50.
  EXPECT_EQ(json::write_json(tombstones[1].payload.value),
            R"({"deleted_at":50,"last_uploaded_at":50,"text":"","updated_at":50,"uuid":"h1"})");
  EXPECT_EQ(tombstones[1].book_uuid, "b1");

  LatestRecords gone;
  // With only a deleted record in the map, the result is empty.
  gone.emplace(std::make_pair(CloudSyncScope::Notes, CloudSyncEntityKey{"note", "n"}),
               record("note", "n", "{}", 3));
  EXPECT_TRUE(entity_tombstones(gone, 9).empty());
}

// A deleted highlight's record keeps its colour, so that the tombstone
// still reads as a highlight for every reader; everything else of its
// content is emptied as for any kind, and other kinds lose their colour.
TEST(TombstoneTest, AHighlightTombstoneKeepsItsColourAndNothingElseOfItsContent) {
  struct Case {
    const char* entity_type;
    const char* payload;
    const char* scrubbed;
  };
  // A null colour is not a string, so it is not set aside, and the scrub leaves null alone. The
  // loose text is no object and has no colour to look up. The folder keeps its name, an identity
  // key, but not its colour.
  const Case cases[] = {
      {"highlight", R"({"uuid":"h1","text":"words","color":"#ED8FB4","style":"underline"})",
       R"({"color":"#ED8FB4","style":"","text":"","uuid":"h1"})"},
      {"highlight", R"({"uuid":"h1","color":null})", R"({"color":null,"uuid":"h1"})"},
      {"highlight", R"("loose text")", R"("")"},
      {"book_folder", R"({"uuid":"f1","name":"Shelf","color":"#112233"})",
       R"({"color":"","name":"Shelf","uuid":"f1"})"},
      {"bookmark", R"({"uuid":"k1","color":"yellow"})", R"({"color":"","uuid":"k1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    nlohmann::json value = nlohmann::json::parse(c.payload);
    scrub_entity_tombstone(c.entity_type, value);
    EXPECT_EQ(json::write_json(value), c.scrubbed);
  }

  // The tombstones of entities deleted by key keep it too.
  LatestRecords latest;
  // Kept as a named record because its scope and key are read for the map key and the record is
  // then copied in.
  auto live = record("highlight", "h1", R"({"uuid":"h1","text":"t","color":"yellow"})");
  latest.emplace(std::make_pair(live.scope, live.key()), live);
  const auto tombstones = entity_tombstones(latest, 50);
  ASSERT_EQ(tombstones.size(), 1u);
  EXPECT_EQ(json::write_json(tombstones[0].payload.value),
            R"({"color":"yellow","deleted_at":50,"text":"","uuid":"h1"})");
}

}  // namespace
}  // namespace bq::sync::records
