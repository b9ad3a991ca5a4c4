// Test support of the remote state load: a provider that forwards to
// another and keeps a scripted change log, and builders that publish a
// writer's transactions and head the way a commit leaves them.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/engine/heads_listing.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/log_test_support.h"
#include "core/sync/records/references.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::engine::testing {

using storage::FileBackedStorageProvider;

// Forwards every operation to `inner`; answers list_changes_page from a
// script of pages (or errors), one per request, and records the cursors
// it was asked with. With an empty script it answers "no change log".
class ChangeLogProvider final : public FileBackedStorageProvider, public FileBackedChangeLog {
 public:
  // Shares ownership of the inner provider, so a test can keep its own pointer and inspect what is
  // stored there.
  explicit ChangeLogProvider(std::shared_ptr<FileBackedStorageProvider> inner)
      : inner_(std::move(inner)) {}

  // Answers are taken from the front. Each is a page, an empty optional for "no change log", or an
  // error; tests fill and clear the queue directly.
  std::deque<Result<std::optional<FileBackedChangePage>>> pages;
  // One entry per request, in order, with nullopt for a request made without a cursor.
  std::vector<std::optional<std::string>> asked;

  // The prefix is ignored: a scripted page is returned whatever paths it holds, and filtering them
  // is left to the code under test.
  Result<std::optional<FileBackedChangePage>> list_changes_page(
      const std::string&, const std::optional<std::string>& cursor) override {
    asked.push_back(cursor);
    // The request is already recorded at this point, so a test can see that it was made even when
    // the script has run out.
    if (pages.empty()) return std::optional<FileBackedChangePage>();
    // The answer is moved out first, because pop_front destroys the element.
    auto next = std::move(pages.front());
    pages.pop_front();
    return next;
  }

  Result<bool> probe_conditional_writes() override { return inner_->probe_conditional_writes(); }
  Result<std::optional<storage::StoredObject>> get(const std::string& p) override {
    return inner_->get(p);
  }
  Result<std::optional<storage::DownloadedObject>> get_to_file(const std::string& p,
                                                               const std::filesystem::path& l,
                                                               int64_t size) override {
    return inner_->get_to_file(p, l, size);
  }
  Result<storage::ConditionalGet> get_if_changed(const std::string& p,
                                                 const CloudFileBackedObjectMetadata& k) override {
    return inner_->get_if_changed(p, k);
  }
  Result<storage::ConditionalGet> get_to_file_if_changed(const std::string& p,
                                                         const CloudFileBackedObjectMetadata& k,
                                                         const std::filesystem::path& l) override {
    return inner_->get_to_file_if_changed(p, k, l);
  }
  Status put_temp(const std::string& p, std::string_view b) override {
    return inner_->put_temp(p, b);
  }
  Status put_temp_file(const std::string& p, const std::filesystem::path& l, int64_t s,
                       std::string_view h) override {
    return inner_->put_temp_file(p, l, s, h);
  }
  Result<CloudFileBackedObjectMetadata> promote_temp(const std::string& t,
                                                     const std::string& p) override {
    return inner_->promote_temp(t, p);
  }
  Result<CloudFileBackedObjectMetadata> put_conditional(
      const std::string& p, std::string_view b, const std::optional<std::string>& e) override {
    return inner_->put_conditional(p, b, e);
  }
  Result<CloudFileBackedObjectMetadata> put_immutable(const std::string& p,
                                                      std::string_view b) override {
    return inner_->put_immutable(p, b);
  }
  Result<CloudFileBackedObjectMetadata> put_content_addressed(const std::string& p,
                                                              std::string_view b,
                                                              std::string_view h) override {
    return inner_->put_content_addressed(p, b, h);
  }
  Result<CloudFileBackedObjectMetadata> put_file(const std::string& p,
                                                 const std::filesystem::path& l, int64_t s,
                                                 std::string_view h) override {
    return inner_->put_file(p, l, s, h);
  }
  // A head written through this wrapper lands in the inner provider and does not appear in the
  // script; a test that wants it reported as a change has to add a page itself.
  Result<CloudFileBackedObjectMetadata> update_head(
      const std::string& p, std::string_view b,
      const std::optional<CloudFileBackedObjectMetadata>& e) override {
    return inner_->update_head(p, b, e);
  }
  Result<CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& p, const std::filesystem::path& l, int64_t s, std::string_view h,
      const std::optional<std::string>& e) override {
    return inner_->put_file_conditional(p, l, s, h, e);
  }
  Status delete_object(const std::string& p) override { return inner_->delete_object(p); }
  Result<storage::ConditionalDeleteOutcome> delete_conditional(
      const std::string& p, const CloudFileBackedObjectMetadata& e) override {
    return inner_->delete_conditional(p, e);
  }
  Status ensure_collection(const std::string& p) override { return inner_->ensure_collection(p); }
  Result<std::vector<CloudFileBackedObjectMetadata>> list_all(const std::string& p) override {
    return inner_->list_all(p);
  }
  Result<records::ListingPage> list_page(const std::string& p,
                                         const std::optional<std::string>& c) override {
    return inner_->list_page(p, c);
  }
  Result<std::optional<std::string>> provider_object_id(const std::string& p) override {
    return inner_->provider_object_id(p);
  }
  // This is the call behind the full listing, so the fallback shows what the inner provider really
  // holds, whatever the script said before.
  Result<std::vector<CloudFileBackedObjectMetadata>> list_children(const std::string& p) override {
    return inner_->list_children(p);
  }
  Result<std::optional<CloudFileBackedObjectMetadata>> stat(const std::string& p) override {
    return inner_->stat(p);
  }

 private:
  std::shared_ptr<FileBackedStorageProvider> inner_;
};

