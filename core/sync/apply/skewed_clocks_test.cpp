// Devices whose clocks disagree by minutes: a change made by a device that
// held the other's version stays, whichever clock runs ahead, and two
// changes made without each other's version leave one version on every
// device and the other kept as an open conflict, never dropped unseen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/highlights/highlight_rows.h"
#include "core/db/rows/notes/note_rows.h"
#include "core/db/schema.h"
#include "core/library/books/highlights.h"
#include "core/library/mutations/folder_mutations.h"
#include "core/sync/apply/note_records.h"
#include "core/sync/apply/structured_records.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/records/entity_codecs.h"
#include "core/sync/records/entity_projection.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::apply {
namespace {

using domain::CloudBookFolderEntry;
using domain::CloudNoteEntry;

constexpr int64_t kTrueTime = 1'800'000'000;

// One device's library in memory.
struct Device {
  db::Connection conn;

  static Device make() {
    auto conn = db::Connection::open_in_memory();
    EXPECT_TRUE(conn);
    EXPECT_TRUE(db::initialize_library_schema(*conn));
    return Device{std::move(*conn)};
  }
  void exec(const std::string& sql) {
    auto status = conn.exec(sql);
    ASSERT_TRUE(status) << status.error().message << " in " << sql;
  }
  std::string text(const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!*stmt->step()) return "";
    return stmt->optional_text(0)->value_or("");
  }
  // The folder as this device publishes it.
  CloudBookFolderEntry folder() {
    auto stmt = conn.prepare(
        "SELECT name, created_at, updated_at, deleted_at FROM book_folders WHERE uuid = 'f1'");
    EXPECT_TRUE(stmt && *stmt->step());
    CloudBookFolderEntry f;
    f.uuid = "f1";
    f.name = *stmt->text(0);
    f.created_at = *stmt->integer(1);
    f.updated_at = *stmt->integer(2);
    f.deleted_at = *stmt->optional_integer(3);
    f.device_id = "other";
    f.base_change_time = *local_state::received_version(conn, "book_folder", "f1");
    return f;
  }
  void receive(const CloudBookFolderEntry& f) {
    domain::StructuredScopeEntries page;
    page.folders = {f};
    ASSERT_TRUE(apply_structured_records(conn, page, kTrueTime));
  }
  // As a confirmed push leaves the row: synced, its version on the account.
  void pushed() {
    exec("UPDATE book_folders SET sync_status = 'synced'");
    ASSERT_TRUE(
        local_state::record_sent_version(conn, "book_folder", "book_folders", "uuid", "f1"));
  }
  void rename(const char* name, int64_t clock) {
    ASSERT_TRUE(library::mutations::rename_book_folder(conn, "f1", name, clock));
  }
  std::string name() { return text("SELECT name FROM book_folders WHERE uuid = 'f1'"); }
  // The open conflicts: policy and the two names, sorted.
  std::string conflicts() {
    return text(
        "SELECT group_concat(line, ';') FROM (SELECT policy || ':' || "
        "min(json_extract(local_snapshot_json, '$.name'), "
        "json_extract(remote_snapshot_json, '$.name')) || '/' || "
        "max(json_extract(local_snapshot_json, '$.name'), "
        "json_extract(remote_snapshot_json, '$.name')) AS line FROM cloud_sync_conflicts "
        "WHERE status = 'open' ORDER BY line)");
  }
};

// Three devices that took the folder "Shelf" from the account long ago.
std::array<Device, 3> three_devices_with_a_folder() {
  std::array<Device, 3> devices{Device::make(), Device::make(), Device::make()};
  CloudBookFolderEntry shelf;
  shelf.uuid = "f1";
  shelf.name = "Shelf";
  shelf.created_at = 100;
  shelf.updated_at = 100;
  for (Device& d : devices) d.receive(shelf);
  return devices;
}

