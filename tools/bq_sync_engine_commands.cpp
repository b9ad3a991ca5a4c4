/*
 * Runs the engine commands of bq-sync against one account's data directory and hands the result
 * back as JSON. Arguments are checked first by a function that returns a usage text or nothing;
 * the run then parses them again and relies on that check having passed. The run wraps the storage
 * provider in a counting one, opens the account's engine on top of it, and branches by command
 * name. Committing makes its own test notes from a seed, so equal arguments give equal notes.
 * Loading reports one scope together with the counter's total and any problems met.
 */
#include "tools/bq_sync_engine_commands.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "core/db/connection.h"
#include "core/json/record.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/sync/engine/frozen_commit.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"
#include "core/utils/sha256.h"

namespace bq::tools {

namespace {

using nlohmann::ordered_json;
using sync::engine::FileBackedV3Store;
using sync::storage::FileBackedStorageProvider;

// Note times start here and rise by one per note, rather than coming from the clock, so a repeated
// run builds identical notes.
constexpr int64_t kSyntheticTimeBase = 1'700'000'000;
constexpr int64_t kMaxSyntheticNotes = 1'000'000;
// Limit on the text of all notes together, 2^30 bytes; the message in parse_commit_notes shows it
// as 1024 MiB.
constexpr int64_t kMaxSyntheticBytes = int64_t{1} << 30;

// Accepts a whole decimal number from 0 up to the int64 maximum. Empty text, a leading plus or
// space, and a value that overflows all set ec; "12x" parses as 12 but stops before the end of the
// text, so it is refused too; "-5" parses and falls to the sign test.
std::optional<int64_t> parse_count(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

struct CommitNotesArgs {
  int64_t count = 0;
  int64_t bytes = 256;
  std::string seed = "0";
};

// Reads COUNT and then option pairs. Nullopt covers both bad syntax and a request that is too
// large; the caller can't tell them apart, so the size case prints its own line.
std::optional<CommitNotesArgs> parse_commit_notes(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  CommitNotesArgs out;
  const auto count = parse_count(args[0]);
  // Zero is refused here, which also keeps the size test below from dividing by zero.
  if (!count || *count == 0) return std::nullopt;
  out.count = *count;
  // Options come as name and value, so the index moves by two and a name without a value is
  // refused. A repeated option overwrites the earlier one. The seed is free text: "--seed --bytes"
  // takes "--bytes" as the seed.
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::nullopt;
    if (args[i] == "--bytes") {
      // Zero is allowed here and gives notes with empty content.
      const auto bytes = parse_count(args[i + 1]);
      if (!bytes) return std::nullopt;
      out.bytes = *bytes;
    } else if (args[i] == "--seed") {
      out.seed = args[i + 1];
    } else {
      return std::nullopt;
    }
  }
  // The notes are built in memory before the commit: keep them to a size
  // that fits, and say so instead of failing to allocate.
  if (out.count > kMaxSyntheticNotes || out.bytes > kMaxSyntheticBytes / out.count) {
    // The test above divides the limit by the count because count times bytes could overflow
    // int64. With 1,000,000 notes the quotient is 1073, so --bytes 1073 passes and 1074 is
    // refused; the default of 256 fits any permitted count.
    fmt::print(stderr, "bq-sync: commit-notes makes at most {} notes and {} MiB of text in all\n",
               kMaxSyntheticNotes, kMaxSyntheticBytes >> 20);
    return std::nullopt;
  }
  return out;
}

std::optional<sync::records::CloudSyncScope> parse_scope(std::string_view name) {
  using sync::records::CloudSyncScope;
  // Compares with the names the log layout uses, so the command line and the log share one
  // spelling. A scope missing from this list can't be loaded from the command line.
  for (CloudSyncScope scope :
       {CloudSyncScope::Account, CloudSyncScope::Catalog, CloudSyncScope::Structured,
        CloudSyncScope::Notes, CloudSyncScope::AskBook}) {
    if (sync::log::scope_name(scope) == name) return scope;
  }
  return std::nullopt;
}

// A UUID-shaped id that follows from the seed and the index alone.
std::string synthetic_uuid(std::string_view seed, int64_t index) {
  // The hash gives 64 hex digits, of which the first 32 are cut into groups of 8, 4, 4, 4 and 12.
  // Since the count and the text size are not hashed, a later run with the same seed and a larger
  // --bytes names the same notes with longer content.
  std::string hex = sha256_hex(fmt::format("bq-sync note {} {}", seed, index));
  // Position 12 is the first digit of the third group, where a UUID carries its version.
  hex[12] = '5';
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20, 12));
}

