/*
 * Runs one set of checks against any FileBackedStorageProvider, with StorageTraits choosing the
 * expected outcome where stores may differ. run_storage_contract makes up a fresh folder name and
 * hands it to one function per subject, from conditional writes to listings. These work on paths
 * of their own, so one does not need the objects of another, while inside a function the order of
 * writes matters because later steps use earlier ETags. A failed step is recorded with its name
 * and the run goes on; an ASSERT ends only the function it stands in.
 */
#include "testing/sync/storage_contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::testing {
namespace {

using storage::CloudFileBackedObjectMetadata;
using storage::ConditionalDeleteOutcome;
using storage::ConditionalGetState;
using storage::FileBackedStorageProvider;

// Gives names such as "Brindlequay/contract-482913-0". The random part keeps runs on one shared
// store apart, and the counter keeps calls within one process apart. Create-only writes depend on
// this, since they need paths where nothing exists yet.
std::string unique_folder(std::string_view what) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "Brindlequay/" + std::string(what) + "-" + std::to_string(rd() % 1000000) + "-" +
         std::to_string(counter++);
}

// An error without a store record, or with a record of another kind, gives false, so a network
// failure is not mistaken for a lost precondition.
bool is_precondition_failed(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  return record && std::holds_alternative<domain::file_backed::PreconditionFailed>(*record);
}

// Records a failure and returns an empty T so that the caller can go on, which means T must be
// default constructible. Callers must therefore check an optional with ASSERT_TRUE before they
// dereference it. The result is taken by value because its content is moved out.
template <class T>
T value_or_fail(Result<T> result, std::string_view step) {
  if (!result) {
    ADD_FAILURE() << step << ": " << result.error().chain();
    return T{};
  }
  return std::move(*result);
}

void ok_or_fail(const Status& status, std::string_view step) {
  if (!status) ADD_FAILURE() << step << ": " << status.error().chain();
}

// Success and a failure of another kind are reported apart: the first means the store let a losing
// write through, the second that it refused for a different reason.
template <class T>
void expect_precondition_failed(const Result<T>& result, std::string_view step) {
  if (result) {
    ADD_FAILURE() << step << ": succeeded, a lost precondition was expected";
  } else if (!is_precondition_failed(result.error())) {
    ADD_FAILURE() << step << ": " << result.error().chain() << " is not PreconditionFailed";
  }
}

template <class T>
void expect_error_containing(const Result<T>& result, std::string_view text,
                             std::string_view step) {
  if (result) {
    ADD_FAILURE() << step << ": succeeded, an error with \"" << text << "\" was expected";
  } else if (result.error().chain().find(text) == std::string::npos) {
    ADD_FAILURE() << step << ": " << result.error().chain() << " lacks \"" << text << "\"";
  }
}

// A file that cannot be opened reads as an empty string, so comparing it with expected non-empty
// content fails as it should.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sorted, so that comparisons do not depend on the order in which a store lists its objects.
std::vector<std::string> paths_of(const std::vector<CloudFileBackedObjectMetadata>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.path);
  std::sort(out.begin(), out.end());
  return out;
}

void conditional_writes(FileBackedStorageProvider& p, const StorageTraits& t,
                        const std::string& dir) {
  SCOPED_TRACE("conditional writes");
  const std::string head = dir + "/heads/h.json";
  // True only for a store that lacks conditional writes and says so with an error. A store that
  // lacks them without refusing goes through the remaining steps, with other expectations for the
  // stale update.
  const bool refused = !t.conditional_writes && t.conditional_writes_refused_when_unsupported;

  // std::nullopt in place of an ETag asks for a create-only write, which may succeed only while
  // the path is empty.
  auto created = p.put_conditional(head, "one", std::nullopt);
  if (refused) {
    expect_error_containing(created, "conditional writes unsupported", "create-only put");
    expect_error_containing(p.update_head(head, "one", std::nullopt),
                            "conditional writes unsupported", "create-only head");
    // Nothing was written, so there is no first version for the steps below to build on.
    return;
  }
  auto first = value_or_fail(std::move(created), "create-only put");
  EXPECT_EQ(first.path, head);
  EXPECT_EQ(first.size_bytes, 3);
  // Must be an ASSERT: the ETag is dereferenced below.
  ASSERT_TRUE(first.etag.has_value()) << "a written object has an ETag";

  // A second create-only write loses, whether the server or the client sees it.
  expect_precondition_failed(p.put_conditional(head, "second", std::nullopt), "second create-only");
  expect_precondition_failed(p.update_head(head, "second", std::nullopt),
                             "second create-only head");

  // Another length too, so that an ETag made of size and time changes as well.
  auto second =
      value_or_fail(p.put_conditional(head, "second", first.etag), "put with current ETag");
  ASSERT_TRUE(second.etag.has_value());
  EXPECT_NE(*second.etag, *first.etag) << "a new write gives a new ETag";

  // The second write has replaced the version that `first` describes, so this update comes from a
  // writer who missed a change. A store that compares versions, on the server or just before
  // writing, must refuse it.
  auto stale = p.update_head(head, "three", first);
  if (t.conditional_writes || t.checks_versions_before_writing) {
    expect_precondition_failed(stale, "head update with a stale ETag");
    // The error alone does not show that nothing was stored, so the object is read back.
    auto stored = value_or_fail(p.get(head), "get after a lost update");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, "second") << "a lost update leaves the object as it was";
  } else {
    EXPECT_TRUE(stale.has_value()) << "a store without conditional writes takes the write";
  }
}

