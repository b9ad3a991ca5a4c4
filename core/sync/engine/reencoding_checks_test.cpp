/*
 * Exercises the readers on an in-memory store behind a provider that injects faults and counts
 * calls. Tests write objects straight into memory_ and read through provider_, so what is stored
 * and how the provider answers can be varied apart. Expected failures are recognised by the typed
 * cause in the returned error, with failed_check naming the integrity check.
 */
#include "core/sync/engine/reencoding_checks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "core/sync/log/log_test_support.h"
#include "core/sync/log/transaction_packing.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/fault_provider.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {
namespace {

namespace re = domain::reference_error;
namespace fb = domain::file_backed;
using domain::CloudFileBackedV3IntegrityCheck;
using log::testing::highlight;
using log::testing::note;
using storage::FaultAction;
using storage::FaultInjectingProvider;
using storage::MemoryStorageProvider;

class ReencodingChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = std::make_shared<MemoryStorageProvider>();
    provider_ =
        std::make_shared<FaultInjectingProvider>(memory_, std::vector<storage::StorageFault>{});
  }
  // Stores `bytes` as the transaction's document and returns its reference
  // with the digest and size of those bytes.
  records::CloudFileBackedV3TransactionRef store(const records::CloudFileBackedV3Transaction& t,
                                                 const std::string& bytes) {
    auto reference = log::testing::sealed(t).reference;
    // Replaces the digest and size that came with the sealed reference; with those, padded bytes
    // would be refused before the drift check is reached.
    reference.sha256 = sha256_hex(bytes);
    reference.size_bytes = static_cast<int64_t>(bytes.size());
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(memory_->put_immutable(reference.path, bytes));
    return reference;
  }
  // Gives none both when there is no typed cause and when it is of another kind, so comparing with
  // an expected check fails in either case.
  static std::optional<CloudFileBackedV3IntegrityCheck> failed_check(const Error& error) {
    const auto* cause = records::find_typed_error_cause(error);
    if (cause == nullptr) return std::nullopt;
    const auto* invalid = std::get_if<re::InvalidRemoteObject>(cause);
    if (invalid == nullptr) return std::nullopt;
    return invalid->integrity.check;
  }

  std::shared_ptr<MemoryStorageProvider> memory_;
  std::shared_ptr<FaultInjectingProvider> provider_;
};

