// The loopback resource server of the benchmarks: started on a temporary
// directory with one session over a book of stored entries, each entry
// served as resource "e{index}".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/reader_resource_transport/reader_resource_transport.h"
#include "app/runtime/runtime.h"
#include "testing/archive/zip_writer.h"

namespace bq::bench {

class BenchServer {
 public:
  // Writes the book with `add_entries`; exits with a message on failure.
  explicit BenchServer(
      const std::function<void(formats::archive::testing::ZipWriter&)>& add_entries);
  // Stops the server and the runtime and removes the directory.
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // "127.0.0.1:{port}", the Host of every request.
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // The request target of resource "e{index}" of the session.
  std::string target(std::uint64_t entry_index) const;

 private:
  std::filesystem::path root_;
  app::runtime::Runtime runtime_;
  std::unique_ptr<app::reader_resource_transport::ReaderResourceTransportState> state_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string session_id_;
};

}  // namespace bq::bench
