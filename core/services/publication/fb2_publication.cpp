/*
 * Turns an FB2 or FBZ source into a directory that later calls can check and open without
 * converting again. prepare_fb2_publication drives it: under a file lock it tries
 * open_ready_fb2_publication, and only if that gives nothing does it run convert_fb2_publication
 * in a new staging directory. The conversion brings the source to UTF-8, hands it to
 * convert_fb2_body, records a digest of each output file, and writes manifest.json and then READY
 * before a rename puts the directory in place. Opening starts from READY and the manifest and
 * compares the listed files with their records.
 */
#include "core/services/publication/fb2_publication.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/json/record.h"
#include "core/services/publication/fb2_body.h"
#include "core/services/publication/fb2_xml_utils.h"
#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "formats/archive/archive.h"
#include "formats/text/encoding.h"
#include "formats/xml/xml_encoding.h"

namespace bq::publication {

namespace archive = formats::archive;

// Written byte for byte to styles/fb2.css. A ready publication is checked against the digest in
// its own manifest, so a change here reaches it only if kFb2PublicationTag changes too and forces
// a rebuild. The three escaped bytes are an em dash in UTF-8.
const std::string_view kFb2Stylesheet =
    "@namespace epub \"http://www.idpf.org/2007/ops\";\n"
    "body > img, section > img { display: block; margin: auto; }\n"
    ".title h1 { text-align: center; }\n"
    "body > section > .title, body.notesBodyType > .title { margin: 3em 0; }\n"
    "body.notesBodyType > section .title h1 { text-align: start; }\n"
    "body.notesBodyType > section .title { margin: 1em 0; }\n"
    "p { text-indent: 1em; margin: 0; }\n"
    ":not(p) + p, p:first-child { text-indent: 0; }\n"
    ".poem p { text-indent: 0; margin: 1em 0; }\n"
    ".text-author, .date { text-align: end; }\n"
    ".text-author:before { content: \"\xE2\x80\x94\"; }\n"
    "table { border-collapse: collapse; }\n"
    "td, th { padding: .25em; }\n"
    "a[epub|type~=\"noteref\"] { font-size: .75em; vertical-align: super; }\n"
    "body:not(.notesBodyType) > .title, body:not(.notesBodyType) > .epigraph { margin: 3em 0; }\n";

namespace {

// Owns one descriptor and closes it at the end of the scope; a negative value means there is none.
// Copying is barred because two owners would close the same number twice. The result of close is
// dropped, so code that writes calls fsync_fd first to learn of late write errors.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns a negative value with errno set on failure, which callers read right after. The mode
// matters only with O_CREAT and is narrowed by the umask.
int open_retry(const std::filesystem::path& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes the book inside the archive to source.fb2 in the staging directory and returns that path.
// The caller must delete the file before the publication's files are listed.
Result<std::filesystem::path> extract_fbz_document(const Fb2PublicationRequest& request) {
  auto index = archive::open_archive(request.source_path, archive::kDefaultArchiveLimits, true);
  if (!index) return fail(from_archive_error(index.error()));
  const archive::ArchiveEntry* entry = archive::find_entry_by_extension(*index, "fb2");
  // Without an .fb2 entry the first entry is taken, whatever its name. The pointer is still null
  // after this only for an empty archive.
  if (entry == nullptr && !index->entries().empty()) entry = &index->entries().front();
  if (entry == nullptr || entry->is_directory) {
    return pub_fail(kInvalidFb2, "open", "FBZ does not contain an FB2 document");
  }
  // Tested before the target is created, so an oversized entry leaves no file behind. An entry of
  // exactly kFb2XmlLimit bytes passes.
  if (entry->uncompressed_size > kFb2XmlLimit) {
    return pub_fail(kLimitExceeded, "open", "FB2 XML exceeds the configured limit");
  }
  const std::filesystem::path target = request.staging_directory / "source.fb2";
  Fd fd(open_retry(target, O_WRONLY | O_CREAT | O_TRUNC));
  if (fd.get() < 0) return fail(fb2_io_error("staging", errno));
  auto copied = archive::materialize_entry_to(
      *index, entry->index, nullptr, nullptr, [&](std::span<const std::uint8_t> chunk) -> Status {
        if (const int err = write_all_fd(fd.get(), chunk); err != 0) {
          return bq::fail(err == EIO ? Error("failed to write whole buffer")
                                     : Error::from_errno(err));
        }
        return {};
      });
  if (!copied) return fail(from_archive_error(copied.error()));
  if (const int err = fsync_fd(fd.get()); err != 0) return fail(fb2_io_error("staging", err));
  return target;
}

// Transcodes to UTF-8 without a byte-order mark. The decoders work on whole
// inputs, so the bounded source is read at once and written out in chunks.
Result<std::filesystem::path> transcode_to_utf8(const std::filesystem::path& xml,
                                                const formats::xml::SniffedEncoding& sniffed,
                                                const std::filesystem::path& staging) {
  // The size is tested here and again by the bounded read, since the file can grow between the
  // two.
  auto fp = archive::read_file_fingerprint(xml, "decode");
  if (!fp) return fail(from_archive_error(fp.error()));
  if (fp->size > kFb2XmlLimit) {
    return pub_fail(kLimitExceeded, "decode", "FB2 XML exceeds the configured limit");
  }
  auto bytes = read_file_bounded(xml, kFb2XmlLimit);
  if (!bytes) {
    if (bytes.error().kind == FileReadError::Kind::kTooLarge) {
      return pub_fail(kLimitExceeded, "decode", "FB2 XML exceeds the configured limit");
    }
    return fail(
        fb2_io_error("decode", bytes.error().sys_errno != 0 ? bytes.error().sys_errno : EIO));
  }
  std::string_view input(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // The mark was measured in an earlier read of the file, so the cut is limited to what this read
  // returned.
  input.remove_prefix(std::min(sniffed.bom_length, input.size()));
  const std::string decoded = formats::text::decode_without_bom(*sniffed.encoding, input);
  // Frees up to 512 MiB before the output is written. `input` points into this buffer and must not
  // be used from here on.
  bytes->clear();
  bytes->shrink_to_fit();
  // Decoding can enlarge the text: 300 MiB of Cyrillic letters at one byte each become 600 MiB in
  // UTF-8, which is over the limit although the source was not.
  if (decoded.size() > kFb2XmlLimit) {
    return pub_fail(kLimitExceeded, "decode", "UTF-8 FB2 XML exceeds the configured limit");
  }
  const std::filesystem::path target = staging / "source-utf8.fb2";
  Fd fd(open_retry(target, O_WRONLY | O_CREAT | O_TRUNC));
  if (fd.get() < 0) return fail(fb2_io_error("decode", errno));
  constexpr std::size_t kChunk = 262144;
  // 600000 bytes go out as 262144, 262144 and 75712. Empty text writes nothing and leaves an empty
  // file.
  for (std::size_t at = 0; at < decoded.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, decoded.size() - at);
    const int err =
        write_all_fd(fd.get(), std::span<const std::uint8_t>(
                                   reinterpret_cast<const std::uint8_t*>(decoded.data() + at), n));
    if (err != 0) return fail(fb2_io_error("decode", err));
  }
  if (const int err = fsync_fd(fd.get()); err != 0) return fail(fb2_io_error("decode", err));
  return target;
}

// A file that is already gone counts as a failure too; `phase` only labels the error.
Status remove_file(const std::filesystem::path& path, std::string_view phase) {
  if (::unlink(path.c_str()) != 0) return fail(fb2_io_error(phase, errno));
  return {};
}

// Appends a record for each regular file below `dir`, going down into subdirectories and following
// links. `root` stays the same through the recursion, because paths are recorded relative to it.
Status walk(const std::filesystem::path& root, const std::filesystem::path& dir,
            std::vector<VerifiedFile>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(fb2_io_error("verify", errno));
  // Names are gathered first so that the directory stream is closed before the recursion;
  // otherwise each level would hold a descriptor open.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return fail(fb2_io_error("verify", err));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) continue;
    if (std::filesystem::is_directory(status)) {
      BQ_CHECK(walk(root, path, out));
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) continue;
    const std::string full = path.native();
    const std::string prefix = root.native();
    // The character after the prefix matters: with root /p/pub, the path /p/pub2/x begins with the
    // same characters but has '2' where a '/' is needed. A root that ends in '/' already contains
    // the separator.
    if (full.compare(0, prefix.size(), prefix) != 0 || full.size() <= prefix.size() ||
        (prefix.back() != '/' && full[prefix.size()] != '/')) {
      return pub_fail(kInvalidFb2, "verify", "publication path escaped root");
    }
    // With root /p/pub, /p/pub/sections/s1.xhtml becomes sections/s1.xhtml; the 1 skips the
    // separator.
    std::string rel = full.substr(prefix.size() + (prefix.back() == '/' ? 0 : 1));
    rel = utf8_lossy(rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    auto fp = archive::read_file_fingerprint(path, "verify");
    if (!fp) return fail(from_archive_error(fp.error()));
    std::string digest = BQ_TRY(sha256_file_hex(path));
    out.push_back(
        VerifiedFile{std::move(rel), fp->size, std::move(digest), fp->modified_ns, fp->created_ns});
  }
  return {};
}

// A missing, unreadable or oversized file all give nothing, as the caller treats them alike.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t limit) {
  auto bytes = read_file_bounded(path, limit);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// Compares a new fingerprint with the one taken before the work began. A source that can no longer
// be read fails as well, with the read error.
Status ensure_fb2_source_unchanged(const std::filesystem::path& source,
                                   const SourceFingerprint& fingerprint) {
  auto current = archive::read_file_fingerprint(source, "source");
  if (!current) return fail(from_archive_error(current.error()));
  if (!(*current == fingerprint)) {
    return pub_fail(kSourceChanged, "source", "FB2 source changed during conversion");
  }
  return {};
}

// Rewrites paths only; no file is moved and sizes stay. Section files are named by id but resource
// files by position, so `resources` must keep the order in which its files were numbered.
void relocate_fb2_publication(Fb2Publication& publication, const std::filesystem::path& directory) {
  publication.directory = directory;
  for (Fb2PublicationSection& s : publication.sections) {
    s.path = directory / "sections" / (s.id + ".xhtml");
  }
  for (std::size_t i = 0; i < publication.resources.size(); ++i) {
    publication.resources[i].path = directory / "resources" / fb2_resource_file_name(i);
  }
  publication.stylesheet.path = directory / "styles" / "fb2.css";
  publication.location_map.path = directory / "location-map.json";
}

// Expects a staging directory that already has its sections, resources and styles subdirectories.
// On success that directory has become the publication directory; on failure its cleanup is left
// to the caller.
Result<Fb2Publication> convert_fb2_publication(const Fb2PublicationRequest& request) {
  const std::filesystem::path& staging = request.staging_directory;
  std::filesystem::path xml = request.source_path;
  // For an FBZ the limit applies to the entry inside, not to the archive, so the source size is
  // tested only for plain FB2.
  if (request.is_fbz) {
    xml = BQ_TRY(extract_fbz_document(request));
  } else if (request.source_fingerprint.size > kFb2XmlLimit) {
    return pub_fail(kLimitExceeded, "open", "FB2 XML exceeds the configured limit");
  }

  // Only the start of the file is needed to detect the encoding. A shorter file is fine, as the
  // buffer is cut to the bytes read.
  std::string head(512, '\0');
  {
    Fd fd(open_retry(xml, O_RDONLY));
    if (fd.get() < 0) return fail(fb2_io_error("decode", errno));
    ssize_t n;
    do {
      n = ::read(fd.get(), head.data(), head.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(fb2_io_error("decode", errno));
    head.resize(static_cast<std::size_t>(n));
  }
  auto sniffed = formats::xml::sniff_xml_encoding(head);
  if (!sniffed) {
    return pub_fail(kInvalidFb2, "decode",
                    "FB2 XML encoding is unsupported: " + sniffed.error().message);
  }
  bool transcoded = false;
  // UTF-8 without a mark is parsed where it lies. UTF-8 with a mark still goes through a copy, so
  // the parser never meets the mark.
  if (!(*sniffed->encoding == formats::text::utf8_encoding()) || sniffed->bom_length != 0) {
    xml = BQ_TRY(transcode_to_utf8(xml, *sniffed, staging));
    transcoded = true;
  }

  Fb2BodyResult body = BQ_TRY(convert_fb2_body(xml, staging));

  // Both temporary inputs must go before the listing below, or they would be recorded in the
  // manifest and published. An FBZ whose book is not in UTF-8 has both.
  if (transcoded) BQ_CHECK(remove_file(staging / "source-utf8.fb2", "staging"));
  if (request.is_fbz) BQ_CHECK(remove_file(staging / "source.fb2", "staging"));

  BQ_CHECK(write_file_durably(staging / "styles" / "fb2.css", kFb2Stylesheet));
  const std::string location_map = BQ_TRY(write_fb2_location_map(body.sections));
  BQ_CHECK(write_file_durably(staging / "location-map.json", location_map));
  // Done once the source has been read for the last time, so output mixed from two states of the
  // file is not published. For an FBZ this tests the archive, not the extracted copy.
  BQ_CHECK(ensure_fb2_source_unchanged(request.source_path, request.source_fingerprint));

  // Listed before manifest.json and READY exist, so neither has a record. The manifest could not
  // hold its own digest, and it is rewritten later when time stamps are refreshed.
  std::vector<VerifiedFile> files = BQ_TRY(list_publication_files(staging));
  // Directory order is arbitrary; sorting by path makes the order in the manifest repeatable.
  std::stable_sort(files.begin(), files.end(),
                   [](const VerifiedFile& a, const VerifiedFile& b) { return a.path < b.path; });

  std::vector<Fb2PublicationResource> resources;
  resources.reserve(body.resources.size());
  for (Fb2BinaryResource& r : body.resources) {
    resources.push_back(Fb2PublicationResource{std::move(r.id), std::move(r.content_type),
                                               std::move(r.path), r.size});
  }
  const std::string manifest = BQ_TRY(write_fb2_publication_manifest(
      kFb2PublicationTag, body.metadata, body.cover_key, body.sections, resources, files));
  BQ_CHECK(write_file_durably(staging / "manifest.json", manifest));
  // Written last, because its presence tells open_ready_fb2_publication that all the other files
  // were completed.
  BQ_CHECK(write_file_durably(staging / "READY", kFb2PublicationTag));

  const std::filesystem::path& target = request.publication_directory;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link that leads nowhere is found and removed
  // too. A directory with files in it would block the rename.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    std::filesystem::remove_all(target, ec);
    if (ec) return pub_fail(kIoError, "publish", ec.message());
  }
  // Renaming the directory leaves the time stamps of the files inside as they were, so the times
  // in the manifest still match afterwards.
  if (auto moved = Env::default_env().rename_file(staging, target); !moved) {
    return fail(fb2_io_error("publish", moved.error().sys_errno));
  }

  Fb2Publication publication;
  publication.fingerprint = request.source_fingerprint;
  publication.source_path = request.source_path;
  publication.stylesheet.size = kFb2Stylesheet.size();
  publication.location_map.size = location_map.size();
  publication.sections = std::move(body.sections);
  publication.resources = std::move(resources);
  publication.metadata = std::move(body.metadata);
  publication.cover_key = std::move(body.cover_key);
  // Fills in the stylesheet and location map paths, and redirects the section and resource paths
  // from staging, which no longer exists under its old name.
  relocate_fb2_publication(publication, target);
  return publication;
}

// Reads in blocks of 64 KiB, so memory use does not grow with the file. An empty file gives the
// digest of no bytes.
Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  Fd fd(open_retry(path, O_RDONLY));
  if (fd.get() < 0) return fail(fb2_io_error("verify", errno));
  Sha256 digest;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(fb2_io_error("verify", errno));
    if (n == 0) break;
    digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
  }
  return digest.finish_hex();
}

Result<std::vector<VerifiedFile>> list_publication_files(const std::filesystem::path& root) {
  std::vector<VerifiedFile> out;
  BQ_CHECK(walk(root, root, out));
  return out;
}

// Compares each record with its file and updates the times in `files` in place, so after a failure
// the earlier records may already be refreshed. Files under `root` without a record are not looked
// at.
Result<bool> verify_publication_files(const std::filesystem::path& root,
                                      std::vector<VerifiedFile>& files) {
  bool refreshed = false;
  for (VerifiedFile& record : files) {
    const std::filesystem::path path = root / record.path;
    auto first = archive::read_file_fingerprint(path, "verify");
    if (!first) return fail(from_archive_error(first.error()));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || first->size != record.size) {
      return pub_fail(kInvalidFb2, "verify", "publication file size changed");
    }
    // Equal times and size stand in for the digest, which saves reading the file. With recorded
    // times 5 and 7, a file with 5 and 7 is skipped, while 6 and 7 leads to hashing. An unknown
    // modification time on either side also leads to hashing; creation times may be absent on
    // both.
    if (record.modified_ns && first->modified_ns && *record.modified_ns == *first->modified_ns &&
        record.created_ns == first->created_ns) {
      continue;
    }
    const std::string digest = BQ_TRY(sha256_file_hex(path));
    if (digest != record.sha256) {
      return pub_fail(kInvalidFb2, "verify", "publication file verification failed");
    }
    // The times stored below must belong to the bytes just hashed, so a file that changed while it
    // was being read is refused.
    auto second = archive::read_file_fingerprint(path, "verify");
    if (!second) return fail(from_archive_error(second.error()));
    if (!(*second == *first)) {
      return pub_fail(kInvalidFb2, "verify", "publication file changed during verification");
    }
    // When both sides lack a modification time the digest is computed but nothing may differ, and
    // then the manifest need not be rewritten.
    if (record.modified_ns != first->modified_ns || record.created_ns != first->created_ns) {
      refreshed = true;
    }
    record.modified_ns = first->modified_ns;
    record.created_ns = first->created_ns;
  }
  return refreshed;
}

// Any failure gives nothing, and the caller then builds anew. `source` and `fingerprint` are
// copied into the result and compared with nothing in the manifest, so choosing the right
// directory for a source is up to the caller.
std::optional<Fb2Publication> open_ready_fb2_publication(const std::filesystem::path& source,
                                                         const std::filesystem::path& directory,
                                                         const SourceFingerprint& fingerprint) {
  // The content must equal the tag exactly; even a trailing newline makes the publication
  // unusable.
  auto ready = read_small_file(directory / "READY", 64);
  if (!ready || *ready != kFb2PublicationTag) return std::nullopt;
  auto manifest_text = read_small_file(directory / "manifest.json", 256ull << 20);
  if (!manifest_text) return std::nullopt;
  // Strict: a member given twice makes the publication unusable.
  auto parsed = json::parse(*manifest_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json& doc = *parsed;
  // A missing member becomes null, which then fails the string test on the revision or the read of
  // the files list.
  auto member = [&doc](const char* key) {
    auto found = doc.find(key);
    return found == doc.end() ? nlohmann::json(nullptr) : *found;
  };
  const nlohmann::json revision = member("revision");
  if (!revision.is_string() || revision.get<std::string>() != kFb2PublicationTag) {
    return std::nullopt;
  }
  auto files = read_verified_files_json(member("files"));
  if (!files) return std::nullopt;
  auto refreshed = verify_publication_files(directory, *files);
  if (!refreshed) return std::nullopt;
  // Happens, for example, after the directory was copied: the contents match but the times are
  // new. Storing them lets the next opening skip the digests. Only `files` is replaced, so the
  // other members survive.
  if (*refreshed) {
    auto files_json = write_verified_files_json(*files);
    if (!files_json) return std::nullopt;
    doc["files"] = std::move(*files_json);
    auto encoded = encode_json_value(doc);
    if (!encoded || !write_file_durably(directory / "manifest.json", *encoded)) return std::nullopt;
  }
  Fb2Publication publication;
  auto sections = read_fb2_publication_sections(member("sections"), directory);
  auto resources = read_fb2_publication_resources(member("resources"), directory);
  if (!sections || !resources) return std::nullopt;
  publication.sections = std::move(*sections);
  publication.resources = std::move(*resources);
  if (auto metadata = doc.find("metadata"); metadata != doc.end()) publication.metadata = *metadata;
  // A cover key that is null or not a string means no cover and does not reject the publication.
  if (auto cover = doc.find("coverKey"); cover != doc.end() && cover->is_string()) {
    publication.cover_key = cover->get<std::string>();
  }
  auto stylesheet = file_reference(directory / "styles" / "fb2.css");
  auto location_map = file_reference(directory / "location-map.json");
  if (!stylesheet || !location_map) return std::nullopt;
  publication.fingerprint = fingerprint;
  publication.source_path = source;
  publication.directory = directory;
  publication.stylesheet = *stylesheet;
  publication.location_map = *location_map;
  return publication;
}

Result<Fb2Publication> prepare_fb2_publication(const std::filesystem::path& cache_directory,
                                               std::string_view publication_key,
                                               const std::filesystem::path& source, bool is_fbz) {
  // Taken before any conversion work; convert_fb2_publication compares the source with it again
  // before publishing.
  auto fingerprint = archive::read_file_fingerprint(source, "open");
  if (!fingerprint) return fail(from_archive_error(fingerprint.error()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec) || fingerprint->size == 0) {
    return pub_fail(kInvalidFb2, "open", "FB2 source is empty");
  }
  const std::filesystem::path publications = cache_directory / "publications";
  // Also creates `publications`, which must exist before the lock file can be opened in it.
  std::filesystem::create_directories(publications / "ready", ec);
  if (ec) return pub_fail(kIoError, "staging", ec.message());
  // Held until this function returns, when Fd closes the descriptor. It covers both the reuse
  // check and the build, so a second caller with the same key waits and then finds the finished
  // publication. All keys of a cache share it, so builds run one at a time.
  Fd lock(open_retry(publications / "conversion.lock", O_RDWR | O_CREAT));
  if (lock.get() < 0) return fail(fb2_io_error("cache", errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fb2_io_error("cache", errno));
  }
  const std::filesystem::path ready = publications / "ready" / std::string(publication_key);
  if (auto reused = open_ready_fb2_publication(source, ready, *fingerprint)) return *reused;
  // A new id for each build keeps it apart from a staging directory left by an interrupted run.
  // Staging lies beside `ready`, so the final rename stays within `publications`.
  std::string build_id = new_uuid_string();
  std::erase(build_id, '-');
  const std::filesystem::path staging =
      publications / fmt::format(".building-{}-{}", publication_key, build_id);
  for (const char* sub : {"sections", "resources", "styles"}) {
    std::filesystem::create_directories(staging / sub, ec);
    if (ec) {
      // Saved first, because remove_all overwrites `ec`.
      std::string message = ec.message();
      std::filesystem::remove_all(staging, ec);
      return pub_fail(kIoError, "staging", std::move(message));
    }
  }
  // Filled by position: staging, source and target are all paths, so a swapped pair would still
  // compile.
  Fb2PublicationRequest request{is_fbz, staging, source, *fingerprint, ready};
  auto built = convert_fb2_publication(request);
  // After a success the directory has already been renamed away. An error from this cleanup is
  // ignored so that the caller sees the one from the build.
  if (!built) std::filesystem::remove_all(staging, ec);
  return built;
}

}  // namespace bq::publication
