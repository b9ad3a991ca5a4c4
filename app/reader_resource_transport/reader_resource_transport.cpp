#include "app/reader_resource_transport/reader_resource_transport.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "app/reader_resource_transport/loopback_server.h"
#include "app/runtime/runtime.h"
#include "core/services/reader_resource/runtime_leases.h"
#include "core/services/reader_resource_cache/cache_files.h"
#include "core/services/reader_resource_cache/reader_cache.h"
#include "core/utils/log.h"
#include "core/utils/thread_name.h"

namespace bq::app::reader_resource_transport {

namespace fs = std::filesystem;
using asio::ip::tcp;

struct ReaderResourceTransportState::Impl {
  runtime::Runtime* runtime = nullptr;
  std::string base_url;
  std::shared_ptr<reader_resource::ReaderResourceService> service;
  std::mutex shutdown_mutex;
  std::shared_ptr<StopChannel> shutdown;
  // Removes the stale lease directories of earlier runs; joined when the
  // state goes.
  std::jthread cleanup;
};

namespace {

// The thread that removes the directories an earlier sweep moved aside,
// ignoring every failure; none when there is nothing to remove or the
// thread cannot be started.
std::jthread start_cleanup(std::vector<fs::path> stale) {
  if (stale.empty()) return {};
  try {
    return std::jthread([stale = std::move(stale)] {
      name_this_thread("reader-cache-cleanup");
      for (const fs::path& dir : stale) (void)reader_resource_cache::remove_tree(dir);
    });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace

ReaderResourceTransportState::ReaderResourceTransportState(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

ReaderResourceTransportState::~ReaderResourceTransportState() {
  std::shared_ptr<StopChannel> sender;
  {
    std::lock_guard lock(impl_->shutdown_mutex);
    sender = std::move(impl_->shutdown);
  }
  // Closed from a task of the runtime: once the runtime has shut down, its
  // I/O objects are gone and the task never runs. Closing, not sending: a
  // sent value is lost when an accept wins the accept loop's wait in the
  // same moment, while a closed channel also ends every later wait.
  if (sender) {
    impl_->runtime->spawn([sender] { sender->close(); });
  }
}

const std::string& ReaderResourceTransportState::base_url() const { return impl_->base_url; }

const std::shared_ptr<reader_resource::ReaderResourceService>&
ReaderResourceTransportState::service() const {
  return impl_->service;
}

Result<std::unique_ptr<ReaderResourceTransportState>> start_reader_resource_transport(
    const fs::path& cache_root, runtime::Runtime& runtime, const TransportOptions& options) {
  const fs::path area = cache_root / reader_resource::kRuntimeAreaDir;
  std::error_code ec;
  fs::create_directories(area, ec);
  if (ec) return fail(Error::from_error_code(ec));

  // The gate serialises, across processes, the sweep and the creation of
  // lease directories.
  auto gate = BQ_TRY(reader_resource_cache::open_locked(
      area / "gate", reader_resource_cache::LockMode::kExclusive));
  std::vector<fs::path> stale;
  if (auto swept = reader_resource::sweep_stale_runtime_leases(area)) {
    stale = std::move(*swept);
  } else {
    log::error("Reader runtime cache cleanup deferred: {}", swept.error().display());
  }
  const fs::path lease_dir = area / reader_resource::new_resource_id();
  fs::create_directories(lease_dir, ec);
  if (ec) return fail(Error::from_error_code(ec));
  auto lease = BQ_TRY(reader_resource_cache::open_locked(
      lease_dir / "lease", reader_resource_cache::LockMode::kExclusive));
  if (auto trimmed = reader_resource_cache::trim_reader_resource_cache(cache_root, false);
      !trimmed) {
    log::error("Reader derived cache cleanup deferred: {}", trimmed.error().display());
  }
  if (auto swept = reader_resource_cache::remove_stale_staging_of_idle_books(cache_root); !swept) {
    log::error("Reader derived cache cleanup deferred: {}", swept.error().display());
  }
  reader_resource::insert_held_lease_dir(lease_dir);
  gate.close();

  auto impl = std::make_unique<ReaderResourceTransportState::Impl>();
  impl->runtime = &runtime;
  impl->cleanup = start_cleanup(std::move(stale));
  impl->service = std::make_shared<reader_resource::ReaderResourceService>(lease_dir, cache_root,
                                                                           lease.release());

  // A failure from here on releases the service, which gives up the lease.
  tcp::acceptor listener(runtime.io_context());
  boost::system::error_code socket_ec;
  const tcp::endpoint bind_to(asio::ip::address_v4::loopback(), 0);
  listener.open(bind_to.protocol(), socket_ec);
  if (!socket_ec) listener.set_option(tcp::acceptor::reuse_address(true), socket_ec);
  if (!socket_ec) listener.bind(bind_to, socket_ec);
  if (!socket_ec) listener.listen(tcp::socket::max_listen_connections, socket_ec);
  if (!socket_ec) listener.non_blocking(true, socket_ec);
  tcp::endpoint local;
  if (!socket_ec) local = listener.local_endpoint(socket_ec);
  if (socket_ec) return fail(Error::from_error_code(socket_ec));

  auto settings = std::make_shared<LoopbackSettings>();
  settings->expected_host = fmt::format("{}:{}", local.address().to_string(), local.port());
  settings->path_token = reader_resource::new_resource_id();
  settings->header_read_timeout = options.header_read_timeout;
  settings->runtime = &runtime;
  settings->connection_ended = options.connection_ended;
  settings->request_arrived = options.request_arrived;
  impl->base_url = fmt::format("http://{}/{}", settings->expected_host, settings->path_token);

  const auto loop_executor = asio::make_strand(runtime.io_context());
  impl->shutdown = std::make_shared<StopChannel>(loop_executor, 1);
  asio::co_spawn(loop_executor,
                 accept_reader_resource_connections(std::move(listener), std::move(settings),
                                                    impl->service, impl->shutdown),
                 [](std::exception_ptr error) {
                   log_escaped_exception("Reader resource loopback accept failed: ", error);
                 });
  return std::make_unique<ReaderResourceTransportState>(std::move(impl));
}

}  // namespace bq::app::reader_resource_transport
