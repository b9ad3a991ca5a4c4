/*
 * Keeps one account's sync state in SQLite tables through a single locked connection. A frozen
 * commit is written as a row that holds its full JSON payload beside columns derived from it, so
 * lookups filter in SQL and then decode the payload. Publication claims are rows of their own,
 * written in one transaction per call. The remote snapshot carries a generation number that rises
 * with each write, and a listing cursor can be loaded only while its row bears that same number.
 * Snapshot and cursor therefore have to change together, which the two snapshot writers ensure
 * with a transaction.
 */
#include "core/sync/engine/state_store.h"

#include <algorithm>

#include "core/json/text_format.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/text.h"

namespace bq::sync::engine {
namespace {

using local_state::run_bound;

// Measured back from the update time of the commit being saved, not from the clock. A commit
// updated at 200000 gives a cutoff of 113600: a completed row last written at 113599 may go, one
// written at 113600 stays.
constexpr int64_t kCompletedCommitRetentionSeconds = 86400;
// Counted in bytes after trimming, so an id with multi-byte characters reaches the limit with
// fewer characters. 256 bytes pass, 257 are refused.
constexpr size_t kMaxPublicationIdBytes = 256;
// The trailing slash is part of the test: neither "Brindlequay/v3" itself nor "Brindlequay/v30/x"
// starts with it.
constexpr std::string_view kV3Root = "Brindlequay/v3/";

// Writes the commit as one row. payload_json is what the loaders decode; the id list exists so
// that SQL can search and prune without decoding. All these columns are rewritten together on
// conflict, which keeps them in step with the payload, and a saved commit loses any earlier
// last_error.
Status upsert_commit_row(db::Connection& conn, std::string_view account_key,
                         const CloudFileBackedV3FrozenCommit& commit) {
  std::vector<std::string> transaction_ids;
  transaction_ids.reserve(commit.transactions.size());
  for (const auto& frozen : commit.transactions) {
    transaction_ids.push_back(frozen.reference.transaction_id);
  }
  // The receipts cover only the leading transactions counted as stored. The minimum keeps the loop
  // below inside the vector: with 3 transactions a count of 1 gives one receipt, and a count of 5
  // gives three.
  const size_t stored = static_cast<size_t>(
      std::min<uint64_t>(commit.transactions.size(), commit.stored_transaction_count));
  std::vector<records::CloudFileBackedV3TransactionRef> receipts;
  receipts.reserve(stored);
  for (size_t i = 0; i < stored; ++i) receipts.push_back(commit.transactions[i].reference);
  std::optional<std::string> expected_previous_head;
  if (commit.previous_head_metadata) {
    expected_previous_head = records::object_metadata_to_json(*commit.previous_head_metadata);
  }
  return run_bound(
      conn,
      "INSERT INTO cloud_sync_remote_commits(commit_id, account_key, writer_id, "
      "transaction_ids_json, content_receipts_json, expected_previous_head_json, payload_json, "
      "phase, last_error, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9, "
      "?10) ON CONFLICT(commit_id) DO UPDATE SET transaction_ids_json = "
      "excluded.transaction_ids_json, content_receipts_json = excluded.content_receipts_json, "
      "expected_previous_head_json = excluded.expected_previous_head_json, payload_json = "
      "excluded.payload_json, phase = excluded.phase, last_error = NULL, updated_at = "
      "excluded.updated_at",
      commit.commit_id, account_key, commit.writer_id, json::write(transaction_ids),
      records::transaction_refs_to_json(receipts), expected_previous_head,
      frozen_commit_to_json(commit), commit.phase, commit.created_at, commit.updated_at);
}

}  // namespace

FileBackedV3StateStore::FileBackedV3StateStore(db::Connection conn, std::string account_key)
    : conn_(std::move(conn)), account_key_(std::move(account_key)) {
  // IMMEDIATE takes SQLite's write lock when the transaction begins. save_remote_snapshot reads
  // the generation before it writes the next one, and no other connection can write between those
  // two steps.
  conn_.lock()->set_default_transaction_kind(db::TransactionKind::kImmediate);
}

Result<std::unique_ptr<FileBackedV3StateStore>> FileBackedV3StateStore::open(
    const std::filesystem::path& data_db, std::string account_key) {
  db::Connection conn = BQ_TRY(db::Connection::open(data_db));
  // Another connection to the same database may hold the write lock; SQLite then retries for up to
  // five seconds before the statement fails as busy.
  BQ_CHECK(conn.set_busy_timeout_ms(5000));
  return std::make_unique<FileBackedV3StateStore>(std::move(conn), std::move(account_key));
}

Result<std::optional<CloudFileBackedV3FrozenCommit>> FileBackedV3StateStore::load_frozen_commits(
    std::string_view writer_id, std::string_view writer_epoch) {
  return with_connection(
      [&](db::Connection& conn) -> Result<std::optional<CloudFileBackedV3FrozenCommit>> {
        // Rows whose payload is the bare '{}' hold no commit to decode and are passed over.
        // Creation time and commit id break ties between equal update times, so the choice of row
        // is the same on each call.
        const auto payload = BQ_TRY(db::query_optional<std::string>(
            conn,
            "SELECT payload_json FROM cloud_sync_remote_commits WHERE account_key = ?1 AND "
            "writer_id = ?2 AND phase <> 'completed' AND payload_json <> '{}' ORDER BY "
            "updated_at DESC, created_at DESC, commit_id DESC LIMIT 1",
            &db::Statement::text, account_key_, trim_unicode_whitespace(writer_id)));
        if (!payload) return std::nullopt;
        auto commit = frozen_commit_from_json(*payload);
        if (!commit) {
          return fail(std::move(commit).error().context("decode frozen cloud commit journal"));
        }
        // The epoch is checked after the newest row has been chosen, not in the query. An older
        // unfinished row with the right epoch is therefore not returned in place of a newer one
        // from another epoch; the conflict is reported instead.
        if (commit->writer_epoch != trim_unicode_whitespace(writer_epoch)) {
          return fail("writer_epoch_conflict");
        }
        return std::optional<CloudFileBackedV3FrozenCommit>(std::move(*commit));
      });
}

Result<std::optional<records::CloudFileBackedV3FrozenTransaction>>
FileBackedV3StateStore::load_journalled_transaction(std::string_view writer_id,
                                                    std::string_view transaction_id) {
  using Found = std::optional<records::CloudFileBackedV3FrozenTransaction>;
  return with_connection([&](db::Connection& conn) -> Result<Found> {
    // json_each expands the id column so that the row can be found without decoding each payload.
    // The writer id is trimmed, but the transaction id has to match exactly.
    const auto payload = BQ_TRY(db::query_optional<std::string>(
        conn,
        "SELECT payload_json FROM cloud_sync_remote_commits WHERE account_key = ?1 AND "
        "writer_id = ?2 AND payload_json <> '{}' AND EXISTS (SELECT 1 FROM "
        "json_each(transaction_ids_json) WHERE value = ?3) ORDER BY updated_at DESC, "
        "created_at DESC, commit_id DESC LIMIT 1",
        &db::Statement::text, account_key_, trim_unicode_whitespace(writer_id), transaction_id));
    if (!payload) return Found();
    auto commit = frozen_commit_from_json(*payload);
    if (!commit)
      return fail(std::move(commit).error().context("decode frozen cloud commit journal"));
    // The query only shows that the row lists the id; the transaction itself comes out of the
    // decoded payload. Moving it out is fine because the commit is local to this call.
    for (auto& frozen : commit->transactions) {
      if (frozen.reference.transaction_id == transaction_id) return Found(std::move(frozen));
    }
    return Found();
  });
}

Status FileBackedV3StateStore::save_frozen_commit(const CloudFileBackedV3FrozenCommit& commit) {
  return with_connection([&](db::Connection& conn) -> Status {
    // The row is written before the cleanup below, and the cleanup cannot take it: its update time
    // is the commit's own, which is never earlier than the cutoff derived from that time.
    BQ_CHECK(upsert_commit_row(conn, account_key_, commit));
    // A completed commit whose transactions the head still refers to stays:
    // its documents are what restores one the server loses.
    std::vector<std::string> referenced;
    // Gathers ids from the tails of all scopes in this commit's head. The DELETE receives them as
    // one JSON array, so the number of bound parameters does not grow with the tails.
    for (const auto& [scope, entry] : commit.head.scopes.entries) {
      for (const auto& ref : entry.tail) referenced.push_back(ref.transaction_id);
    }
    // Applies to completed rows of all the account's writers, not just this commit's. One
    // referenced id is enough to keep a whole row. A NULL id column is read as an empty list, so
    // such a row is judged by phase and age alone.
    return run_bound(
        conn,
        "DELETE FROM cloud_sync_remote_commits WHERE account_key = ?1 AND phase = "
        "'completed' AND updated_at < ?2 AND NOT EXISTS (SELECT 1 FROM "
        "json_each(coalesce(transaction_ids_json, '[]')) AS t WHERE t.value IN (SELECT value "
        "FROM json_each(?3)))",
        account_key_,
        local_state::saturating_sub(commit.updated_at, kCompletedCommitRetentionSeconds),
        json::write(referenced));
  });
}

// Does not set the phase itself: the caller passes a commit whose phase is already "completed".
// With another phase the row would still count as unfinished for load_frozen_commits.
Status FileBackedV3StateStore::complete_frozen_commit(const CloudFileBackedV3FrozenCommit& commit) {
  return save_frozen_commit(commit);
}

// Validates the identity and all the paths before touching the database, so one bad path means
// that none of the call's paths is claimed.
Status FileBackedV3StateStore::add_publication_claim(std::string_view writer_id,
                                                     std::string_view publication_id,
                                                     const std::vector<std::string>& paths,
                                                     int64_t now) {
  const std::string_view writer = trim_unicode_whitespace(writer_id);
  const std::string_view publication = trim_unicode_whitespace(publication_id);
  if (writer.empty() || publication.empty() || publication.size() > kMaxPublicationIdBytes) {
    return fail("invalid v3 publication claim identity");
  }
  std::vector<std::string> normal;
  normal.reserve(paths.size());
  for (const std::string& path : paths) normal.push_back(BQ_TRY(records::build_cloud_path(path)));
  // Duplicates are removed after build_cloud_path has run, so inputs that it turns into the same
  // string give one row.
  std::sort(normal.begin(), normal.end());
  normal.erase(std::unique(normal.begin(), normal.end()), normal.end());
  for (const std::string& path : normal) {
    if (!path.starts_with(kV3Root)) return fail("invalid v3 publication claim path");
  }
  // An empty path list succeeds without a transaction, though the writer and publication ids have
  // been checked by then.
  if (normal.empty()) return {};
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // Claiming a path again keeps its created_at and never moves updated_at back: a row at 500
    // claimed again with now 400 stays at 500. The statement is prepared once and reused for each
    // path.
    auto insert = BQ_TRY(conn.prepare(
        "INSERT INTO cloud_sync_publication_claims(account_key, writer_id, publication_id, path, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT(account_key, "
        "writer_id, publication_id, path) DO UPDATE SET updated_at = MAX(updated_at, "
        "excluded.updated_at)"));
    for (const std::string& path : normal) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset has to come before bind_all.
      BQ_CHECK(insert.reset());
      insert.bind_all(account_key_, writer, publication, path, now);
      BQ_CHECK(insert.run());
    }
    return txn.commit();
  });
}

