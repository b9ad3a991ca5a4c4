// Test driver: stores a small writer history under the folder given as its
// argument, each document at its log path (transactions, a checkpoint and
// the writer head that references them), so that a script can check the
// head's digest and references with tools of its own.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/sync/log/documents.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/log/writer_head.h"

namespace {

using namespace bq::sync;

// Log paths contain folders, so the parents are created first; create_directories throws if it
// can't. Binary mode keeps newline bytes unchanged, which matters because sizes and digests are
// computed over these exact bytes.
bool store(const std::filesystem::path& root, const std::string& path, std::string_view bytes) {
  const std::filesystem::path file = root / path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The uuid is stored in the entity field and again in the payload. It is moved into the record
// first, and the payload then copies it from there, not from the emptied parameter.
records::CloudFileBackedChangeRecord record(records::CloudSyncScope scope, std::string type,
                                            std::string uuid, std::string text) {
  records::CloudFileBackedChangeRecord r;
  r.scope = scope;
  r.entity_type = std::move(type);
  r.entity_uuid = std::move(uuid);
  r.updated_at = 1700000000;
  r.payload.value = {{"uuid", r.entity_uuid}, {"content", std::move(text)}};
  return r;
}

int run(const std::filesystem::path& root) {
  using records::CloudSyncScope;
  // The texts mix multi-byte UTF-8, quotes, a newline, a tab and a backslash, so an outside script
  // meets the JSON escaping rules. The second batch spans two scopes, so its transaction concerns
  // both Notes and Account.
  const std::vector<std::vector<records::CloudFileBackedChangeRecord>> batches{
      {record(CloudSyncScope::Notes, "note", "n1",
              "Gr\xc3\xbc\xc3\x9f"
              "e \"quoted\"\n")},
      {record(CloudSyncScope::Notes, "note", "n2", "\xe4\xb8\x96\xe7\x95\x8c"),
       record(CloudSyncScope::Account, "setting", "s1", "\t\\")},
  };
  std::vector<records::CloudFileBackedV3FrozenTransaction> frozen;
  int64_t sequence = 1;
  for (const auto& batch : batches) {
    auto t = records::new_transaction_v3_document("c1", "w", "e", sequence++, 1700000000);
    t.records = batch;
    // Encoded before the move below, which gives the transaction away. The path comes from the
    // sealed reference, so storing has to wait for the seal.
    const std::string bytes = records::encode_transaction(t);
    auto sealed = log::seal_v3_transaction(std::move(t));
    if (!sealed || !store(root, sealed->reference.path, bytes)) return 1;
    frozen.push_back(std::move(*sealed));
  }
  const std::string commit_id = "c1", writer_id = "w", writer_epoch = "e";
  const log::FrozenCommitView commit{commit_id, writer_id, writer_epoch, frozen, 1700000100};
  // An empty starting head for the commit to be applied to. Its digest is computed after the other
  // fields are set, because it depends on the head's content.
  auto base = records::CloudFileBackedV3WriterHead{};
  base.format = records::kWriterHeadFormat;
  base.schema_version = 3;
  base.writer_id = "w";
  base.writer_epoch = "e";
  base.next_sequence = 1;
  records::refresh_writer_head_digest(base);
  auto head = log::rebase_head(commit, {base, log::head_path(base), std::nullopt});
  if (!head) return 1;

  // Holds just the first batch, which was sealed as sequence 1.
  records::CloudFileBackedV3Checkpoint checkpoint{std::string(records::kCheckpointFormat),
                                                  3,
                                                  "w",
                                                  "e",
                                                  CloudSyncScope::Notes,
                                                  1,
                                                  1700000200,
                                                  batches[0]};
  std::string checkpoint_bytes;
  // The writer hands out the text in pieces and yields the digest at the end. The pieces are
  // gathered in memory because the checkpoint's path is known only after that digest.
  auto digest = log::write_checkpoint(checkpoint, [&](std::string_view piece) -> bq::Status {
    checkpoint_bytes += piece;
    return {};
  });
  if (!digest) return 1;
  auto described = log::describe_checkpoint(checkpoint, *digest);
  if (!described || !store(root, described->reference.path, checkpoint_bytes)) return 1;
  auto& notes = head->scopes.entries[CloudSyncScope::Notes];
  notes.checkpoint = described->reference;
  // A head whose tail still lists a sequence at or below the checkpoint's is refused by
  // validate_writer_head, so the first reference has to go.
  notes.tail.erase(notes.tail.begin());  // folded into the checkpoint
  // The edits above made the stored digest stale, and the validation below recomputes it.
  records::refresh_writer_head_digest(*head);
  if (!log::validate_writer_head(*head, "w")) return 1;
  // The head goes last, after the documents that it references.
  return store(root, log::head_path("w"), records::writer_head_to_json(*head)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks wrong usage, 1 a failed step in run.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  return run(argv[1]);
}
