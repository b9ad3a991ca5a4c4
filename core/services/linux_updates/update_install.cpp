/*
 * Takes an update from the service's offer to an installed package. The first stage checks the
 * offer, streams the archive into a temporary file while a second thread hashes and writes it, and
 * succeeds only if size and digest match; a cancel takes effect in this stage alone. The second
 * stage unpacks the one package in the archive, renames it to its final name and hands it to
 * PackageKit or, where the pkcon program is not installed, to the default application. Guards
 * delete the temporary files when a step fails. A separate slot admits one update at a time and
 * holds the flag that a cancel request sets.
 */
#include "core/services/linux_updates/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/net/url_host.h"
#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/thread_name.h"
#include "core/utils/uuid.h"
#include "formats/archive/archive_source.h"
#include "formats/archive/zip_reader.h"

namespace bq::linux_updates {

namespace ar = formats::archive;

Result<std::shared_ptr<std::atomic<bool>>> LinuxUpdateSlot::acquire(std::string request_id) {
  std::lock_guard lock(mutex_);
  if (active_) return fail("An update is already running");
  // The flag is shared, so the running update can keep reading it even after the slot has been
  // released.
  auto signal = std::make_shared<std::atomic<bool>>(false);
  active_ = Active{std::move(request_id), signal};
  return signal;
}

void LinuxUpdateSlot::release() {
  std::lock_guard lock(mutex_);
  // Takes no request id and clears whatever is active, so only the caller whose acquire succeeded
  // may call it.
  active_.reset();
}

void LinuxUpdateSlot::cancel(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  // The id must match, so a late cancel for a finished update does not stop the one that runs now.
  if (active_ && active_->request_id == request_id) active_->cancel->store(true);
}

namespace {

// A new file ".tmp" + six random letters and digits in `dir`, created
// exclusively.
Result<std::pair<std::filesystem::path, int>> create_temp_file(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const auto path = dir / (".tmp" + random_alphanumerics(6));
    // O_EXCL makes open fail on an existing name instead of reusing that file, mode 0600 keeps
    // other users out, and O_CLOEXEC keeps the descriptor from programs started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{path, fd};
    // Only a name already taken is worth another try; an error such as a missing directory would
    // come back each time.
    if (errno != EEXIST) return fail(Error::from_errno(errno).context("create " + path.string()));
  }
  return fail("cannot create a temporary file in " + dir.string());
}

// Deletes its file when it goes out of scope, unless released.
class FileGuard {
 public:
  // Takes over the descriptor as well as the file: the caller must not close it.
  FileGuard(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FileGuard() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // May be called repeatedly. It gives up the descriptor but not the file, which the destructor
  // still deletes unless release was called.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
  int fd_;
};

// Digests and writes the body's pieces on a thread of its own while the
// next piece is received, through a few buffers that are handed back and
// forth: the receiving thread never waits for the hash or the disk unless
// all of them are full, and memory stays at those buffers.
class DigestWriter {
 public:
  // The thread starts in this constructor and uses the other members at once, so worker_ has to
  // stay the last one declared.
  explicit DigestWriter(int fd) : fd_(fd), worker_([this] { work(); }) {}
  // Early returns of the download end here; destroying a thread that has not been joined would
  // terminate the program.
  ~DigestWriter() { finish(); }

