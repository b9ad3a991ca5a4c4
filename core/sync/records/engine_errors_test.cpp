/*
 * Checks that a typed storage or reference error can still be found once it is wrapped in context
 * and in broader errors, and that a lock whose holder failed stays refused. The wrapped chains are
 * built by hand and searched for both types, so a search that returned the wrong kind of cause
 * would show. The three lock functions run through one loop and are told apart by their refusal
 * text.
 */
#include "core/sync/records/engine_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

#include "core/domain/library_errors.h"

namespace bq::sync::records {
namespace {

using domain::CloudFileBackedV3ReferenceError;
using domain::FileBackedStoreError;

TEST(EngineErrors, CauseSearchesFindTheTypedErrorBeneathWrappers) {
  const Error storage =
      domain::to_error(FileBackedStoreError{domain::file_backed::ParentCollectionMissing{"a/b"}});
  EXPECT_EQ(storage.display(), "file-backed parent collection missing: a/b");
  // Two wrappers now lie above the storage error: the context and the incomplete observation.
  // display() gives only the outermost text, so the cause has to be looked for by type.
  const Error observed = domain::remote_observation_incomplete(storage.context("upload"));
  EXPECT_EQ(observed.display(), "v3 remote observation is incomplete");

  const FileBackedStoreError* found = find_remote_error_cause(observed);
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(std::holds_alternative<domain::file_backed::ParentCollectionMissing>(*found));
  EXPECT_EQ(std::get<domain::file_backed::ParentCollectionMissing>(*found).path, "a/b");
  EXPECT_EQ(find_typed_error_cause(observed), nullptr);
  EXPECT_NE(find_remote_error_cause(storage), nullptr);

  const Error reference = domain::to_error(CloudFileBackedV3ReferenceError{
      domain::reference_error::ReferencedObjectMissing{"Brindlequay/v3/heads/w.json", true}});
  EXPECT_EQ(reference.display(),
            "v3 referenced immutable object is not visible: Brindlequay/v3/heads/w.json");
  const Error loaded = reference.context("load remote state");
  const CloudFileBackedV3ReferenceError* missing = find_typed_error_cause(loaded);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(std::get<domain::reference_error::ReferencedObjectMissing>(*missing).full_inventory);
  EXPECT_EQ(find_remote_error_cause(loaded), nullptr);

  const Error plain = domain::remote_observation_incomplete(Error("gone"));
  EXPECT_EQ(find_remote_error_cause(plain), nullptr);
  EXPECT_EQ(find_typed_error_cause(plain), nullptr);
}

TEST(EngineErrors, PoisonedLocksAreRefusedWithTheirOwnTextEveryTime) {
  struct Lock {
    const char* text;
    Result<PoisonedMutex<int>::Guard> (*take)(PoisonedMutex<int>&);
  };
  const Lock locks[] = {
      {"v3 capability mutex poisoned", &lock_v3_capabilities<int>},
      {"v3 database state mutex poisoned", &lock_v3_database_state<int>},
      {"v3 targeted records mutex poisoned", &lock_v3_targeted_records<int>},
  };
  for (const Lock& lock : locks) {
    SCOPED_TRACE(lock.text);
    // Each function gets a fresh mutex: poisoning lasts, so a shared one would refuse the first,
    // healthy lock of the next round.
    PoisonedMutex<int> mutex(1);
    {
      auto guard = lock.take(mutex);
      ASSERT_TRUE(guard);
      **guard = 2;
    }
    try {
      // The guard must still be held when the exception leaves the block; its destruction during
      // unwinding is what poisons the mutex.
      auto guard = lock.take(mutex);
      throw std::runtime_error("panic inside the lock");
    } catch (const std::runtime_error&) {
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto refused = lock.take(mutex);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().display(), lock.text);
    }
    // The refusal released the lock again.
    EXPECT_EQ(*mutex.lock(), 2);
  }
}

}  // namespace
}  // namespace bq::sync::records