void reads(FileBackedStorageProvider& p, const std::string& dir,
           const std::filesystem::path& scratch) {
  SCOPED_TRACE("reads");
  const std::string path = dir + "/objects/read.bin";
  const std::string missing = dir + "/objects/missing.bin";
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The 10 bytes are 0x00, 0x01, 0xff, a space and the six letters; they show that content is
  // not treated as text.
  std::string bytes("\0\x01\xff binary", 10);
  auto written = value_or_fail(p.put_immutable(path, bytes), "put_immutable");

  auto got = value_or_fail(p.get(path), "get");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, bytes);
  EXPECT_EQ(got->metadata.path, path);
  EXPECT_EQ(got->metadata.size_bytes, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(got->metadata.etag, written.etag);
  // A missing object is a successful call with an empty optional; an error here would be recorded
  // by value_or_fail.
  EXPECT_FALSE(value_or_fail(p.get(missing), "get of a missing object").has_value());

  auto stat = value_or_fail(p.stat(path), "stat");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->size_bytes, static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(value_or_fail(p.stat(missing), "stat of a missing object").has_value());

  auto same = value_or_fail(p.get_if_changed(path, got->metadata), "get_if_changed, unchanged");
  EXPECT_EQ(same.state, ConditionalGetState::NotModified);
  EXPECT_TRUE(same.bytes.empty());
  // Only the ETag differs from the current metadata, so size and path cannot be what makes the
  // store report a change.
  auto old = got->metadata;
  old.etag = "\"not-the-etag\"";
  auto changed = value_or_fail(p.get_if_changed(path, old), "get_if_changed, other ETag");
  EXPECT_EQ(changed.state, ConditionalGetState::Changed);
  EXPECT_EQ(changed.bytes, bytes);
  // Absence must be told apart from change, although the caller brings metadata of an earlier
  // version.
  EXPECT_EQ(value_or_fail(p.get_if_changed(missing, old), "get_if_changed, missing").state,
            ConditionalGetState::NotFound);

  // The test does not create "nested", so get_to_file has to make the parent directory itself.
  const auto local = scratch / "nested" / "read.bin";
  auto to_file =
      value_or_fail(p.get_to_file(path, local, static_cast<int64_t>(bytes.size())), "get_to_file");
  ASSERT_TRUE(to_file.has_value());
  EXPECT_EQ(to_file->size_bytes, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(to_file->sha256, sha256_hex(bytes)) << "the digest of the bytes written";
  EXPECT_EQ(read_file(local), bytes);
  // A body longer than its record announced is not what the record names:
  // refused, with the file already at the destination kept.
  const auto kept_local = scratch / "kept" / "read.bin";
  std::filesystem::create_directories(kept_local.parent_path());
  { std::ofstream(kept_local) << "earlier"; }
  // Announces 9 bytes for an object of 10.
  auto longer = p.get_to_file(path, kept_local, static_cast<int64_t>(bytes.size()) - 1);
  ASSERT_FALSE(longer) << "a body past its announced size was taken";
  EXPECT_TRUE(storage::is_longer_than_announced(longer.error())) << longer.error().chain();
  EXPECT_EQ(read_file(kept_local), "earlier");
  // Counts the directory's entries; the one allowed is read.bin itself, so a partial download left
  // beside it would show.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept_local.parent_path()), {}), 1)
      << "no staged file is left";
  const auto absent_local = scratch / "absent.bin";
  EXPECT_FALSE(value_or_fail(p.get_to_file(missing, absent_local, storage::kSizeUnknown),
                             "get_to_file, missing"));
  EXPECT_FALSE(std::filesystem::exists(absent_local)) << "nothing lands for a missing object";

  const auto changed_local = scratch / "changed.bin";
  auto file_changed =
      value_or_fail(p.get_to_file_if_changed(path, old, changed_local), "get_to_file_if_changed");
  EXPECT_EQ(file_changed.state, ConditionalGetState::Changed);
  EXPECT_TRUE(file_changed.bytes.empty()) << "the bytes went to the file";
  EXPECT_EQ(read_file(changed_local), bytes);
  // When nothing changed, the destination must not even be created, or a caller could take an
  // empty file for content.
  const auto untouched_local = scratch / "untouched.bin";
  EXPECT_EQ(value_or_fail(p.get_to_file_if_changed(path, got->metadata, untouched_local),
                          "get_to_file_if_changed, unchanged")
                .state,
            ConditionalGetState::NotModified);
  EXPECT_FALSE(std::filesystem::exists(untouched_local));
}

void immutable_writes(FileBackedStorageProvider& p, const StorageTraits& t,
                      const std::string& dir) {
  SCOPED_TRACE("immutable writes");
  const std::string path = dir + "/transactions/t1.json";
  value_or_fail(p.put_immutable(path, "same"), "first immutable write");
  // Writing the same bytes again must succeed, so a writer who did not learn the result of the
  // first attempt can simply repeat it.
  value_or_fail(p.put_immutable(path, "same"), "immutable write of equal bytes");
  auto other = p.put_immutable(path, "different");
  // A store that detects the conflict must also keep the first content, hence the read after the
  // error. One without the trait is expected to accept the new bytes.
  if (t.immutable_conflict_detected) {
    expect_error_containing(other, "content mismatch", "immutable write of other bytes");
    auto stored = value_or_fail(p.get(path), "get after a refused overwrite");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, "same");
  } else {
    EXPECT_TRUE(other.has_value()) << "this store replaces an immutable object";
  }

  const std::string content = dir + "/objects/c.bin";
  const std::string bytes = "content addressed";
  // Hex digits mean the same in either case, so a digest in capitals must still match the one
  // computed from the bytes.
  std::string upper = sha256_hex(bytes);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto put = value_or_fail(p.put_content_addressed(content, bytes, upper),
                           "content-addressed write with an upper-case hash");
  EXPECT_EQ(put.size_bytes, static_cast<int64_t>(bytes.size()));
  // This path is used for nothing else, so the stat below can find an object only if the refused
  // write stored it.
  const std::string wrong = dir + "/objects/wrong.bin";
  expect_error_containing(p.put_content_addressed(wrong, bytes, std::string(64, '0')),
                          t.hash_mismatch_text, "content-addressed write with a wrong hash");
  EXPECT_FALSE(value_or_fail(p.stat(wrong), "stat after a refused write").has_value());
}