// Of two versions of the folder sent to the account, the one its log keeps.
CloudBookFolderEntry log_keeps(const CloudBookFolderEntry& a, const CloudBookFolderEntry& b) {
  std::vector<records::CloudFileBackedChangeRecord> sent;
  for (const CloudBookFolderEntry* f : {&a, &b}) {
    records::CloudFileBackedChangeRecord r;
    r.scope = records::CloudSyncScope::Structured;
    r.entity_type = "book_folder";
    r.entity_uuid = f->uuid;
    r.updated_at = f->updated_at;
    r.deleted_at = f->deleted_at;
    r.payload.value = records::entry_to_value(*f);
    sent.push_back(std::move(r));
  }
  const auto kept = records::project_entity_relations(sent);
  EXPECT_EQ(kept.size(), 1u);
  return *records::entry_from_value<CloudBookFolderEntry>(kept.begin()->second.payload.value);
}

struct Skew {
  const char* name;
  int64_t first;   // the first device's clock against the true time
  int64_t second;  // the second device's
  int64_t gap;     // true seconds between the two renames
};

const Skew kSkews[] = {
    {"the first clock ten minutes ahead", 600, 0, 2},
    {"the second clock ten minutes behind", 0, -600, 2},
    {"one ahead, the other behind", 600, -600, 2},
    {"the second clock ahead", 0, 600, 2},
    {"right clocks, the same second", 0, 0, 0},
    {"the clocks agree on the second though the renames are 600 s apart", 0, -600, 600},
};

// The first device renames, every device receives it, then the second
// renames: the second rename is the later one and stays everywhere.
TEST(SkewedClocks, AChangeMadeOnTheVersionReceivedStaysWhateverTheClocks) {
  for (const Skew& s : kSkews) {
    auto [first, second, third] = three_devices_with_a_folder();
    first.rename("Dock", kTrueTime + s.first);
    first.pushed();
    second.receive(first.folder());
    third.receive(first.folder());
    second.rename("Quay", kTrueTime + s.gap + s.second);
    EXPECT_GT(second.folder().updated_at, first.folder().updated_at) << s.name;
    second.pushed();
    first.receive(second.folder());
    third.receive(second.folder());
    for (Device* d : {&first, &second, &third}) {
      EXPECT_EQ(d->name(), "Quay") << s.name;
      EXPECT_EQ(d->conflicts(), "") << s.name;
    }
  }
}

// Both rename the folder before either received the other's rename. Either
// the second receives the first's rename with its own still unsent, or both
// have sent theirs (a run sends before it receives) and each receives the
// other's: one name stays on every device, the later by its time, and the
// other is kept as an open conflict on every device that met both.
TEST(SkewedClocks, TwoChangesMadeWithoutEachOthersVersionKeepTheOtherAsAConflict) {
  for (const bool both_sent_first : {false, true}) {
    for (const Skew& s : kSkews) {
      const std::string label = fmt::format("{}{}", s.name, both_sent_first ? ", both sent" : "");
      auto [first, second, third] = three_devices_with_a_folder();
      first.rename("Dock", kTrueTime + s.first);
      second.rename("Quay", kTrueTime + s.gap + s.second);
      const CloudBookFolderEntry dock = first.folder();
      const CloudBookFolderEntry quay = second.folder();
      first.pushed();
      if (both_sent_first) {
        second.pushed();
        // Each first reads its own rename back from the account.
        first.receive(dock);
        second.receive(quay);
        if (dock.updated_at == quay.updated_at) {
          // The log keeps one of two versions of one second, and both
          // devices receive that one.
          const CloudBookFolderEntry kept_by_log = log_keeps(dock, quay);
          first.receive(kept_by_log);
          second.receive(kept_by_log);
        } else {
          first.receive(quay);
          second.receive(dock);
        }
        third.receive(dock);
        third.receive(quay);
      } else {
        third.receive(dock);
        second.receive(dock);
        // What the second holds now is sent on (republished when it stayed).
        const CloudBookFolderEntry sent_on = second.folder();
        second.pushed();
        first.receive(sent_on);
        third.receive(sent_on);
      }
      const std::string kept = second.name();
      for (Device* d : {&first, &third}) EXPECT_EQ(d->name(), kept) << label;
      if (dock.updated_at == quay.updated_at) {
        // Two versions of one second: kept as a pair wherever both meet.
        // With both sent, the device whose version the log kept receives
        // only its own.
        const std::string pair = "same_timestamp_content_mismatch:Dock/Quay";
        const bool second_made_it = kept == "Quay";
        EXPECT_EQ(first.conflicts(), both_sent_first && !second_made_it ? "" : pair) << label;
        EXPECT_EQ(second.conflicts(), both_sent_first && second_made_it ? "" : pair) << label;
        EXPECT_EQ(third.conflicts(), pair) << label;
        continue;
      }
      EXPECT_EQ(kept, dock.updated_at > quay.updated_at ? "Dock" : "Quay") << label;
      // Every device that met both renames keeps the one that did not stay:
      // the second always; the first and the third when Quay, made without
      // Dock, reached them after Dock.
      const std::string pair = "concurrent_change:Dock/Quay";
      const std::string met_both = both_sent_first || kept == "Quay" ? pair : "";
      EXPECT_EQ(second.conflicts(), pair) << label;
      EXPECT_EQ(first.conflicts(), met_both) << label;
      EXPECT_EQ(third.conflicts(), met_both) << label;
    }
  }
}