// Text of exactly `bytes` bytes that follows from the seed and the index.
std::string synthetic_text(std::string_view seed, int64_t index, int64_t bytes) {
  std::string text;
  text.reserve(static_cast<size_t>(bytes));
  std::string block = fmt::format("bq-sync note text {} {}", seed, index);
  // Each pass hashes the block before it, so the text does not simply repeat, and adds 64 hex
  // digits and a space. For 256 bytes, four passes give 260 and the resize cuts off the last 4. A
  // shorter text is therefore a prefix of a longer one with the same seed and index.
  while (static_cast<int64_t>(text.size()) < bytes) {
    block = sha256_hex(block);
    text += block;
    text += ' ';
  }
  text.resize(static_cast<size_t>(bytes));
  return text;
}

// Needs arguments that have passed parse_commit_notes, since all the notes are held in memory at
// once. Indexes run from 0, so raising the count under the same seed keeps the earlier notes as
// they were and adds new ones after them.
sync::engine::NotesScopeEntries synthetic_notes(const CommitNotesArgs& a) {
  sync::engine::NotesScopeEntries entries;
  entries.notes.reserve(static_cast<size_t>(a.count));
  for (int64_t i = 0; i < a.count; ++i) {
    domain::CloudNoteEntry note;
    note.uuid = synthetic_uuid(a.seed, i);
    note.title = fmt::format("Note {} of seed {}", i, a.seed);
    note.content = synthetic_text(a.seed, i, a.bytes);
    note.note_type = "plain";
    note.created_at = kSyntheticTimeBase + i;
    note.updated_at = kSyntheticTimeBase + i;
    note.device_id = "bq-sync";
    entries.notes.push_back(std::move(note));
  }
  return entries;
}

// Passes every call through and counts the change records in the
// transactions and checkpoints that are read, so that a load can tell how
// many records it read before folding them into one per entity.
class RecordCountingProvider final : public FileBackedStorageProvider {
 public:
  explicit RecordCountingProvider(std::shared_ptr<FileBackedStorageProvider> inner)
      : inner_(std::move(inner)) {}

  int64_t records_read() const { return records_read_; }

  // Counting happens in this method alone; the other reads, such as get_to_file and
  // get_if_changed, pass through uncounted. An object fetched twice is counted twice. The inner
  // result is returned unchanged, whether it is an error, an absent object or bytes.
  Result<std::optional<sync::storage::StoredObject>> get(const std::string& path) override {
    auto got = inner_->get(path);
    if (got && *got && is_document(path)) {
      // The false argument turns parse exceptions off: malformed bytes give a discarded value,
      // which is not an object, so they add nothing and the engine still receives them to judge
      // for itself.
      const auto value = nlohmann::json::parse((*got)->bytes, nullptr, false);
      if (value.is_object()) {
        const auto it = value.find("records");
        if (it != value.end() && it->is_array()) records_read_ += static_cast<int64_t>(it->size());
      }
    }
    return got;
  }

