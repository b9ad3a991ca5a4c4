#include "core/services/publication/reader_services.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "core/services/publication/fb2_xml_utils.h"
#include "core/utils/files.h"
#include "core/utils/value_helpers.h"

namespace bq::publication {
namespace {

std::optional<std::optional<Nanos>> read_nanos(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<Nanos>();
  if (v.is_number_unsigned()) return std::optional<Nanos>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return std::optional<Nanos>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_unsigned(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

void put_le(Sha256& digest, std::uint64_t value) {
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
  digest.update(b);
}

void put_time(Sha256& digest, const std::optional<Nanos>& t) {
  const Nanos v = t.value_or(0);
  put_le(digest, static_cast<std::uint64_t>(v));
  put_le(digest, static_cast<std::uint64_t>(v >> 64));
}

bool safe_section_id(std::string_view id) {
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

}  // namespace

nlohmann::json verified_files_to_json(const std::vector<VerifiedFile>& files) {
  nlohmann::json out = nlohmann::json::array();
  for (const VerifiedFile& f : files) {
    auto nanos = [](const std::optional<Nanos>& ns) {
      if (!ns || *ns > std::numeric_limits<std::uint64_t>::max()) return nlohmann::json(nullptr);
      return nlohmann::json(static_cast<std::uint64_t>(*ns));
    };
    out.push_back({{"path", f.path},
                   {"size", f.size},
                   {"sha256", f.sha256},
                   {"modifiedNanos", nanos(f.modified_ns)},
                   {"createdNanos", nanos(f.created_ns)}});
  }
  return out;
}

std::optional<std::vector<VerifiedFile>> read_verified_files(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<VerifiedFile> out;
  for (const nlohmann::json& e : value) {
    const nlohmann::json *path, *size, *sha, *modified, *created;
    if (e.is_object()) {
      auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = e.find(key);
        return it == e.end() ? nullptr : &*it;
      };
      path = member("path");
      size = member("size");
      sha = member("sha256");
      modified = member("modifiedNanos");
      created = member("createdNanos");
    } else if (e.is_array() && e.size() == 5) {
      path = &e[0];
      size = &e[1];
      sha = &e[2];
      modified = &e[3];
      created = &e[4];
    } else {
      return std::nullopt;
    }
    if (!path || !size || !sha || !modified || !created) return std::nullopt;
    if (!path->is_string() || !sha->is_string()) return std::nullopt;
    auto sz = read_unsigned(*size);
    auto m = read_nanos(*modified);
    auto c = read_nanos(*created);
    if (!sz || !m || !c) return std::nullopt;
    out.push_back(VerifiedFile{path->get<std::string>(), *sz, sha->get<std::string>(), *m, *c});
  }
  return out;
}

std::optional<ExistingFile> existing_publication_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return std::nullopt;
  std::uint64_t size = 0;
  if (std::filesystem::is_regular_file(status)) {
    size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
  }
  return ExistingFile{path, size};
}

std::optional<Fb2SectionEntry> read_fb2_manifest_section(const nlohmann::json& element,
                                                         const std::filesystem::path& directory) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  const std::string id_text = id->get<std::string>();
  if (!safe_section_id(id_text)) return std::nullopt;
  auto file = existing_publication_file(directory / "sections" / (id_text + ".xhtml"));
  if (!file) return std::nullopt;
  auto legacy = element.find("legacyIndex");
  auto title = element.find("title");
  if (legacy == element.end() || !read_unsigned(*legacy)) return std::nullopt;
  if (title == element.end() || !title->is_string()) return std::nullopt;
  Fb2SectionEntry entry;
  entry.id = id_text;
  entry.path = file->path;
  entry.size = file->size;
  entry.legacy_index = *read_unsigned(*legacy);
  entry.title = title->get<std::string>();
  if (auto linear = element.find("linear"); linear != element.end() && linear->is_string()) {
    entry.linear = linear->get<std::string>();
  }
  if (auto ids = element.find("ids"); ids != element.end()) {
    if (!ids->is_array()) return std::nullopt;
    for (const auto& v : *ids) {
      if (!v.is_string()) return std::nullopt;
      entry.ids.push_back(v.get<std::string>());
    }
  }
  if (auto subs = element.find("subitems"); subs != element.end()) {
    if (!subs->is_array()) return std::nullopt;
    for (const auto& v : *subs) {
      if (!v.is_object()) return std::nullopt;
      auto label = v.find("label");
      auto anchor = v.find("anchor");
      if (label == v.end() || !label->is_string() || anchor == v.end()) return std::nullopt;
      auto a = read_unsigned(*anchor);
      if (!a) return std::nullopt;
      entry.subitems.push_back(Fb2Subitem{label->get<std::string>(), *a});
    }
  }
  return entry;
}

std::optional<Fb2ResourceEntry> read_fb2_manifest_resource(const nlohmann::json& element,
                                                           std::size_t position,
                                                           const std::filesystem::path& directory) {
  if (!element.is_object()) return std::nullopt;
  auto key = element.find("key");
  auto media = element.find("mediaType");
  if (key == element.end() || !key->is_string() || media == element.end() || !media->is_string()) {
    return std::nullopt;
  }
  auto file = existing_publication_file(directory / "resources" / fb2_resource_file_name(position));
  if (!file) return std::nullopt;
  return Fb2ResourceEntry{key->get<std::string>(), media->get<std::string>(), file->path,
                          file->size};
}

void hash_source_fingerprint(Sha256& digest, const SourceFingerprint& fingerprint) {
  put_le(digest, fingerprint.size);
  put_time(digest, fingerprint.modified_ns);
  put_time(digest, fingerprint.created_ns);
  const std::uint8_t present = 1;
  digest.update(std::span<const std::uint8_t>(&present, 1));
  put_le(digest, fingerprint.device);
  put_le(digest, fingerprint.inode);
}

std::string reader_failure_json(std::string_view code, std::string_view phase) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = code;
  j["phase"] = phase;
  j["protocol_version"] = 1;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status write_reader_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                    Env& env) {
  if (!path.has_parent_path()) {
    return bq::fail(Error("invalid_input", "path has no parent directory"));
  }
  return write_file_atomically(path, bytes, env, Durability::kSynced);
}