// A highlight deleted on one device and recoloured on another, neither
// holding the other's change: the later change time decides whether it stays
// deleted or comes back recoloured, the same on both, and each keeps the
// other's action as an open conflict.
TEST(SkewedClocks, AHighlightDeletedHereAndRecolouredThereFollowsTheLaterChange) {
  const Skew cases[] = {
      {"recoloured 30 s later, clocks right", 0, 0, 30},
      {"recoloured 30 s later by a clock ten minutes behind", 0, -600, 30},
      {"deleted by a clock ten minutes ahead, recoloured 30 s later", 600, 0, 30},
      {"recoloured 30 s later by a clock ten minutes ahead", 0, 600, 30},
  };
  constexpr const char* kRange = "epubcfi(/6/4!/4/2,/1:0,/1:9)";
  const auto published = [](Device& d) {
    auto row = db::get_book_highlight(d.conn, "h1");
    EXPECT_TRUE(row && *row);
    domain::CloudHighlightEntry entry;
    static_cast<domain::BookHighlight&>(entry) = **row;
    entry.device_id = "other";
    entry.base_change_time = *local_state::received_version(d.conn, "highlight", "h1");
    return entry;
  };
  const auto receive = [](Device& d, const domain::CloudHighlightEntry& e) {
    domain::StructuredScopeEntries page;
    page.highlights = {e};
    ASSERT_TRUE(apply_structured_records(d.conn, page, kTrueTime));
  };
  for (const Skew& s : cases) {
    domain::CloudHighlightEntry yellow;
    yellow.uuid = "h1";
    yellow.book_uuid = "b1";
    yellow.source_type = "reader";
    yellow.cfi_range = kRange;
    yellow.text = "keeper";
    yellow.color = "yellow";
    yellow.created_at = 100;
    yellow.updated_at = 100;
    std::array<Device, 2> devices{Device::make(), Device::make()};
    auto& [deleter, recolourer] = devices;
    for (Device& d : devices) {
      d.exec("INSERT INTO books (uuid, title) VALUES ('b1', 'Harbour')");
      receive(d, yellow);
    }
    ASSERT_TRUE(library::books::delete_highlight_by_uuid(deleter.conn, "h1", kTrueTime + s.first));
    db::BookHighlightUpsert blue;
    blue.text = "keeper";
    blue.color = "blue";
    blue.cfi_range = kRange;
    ASSERT_TRUE(library::books::apply_highlight_appearance(recolourer.conn, "b1", blue, {kRange},
                                                           kTrueTime + s.gap + s.second));
    const auto deletion = published(deleter);
    const auto recolour = published(recolourer);
    for (Device& d : devices) {
      d.exec("UPDATE book_highlights SET sync_status = 'synced'");
      ASSERT_TRUE(
          local_state::record_sent_version(d.conn, "highlight", "book_highlights", "uuid", "h1"));
    }
    receive(deleter, recolour);
    receive(recolourer, deletion);
    const bool recolour_later = recolour.updated_at > *deletion.deleted_at;
    for (Device* d : {&deleter, &recolourer}) {
      EXPECT_EQ(d->text("SELECT CASE WHEN deleted_at IS NULL THEN color ELSE 'deleted' END FROM "
                        "book_highlights"),
                recolour_later ? "blue" : "deleted")
          << s.name;
      EXPECT_EQ(d->text("SELECT group_concat(policy) FROM cloud_sync_conflicts WHERE status = "
                        "'open' AND entity_uuid = 'h1'"),
                "concurrent_change")
          << s.name;
    }
  }
}