// Removes the claims of one publication only. A path that another publication of the same writer
// also claims keeps that other row and is still listed by list_claimed_paths.
Status FileBackedV3StateStore::remove_publication_claims(std::string_view writer_id,
                                                         std::string_view publication_id) {
  return with_connection([&](db::Connection& conn) {
    return run_bound(conn,
                     "DELETE FROM cloud_sync_publication_claims WHERE account_key = ?1 AND "
                     "writer_id = ?2 AND publication_id = ?3",
                     account_key_, trim_unicode_whitespace(writer_id),
                     trim_unicode_whitespace(publication_id));
  });
}

Result<std::vector<std::string>> FileBackedV3StateStore::list_claimed_paths(
    std::string_view writer_id) {
  return with_connection([&](db::Connection& conn) -> Result<std::vector<std::string>> {
    // Two publications may claim the same path in separate rows; DISTINCT folds them into one
    // entry.
    auto stmt = BQ_TRY(
        conn.prepare("SELECT DISTINCT path FROM cloud_sync_publication_claims WHERE account_key = "
                     "?1 AND writer_id = ?2 ORDER BY path ASC"));
    stmt.bind_all(account_key_, trim_unicode_whitespace(writer_id));
    std::vector<std::string> out;
    while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
    return out;
  });
}