ReaderCacheLease::~ReaderCacheLease() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

ReaderCacheLease::ReaderCacheLease(ReaderCacheLease&& other) noexcept
    : directory_(std::move(other.directory_)), lock_fd_(other.lock_fd_) {
  other.lock_fd_ = -1;
}

ReaderCacheLease& ReaderCacheLease::operator=(ReaderCacheLease&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    directory_ = std::move(other.directory_);
    lock_fd_ = other.lock_fd_;
    other.lock_fd_ = -1;
  }
  return *this;
}

namespace {

Result<int> open_locked(const std::filesystem::path& path, int operation) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return bq::fail(Error::from_errno(errno));
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return bq::fail(Error::from_errno(err));
  }
  return fd;
}

}  // namespace

Result<ReaderCacheLease> lock_reader_resource_gate(const std::filesystem::path& cache_root,
                                                   std::string_view key, Env& env) {
  const std::filesystem::path area = cache_root / "reader-resource-v2";
  std::error_code ec;
  std::filesystem::create_directories(area / "locks", ec);
  if (ec) return bq::fail(Error::from_error_code(ec));
  const int gate = BQ_TRY(open_locked(area / "locks" / "gate", LOCK_EX));
  const std::filesystem::path directory = area / "books" / std::string(key);
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    ::close(gate);
    return bq::fail(Error::from_error_code(ec));
  }
  auto key_lock = open_locked(area / "locks" / (std::string(key) + ".lock"), LOCK_SH);
  if (!key_lock) {
    ::close(gate);
    return bq::fail(std::move(key_lock).error());
  }
  (void)write_reader_file_atomically(directory / "access", std::to_string(env.now_unix_secs()),
                                     env);
  ::close(gate);
  return ReaderCacheLease(directory, *key_lock);
}

}  // namespace bq::publication
