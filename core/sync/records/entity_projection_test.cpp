/*
 * Exercises the projection rules with small hand-made records, whose expected results are written
 * out as short strings. The helpers build records without link changes, so a test that needs them
 * attached calls attach_link_changes first, and the others lean on the links that a record
 * implies. Printers turn links and record lists into one line, which makes order part of each
 * comparison. Several tests feed a result back into the same functions, to show that folding a
 * projection again loses nothing.
 */
#include "core/sync/records/entity_projection.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

using Records = std::vector<CloudFileBackedChangeRecord>;
using Kind = CloudFileBackedRelationKind;

// Leaves link_changes empty. The version of the result is the later of updated_at and deleted_at,
// as the cases below show: updated at 2 and deleted at 4 gives links of version 4.
CloudFileBackedChangeRecord record(CloudSyncScope scope, std::string type, std::string uuid,
                                   int64_t updated_at,
                                   nlohmann::json payload = nlohmann::json::object(),
                                   std::optional<std::string> book = std::nullopt,
                                   std::optional<int64_t> deleted_at = std::nullopt) {
  CloudFileBackedChangeRecord r;
  r.scope = scope;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.updated_at = updated_at;
  r.payload.value = std::move(payload);
  r.book_uuid = std::move(book);
  r.deleted_at = deleted_at;
  return r;
}

// A note block without a book, so the one link it implies is the required parent named by
// note_uuid in its payload.
CloudFileBackedChangeRecord block(std::string uuid, std::string note, int64_t at,
                                  std::optional<int64_t> deleted = std::nullopt) {
  return record(CloudSyncScope::Notes, "note_block", std::move(uuid), at,
                {{"note_uuid", std::move(note)}}, std::nullopt, deleted);
}

// "relation>type:uuid@version" per link, "~" in front of a tombstone.
std::string links(const CloudFileBackedChangeRecord& r) {
  // The links are printed in stored order and not sorted here, so an expected string also pins the
  // order by link key.
  std::string out;
  for (const auto& l : r.link_changes) {
    if (!out.empty()) out += ' ';
    out += (l.tombstone ? "~" : "") + l.relation + ">" + l.target.entity_type + ":" +
           l.target.entity_uuid + "@" + std::to_string(l.version);
  }
  return out;
}

// Keeps the order of the list, which lets a test tell records appended to a batch from records
// sorted by key.
std::string keys(const Records& records) {
  std::string out;
  for (const auto& r : records)
    out += (out.empty() ? "" : " ") + r.entity_type + ":" + r.entity_uuid;
  return out;
}