Result<std::optional<std::string>> FileBackedV3StateStore::load_provider_delta_cursor(
    std::string_view prefix) {
  const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
  return with_connection([&](db::Connection& conn) {
    // The join drops a cursor that was taken against another snapshot: one stamped with generation
    // 4 is not returned once the snapshot is at 5. With no version 3 snapshot stored there is
    // nothing to join, so the result is none.
    return db::query_optional<std::string>(
        conn,
        "SELECT c.cursor FROM cloud_sync_provider_delta_cursors c JOIN "
        "cloud_sync_remote_snapshots s ON s.account_key = c.account_key AND s.schema_version = 3 "
        "AND s.snapshot_generation = c.snapshot_generation WHERE c.account_key = ?1 AND "
        "c.prefix = ?2 LIMIT 1",
        &db::Statement::text, account_key_, normal);
  });
}

Status FileBackedV3StateStore::update_provider_delta_cursor(std::string_view prefix,
                                                            std::optional<std::string_view> cursor,
                                                            int64_t now) {
  const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
  // An absent cursor and one of whitespace alone both become an empty view, so the single test
  // below covers both.
  const std::string_view trimmed = cursor ? trim_unicode_whitespace(*cursor) : std::string_view();
  return with_connection([&](db::Connection& conn) {
    if (!trimmed.empty()) {
      // The conflict branch leaves snapshot_generation alone. A cursor that save_remote_snapshot
      // stamped with 7 still has 7 after this update, and loads for as long as the snapshot stays
      // at 7.
      return run_bound(conn,
                       "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, cursor, "
                       "updated_at) VALUES(?1, ?2, ?3, ?4) ON CONFLICT(account_key, prefix) DO "
                       "UPDATE SET cursor = excluded.cursor, updated_at = excluded.updated_at",
                       account_key_, normal, trimmed, now);
    }
    return run_bound(conn,
                     "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 AND "
                     "prefix = ?2",
                     account_key_, normal);
  });
}

