/*
 * Exercises the counting of calls, the single use of a fault and the fail, delay and cut actions
 * over an in-memory store. The tests keep their own handle on that store, so they can prepare or
 * inspect it without adding to the wrapper's counts, and compare what the caller was told with
 * what was really stored.
 */
#include "core/sync/storage/fault_provider.h"

#include <gtest/gtest.h>

#include "core/sync/storage/memory_provider.h"
#include "core/sync/storage/remote_errors.h"
#include "core/utils/error_record.h"

namespace bq::sync::storage {
namespace {

using domain::FileBackedStoreError;
using Kind = domain::CloudRemoteErrorKind;

constexpr const char* kHead = "Brindlequay/v3/heads/w1.json";

// Returns null both when the error has no store record and when that record is not a remote
// failure. The pointer reaches into the record, so callers keep the failed result alive while they
// use it.
const domain::CloudRemoteError* remote_error(const Error& error) {
  const auto* record = find_error_record<FileBackedStoreError>(error);
  if (!record) return nullptr;
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(record);
  return failure ? &failure->error : nullptr;
}

class FaultProviderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test starts with an empty store.
  std::shared_ptr<MemoryStorageProvider> inner_ = std::make_shared<MemoryStorageProvider>();
};

TEST_F(FaultProviderTest, FailsTheNthCallOfAnOperation) {
  StorageFault fault;
  fault.operation = "put_conditional";
  // The stat call below raises only the total. The fault thus strikes the second put_conditional,
  // which is the third call overall.
  fault.nth = 2;
  fault.error = domain::file_backed::PreconditionFailed{kHead};
  FaultInjectingProvider store(inner_, {fault});

  ASSERT_TRUE(store.stat(kHead));
  ASSERT_TRUE(store.put_conditional("Brindlequay/a", "1", std::nullopt));
  auto failed = store.put_conditional("Brindlequay/b", "2", std::nullopt);
  ASSERT_FALSE(failed);
  const auto* record = find_error_record<FileBackedStoreError>(failed.error());
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(std::holds_alternative<domain::file_backed::PreconditionFailed>(*record));
  // The failed call never reached the store; later calls do.
  EXPECT_FALSE(inner_->object("Brindlequay/b"));
  ASSERT_TRUE(store.put_conditional("Brindlequay/b", "2", std::nullopt));
  // Three puts, the failed one included, plus one stat make 4 in total.
  EXPECT_EQ(store.calls("put_conditional"), 3);
  EXPECT_EQ(store.calls(), 4);
}

TEST_F(FaultProviderTest, FailsTheNthCallOfAnyOperation) {
  StorageFault fault;
  // With no operation set, the total decides: ensure_collection is 1, the probe is 2 and list_all
  // is 3, so the listing fails.
  fault.nth = 3;
  // This assigns a bare remote error, so the test also covers its wrapping into a store error.
  fault.error = remote_error_from_http_status("webdav", 507, "put", std::nullopt, std::nullopt);
  FaultInjectingProvider store(inner_, {fault});
  ASSERT_TRUE(store.ensure_collection("Brindlequay"));
  ASSERT_TRUE(store.probe_conditional_writes());
  auto failed = store.list_all("Brindlequay");
  ASSERT_FALSE(failed);
  const auto* error = remote_error(failed.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, Kind::StorageQuotaExceeded);
  EXPECT_TRUE(store.list_all("Brindlequay"));
}

TEST_F(FaultProviderTest, CutWritesTakeEffectButReportAnUnknownOutcome) {
  // Written straight to the inner store, so the update through the wrapper is still its first
  // update_head and meets the default nth of 1.
  const auto base = inner_->update_head(kHead, "base", std::nullopt).value();
  StorageFault cut;
  cut.operation = "update_head";
  cut.action = FaultAction::Cut;
  FaultInjectingProvider store(inner_, {cut}, "webdav");
  auto result = store.update_head(kHead, "next", base);
  ASSERT_FALSE(result);
  const auto* error = remote_error(result.error());
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->outcome_unknown);
  EXPECT_TRUE(error->retryable);
  EXPECT_EQ(error->provider, "webdav");
  EXPECT_EQ(error->operation, "update_head");
  EXPECT_EQ(error->kind, Kind::NetworkUnavailable);
  // The write happened: a retry with the old ETag now loses.
  EXPECT_EQ(inner_->object(kHead)->bytes, "next");
  // The cut is used up by now, so this refusal comes from the store itself.
  EXPECT_FALSE(store.update_head(kHead, "again", base));
}

TEST_F(FaultProviderTest, DelaysThenGoesOn) {
  StorageFault delay;
  delay.operation = "get";
  delay.action = FaultAction::Delay;
  delay.delay = std::chrono::milliseconds(30);
  // Starts with an empty script so that `add_fault` is what supplies the fault.
  FaultInjectingProvider store(inner_, {});
  store.add_fault(delay);
  ASSERT_TRUE(inner_->put_immutable(kHead, "x"));
  const auto start = std::chrono::steady_clock::now();
  auto got = store.get(kHead);
  // Only a lower bound is checked, since a sleep may last longer than asked on a busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->bytes, "x");
}

}  // namespace
}  // namespace bq::sync::storage