  // Queues a copy of `chunk`; false once writing has failed.
  bool push(std::span<const char> chunk) {
    std::unique_lock lock(mutex_);
    // Blocks while four pieces are queued. The error is part of the condition because a failed
    // worker takes nothing more from the queue, and the wait would never end.
    changed_.wait(lock, [&] { return queued_.size() < kDepth || failed_errno_ != 0; });
    if (failed_errno_ != 0) return false;
    std::string buffer;
    // A spare buffer keeps its capacity, so after the first few pieces copying rarely needs new
    // memory.
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
    buffer.assign(chunk.data(), chunk.size());
    queued_.push_back(std::move(buffer));
    // Both sides wait on the same condition variable, each for its own condition, hence
    // notify_all.
    changed_.notify_all();
    return true;
  }
  // Waits for every queued piece; the write error number, 0 when none.
  int finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      changed_.notify_all();
    }
    // A second call, such as the destructor's after an explicit finish, skips the join and returns
    // the same result.
    if (worker_.joinable()) worker_.join();
    return failed_errno_;
  }
  // Call it only after finish: the worker updates the digest without holding the lock.
  std::string digest_hex() { return digest_.finish_hex(); }

 private:
  static constexpr size_t kDepth = 4;

  void work() {
    name_this_thread("update-digest");
    while (true) {
      std::string buffer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queued_.empty() || closed_; });
        // Reached with an empty queue only when closed, so pieces queued before finish are still
        // processed.
        if (queued_.empty()) return;
        buffer = std::move(queued_.front());
        queued_.pop_front();
      }
      // Hashing and writing happen outside the lock, which lets the receiver queue more pieces in
      // the meantime.
      digest_.update(buffer);
      const int failed = write_all_fd(
          fd_, std::span(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size()));
      std::lock_guard lock(mutex_);
      if (failed != 0 && failed_errno_ == 0) failed_errno_ = failed;
      spare_.push_back(std::move(buffer));
      changed_.notify_all();
      // Stops at the first write error; pieces still queued are dropped, since the download fails
      // anyway.
      if (failed_errno_ != 0) return;
    }
  }

  int fd_;
  Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> spare_;
  bool closed_ = false;
  int failed_errno_ = 0;
  std::thread worker_;
};

Error cancelled() { return Error(std::string(kCancelledCode), "the update was cancelled"); }

nlohmann::ordered_json downloading(uint64_t downloaded, uint64_t total) {
  nlohmann::ordered_json message;
  message["phase"] = "downloading";
  message["downloaded"] = downloaded;
  message["total"] = total;
  return message;
}