// Returns the stored text undecoded; load_trusted_remote_snapshot applies the reader. A row with
// another schema version reads as no snapshot.
Result<std::optional<std::string>> FileBackedV3StateStore::load_remote_snapshot() {
  return with_connection([&](db::Connection& conn) {
    return db::query_optional<std::string>(
        conn,
        "SELECT payload_json FROM cloud_sync_remote_snapshots WHERE account_key = ?1 AND "
        "schema_version = 3",
        &db::Statement::text, account_key_);
  });
}

namespace {

// Checks JSON syntax only and throws the parsed value away. Both snapshot writers call it before
// they open a transaction, so malformed text never replaces the stored payload.
Status validate_snapshot_json(std::string_view snapshot) {
  auto parsed = json::parse(snapshot);
  if (!parsed) return fail(std::move(parsed).error().context("validate v3 remote snapshot json"));
  return {};
}

}  // namespace

Status FileBackedV3StateStore::replace_remote_snapshot(std::string_view snapshot, int64_t now) {
  BQ_CHECK(validate_snapshot_json(snapshot));
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // The first snapshot gets generation 1. On conflict the number is raised from the stored row
    // inside the statement, for example from 7 to 8, so no separate read is needed.
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO cloud_sync_remote_snapshots(account_key, schema_version, "
                       "payload_json, snapshot_generation, updated_at) VALUES(?1, 3, ?2, 1, ?3) "
                       "ON CONFLICT(account_key) DO UPDATE SET schema_version = 3, payload_json = "
                       "excluded.payload_json, snapshot_generation = snapshot_generation + 1, "
                       "updated_at = excluded.updated_at",
                       account_key_, snapshot, now));
    // Shares the transaction with the snapshot write, so another connection never sees the new
    // payload beside cursors that belong to the old one.
    BQ_CHECK(run_bound(conn,
                       "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 AND "
                       "prefix NOT LIKE 'pull/%'",
                       account_key_));
    return txn.commit();
  });
}