void file_uploads(FileBackedStorageProvider& p, const StorageTraits& t, const std::string& dir,
                  const std::filesystem::path& scratch) {
  SCOPED_TRACE("file uploads");
  const auto local = scratch / "upload.bin";
  // At 70000 bytes the file is longer than 64 KiB (65536), so code that reads it in pieces of that
  // size needs more than one.
  const std::string bytes(70000, 'x');
  write_file(local, bytes);
  const auto digest = sha256_hex(bytes);
  const auto size = static_cast<int64_t>(bytes.size());

  const std::string path = dir + "/books/b.epub";
  auto put = value_or_fail(p.put_file(path, local, size, digest), "put_file");
  EXPECT_EQ(put.size_bytes, size);
  auto back = value_or_fail(p.get(path), "get of an uploaded file");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->bytes, bytes);

  const std::string refused = dir + "/books/refused.epub";
  // One byte too many, 70001, with the right digest; then the right size with another digest. Each
  // check has to refuse on its own. Both use the same path, so one stat covers them.
  EXPECT_FALSE(p.put_file(refused, local, size + 1, digest).has_value()) << "wrong size";
  EXPECT_FALSE(p.put_file(refused, local, size, std::string(64, 'a')).has_value()) << "wrong hash";
  EXPECT_FALSE(value_or_fail(p.stat(refused), "stat after refused uploads").has_value())
      << "a refused upload sends nothing";

  // Temporary objects live outside `dir`, so its last part is put into the name to keep it unique:
  // "Brindlequay/contract-482913-0" gives "Brindlequay/tmp/contract-482913-0-upload.bin".
  const std::string temp = "Brindlequay/tmp/" + dir.substr(dir.rfind('/') + 1) + "-upload.bin";
  ok_or_fail(p.put_temp_file(temp, local, -1, digest), "put_temp_file, size not compared");
  EXPECT_FALSE(p.put_temp(dir + "/not-temp.bin", "x").has_value())
      << "a temporary write outside the temporary folder";
  // Deleted explicitly, since the object lies in the temporary folder and not in this run's own.
  ok_or_fail(p.delete_object(temp), "delete of the temporary upload");

  const bool refused_conditional =
      !t.conditional_writes && t.conditional_writes_refused_when_unsupported;
  const std::string cond = dir + "/books/cond.epub";
  // Size -1 skips the comparison of sizes, yet the metadata returned must still give the real
  // size, which is checked below.
  auto created = p.put_file_conditional(cond, local, -1, digest, std::nullopt);
  if (refused_conditional) {
    EXPECT_FALSE(created.has_value());
    return;
  }
  auto first = value_or_fail(std::move(created), "create-only file upload");
  EXPECT_EQ(first.size_bytes, size);
  // The bytes are the same as before and the write must still lose. This differs from
  // put_immutable, where equal bytes are accepted: here the existence of the object decides.
  expect_precondition_failed(p.put_file_conditional(cond, local, size, digest, std::nullopt),
                             "second create-only file upload");
  // Other bytes, so that an ETag made from the content changes too.
  const auto other_local = scratch / "upload-other.bin";
  const std::string other(size, 'y');
  write_file(other_local, other);
  // This upload makes first.etag stale, which the next step relies on.
  value_or_fail(p.put_file_conditional(cond, other_local, size, sha256_hex(other), first.etag),
                "file upload with the current ETag");
  // Stores with neither trait are not asked, as they have no comparison that could refuse the
  // write.
  if (t.conditional_writes || t.checks_versions_before_writing) {
    expect_precondition_failed(p.put_file_conditional(cond, local, size, digest, first.etag),
                               "file upload with a stale ETag");
  }
}