TEST(EntityProjection, KeysMustFitTheirScope) {
  struct Case {
    CloudSyncScope scope;
    std::string type;
    std::string uuid;
    bool fits;
  };
  // The pair of 512 and 513 bytes marks the limit on the id from both sides. The same "note" fits
  // Notes but not Structured, and "Note" fits nowhere since types are compared by exact case. An
  // id of a space and a tab counts as blank, just like the empty one.
  const Case cases[] = {
      {CloudSyncScope::Notes, "note", "n1", true},
      {CloudSyncScope::Structured, "note", "n1", false},
      {CloudSyncScope::Catalog, "book_file", "b1:ab", true},
      {CloudSyncScope::Account, "reading_session_slice", std::string(512, 'x'), true},
      {CloudSyncScope::Account, "reading_session_slice", std::string(513, 'x'), false},
      {CloudSyncScope::Notes, "note", " \t", false},
      {CloudSyncScope::Notes, "note", "", false},
      {CloudSyncScope::Notes, "Note", "n1", false},
      {CloudSyncScope::Account, "font", "f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_key_fits_scope(record(c.scope, c.type, c.uuid, 1)), c.fits) << c.type;
  }
}

TEST(EntityProjection, LinkChangesMustBeWellFormedAndOrdered) {
  CloudFileBackedChangeRecord base = block("k1", "n1", 5);
  Records batch{base};
  attach_link_changes(batch, {});
  // The refusals below mean something only if the unchanged link passes, since each of them alters
  // one thing in it.
  ASSERT_TRUE(link_changes_are_valid(batch[0]));
  // With no previous records the block gets one live link, required_parent.note to note n1 at
  // version 5. This is the starting point for each case.
  const CloudFileBackedLinkChange good = batch[0].link_changes[0];
  struct Case {
    const char* name;
    std::vector<CloudFileBackedLinkChange> links;
    bool valid;
  };
  // Changes a copy, so that one case cannot leak its edit into the next.
  auto with = [&](auto change) {
    CloudFileBackedLinkChange l = good;
    change(l);
    return l;
  };
  // The relation "z" sorts after "required_parent.note", so good then z ascends and z then good
  // does not. Two equal links fail because the order must be strict. Version 4 fails against the
  // record's 5, and source k2 fails against the record's own id k1.
  const Case cases[] = {
      {"none", {}, true},
      {"one", {good}, true},
      {"two in order", {good, with([](auto& l) { l.relation = "z"; })}, true},
      {"out of order", {with([](auto& l) { l.relation = "z"; }), good}, false},
      {"repeated", {good, good}, false},
      {"relation of 128 bytes", {with([](auto& l) { l.relation = std::string(128, 'r'); })}, true},
      {"relation of 129 bytes", {with([](auto& l) { l.relation = std::string(129, 'r'); })}, false},
      {"empty relation", {with([](auto& l) { l.relation.clear(); })}, false},
      {"other version", {with([](auto& l) { l.version = 4; })}, false},
      {"other source", {with([](auto& l) { l.source.entity_uuid = "k2"; })}, false},
      {"blank target id", {with([](auto& l) { l.target.entity_uuid = " "; })}, false},
      {"target type of 129 bytes",
       {with([](auto& l) { l.target.entity_type = std::string(129, 't'); })},
       false},
      {"a tombstone is not tested", {with([](auto& l) { l.tombstone = true; })}, true},
  };
  for (const Case& c : cases) {
    // Starts from the bare block at version 5 and puts in the links of the case, so the record's
    // key and version stay fixed while the links vary.
    CloudFileBackedChangeRecord r = base;
    r.link_changes = c.links;
    EXPECT_EQ(link_changes_are_valid(r), c.valid) << c.name;
  }
}

TEST(EntityProjection, LinksAKindImplies) {
  struct Case {
    CloudFileBackedChangeRecord record;
    std::string links;
  };
  // A parent id counts only when it is a string in an object payload: note_uuid 7 and a payload
  // that is an array imply no parent. A book file takes its parent from book_uuid and not from its
  // own id, so "b1:ab" without a book implies nothing. The deleted membership gives tombstones at
  // version 4, its deletion time, and not at 2.
  const Case cases[] = {
      {record(CloudSyncScope::Notes, "note_block", "k", 3, {{"note_uuid", 7}}, "b1"),
       "context.book>book:b1@3"},
      {record(CloudSyncScope::Catalog, "book_file", "b1:ab", 3), ""},
      {record(CloudSyncScope::Catalog, "book_file", "b1:ab", 3, {}, "b1"),
       "context.book>book:b1@3 required_parent.book>book:b1@3"},
      {record(CloudSyncScope::Structured, "book_folder_membership", "b1", 2,
              {{"folder_uuid", "f1"}}, "b1", 4),
       "~context.book>book:b1@4 ~required_parent.folder>book_folder:f1@4"},
      {record(CloudSyncScope::AskBook, "ask_book_message", "m", 1, {{"thread_uuid", "t"}}),
       "required_parent.ask_thread>ask_book_thread:t@1"},
      {record(CloudSyncScope::Notes, "note_block", "k", 1, nlohmann::json::array({"note_uuid"})),
       ""},
  };
  for (const Case& c : cases) {
    CloudFileBackedChangeRecord r = c.record;
    // The derived links are put into a copy because the printer reads link_changes.
    r.link_changes = derived_link_changes(c.record);
    EXPECT_EQ(links(r), c.links) << c.record.entity_type;
  }
}

TEST(EntityProjection, OneWinnerPerEntityWhateverTheOrder) {
  const auto note = [](std::string title, int64_t at, std::optional<int64_t> deleted) {
    return record(CloudSyncScope::Notes, "note", "n1", at, {{"title", std::move(title)}},
                  std::nullopt, deleted);
  };
  struct Case {
    const char* name;
    Records records;
    std::string winner;
  };
  // At a tie the deletion wins even though its updated_at is lower: updated at 3 and deleted at 5
  // equals a live version 5. Two live records at 5 differ first in the title within their
  // canonical texts, so "b" beats "a".
  const Case cases[] = {
      {"greater version", {note("old", 1, std::nullopt), note("new", 2, std::nullopt)}, "new"},
      {"tombstone at a tie", {note("live", 5, std::nullopt), note("gone", 3, 5)}, "gone"},
      {"greater text at a tie", {note("a", 5, std::nullopt), note("b", 5, std::nullopt)}, "b"},
  };
  for (const Case& c : cases) {
    // Each case runs in both orders, since devices may receive the same records in a different
    // sequence and must still agree on the winner.
    for (bool reversed : {false, true}) {
      Records records = c.records;
      if (reversed) std::reverse(records.begin(), records.end());
      const EntityProjection projection = project_entity_relations(records);
      // Stops the test here if the projection is empty, before begin() is dereferenced below.
      ASSERT_EQ(projection.size(), 1u);
      EXPECT_EQ(projection.begin()->second.payload.value.at("title"), c.winner) << c.name;
      EXPECT_TRUE(link_changes_are_valid(projection.begin()->second));
    }
  }
}

TEST(EntityProjection, ABookKeepsTheBestCoverOfItsLiveVersions) {
  // Mode, source and object are the same in all covers built here, so the cover's version alone
  // decides which is greater. Without a cover version the payload has no cover member at all.
  const auto book = [](int64_t at, std::optional<int64_t> cover_version,
                       std::optional<int64_t> deleted = std::nullopt) {
    nlohmann::json payload = {{"book_uuid", "b1"}, {"title", "t"}};
    if (cover_version) {
      payload["cover"] = {{"version", *cover_version},
                          {"mode", "generated"},
                          {"source", "generated"},
                          {"object", nullptr}};
    }
    return record(CloudSyncScope::Catalog, "book", "b1", at, payload, "b1", deleted);
  };
  // The winner is chosen by record version and the cover by its own order, independently. Version
  // 3 wins without a cover and receives cover 4 from version 1, passing over cover 2 from version
  // 2.
  auto projection = project_entity_relations({book(1, 4), book(2, 2), book(3, std::nullopt)});
  EXPECT_EQ(projection.begin()->second.payload.value.at("cover").at("version"), 4);
  EXPECT_EQ(projection.begin()->second.updated_at, 3);
  // A cover that does not read is no cover.
  auto unreadable = book(4, std::nullopt);
  // The winner itself holds the bad value, so this also shows that a readable cover from an older
  // live version replaces it.
  unreadable.payload.value["cover"] = "none";
  projection = project_entity_relations({book(1, 4), unreadable});
  EXPECT_EQ(projection.begin()->second.payload.value.at("cover").at("version"), 4);
  // A deleted winner gets no cover written into it.
  projection = project_entity_relations({book(1, 4), book(2, std::nullopt, 2)});
  // Cover 4 belonged to a live version, yet by default nothing of it reaches the payload of the
  // deletion at 2.
  EXPECT_FALSE(projection.begin()->second.payload.value.contains("cover"));
  // Unless it is asked to keep them: then it carries the greatest, which a
  // later live version with a lesser cover, projected over it, still gets.
  projection = project_entity_relations({book(1, 4), book(2, std::nullopt, 2)},
                                        DeletedBookCovers::kKept);
  EXPECT_EQ(projection.begin()->second.payload.value.at("cover").at("version"), 4);
  // From here only the folded winner goes on; the live version 1 that brought cover 4 is gone. The
  // deletion's payload is the one place left that holds it.
  auto later = projected_records(projection);
  // Live at 3, this beats the deletion at 2, but its own cover 2 is less than the kept cover 4.
  later.push_back(book(3, 2));
  projection = project_entity_relations(later, DeletedBookCovers::kKept);
  EXPECT_EQ(projection.begin()->second.payload.value.at("cover").at("version"), 4);
  // The winner is the live version 3; only the cover came from the deletion, not its deletion
  // time.
  EXPECT_FALSE(projection.begin()->second.deleted_at);
}

TEST(EntityProjection, AMovedBlockCarriesItsOldParentAsATombstone) {
  Records committed{block("k1", "A", 1)};
  attach_link_changes(committed, {});
  EXPECT_EQ(links(committed[0]), "required_parent.note>note:A@1");

  Records moved{block("k1", "B", 2)};
  // The block now implies only note B. The link to A is known solely from the previous version,
  // and comes back as a tombstone.
  attach_link_changes(moved, committed);
  // The tombstone takes version 2 from the new record and not 1 from the old one, as a link must
  // have its record's version to be valid. Relation and target type are equal, so the ids put A
  // before B.
  EXPECT_EQ(links(moved[0]), "~required_parent.note>note:A@2 required_parent.note>note:B@2");
  EXPECT_TRUE(link_changes_are_valid(moved[0]));

  Records both = committed;
  both.push_back(moved[0]);
  const auto projected = project_entity_relations(both);
  // Folding both versions gives the same links that attaching them to the moved block gave, so the
  // two ways of finding dropped links agree.
  EXPECT_EQ(links(projected.begin()->second), links(moved[0]));
  // Its projection is already in projected form.
  std::string once, twice;
  append_change_records(once, projected_records(projected));
  append_change_records(twice,
                        projected_records(project_entity_relations(projected_records(projected))));
  // Compared as written text, so a difference in any written member would show, not only one in
  // the links.
  EXPECT_EQ(twice, once);

  // Deleted, it carries only tombstones, one for every link ever seen.
  both.push_back(block("k1", "B", 3, 3));
  // The deleting record was added without links of its own. The one to A survives from the earlier
  // versions, and both tombstones are lifted to the winner's version 3.
  EXPECT_EQ(links(project_entity_relations(both).begin()->second),
            "~required_parent.note>note:A@3 ~required_parent.note>note:B@3");
}

TEST(EntityProjection, RequiredParentsTravelWithTheBatch) {
  const auto thread = record(CloudSyncScope::AskBook, "ask_book_thread", "t1", 1);
  const auto message = [](std::string uuid) {
    return record(CloudSyncScope::AskBook, "ask_book_message", std::move(uuid), 2,
                  {{"thread_uuid", "t1"}});
  };
  Records batch{message("m1"), message("m2")};
  // Both messages name thread t1, which must be added once and not once per message.
  const auto required = add_required_parents(batch, {thread});
  EXPECT_EQ(required, (std::set<CloudSyncEntityKey>{{"ask_book_thread", "t1"}}));
  // The parent is appended behind the records already there; the batch is not sorted again.
  EXPECT_EQ(keys(batch), "ask_book_message:m1 ask_book_message:m2 ask_book_thread:t1");

  // A parent nobody knows is named but nothing is added.
  Records orphan{block("k1", "missing", 1)};
  EXPECT_EQ(add_required_parents(orphan, {}), (std::set<CloudSyncEntityKey>{{"note", "missing"}}));
  // The returned key is how a caller learns that a required parent was named but could not be
  // supplied.
  EXPECT_EQ(orphan.size(), 1u);
}

TEST(EntityProjection, RecordsReachingABookComeWithTheirParents) {
  const Records records{
      record(CloudSyncScope::Catalog, "book", "b1", 1, {{"book_uuid", "b1"}}, "b1"),
      record(CloudSyncScope::Structured, "highlight", "h1", 2, {}, "b1"),
      record(CloudSyncScope::Structured, "highlight", "h2", 2, {}, "b2"),
      record(CloudSyncScope::Notes, "note", "n1", 3),
      record(CloudSyncScope::Notes, "note_block", "k1", 4, {{"note_uuid", "n1"}}, "b1"),
      record(CloudSyncScope::Notes, "note", "n2", 3),
  };
  // Highlight h1 and block k1 reach b1 through their book. Note n1 does not reach it and comes
  // along only as the required parent of k1, while n2, which no selected record needs, stays out.
  // The result is in key order, where "note" sorts before "note_block", and not in input order.
  EXPECT_EQ(keys(select_records_reaching(records, {{"book", "b1"}})),
            "book:b1 highlight:h1 note:n1 note_block:k1");
  EXPECT_EQ(keys(select_records_reaching(records, {{"book", "b9"}})), "");
  // Record 4 is block k1, which carries no links, so its book and note come from the links it
  // implies, joined by its own key.
  EXPECT_EQ(entity_reach_keys(records[4]),
            (std::set<CloudSyncEntityKey>{{"book", "b1"}, {"note", "n1"}, {"note_block", "k1"}}));
}

TEST(EntityProjection, CanonicalTextsOrderMembersByKey) {
  // Members are sorted inside the array element too, while array order is kept. The escaped letter
  // is written as its raw UTF-8 bytes C3 BC, not as an escape.
  EXPECT_EQ(canonical_json_text(nlohmann::json::parse(R"({"b":[{"z":1,"a":0.5}],"a":"\u00fc"})")),
            "{\"a\":\"\xC3\xBC\",\"b\":[{\"a\":0.5,\"z\":1}]}");
  Records r{block("k1", "n1", 5)};
  attach_link_changes(r, {});
  // Absent optional values are written as null and the links are part of the text, so two records
  // that differ only in their links have different texts when a tie is broken.
  EXPECT_EQ(change_record_canonical_text(r[0]),
            R"({"book_uuid":null,"deleted_at":null,"entity_type":"note_block","entity_uuid":"k1",)"
            R"("link_changes":[{"kind":"required_parent","relation":"required_parent.note",)"
            R"("source":{"entity_type":"note_block","entity_uuid":"k1"},"target":{"entity_type":)"
            R"("note","entity_uuid":"n1"},"tombstone":false,"version":5}],"payload":{"note_uuid":)"
            R"("n1"},"scope":"notes","updated_at":5})");
}

}  // namespace
}  // namespace bq::sync::records