// Stage 1: everything up to a verified archive in the download file.
Status download_verified_archive(const InstallEnvironment& env, uint64_t build,
                                 const ProgressSink& progress, const CancelFlag& cancel,
                                 FileGuard*& download, std::optional<FileGuard>& download_slot,
                                 std::string& package_type) {
  if (cancel()) return fail(cancelled());
  auto target = env.resolve_target();
  if (!target) return fail(target.error());
  if (cancel()) return fail(cancelled());
  auto check = env.service->check(*target, cancel);
  if (!check) return fail(check.error());
  const auto& release = check->release;
  // The build asked for must still be the one on offer. An offer without a build number compares
  // unequal to any build and is refused too.
  if (!release || !release->in_app || release->build != build ||
      !is_newer_linux_release(env.program_version, *release)) {
    return fail("Update is unavailable");
  }
  // The size must be known and at least 1 before the download, because it is both the limit for
  // the incoming bytes and the total in progress reports.
  if (!release->size || *release->size < 1 || *release->size > kMaxUpdatePackageBytes) {
    return fail("Invalid update size");
  }
  if (!release->sha256) return fail("Missing update checksum");
  const uint64_t size = *release->size;
  if (cancel()) return fail(cancelled());
  auto resolved = env.service->resolve_download(*target, build, cancel);
  if (!resolved) return fail(resolved.error());
  auto parts = net::parse_absolute_url(resolved->url);
  if (!parts) return fail(parts.error());
  if (parts->scheme != "https" || parts->has_credentials) return fail("Invalid download URL");
  if (cancel()) return fail(cancelled());

  const auto dir = env.cache_dir / kUpdateDownloadDirName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error::from_error_code(ec).context("create " + dir.string()));
  auto created = create_temp_file(dir);
  if (!created) return fail(created.error());
  // The guard is built in the caller's slot because it can be neither copied nor moved, and the
  // file has to outlive this function for the unpacking stage.
  download_slot.emplace(created->first, created->second);
  download = &*download_slot;

  uint64_t received = 0;
  // Local to this function, so its thread is joined on each return before the caller's guard can
  // close the descriptor.
  DigestWriter writer(download->fd());
  auto last_progress = std::chrono::steady_clock::now();
  auto on_body = [&]() -> Status {
    last_progress = std::chrono::steady_clock::now();
    progress(downloading(0, size));
    return {};
  };
  auto on_chunk = [&](std::span<const char> chunk) -> Status {
    if (cancel()) return fail(cancelled());
    received += chunk.size();
    // Checked before the piece is queued, so bytes beyond the announced size never reach the disk.
    if (received > size) return fail("Update archive exceeds its registered size");
    if (!writer.push(chunk)) {
      // finish joins the worker before the error number is read.
      const int failed = writer.finish();
      return fail(Error::from_errno(failed).context("write " + download->path().string()));
    }
    const auto now = std::chrono::steady_clock::now();
    // The last piece is reported whatever the interval: with a size of 1000 and pieces of 600 and
    // 400, the second sends 1000 of 1000 even if it follows at once.
    if (received == size || now - last_progress >= env.progress_interval) {
      progress(downloading(received, size));
      last_progress = now;
    }
    return {};
  };
  if (auto fetched = download_https(resolved->url, env.download, on_body, on_chunk, cancel);
      !fetched) {
    return fetched;
  }
  // The download returns once the last piece is queued, not written; a late write error shows up
  // only here.
  if (const int failed = writer.finish(); failed != 0) {
    return fail(Error::from_errno(failed).context("write " + download->path().string()));
  }
  if (cancel()) return fail(cancelled());
  if (fsync_fd(download->fd()) != 0) {
    return fail(Error::from_errno(errno).context("flush " + download->path().string()));
  }
  // Too many bytes were refused on arrival, so this catches a body that ended early, such as 900
  // bytes of 1000.
  if (received != size) return fail("Update verification failed");
  // Compares the texts exactly, so the registered checksum has to be spelled just as finish_hex
  // writes it.
  if (writer.digest_hex() != *release->sha256) return fail("Update verification failed");
  package_type = std::string(package_type_of_target(*target));
  return {};
}

bool is_cancel(const Error& error) { return error.code == kCancelledCode; }

}  // namespace

Result<InstallOutcome> download_and_install_linux_update(const InstallEnvironment& env,
                                                         uint64_t build,
                                                         const ProgressSink& progress,
                                                         const CancelFlag& cancel) {
  FileGuard* download = nullptr;
  std::optional<FileGuard> download_slot;
  std::string package_type;
  auto staged = download_verified_archive(env, build, progress, cancel, download, download_slot,
                                          package_type);
  if (!staged) {
    // Asks the flag as well as the error code, so a failure of another kind that coincides with a
    // cancel is still reported as cancelled.
    if (is_cancel(staged.error()) || cancel()) return InstallOutcome::kCancelled;
    return fail(staged.error());
  }
  nlohmann::ordered_json preparing;
  preparing["phase"] = "preparing";
  progress(preparing);

  // Closes only the descriptor; the guard keeps the path, from which the archive is reopened
  // below.
  download->close();
  const auto package_path = download->path().parent_path() / ("Brindlequay." + package_type);
  auto installed =
      install_linux_update_package(download->path(), package_path, package_type, env.pkcon);
  // Deletes the archive whether or not the installation worked. The download pointer refers into
  // this slot and must not be used afterwards.
  download_slot.reset();
  if (!installed) return fail(installed.error());
  // False means that pkcon is not installed. The package file is still in place then, and the
  // default application gets its path.
  if (*installed) return InstallOutcome::kInstalled;
  if (!is_valid_utf8(package_path.native())) return fail("Invalid update path");
  if (!env.open_with_default_app) return fail("no default application to open the update with");
  if (auto opened = env.open_with_default_app(package_path); !opened) return fail(opened.error());
  return InstallOutcome::kOpenedWithDefaultApp;
}