void temporary_objects(FileBackedStorageProvider& p, const StorageTraits& t,
                       const std::string& dir) {
  SCOPED_TRACE("temporary objects");
  const std::string temp = "Brindlequay/tmp/" + dir.substr(dir.rfind('/') + 1) + ".part";
  const std::string target = dir + "/checkpoints/c1.json";
  ok_or_fail(p.put_temp(temp, "checkpoint"), "put_temp");
  auto promoted = p.promote_temp(temp, target);
  // Without a rename the promotion must fail, and the temporary object is then removed here
  // because nothing has moved it away.
  if (!t.has_rename) {
    expect_error_containing(promoted, "no atomic rename", "promote_temp");
    ok_or_fail(p.delete_object(temp), "delete of the temporary object");
    return;
  }
  auto meta = value_or_fail(std::move(promoted), "promote_temp");
  EXPECT_EQ(meta.path, target);
  // "checkpoint" has 10 bytes.
  EXPECT_EQ(meta.size_bytes, 10);
  // Promotion moves the object: a copy that left the temporary one in place would fail here.
  EXPECT_FALSE(value_or_fail(p.stat(temp), "stat of the promoted temporary").has_value());
  auto stored = value_or_fail(p.get(target), "get of the promoted object");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, "checkpoint");
}

void deletes(FileBackedStorageProvider& p, const StorageTraits& t, const std::string& dir) {
  SCOPED_TRACE("deletes");
  const std::string path = dir + "/objects/d.bin";
  auto meta = value_or_fail(p.put_immutable(path, "to delete"), "write before delete");
  ok_or_fail(p.delete_object(path), "delete");
  EXPECT_FALSE(value_or_fail(p.stat(path), "stat after delete").has_value());
  // Deleting twice must succeed, so a cleanup that was interrupted can be run again.
  ok_or_fail(p.delete_object(path), "delete of an absent object");

  const std::string cond = dir + "/objects/dc.bin";
  auto written = value_or_fail(p.put_immutable(cond, "conditional"), "write before delete");
  auto stale = written;
  stale.etag = "\"stale\"";
  // Unsupported is an ordinary outcome, not an error: value_or_fail would record an error as a
  // failure.
  if (!t.conditional_delete) {
    EXPECT_EQ(value_or_fail(p.delete_conditional(cond, written), "delete_conditional"),
              ConditionalDeleteOutcome::Unsupported);
    return;
  }
  // With no ETag there is no version to compare. The store must answer Unsupported and not fall
  // back to a plain delete; the object has to survive for the last step to report Deleted.
  auto no_etag = written;
  no_etag.etag.reset();
  EXPECT_EQ(value_or_fail(p.delete_conditional(cond, no_etag), "delete_conditional, no ETag"),
            ConditionalDeleteOutcome::Unsupported);
  // Checked only where the store has conditional writes. It must come before the matching delete,
  // which removes the object.
  if (t.conditional_writes) {
    EXPECT_EQ(value_or_fail(p.delete_conditional(cond, stale), "delete_conditional, stale"),
              ConditionalDeleteOutcome::PreconditionFailed);
  }
  EXPECT_EQ(value_or_fail(p.delete_conditional(cond, written), "delete_conditional"),
            ConditionalDeleteOutcome::Deleted);
  EXPECT_FALSE(value_or_fail(p.stat(cond), "stat after a conditional delete").has_value());
}

