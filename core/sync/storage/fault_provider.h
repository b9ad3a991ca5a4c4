// A storage provider that wraps another and, by a small script, fails,
// delays or cuts chosen calls, for tests of the code above the storage
// interface. A cut call takes effect in the wrapped provider, but its
// caller gets a transport error with an unknown outcome, as when a
// connection breaks after the server has acted.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/domain/cloud_errors.h"
#include "core/sync/storage/storage_provider.h"

namespace bq::sync::storage {

enum class FaultAction { Fail, Delay, Cut };

struct StorageFault {
  // The operation's slot name ("put_conditional", "delete", ...); none
  // counts every call.
  std::optional<std::string> operation;
  // The call it strikes, counting from 1 over the calls it counts.
  int nth = 1;
  FaultAction action = FaultAction::Fail;
  // What a failed call returns: a store error, a remote error, or an error
  // as it is (a refusal of the request governor's).
  std::variant<domain::FileBackedStoreError, domain::CloudRemoteError, Error> error =
      domain::file_backed::RemoteFailure{};
  // How long a delayed call waits before it goes on.
  std::chrono::milliseconds delay{0};
  // Runs as the fault strikes, before the call goes on or fails: another
  // writer acting just then.
  std::function<void()> before;
};

class FaultInjectingProvider final : public FileBackedStorageProvider {
 public:
  // `provider`: the provider name of the transport errors of cut calls.
  FaultInjectingProvider(std::shared_ptr<FileBackedStorageProvider> inner,
                         std::vector<StorageFault> script, std::string provider = "fault");

  void add_fault(StorageFault fault);
  // Calls seen of one operation, or of all with none.
  int calls(const std::optional<std::string>& operation = std::nullopt) const;

#include "core/sync/storage/file_backed_provider_overrides.inc"

 private:
  // The fault that strikes this call of `operation`, if any.
  std::optional<StorageFault> next_fault(std::string_view operation);
  template <class Call>
  auto run(std::string_view operation, Call&& call) -> decltype(call());

  std::shared_ptr<FileBackedStorageProvider> inner_;
  std::string provider_;
  mutable std::mutex mutex_;
  std::vector<StorageFault> script_;
  std::map<std::string, int, std::less<>> calls_;
  int total_calls_ = 0;
};

}  // namespace bq::sync::storage