  // From here on, arguments and results, errors included, go through as they are. The expected
  // etags and metadata in particular must reach the inner provider unaltered, because the
  // conditional writes and deletes depend on them.
  Result<bool> probe_conditional_writes() override { return inner_->probe_conditional_writes(); }
  Result<std::optional<sync::storage::DownloadedObject>> get_to_file(
      const std::string& path, const std::filesystem::path& local,
      int64_t announced_size) override {
    return inner_->get_to_file(path, local, announced_size);
  }
  Result<sync::storage::ConditionalGet> get_if_changed(
      const std::string& path, const sync::storage::CloudFileBackedObjectMetadata& known) override {
    return inner_->get_if_changed(path, known);
  }
  Result<sync::storage::ConditionalGet> get_to_file_if_changed(
      const std::string& path, const sync::storage::CloudFileBackedObjectMetadata& known,
      const std::filesystem::path& local) override {
    return inner_->get_to_file_if_changed(path, known, local);
  }
  Status put_temp(const std::string& temp_path, std::string_view bytes) override {
    return inner_->put_temp(temp_path, bytes);
  }
  Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                       int64_t expected_size, std::string_view expected_sha256) override {
    return inner_->put_temp_file(temp_path, local, expected_size, expected_sha256);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> promote_temp(
      const std::string& temp_path, const std::string& path) override {
    return inner_->promote_temp(temp_path, path);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> put_conditional(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) override {
    return inner_->put_conditional(path, bytes, expected_etag);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> put_immutable(
      const std::string& path, std::string_view bytes) override {
    return inner_->put_immutable(path, bytes);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) override {
    return inner_->put_content_addressed(path, bytes, expected_sha256);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> put_file(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256) override {
    return inner_->put_file(path, local, expected_size, expected_sha256);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<sync::storage::CloudFileBackedObjectMetadata>& expected) override {
    return inner_->update_head(path, bytes, expected);
  }
  Result<sync::storage::CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) override {
    return inner_->put_file_conditional(path, local, expected_size, expected_sha256, expected_etag);
  }
  Status delete_object(const std::string& path) override { return inner_->delete_object(path); }
  Result<sync::storage::ConditionalDeleteOutcome> delete_conditional(
      const std::string& path,
      const sync::storage::CloudFileBackedObjectMetadata& expected) override {
    return inner_->delete_conditional(path, expected);
  }
  Status ensure_collection(const std::string& path) override {
    return inner_->ensure_collection(path);
  }
  Result<std::vector<sync::storage::CloudFileBackedObjectMetadata>> list_all(
      const std::string& prefix) override {
    return inner_->list_all(prefix);
  }
  Result<sync::storage::ListingPage> list_page(const std::string& prefix,
                                               const std::optional<std::string>& cursor) override {
    return inner_->list_page(prefix, cursor);
  }
  Result<std::optional<std::string>> provider_object_id(const std::string& path) override {
    return inner_->provider_object_id(path);
  }
  Result<std::vector<sync::storage::CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) override {
    return inner_->list_children(prefix);
  }
  Result<std::optional<sync::storage::CloudFileBackedObjectMetadata>> stat(
      const std::string& path) override {
    return inner_->stat(path);
  }

 private:
  // Limits the extra parse to the two kinds of object that are counted; a "records" array under
  // another path does not change the total.
  static bool is_document(std::string_view path) {
    return path.starts_with(sync::log::kTransactionsPrefix) ||
           path.starts_with(sync::log::kCheckpointsPrefix);
  }

  // Shared with whoever created the provider; the wrapper keeps it alive for as long as the engine
  // holds the wrapper.
  std::shared_ptr<FileBackedStorageProvider> inner_;
  int64_t records_read_ = 0;
};

// The path and key stay beside the store because journalled_record_count opens a connection of its
// own to read the journal.
struct AccountEngine {
  FileBackedV3Store store;
  std::filesystem::path data_db;
  std::string account_key;
};

// The engine of the data directory's account, as the sync host builds it.
Result<AccountEngine> open_account_engine(std::shared_ptr<FileBackedStorageProvider> provider,
                                          const std::filesystem::path& data_db,
                                          const std::string& account_key) {
  sync::local_state::AccountWriterIdentity identity;
  {
    // The inner block ends this connection's life before the state store opens the same database;
    // only the identity outlives it.
    auto conn = BQ_TRY(db::Connection::open(data_db));
    // The identity must exist before the store is opened, which takes its writer id and epoch.
    identity = BQ_TRY(sync::local_state::ensure_writer_identity(conn, account_key));
  }
  std::shared_ptr<sync::engine::FileBackedV3StateStore> journal =
      BQ_TRY(sync::engine::FileBackedV3StateStore::open(data_db, account_key));
  auto store = BQ_TRY(FileBackedV3Store::open(identity.writer_id, identity.epoch,
                                              std::move(provider), std::move(journal)));
  return AccountEngine{std::move(store), data_db, account_key};
}

// Gives an empty optional when this writer has no own head yet. commit_notes calls it on both
// sides of a commit and compares the two answers.
Result<std::optional<std::string>> own_last_commit_id(FileBackedV3Store& store) {
  auto state = BQ_TRY(sync::records::lock_v3_database_state(store.database_state()));
  if (!state->own_head) return std::optional<std::string>();
  return state->own_head->head.last_commit_id;
}

// The number of transactions of the commit that the own head names.
Result<int64_t> own_commit_transactions(FileBackedV3Store& store, const std::string& commit_id) {
  auto state = BQ_TRY(sync::records::lock_v3_database_state(store.database_state()));
  // A set, because one transaction can be referenced from the tails of several scopes: a
  // transaction listed under both notes and catalog counts once. Without an own head the result is
  // 0.
  std::set<std::string> ids;
  if (state->own_head) {
    for (const auto& [scope, entry] : state->own_head->head.scopes.entries) {
      for (const auto& ref : entry.tail) {
        if (ref.commit_id == commit_id) ids.insert(ref.transaction_id);
      }
    }
  }
  return static_cast<int64_t>(ids.size());
}

// The number of records the journal says the commit carried.
Result<int64_t> journalled_record_count(const AccountEngine& engine, const std::string& commit_id) {
  auto conn = BQ_TRY(db::Connection::open(engine.data_db));
  auto stmt = BQ_TRY(
      conn.prepare("SELECT payload_json FROM cloud_sync_remote_commits WHERE account_key = ?1 AND "
                   "commit_id = ?2"));
  stmt.bind_all(engine.account_key, commit_id);
  // No journal row for this commit counts as 0 records, not as an error; a payload that can't be
  // decoded is an error.
  if (!BQ_TRY(stmt.step())) return int64_t{0};
  const std::string payload = BQ_TRY(stmt.text(0));
  const auto commit = BQ_TRY(sync::engine::frozen_commit_from_json(payload));
  return static_cast<int64_t>(commit.source_records.size());
}

Result<ordered_json> commit_notes(AccountEngine& engine, const CommitNotesArgs& args) {
  // A degraded load is no reason not to commit; the commit decides.
  (void)engine.store.ensure_remote_state_loaded();
  // Read after the load, so that a head changed by the load is not mistaken for the result of the
  // commit below.
  const auto before = BQ_TRY(own_last_commit_id(engine.store));
  BQ_CHECK(engine.store.commit_note_changes(synthetic_notes(args)));
  const auto after = BQ_TRY(own_last_commit_id(engine.store));
  // Success of the commit call alone does not show that a new commit exists. If the own head still
  // names the same id, or there is none, the answer is a null id with zero counts. An empty id
  // before and "A" after counts as a new commit.
  if (!after || after == before) {
    return ordered_json{{"commit_id", nullptr}, {"transactions", 0}, {"committed", 0}};
  }
  return ordered_json{{"commit_id", *after},
                      {"transactions", BQ_TRY(own_commit_transactions(engine.store, *after))},
                      {"committed", BQ_TRY(journalled_record_count(engine, *after))}};
}

// Gives an array in both cases: a null list becomes an empty one, so readers of the output need no
// special case.
ordered_json problems_json(const sync::engine::LoadProblemList& problems) {
  ordered_json out = ordered_json::array();
  if (!problems) return out;
  for (const auto& p : *problems) {
    ordered_json item;
    item["writer_id"] = p.writer_id;
    // The error is written to text and parsed back so that it nests as JSON instead of appearing
    // as a quoted string.
    item["error"] = ordered_json::parse(json::write(p.error));
    item["message"] = domain::display(p.error);
    if (p.scopes) {
      ordered_json scopes = ordered_json::array();
      for (auto scope : *p.scopes) scopes.push_back(sync::log::scope_name(scope));
      item["scopes"] = scopes;
    } else {
      // Null means the problem carries no scope list, which stays distinct from a list that is
      // empty.
      item["scopes"] = nullptr;
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Problems with parts of the remote state are reported within a successful answer; the command
// fails only if the load error carries no problem list or a later step fails.
Result<ordered_json> load_scope(AccountEngine& engine, const RecordCountingProvider& counter,
                                sync::records::CloudSyncScope scope) {
  auto loaded = engine.store.load_remote_state();
  sync::engine::LoadProblemList problems;
  if (!loaded) {
    // A null list marks an error of another kind, which is passed on to the caller. Past this
    // point a non-null list is what makes the output say "degraded".
    problems = sync::engine::load_problems_of(loaded.error());
    if (!problems) return fail(std::move(loaded).error());
  }
  const auto scope_records = BQ_TRY(engine.store.load_scope_records(scope, std::nullopt));
  int64_t writers = 0;
  {
    auto state = BQ_TRY(sync::records::lock_v3_database_state(engine.store.database_state()));
    // A degraded state has its own set of heads, and the writers are counted from that one when it
    // is present.
    writers = static_cast<int64_t>(state->degraded ? state->degraded->heads.size()
                                                   : state->known_heads.size());
  }
  // The counter is read after the scope's records are loaded, so reads made by that step are
  // included. It covers all counted reads since the engine was opened, not just this scope. Three
  // changes to one note, each read once, add 3 to "change_records" while the note is one entity.
  return ordered_json{{"entities", scope_records.records.size()},
                      {"change_records", counter.records_read()},
                      {"writers", writers},
                      {"degraded", problems != nullptr},
                      {"problems", problems_json(problems)}};
}

}  // namespace

// Keep this list in step with the two functions below: run_engine_command treats a name it has no
// branch for as "load".
bool is_engine_command(std::string_view command) {
  return command == "commit-notes" || command == "load" || command == "overview" ||
         command == "repair";
}

// Returns the text to show when the arguments are wrong, and nullopt when the command may run.
std::optional<std::string> engine_command_usage_error(std::string_view command,
                                                      const std::vector<std::string>& args) {
  if (command == "commit-notes") {
    if (!parse_commit_notes(args)) return "commit-notes COUNT [--bytes N] [--seed S]";
  } else if (command == "load") {
    // The size is tested first, so args[0] exists when it is parsed.
    if (args.size() != 1 || !parse_scope(args[0])) {
      return "load takes one scope: account, catalog, structured, notes or ask_book";
    }
  } else if (!args.empty()) {
    // Reached by "overview" and "repair", and by any other name passed in.
    return std::string(command) + " takes no arguments";
  }
  return std::nullopt;
}

// Call it only after engine_command_usage_error has returned nullopt for the same command and
// arguments: the parse results and args[0] are used below without another test.
Result<ordered_json> run_engine_command(std::shared_ptr<FileBackedStorageProvider> provider,
                                        const std::filesystem::path& data_db,
                                        const std::string& account_key, std::string_view command,
                                        const std::vector<std::string>& args) {
  auto counter = std::make_shared<RecordCountingProvider>(std::move(provider));
  // The engine gets a copy of the shared pointer, so the counter that load_scope reads at the end
  // is the same object the engine fetched through.
  AccountEngine engine = BQ_TRY(open_account_engine(counter, data_db, account_key));
  if (command == "commit-notes") return commit_notes(engine, *parse_commit_notes(args));
  if (command == "overview") {
    const auto overview = BQ_TRY(engine.store.remote_overview());
    // Written and parsed back to turn the engine's record into the ordered JSON type that the
    // other commands return.
    return ordered_json::parse(json::write(overview));
  }
  if (command == "repair") {
    const auto receipt = BQ_TRY(engine.store.targeted_repair(std::nullopt, true));
    return ordered_json::parse(json::write(receipt));
  }
  return load_scope(engine, *counter, *parse_scope(args[0]));
}

}  // namespace bq::tools