void listings(FileBackedStorageProvider& p, const std::string& dir) {
  SCOPED_TRACE("listings");
  // A folder of its own keeps objects written by the other functions out of the exact lists
  // compared below.
  const std::string root = dir + "/list";
  ok_or_fail(p.ensure_collection(root), "ensure_collection");
  ok_or_fail(p.ensure_collection(root), "ensure_collection again");
  ok_or_fail(p.ensure_collection(root + "/sub"), "ensure_collection of a child");
  value_or_fail(p.put_immutable(root + "/a.json", "a"), "write a");
  value_or_fail(p.put_immutable(root + "/b.json", "b"), "write b");
  value_or_fail(p.put_immutable(root + "/sub/c.json", "c"), "write c");
  // "deeper" was not passed to ensure_collection, so this write has to work without its folder
  // being prepared.
  value_or_fail(p.put_immutable(root + "/sub/deeper/d.json", "d"), "write d");

  // Written in sorted order, because paths_of sorts and std::set iterates in order.
  const std::vector<std::string> all = {root + "/a.json", root + "/b.json", root + "/sub/c.json",
                                        root + "/sub/deeper/d.json"};
  EXPECT_EQ(paths_of(value_or_fail(p.list_all(root), "list_all")), all);
  // Only the two objects directly in the folder: neither those below "sub" nor "sub" itself may
  // appear.
  EXPECT_EQ(paths_of(value_or_fail(p.list_children(root), "list_children")),
            (std::vector<std::string>{root + "/a.json", root + "/b.json"}));
  // A folder that does not exist lists as empty and is not an error.
  EXPECT_TRUE(value_or_fail(p.list_all(dir + "/nothing-here"), "list_all, missing").empty());
  EXPECT_FALSE(value_or_fail(p.stat(root + "/sub"), "stat of a folder").has_value());

  // Paging through list_page reaches every object, whatever the page size.
  std::set<std::string> paged;
  // Folders still to be listed. A store that returns one level at a time adds its subfolders
  // through `collections`; one that returns everything under the prefix at once adds none. Both
  // must arrive at the same set.
  std::vector<std::string> prefixes = {root};
  std::set<std::string> visited;
  while (!prefixes.empty()) {
    std::string prefix = prefixes.back();
    prefixes.pop_back();
    // A folder reported twice, or one that lists itself, is handled once, so the outer loop ends.
    if (!visited.insert(prefix).second) continue;
    std::optional<std::string> cursor;
    // At most 100 pages for each folder, so a cursor that does not run out cannot hang the test.
    for (int page = 0; page < 100; ++page) {
      auto result = value_or_fail(p.list_page(prefix, cursor), "list_page");
      // The set drops repeats, so an object that shows up on two pages does not count as an error;
      // a missing one does.
      for (const auto& m : result.entries) paged.insert(m.path);
      for (const auto& c : result.collections) prefixes.push_back(c);
      cursor = result.next_cursor;
      if (!cursor) break;
    }
  }
  EXPECT_EQ(std::vector<std::string>(paged.begin(), paged.end()), all);
  // The call must succeed but give no id.
  EXPECT_FALSE(value_or_fail(p.provider_object_id(root + "/a.json"), "provider_object_id"));
}

}  // namespace

// The traits must describe the provider truthfully, as they select the branch in nearly every
// group of checks. `scratch` is a local directory for uploads and downloads; it is created when
// absent.
void run_storage_contract(FileBackedStorageProvider& provider, const StorageTraits& traits,
                          const std::filesystem::path& scratch) {
  // Compared first, so that a wrong trait is reported ahead of the failures it would cause later.
  // It is an EXPECT, so the remaining checks run even then.
  EXPECT_EQ(value_or_fail(provider.probe_conditional_writes(), "probe"), traits.conditional_writes);
  const std::string dir = unique_folder("contract");
  std::filesystem::create_directories(scratch);
  conditional_writes(provider, traits, dir);
  reads(provider, dir, scratch);
  immutable_writes(provider, traits, dir);
  file_uploads(provider, traits, dir, scratch);
  temporary_objects(provider, traits, dir);
  deletes(provider, traits, dir);
  listings(provider, dir);
}

}  // namespace bq::sync::testing
