// Bad remote bytes are refused by name: each row is one way a fetched or
// stored document can be wrong, and the check or message that catches it.
#include <gtest/gtest.h>

#include <functional>

#include "core/sync/log/documents.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/log/remote_snapshot.h"
#include "core/sync/log/writer_head.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::log {
namespace {

using Check = domain::CloudFileBackedV3IntegrityCheck;
using records::CloudFileBackedObjectMetadata;

std::string upper(std::string text) {
  // The cast keeps toupper's argument in the range it is defined for. Digits are left alone, so an
  // upper-cased hash has the same length and the same hex value, and only its spelling differs.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

records::CloudFileBackedV3WriterHead stored_head() {
  auto t = testing::transaction_of({testing::note("n1", "x")});
  return testing::with_tail(testing::empty_head(), testing::sealed(std::move(t)).reference);
}

// The reported size defaults to the real byte count, so the metadata size check can fail only for
// a row that passes its own number. The parsed head is dropped and just success or the error comes
// back.
Status read_head_bytes(std::string bytes, std::optional<int64_t> reported = {}) {
  const CloudFileBackedObjectMetadata metadata{
      "Brindlequay/v3/heads/w.json", "etag", reported.value_or(static_cast<int64_t>(bytes.size())),
      1};
  auto r = read_writer_head("w", metadata, bytes);
  if (!r) return fail(r.error());
  return {};
}

// The digest is written as the head holds it. A row that edits another field therefore calls
// refresh_writer_head_digest first, or a stale digest would be a second fault.
Status read_head(const records::CloudFileBackedV3WriterHead& head) {
  return read_head_bytes(records::writer_head_to_json(head));
}

// Replaces the first `from` in the head's canonical text.
std::string head_text_with(std::string from, std::string to) {
  std::string text = records::writer_head_to_json(stored_head());
  // The digest inside the text is not recomputed. If `from` does not occur, find gives npos and
  // replace throws std::out_of_range, so a row cannot quietly run on an unchanged head.
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct Download {
  std::string bytes;
  records::CloudFileBackedV3TransactionRef ref;
};
Download transaction_download() {
  auto t = testing::transaction_of({testing::note("n1", "x")});
  // Encoding has to come before sealing, because sealed receives `t` by move.
  const std::string bytes = records::encode_transaction(t);
  return {bytes, testing::sealed(std::move(t)).reference};
}

// The metadata takes its size from the bytes passed in, while the expected size comes from the
// reference. Rows keep the length unchanged, so the digest is the only thing that can disagree.
Status verify(const Download& d, std::string bytes, std::string sha256) {
  return verify_downloaded_object({d.ref.path, std::nullopt, static_cast<int64_t>(bytes.size()), 1},
                                  bytes, d.ref.path, d.ref.size_bytes, sha256,
                                  domain::CloudFileBackedV3ObjectKind::Transaction);
}

// Rows are callables that run in the loop below, not while the table is built. Those capturing by
// reference use `download` and `pad`, which live until the test ends.
TEST(RefusalTest, EachBadDocumentNamesTheFailedCheck) {
  const Download download = transaction_download();
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::optional<Check> check;  // the integrity check, when the refusal is one
    std::string message;         // the refusal's own text (or its cause's)
  };
  // Fills the head up to exactly 8388608 bytes, which is 8 MiB: a head of 600 bytes would get
  // 8388008 spaces. Trailing spaces are plain JSON whitespace, so size is the only thing the
  // padding changes.
  const std::string pad(8388608 - records::writer_head_to_json(stored_head()).size(), ' ');
  const Case cases[] = {
      {"head with one value byte changed",
       [] { return read_head_bytes(head_text_with("\"next_sequence\":2", "\"next_sequence\":3")); },
       Check::CanonicalEncoding, "v3 re-encoded object bytes do not match the reference"},
      {"head with one syntax byte changed",
       [] { return read_head_bytes(head_text_with("{\"format\"", "[\"format\"")); }, Check::Json,
       ""},
      {"head with a wrong digest",
       [] {
         auto h = stored_head();
         // Sixty-four lower-case hex digits are a well-formed digest, so this is refused for its
         // value, as CanonicalEncoding. The upper-case row below is refused for its form, as
         // ObjectValidation.
         h.content_sha256 = std::string(64, 'a');
         return read_head(h);
       },
       Check::CanonicalEncoding, "v3 re-encoded object bytes do not match the reference"},
      {"head digest in upper case",
       [] {
         auto h = stored_head();
         h.content_sha256 = upper(h.content_sha256);
         return read_head(h);
       },
       Check::ObjectValidation, "invalid v3 writer head"},
      {"head parent in upper case",
       [] {
         auto h = stored_head();
         h.generation = 1;
         h.parent_generation_sha256s = {std::string(64, 'A')};
         // With the digest made to fit the edited head, the upper-case parent is what remains to
         // be refused.
         records::refresh_writer_head_digest(h);
         return read_head(h);
       },
       Check::ObjectValidation, "invalid v3 writer head"},
      {"head transaction hash in upper case",
       [] {
         auto h = stored_head();
         // Relies on stored_head having put its transaction in the notes tail. `ref` refers into
         // `h`, so the change below is part of the head when the digest is refreshed.
         auto& ref = h.scopes.entries[CloudSyncScope::Notes].tail[0];
         ref.sha256 = upper(ref.sha256);
         records::refresh_writer_head_digest(h);
         return read_head(h);
       },
       Check::ObjectValidation, "invalid v3 transaction reference"},
      {"head of 8 MiB and one byte",
       [&] { return read_head_bytes(records::writer_head_to_json(stored_head()) + pad + " "); },
       Check::SizeLimit, ""},
      {"another writer's head at this writer's path",
       [] {
         // The head names writer x, but read_head_bytes asks for writer w at the path of w.
         auto h = testing::empty_head("x");
         return read_head(h);
       },
       Check::ObjectValidation, "invalid v3 writer head"},
      {"head of another size than reported",
       [] { return read_head_bytes(records::writer_head_to_json(stored_head()), 5); },
       Check::MetadataSize, ""},
      {"head referencing a checkpoint over 64 MiB",
       [] {
         auto h = stored_head();
         auto& notes = h.scopes.entries[CloudSyncScope::Notes];
         // The path is built from the same hash as the reference carries, so the two agree. The
         // size is 67108864 + 1, one byte over 64 MiB.
         notes.checkpoint = records::CloudFileBackedV3CheckpointRef{
             checkpoint_path(CloudSyncScope::Notes, "w", std::string(64, 'b')),
             std::string(64, 'b'),
             67108865,
             0,
             0,
             std::string(4096, '0'),
             std::string(4096, '0'),
             std::nullopt};
         records::refresh_writer_head_digest(h);
         return read_head(h);
       },
       Check::ObjectValidation, "invalid v3 checkpoint reference"},
      {"transaction with one byte changed",
       [&] {
         std::string bytes = download.bytes;
         // find lands on the opening quote, so + 1 is the letter itself. Swapping one letter for
         // another keeps the length, which leaves the payload hash to catch the change.
         bytes[bytes.find("\"x\"") + 1] = 'y';
         return verify(download, bytes, download.ref.sha256);
       },
       Check::PayloadHash, ""},
      {"transaction against a wrong digest",
       [&] { return verify(download, download.bytes, std::string(64, 'a')); }, Check::PayloadHash,
       ""},
      {"transaction digest in upper case",
       [&] { return verify(download, download.bytes, upper(download.ref.sha256)); },
       Check::PayloadHash, ""},
      {"checkpoint reference over 64 MiB",
       [] {
         records::CloudFileBackedV3Checkpoint k{std::string(records::kCheckpointFormat),
                                                3,
                                                "w",
                                                "e",
                                                CloudSyncScope::Notes,
                                                1,
                                                1,
                                                {testing::note("n", "x")}};
         auto ref = describe_checkpoint(k, digest_of(records::encode_checkpoint(k)))->reference;
         // The reference was derived from this very checkpoint and only its size is altered
         // afterwards. The expected text stops after the colon, so the detail behind it is not
         // compared.
         ref.size_bytes = 67108865;
         return validate_checkpoint(k, ref, "w", "e", CloudSyncScope::Notes);
       },
       std::nullopt, "invalid v3 checkpoint: "},
      {"checkpoint written over 64 MiB",
       [] {
         // The note's text alone takes 67108864 bytes, exactly 64 MiB, so whatever is encoded
         // around it pushes the payload over the limit.
         records::CloudFileBackedV3Checkpoint k{std::string(records::kCheckpointFormat),
                                                3,
                                                "w",
                                                "e",
                                                CloudSyncScope::Notes,
                                                1,
                                                1,
                                                {testing::note("n", std::string(67108864, 'x'))}};
         // The callback reports success for anything it is given, so the failure has to come from
         // write_checkpoint itself.
         auto r = write_checkpoint(k, [](std::string_view) -> Status { return {}; });
         if (!r) return Status(fail(r.error()));
         return Status();
       },
       std::nullopt, "v3_checkpoint_payload_too_large scope=notes actual_bytes="},
      {"snapshot with one byte changed",
       [] {
         CloudFileBackedV3RemoteSnapshot s;
         s.loaded = true;
         std::string text = remote_snapshot_to_json(s);
         // The payload sits in the envelope as a string, so turning true into True leaves the
         // envelope readable. The digest no longer fits, and the snapshot is refused before the
         // payload is parsed as JSON.
         text[text.find("true")] = 'T';
         auto r = read_remote_snapshot(text, "w");
         return r ? Status() : Status(fail(r.error()));
       },
       std::nullopt, "invalid v3 remote snapshot envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status r = c.run();
    // A row that is wrongly accepted ends the whole test here, since there is no error to inspect;
    // the trace above names the row.
    ASSERT_FALSE(r);
    const Error& e = r.error();
    // Rows with a check need a typed record in the error and compare the message with the cause in
    // full. Rows without one compare the error's own message by its beginning.
    if (c.check) {
      const auto* record = find_error_record<domain::CloudFileBackedV3ReferenceError>(e);
      ASSERT_NE(record, nullptr) << e.chain();
      // get_if gives null when the record holds another alternative, so it is asserted before the
      // check is read.
      const auto* invalid = std::get_if<domain::reference_error::InvalidRemoteObject>(record);
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->integrity.check, *c.check);
      // An empty message means that the row pins the check alone; the cause may then be absent.
      if (!c.message.empty()) {
        ASSERT_NE(e.cause, nullptr);
        EXPECT_EQ(e.cause->message, c.message);
      }
    } else {
      // A prefix is enough because some messages go on with details such as the actual byte count.
      // An empty prefix would match anything, so each row without a check has a text.
      EXPECT_TRUE(e.message.starts_with(c.message)) << e.message;
    }
  }
  // The largest head there may be is read.
  EXPECT_TRUE(read_head_bytes(records::writer_head_to_json(stored_head()) + pad));
}

}  // namespace
}  // namespace bq::sync::log
