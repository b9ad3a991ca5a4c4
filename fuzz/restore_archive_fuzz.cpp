// libFuzzer entry for the checks a restore makes before it touches the
// library. The first byte chooses what the rest is: the manifest, the file
// map, the archive's database (written to a file, stripped of its triggers
// and views and checked) or a whole archive (its two documents read and
// checked). Built only with -DBQ_FUZZ=ON and clang.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/services/data_export/export_records.h"
#include "core/services/data_export/restore/restore_archive.h"
#include "core/utils/files.h"
#include "formats/archive/archive.h"

namespace {

namespace fs = std::filesystem;
namespace restore = bq::services::data_export::restore;
namespace ar = bq::formats::archive;

constexpr ar::ArchiveLimits kLimits{.max_source_bytes = 64ull << 20,
                                    .max_entries = 10'000,
                                    .max_entry_output_bytes = 64ull << 20,
                                    .max_total_output_bytes = 256ull << 20};

const fs::path& database_path() {
  static const fs::path path = [] {
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
           ("bq-restore-fuzz-" + std::to_string(::getpid()) + ".db");
  }();
  return path;
}

void remove_database() {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(database_path().string() + suffix, ec);
  }
}

void check_database(std::string_view bytes) {
  const fs::path& path = database_path();
  remove_database();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const int err =
      bq::write_all_fd(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ::close(fd);
  if (err != 0) return;
  {
    auto copy = bq::db::Connection::open(path);
    if (copy) (void)restore::prepare_restored_copy(*copy);
  }
  remove_database();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)bq::data_export::read_export_manifest(rest);
      break;
    case 1:
      (void)bq::data_export::read_export_file_map(rest);
      break;
    case 2:
      check_database(rest);
      break;
    default: {
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data + 1, data + size);
      auto archive = ar::open_archive_bytes(std::move(bytes), kLimits, /*book_mode=*/false);
      if (archive) (void)restore::read_restore_documents(*archive);
      break;
    }
  }
  return 0;
}
