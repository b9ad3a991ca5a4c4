// The loopback HTTP server that serves open books to the reader's web view:
// started once per process on 127.0.0.1 with a random port and a per-run
// path token, stopped when its state is dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/services/reader_resource/reader_resource_service.h"
#include "core/utils/error.h"

namespace bq::app::runtime {
class Runtime;
}

namespace bq::app::reader_resource_transport {

class ReaderResourceTransportState {
 public:
  struct Impl;
  explicit ReaderResourceTransportState(std::unique_ptr<Impl> impl);
  // Sends the stop signal to the accept loop; connections already accepted
  // are served to their end.
  ~ReaderResourceTransportState();
  ReaderResourceTransportState(const ReaderResourceTransportState&) = delete;
  ReaderResourceTransportState& operator=(const ReaderResourceTransportState&) = delete;

  // "http://127.0.0.1:{port}/{token}", no trailing slash.
  const std::string& base_url() const;
  const std::shared_ptr<reader_resource::ReaderResourceService>& service() const;

 private:
  std::unique_ptr<Impl> impl_;
};

struct TransportOptions {
  // A connection that has not delivered a complete request head this long
  // after it began waiting for one is closed.
  std::chrono::milliseconds header_read_timeout{10000};
  // Called on the connection's thread when a served connection has ended,
  // after its failure (if any) was logged and its socket closed: tests wait
  // on it for what the end wrote.
  std::function<void()> connection_ended;
  // Called on the connection's thread when the first byte of a request after
  // an answer has arrived, its connection busy from then on: tests wait on
  // it for a connection that holds its slot in the middle of a request.
  std::function<void()> request_arrived;
};

// `cache_root` is the application cache directory. Must not be called from
// inside the runtime, which must outlive the state.
Result<std::unique_ptr<ReaderResourceTransportState>> start_reader_resource_transport(
    const std::filesystem::path& cache_root, runtime::Runtime& runtime,
    const TransportOptions& options = {});

}  // namespace bq::app::reader_resource_transport
