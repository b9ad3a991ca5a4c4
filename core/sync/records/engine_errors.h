// The errors of the remote log engine that callers look for by type: the
// reference and storage errors anywhere in a chain of causes, and the
// refusals of the engine's locks once a holder failed inside one.
#pragma once

#include <string>

#include "core/domain/cloud_errors.h"
#include "core/domain/sync_log_errors.h"
#include "core/utils/error.h"
#include "core/utils/error_record.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::sync::records {

// The first reference error in the chain, `error` itself first; null when
// there is none.
inline const domain::CloudFileBackedV3ReferenceError* find_typed_error_cause(const Error& error) {
  return find_error_record<domain::CloudFileBackedV3ReferenceError>(error);
}

// The first storage error in the chain, `error` itself first; null when
// there is none.
inline const domain::FileBackedStoreError* find_remote_error_cause(const Error& error) {
  return find_error_record<domain::FileBackedStoreError>(error);
}

// The engine's three locks. A poisoned lock is released at once and refused
// with its own text, now and on every later attempt.
template <class T>
Result<typename PoisonedMutex<T>::Guard> lock_v3_capabilities(PoisonedMutex<T>& mutex) {
  return mutex.lock_or_fail("v3 capability mutex poisoned");
}
template <class T>
Result<typename PoisonedMutex<T>::Guard> lock_v3_database_state(PoisonedMutex<T>& mutex) {
  return mutex.lock_or_fail("v3 database state mutex poisoned");
}
template <class T>
Result<typename PoisonedMutex<T>::Guard> lock_v3_targeted_records(PoisonedMutex<T>& mutex) {
  return mutex.lock_or_fail("v3 targeted records mutex poisoned");
}

}  // namespace bq::sync::records
