#include "bench/reader_resource_bench_server.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <regex>
#include <system_error>

#include "formats/archive/archive.h"

namespace bq::bench {

namespace fs = std::filesystem;
namespace rr = reader_resource;

namespace {

[[noreturn]] void die(const std::string& text) {
  fmt::print(stderr, "reader resource bench server: {}\n", text);
  std::exit(1);
}

}  // namespace

BenchServer::BenchServer(
    const std::function<void(formats::archive::testing::ZipWriter&)>& add_entries) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bq-resource-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) die("cannot make a temporary directory");
  root_ = pattern;

  const fs::path book = root_ / "book.epub";
  {
    formats::archive::testing::ZipWriter writer;
    add_entries(writer);
    formats::archive::testing::write_file(book, writer.finish().bytes);
  }
  auto index = formats::archive::open_archive(book, formats::archive::kDefaultArchiveLimits, true);
  if (!index) die(index.error().display());

  auto started =
      app::reader_resource_transport::start_reader_resource_transport(root_ / "cache", runtime_);
  if (!started) die(started.error().display());
  state_ = std::move(*started);
  std::smatch match;
  if (!std::regex_match(state_->base_url(), match, std::regex(R"(^http://([^/]+:(\d+))/(\w+)$)"))) {
    die("unexpected base URL " + state_->base_url());
  }
  host_ = match[1];
  port_ = static_cast<std::uint16_t>(std::stoi(match[2]));
  token_ = match[3];

  auto session = std::make_shared<rr::ReaderResourceSession>();
  session->session_id = rr::new_resource_id();
  session->book_cache_key = "bench";
  session->entries_dir = root_ / "entries";
  fs::create_directories(session->entries_dir);
  for (const formats::archive::ArchiveEntry& entry : index->entries()) {
    session->resources[fmt::format("e{}", entry.index)] = rr::ArchiveEntryResource{entry.index};
  }
  session->archive_source =
      std::make_shared<const formats::archive::ArchiveIndex>(std::move(*index));
  session_id_ = session->session_id;
  rr::insert_session(*state_->service(), session);
}

BenchServer::~BenchServer() {
  state_.reset();
  runtime_.shutdown();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string BenchServer::target(std::uint64_t entry_index) const {
  return fmt::format("/{}{}{}/resources/e{}", token_, rr::kResourceRoute, session_id_, entry_index);
}

}  // namespace bq::bench