TEST_F(ReencodingChecksTest, ANonCanonicalStoredTransactionIsReturnedWithOneDriftLine) {
  const auto t = log::testing::transaction_of({note("n1", "hello")});
  const std::string canonical = records::encode_transaction(t);
  // Same values, other bytes: white space around the document.
  const auto reference = store(t, " " + canonical + "\n");
  ::testing::internal::CaptureStderr();
  auto read = read_transaction_document(*provider_, reference);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->transaction_id, t.transaction_id);
  // Comparing the whole captured text also rules out a second line. The hash is of the path, not
  // of the document.
  EXPECT_EQ(err, "cloud_sync v3 canonical_encoding_drift reference_hash=" +
                     sha256_hex(reference.path) + "\n");

  // The counterpart: canonical bytes must leave standard error empty, so the line above is due to
  // the padding and not to reading as such.
  const auto exact =
      store(log::testing::transaction_of({note("n2", "x")}, 2, "t2"),
            records::encode_transaction(log::testing::transaction_of({note("n2", "x")}, 2, "t2")));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_transaction_document(*provider_, exact));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ReencodingChecksTest, EachFailedCheckIsNamed) {
  const auto t = log::testing::transaction_of({note("n1", "hello")});
  const std::string canonical = records::encode_transaction(t);
  // The cases in the table start from this reference and change one thing, so that only the check
  // under test can fail.
  const auto good = store(t, canonical);

  auto other_digest = good;
  other_digest.sha256 = std::string(64, 'a');
  auto other_size = good;
  other_size.size_bytes += 1;
  auto other_path = good;
  other_path.path = log::transaction_path("w", 1, "t9");
  // The same bytes under a second path: size and digest hold and decoding works, leaving only the
  // comparison of the document with the reference to fail.
  ASSERT_TRUE(memory_->put_immutable(other_path.path, canonical));
  auto other_epoch_head = log::testing::empty_head("w", "other");

  struct Case {
    const char* name;
    records::CloudFileBackedV3TransactionRef reference;
    // Not owned; null leaves out the writer check.
    const records::CloudFileBackedV3WriterHead* head;
    CloudFileBackedV3IntegrityCheck check;
  };
  const Case cases[] = {
      {"digest", other_digest, nullptr, CloudFileBackedV3IntegrityCheck::PayloadHash},
      {"size", other_size, nullptr, CloudFileBackedV3IntegrityCheck::MetadataSize},
      {"reference of another document", other_path, nullptr,
       CloudFileBackedV3IntegrityCheck::ObjectValidation},
      {"writer epoch", good, &other_epoch_head, CloudFileBackedV3IntegrityCheck::WriterIdentity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_transaction_document(*provider_, c.reference, c.head);
    ASSERT_FALSE(read);
    EXPECT_EQ(failed_check(read.error()), c.check) << read.error().chain();
    // get_if gives null for a null variant pointer too, so the assertion below covers a missing
    // cause as well.
    const auto* invalid =
        std::get_if<re::InvalidRemoteObject>(records::find_typed_error_cause(read.error()));
    ASSERT_NE(invalid, nullptr);
    EXPECT_FALSE(invalid->full_inventory);
  }

  auto undecodable = good;
  // As long as the good document and given its own digest, so it passes the byte checks and fails
  // first in the decoder.
  const std::string junk(static_cast<size_t>(good.size_bytes), '{');
  undecodable.path = log::transaction_path("w", 1, "t8");
  undecodable.sha256 = sha256_hex(junk);
  ASSERT_TRUE(memory_->put_immutable(undecodable.path, junk));
  auto read = read_transaction_document(*provider_, undecodable);
  ASSERT_FALSE(read);
  EXPECT_EQ(failed_check(read.error()), CloudFileBackedV3IntegrityCheck::Json);

  auto missing = good;
  missing.path = log::transaction_path("w", 1, "t7");
  read = read_transaction_document(*provider_, missing);
  ASSERT_FALSE(read);
  const auto* cause = records::find_typed_error_cause(read.error());
  ASSERT_NE(cause, nullptr);
  ASSERT_TRUE(std::holds_alternative<re::ReferencedObjectMissing>(*cause));
  EXPECT_EQ(read.error().display(),
            "v3 referenced immutable object is not visible: " + missing.path);
}

TEST_F(ReencodingChecksTest, TransientProviderAnswersWithoutRetryAfterAreTemporarilyUnavailable) {
  domain::CloudRemoteError limited;
  limited.kind = domain::CloudRemoteErrorKind::RateLimited;
  limited.retry_after = 5;
  domain::CloudRemoteError unavailable;
  unavailable.kind = domain::CloudRemoteErrorKind::TemporarilyUnavailable;
  domain::CloudRemoteError gone;
  gone.kind = domain::CloudRemoteErrorKind::NotFound;
  struct Case {
    const char* name;
    domain::FileBackedStoreError error;
    // With both flags false the provider's error is expected back unchanged.
    bool absent;
    bool temporarily_unavailable;
  };
  const Case cases[] = {
      {"HTTP 503", fb::RemoteStatus{"get", 503}, false, true},
      {"HTTP 408", fb::RemoteStatus{"get", 408}, false, true},
      {"HTTP 404", fb::RemoteStatus{"get", 404}, true, false},
      {"HTTP 403", fb::RemoteStatus{"get", 403}, false, false},
      {"unavailable", fb::RemoteFailure{unavailable}, false, true},
      {"rate limited with retry-after", fb::RemoteFailure{limited}, false, false},
      {"not found", fb::RemoteFailure{gone}, true, false},
  };
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is set for the nth get. A case makes exactly one, so the first case meets fault 1
    // and the seventh fault 7; a further get in the loop would shift the rest.
    provider_->add_fault({"get", ++nth, FaultAction::Fail, c.error, {}});
    // Nothing is stored at this path; the fault supplies the answer. `true` is passed so that the
    // flag can be seen again in the error below.
    auto read = read_reference_object(*provider_, "Brindlequay/v3/transactions/w/x.json", true);
    if (c.absent) {
      ASSERT_TRUE(read);
      EXPECT_FALSE(*read);
      continue;
    }
    ASSERT_FALSE(read);
    const auto* cause = records::find_typed_error_cause(read.error());
    if (c.temporarily_unavailable) {
      ASSERT_NE(cause, nullptr);
      const auto* variant = std::get_if<re::ReferencedObjectTemporarilyUnavailable>(cause);
      ASSERT_NE(variant, nullptr);
      EXPECT_TRUE(variant->full_inventory);
      EXPECT_EQ(read.error().display(), "v3 referenced object is temporarily unavailable");
    } else {
      // No typed cause, and equality with the error converted directly from the case, show that
      // nothing was wrapped around it.
      EXPECT_EQ(cause, nullptr);
      EXPECT_EQ(read.error(), domain::to_error(c.error));
    }
  }
}

TEST_F(ReencodingChecksTest, HeadHistoryReadsATransactionOfTwoScopesOnce) {
  // A note and a highlight fall into two scopes, so one transaction ends up in two tails. The two
  // size assertions guard this; without it a count of one get would prove nothing.
  auto t = log::testing::transaction_of({note("n1", "hello"), highlight("h1", "b1")});
  const auto frozen = log::testing::sealed(t);
  ASSERT_EQ(frozen.reference.scopes.size(), 2u);
  ASSERT_TRUE(memory_->put_immutable(frozen.reference.path,
                                     records::encode_transaction(frozen.transaction)));
  const auto head = log::testing::with_tail(log::testing::empty_head(), frozen.reference);
  ASSERT_EQ(head.scopes.entries.size(), 2u);
  ASSERT_TRUE(verify_head_history(*provider_, head));
  EXPECT_EQ(provider_->calls("get"), 1);

  // Deletes directly in the store, past the provider. The walk remembers nothing from the first
  // call, so it asks for the transaction again and finds it missing.
  ASSERT_TRUE(memory_->delete_object(frozen.reference.path));
  auto missing = verify_head_history(*provider_, head);
  ASSERT_FALSE(missing);
  EXPECT_NE(records::find_typed_error_cause(missing.error()), nullptr);
}

}  // namespace
}  // namespace bq::sync::engine
