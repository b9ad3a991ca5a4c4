// Typed records inside errors: an error can carry the value that describes
// its failure (a storage error, a reference error), and a caller can find
// the first error of a given type anywhere in a chain of causes without
// matching display texts.
#pragma once

#include <utility>

#include "core/utils/error.h"

namespace bq {

struct ErrorRecord {
  virtual ~ErrorRecord() = default;
};

template <class T>
struct TypedErrorRecord final : ErrorRecord {
  explicit TypedErrorRecord(T v) : value(std::move(v)) {}
  T value;
};

// `error` carrying `value` as its typed record.
template <class T>
Error with_error_record(Error error, T value) {
  error.record = std::make_shared<const TypedErrorRecord<T>>(std::move(value));
  return error;
}

// The record of the first error in the chain, `error` itself first, whose
// record is a T; null when there is none.
template <class T>
const T* find_error_record(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (const auto* typed = dynamic_cast<const TypedErrorRecord<T>*>(e->record.get())) {
      return &typed->value;
    }
  }
  return nullptr;
}

}  // namespace bq