// Builds metadata only and stores nothing. The path comes from log::head_path, so the listing code
// recognises it as a head document.
inline CloudFileBackedObjectMetadata listed_head(const std::string& writer, std::string etag,
                                                 int64_t size = 10) {
  return {log::head_path(writer), std::move(etag), size, std::nullopt};
}

// With the defaults, a page ends the listing and gives no delta cursor. Naming only the third
// argument, as in change_page({}, {}, "p2"), makes a page that points further.
inline FileBackedChangePage change_page(std::vector<CloudFileBackedObjectMetadata> changed,
                                        std::vector<std::string> removed = {},
                                        std::optional<std::string> next_page = std::nullopt,
                                        std::optional<std::string> delta_cursor = std::nullopt) {
  return {std::move(changed), std::move(removed), std::move(next_page), std::move(delta_cursor)};
}

// A writer's log as its commits leave it in storage: each commit stores
// one transaction and moves the head one generation on.
class PublishedWriter {
 public:
  // Only prepares an empty head in memory; storage is untouched until the first commit or
  // publish_head. The provider is kept by reference and must outlive this object.
  PublishedWriter(FileBackedStorageProvider& provider, std::string writer_id,
                  std::string writer_epoch = "e")
      : provider_(provider), head_(log::testing::empty_head(writer_id, writer_epoch)) {}

  const records::CloudFileBackedV3WriterHead& head() const { return head_; }
  // One reference per commit, in commit order.
  const std::vector<records::CloudFileBackedV3TransactionRef>& references() const {
    return references_;
  }

  // Stores a transaction of the records and publishes the next head;
  // returns the transaction's reference.
  records::CloudFileBackedV3TransactionRef commit(
      std::vector<records::CloudFileBackedChangeRecord> records) {
    // The sequence is read before the head moves on, and it also makes the ids distinct: writer
    // "a" at sequence 3 gets transaction "a-t3" and commit "a-c3".
    const int64_t sequence = head_.next_sequence;
    auto transaction = log::testing::transaction_of(
        std::move(records), sequence, head_.writer_id + "-t" + std::to_string(sequence),
        head_.writer_id);
    // The epoch and commit id are set before sealing, since the head later takes its last commit
    // id from the sealed reference.
    transaction.writer_epoch = head_.writer_epoch;
    transaction.commit_id = head_.writer_id + "-c" + std::to_string(sequence);
    auto frozen = log::testing::sealed(std::move(transaction));
    // The transaction is stored before the head that refers to it, so a published head does not
    // point at an absent object. The parameter named records does not hide the namespace here,
    // because a name before :: is looked up only among namespaces and types.
    if (!records::ensure_parent_collections(provider_, frozen.reference.path) ||
        !provider_.put_immutable(frozen.reference.path,
                                 records::encode_transaction(frozen.transaction))) {
      // A failed setup step ends the test process, since commit has no way to return an error and
      // later checks would rest on a broken log.
      std::abort();
    }
    // The digest and generation are kept aside because head_ is moved from below. The old digest
    // becomes the new head's parent.
    const std::string previous = head_.content_sha256;
    const int64_t generation = head_.generation;
    head_ = log::testing::with_tail(std::move(head_), frozen.reference);
    head_.generation = generation + 1;
    head_.parent_generation_sha256s = {previous};
    head_.last_commit_id = frozen.reference.commit_id;
    // The digest is refreshed after the last field has changed and before the head is published;
    // the next commit records this value as its parent.
    records::refresh_writer_head_digest(head_);
    publish_head();
    references_.push_back(frozen.reference);
    return frozen.reference;
  }

  // Writes the head as it stands in memory, creating its parent collections first. It can also be
  // called without a commit, for instance to publish an empty head.
  void publish_head() {
    const std::string path = log::head_path(head_.writer_id);
    if (!records::ensure_parent_collections(provider_, path)) std::abort();
    // Failure and absence are different here: a failed stat aborts, while a head not yet stored
    // gives an empty optional, which is passed on as the expected state for a first write. Later
    // writes pass the metadata just read.
    auto current = provider_.stat(path);
    if (!current) std::abort();
    if (!provider_.update_head(path, records::writer_head_to_json(head_), *current)) std::abort();
  }

 private:
  FileBackedStorageProvider& provider_;
  records::CloudFileBackedV3WriterHead head_;
  std::vector<records::CloudFileBackedV3TransactionRef> references_;
};

}  // namespace bq::sync::engine::testing