Status FileBackedV3StateStore::save_remote_snapshot(std::string_view snapshot,
                                                    std::string_view prefix,
                                                    std::optional<std::string_view> cursor,
                                                    int64_t now) {
  BQ_CHECK(validate_snapshot_json(snapshot));
  const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
  const std::string_view trimmed = cursor ? trim_unicode_whitespace(*cursor) : std::string_view();
  return with_connection([&](db::Connection& conn) -> Status {
    auto txn = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    // Read separately, unlike in replace_remote_snapshot, because the same number must go into
    // both the snapshot row and the cursor row. The schema version is not filtered, so a row of
    // another version has its count continued.
    const auto stored = BQ_TRY(db::query_optional<int64_t>(
        conn, "SELECT snapshot_generation FROM cloud_sync_remote_snapshots WHERE account_key = ?1",
        &db::Statement::integer, account_key_));
    // A stored 4 becomes 5, and an account without a row starts at 1. The addition stops at the
    // largest int64 instead of overflowing.
    const int64_t generation = stored ? local_state::saturating_add(*stored, 1) : 1;
    BQ_CHECK(run_bound(conn,
                       "INSERT INTO cloud_sync_remote_snapshots(account_key, schema_version, "
                       "payload_json, snapshot_generation, updated_at) VALUES(?1, 3, ?2, ?3, ?4) "
                       "ON CONFLICT(account_key) DO UPDATE SET schema_version = 3, payload_json = "
                       "excluded.payload_json, snapshot_generation = excluded.snapshot_generation, "
                       "updated_at = excluded.updated_at",
                       account_key_, snapshot, generation, now));
    if (!trimmed.empty()) {
      // Stamping the cursor with the new generation makes it loadable at once. Cursors of other
      // prefixes keep their older number, and load_provider_delta_cursor no longer returns them.
      BQ_CHECK(run_bound(conn,
                         "INSERT INTO cloud_sync_provider_delta_cursors(account_key, prefix, "
                         "cursor, snapshot_generation, updated_at) VALUES(?1, ?2, ?3, ?4, ?5) ON "
                         "CONFLICT(account_key, prefix) DO UPDATE SET cursor = excluded.cursor, "
                         "snapshot_generation = excluded.snapshot_generation, updated_at = "
                         "excluded.updated_at",
                         account_key_, normal, trimmed, generation, now));
    } else {
      // Without a usable cursor the old row of this prefix is removed in the same transaction, so
      // the new snapshot has no cursor for it.
      BQ_CHECK(run_bound(conn,
                         "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1 "
                         "AND prefix = ?2",
                         account_key_, normal));
    }
    return txn.commit();
  });
}

Status FileBackedV3StateStore::delete_remote_snapshot() {
  return with_connection([&](db::Connection& conn) -> Status {
    BQ_CHECK(run_bound(conn, "DELETE FROM cloud_sync_remote_snapshots WHERE account_key = ?1",
                       account_key_));
    // The cursors have to go with the snapshot because numbering starts again at 1 for the next
    // one: a cursor left behind with generation 1 would match that new snapshot by accident.
    return run_bound(conn, "DELETE FROM cloud_sync_provider_delta_cursors WHERE account_key = ?1",
                     account_key_);
  });
}

}  // namespace bq::sync::engine