// A note edited here after a version stamped ten minutes ahead was
// received: the edit is stamped after that version, and a device holding
// that version takes the edit. Edited here before that version arrived,
// the two are kept as a conflict on this device.
TEST(SkewedClocks, ANoteEditedAfterAVersionFromAClockAheadIsTheOneThatStays) {
  const auto now = static_cast<int64_t>(unix_now_secs());
  const auto with_note = [&](const char* content, std::string_view status) {
    Device d = Device::make();
    d.exec(fmt::format(
        "INSERT INTO notes (uuid, title, content, type, created_at, updated_at, sync_status) "
        "VALUES ('n1', 'Tide', '{}', 'note', 100, {}, '{}')",
        content, now + 600, status));
    return d;
  };
  const auto published = [](Device& d) {
    auto note = db::get_note_row(d.conn, "n1");
    EXPECT_TRUE(note && *note);
    CloudNoteEntry entry;
    static_cast<domain::NoteRecord&>(entry) = **note;
    entry.device_id = "other";
    return entry;
  };
  // Both hold the text written on the device whose clock is ahead.
  Device here = with_note("ahead", "synced");
  Device there = with_note("ahead", "synced");
  ASSERT_TRUE(
      db::update_note_row(here.conn, "n1", std::string("Tide"), "later", "note", std::nullopt));
  const CloudNoteEntry edit = published(here);
  EXPECT_EQ(edit.updated_at, now + 601);
  ASSERT_TRUE(apply_note_records(there.conn, std::vector{edit}, {}, now));
  EXPECT_EQ(there.text("SELECT content FROM notes"), "later");
  EXPECT_EQ(there.text("SELECT CAST(count(*) AS TEXT) FROM cloud_sync_conflicts"), "0");

  // Edited here, not yet sent, when the version from ahead arrives.
  Device edited = with_note("base", "synced");
  ASSERT_TRUE(edited.conn.exec("UPDATE notes SET updated_at = 100"));
  ASSERT_TRUE(
      db::update_note_row(edited.conn, "n1", std::string("Tide"), "mine", "note", std::nullopt));
  Device from_ahead = with_note("ahead", "synced");
  const CloudNoteEntry ahead = published(from_ahead);
  ASSERT_TRUE(apply_note_records(edited.conn, std::vector{ahead}, {}, now));
  EXPECT_EQ(edited.text("SELECT content FROM notes"), "ahead");
  EXPECT_EQ(edited.text("SELECT policy || ':' || json_extract(local_snapshot_json, '$.content') "
                        "|| '/' || json_extract(remote_snapshot_json, '$.content') FROM "
                        "cloud_sync_conflicts WHERE status = 'open'"),
            "concurrent_change:mine/ahead");
}

}  // namespace
}  // namespace bq::sync::apply