Result<bool> install_linux_update_package(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& package_path,
                                          std::string_view package_type, const std::string& pkcon) {
  auto opened = ar::ArchiveSource::open_file(archive_path);
  if (!opened) return fail(opened.error());
  const ar::ArchiveSource& source = opened->source;
  auto zip = ar::ZipDirectory::open(
      source, {.max_entries = 65'535, .max_central_directory_bytes = 16u << 20});
  if (!zip) return fail(zip.error());
  // Both counts have to be 1, so a second entry beside the package is refused, even a mere
  // directory.
  if (zip->listed_count() != 1 || zip->file_count() != 1) return fail("Unexpected update archive");
  const ar::ZipFile& entry = zip->file(0);
  const std::string suffix = "." + std::string(package_type);
  // A trailing slash or backslash marks a directory. The size is only what the archive declares,
  // so the bytes written are measured again below.
  if (entry.name.ends_with("/") || entry.name.ends_with("\\") || entry.is_symlink ||
      !entry.name.ends_with(suffix) || entry.uncompressed_size > kMaxUpdatePackageBytes) {
    return fail("Invalid update package");
  }
  if (!package_path.has_parent_path()) return fail("Missing update path");
  // Uses the directory of the final path so that the rename below stays within one file system.
  auto created = create_temp_file(package_path.parent_path());
  if (!created) return fail(created.error());
  FileGuard extraction(created->first, created->second);

  auto reader = ar::open_entry_reader(*zip, source, 0);
  if (!reader) return fail(reader.error());
  std::vector<uint8_t> buffer(256 * 1024);
  uint64_t copied = 0;
  // One byte above the maximum: an entry that unpacks to more than it may is cut off there, and
  // its size cannot equal the declared one, which is at most the maximum.
  const uint64_t limit = kMaxUpdatePackageBytes + 1;
  while (copied < limit) {
    // The last read is shortened to what the limit allows: with 100 bytes left, it asks for 100
    // and not for the full 262144.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - copied));
    auto got = (*reader)->read(std::span(buffer.data(), want));
    if (!got) return fail(got.error());
    if (*got == 0) break;
    if (write_all_fd(extraction.fd(), std::span(buffer.data(), *got)) != 0) {
      return fail(Error::from_errno(errno).context("write " + extraction.path().string()));
    }
    copied += *got;
  }
  struct stat st {};
  if (::fstat(extraction.fd(), &st) != 0) return fail(Error::from_errno(errno));
  // Catches entries that unpack to fewer or more bytes than declared before the file gets its
  // final name.
  if (static_cast<uint64_t>(st.st_size) != entry.uncompressed_size) {
    return fail("Invalid update package size");
  }
  extraction.close();
  std::error_code ec;
  if (auto moved = Env::default_env().rename_file(extraction.path(), package_path); !moved)
    return fail(std::move(moved).error().context("rename to " + package_path.string()));
  // After the rename the file belongs to its final name. Until here, a failure made the guard
  // delete the temporary file.
  extraction.release();

  // Standard input is empty, as it is for a program started from the desktop.
  auto ran = run_program_and_wait(pkcon, {"install-local", package_path.string()},
                                  ChildOutput::kToStandardError);
  if (!ran) return fail(ran.error());
  // Returns before the unlink below, because the caller still needs the package file to open it
  // another way.
  if (!*ran) return false;
  ::unlink(package_path.c_str());
  // The package has been deleted by now, whatever the status; a signal or a nonzero exit counts as
  // a failed installation.
  if (WIFEXITED(**ran) && WEXITSTATUS(**ran) == 0) return true;
  return fail("PackageKit did not install the update");
}

}  // namespace bq::linux_updates
