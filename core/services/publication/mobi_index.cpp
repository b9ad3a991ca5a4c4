#include "core/services/publication/mobi_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/utils/text.h"
#include "core/utils/value_helpers.h"
#include "formats/archive/archive_source.h"

namespace bq::publication {
namespace {

namespace mobi = formats::mobi;

// A MOBI reader error in `phase`.
Error mobi_error(const Error& e, std::string_view phase) {
  return pub_error(e.code, phase, e.message);
}

std::string record_magic(std::span<const std::uint8_t> head) {
  std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace

std::filesystem::path reader_manifest_path(const ReaderResourceState& state,
                                           std::string_view name) {
  return state.server_directory / "manifests" / (std::string(name) + ".json");
}

Result<std::vector<std::uint8_t>> read_exact_at(const std::filesystem::path& path,
                                                std::uint64_t offset, std::uint64_t length) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(fb2_io_error("read", errno));
  std::vector<std::uint8_t> out(length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(fb2_io_error("read", err));
    }
    if (n == 0) {
      ::close(fd);
      return pub_fail(kIoError, "read", "failed to fill whole buffer");
    }
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return out;
}

Result<std::vector<std::uint8_t>> read_mobi_record(const std::filesystem::path& path,
                                                   const std::vector<mobi::PalmRecord>& records,
                                                   std::uint64_t record_number) {
  if (record_number >= records.size()) {
    return pub_fail(kInvalidMobi, "record", "record index is out of bounds");
  }
  const mobi::PalmRecord& r = records[record_number];
  return read_exact_at(path, r.start, r.length);
}

Result<MobiHeaderRecord> read_mobi_header_record(std::span<const std::uint8_t> record) {
  auto header = mobi::parse_mobi_header(record);
  if (!header) return fail(mobi_error(header.error(), "header"));
  MobiHeaderRecord out{*header, std::nullopt};
  if (header->exth_flags & mobi::kExthFlag) {
    const std::uint64_t start = static_cast<std::uint64_t>(header->header_length) + 16;
    if (record.size() < start) return pub_fail(kInvalidMobi, "header", "EXTH header is missing");
    auto boundary = mobi::find_kf8_boundary(record.subspan(start));
    if (!boundary) return fail(mobi_error(boundary.error(), "header"));
    out.kf8_boundary = *boundary;
  }
  return out;
}

Result<mobi::HuffDecoder> load_huff_decoder(const std::filesystem::path& path,
                                            const std::vector<mobi::PalmRecord>& records,
                                            std::uint64_t rendition_start,
                                            std::uint64_t huff_record_offset,
                                            std::uint64_t huff_record_count) {
  if (huff_record_count <= 1) {
    return pub_fail(kInvalidMobi, "huff", "HUFF/CDIC record count is invalid");
  }
  const std::uint64_t count = records.size();
  if (huff_record_offset > std::numeric_limits<std::uint64_t>::max() - rendition_start ||
      rendition_start + huff_record_offset >= count) {
    return pub_fail(kInvalidMobi, "huff", "HUFF record index is out of bounds");
  }
  const std::uint64_t c = rendition_start + huff_record_offset;
  if (huff_record_count > count - c) {
    return pub_fail(kInvalidMobi, "huff", "HUFF record range is out of bounds");
  }
  std::vector<std::vector<std::uint8_t>> owned;
  for (std::uint64_t i = c; i < c + huff_record_count; ++i) {
    owned.push_back(BQ_TRY(read_mobi_record(path, records, i)));
  }
  std::vector<mobi::ByteSpan> spans(owned.begin(), owned.end());
  auto decoder = mobi::build_huff_decoder(spans);
  if (!decoder) return fail(mobi_error(decoder.error(), "huff"));
  return std::move(*decoder);
}

Status ensure_mobi_source_unchanged(const MobiPublicationIndex& index) {
  auto current = formats::archive::read_file_fingerprint(index.source_path, "source");
  if (!current) return fail(from_archive_error(current.error()));
  if (!(*current == index.fingerprint)) {
    return pub_fail(kSourceChanged, "source", "MOBI source changed after it was opened");
  }
  return {};
}

namespace {

struct BuiltIndex {
  MobiPublicationIndex index;
};

Result<MobiPublicationIndex> build_index(const std::filesystem::path& path) {
  auto fp = formats::archive::read_file_fingerprint(path, "open");
  if (!fp) return fail(from_archive_error(fp.error()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || fp->size < mobi::kPalmHeaderSize) {
    return pub_fail(kInvalidMobi, "index", "MOBI source is too short");
  }
  if (fp->size > kMobiSourceLimit) {
    return pub_fail(kLimitExceeded, "index", "MOBI source exceeds the configured limit");
  }
  const std::vector<std::uint8_t> head = BQ_TRY(read_exact_at(path, 0, mobi::kPalmHeaderSize));
  if (std::memcmp(head.data() + 60, "BOOKMOBI", 8) != 0) {
    return pub_fail(kInvalidMobi, "index", "PalmDB creator/type is not BOOKMOBI");
  }
  const std::uint64_t n = (static_cast<std::uint64_t>(head[76]) << 8) | head[77];
  if (n == 0) return pub_fail(kInvalidMobi, "index", "PalmDB has no records");
  const std::uint64_t table_end = mobi::kPalmHeaderSize + 8 * n;
  if (fp->size < table_end)
    return pub_fail(kInvalidMobi, "index", "PalmDB record table is truncated");
  const std::vector<std::uint8_t> table = BQ_TRY(read_exact_at(path, mobi::kPalmHeaderSize, 8 * n));
  auto records = mobi::parse_palmdb_records(n, table, fp->size, table_end, kMobiMaxRecordLength);
  if (!records) return fail(mobi_error(records.error(), "index"));

  MobiPublicationIndex index;
  index.source_path = path;
  index.fingerprint = *fp;
  index.records = std::move(*records);
  const std::vector<std::uint8_t> record0 = BQ_TRY(read_mobi_record(path, index.records, 0));
  const MobiHeaderRecord first = BQ_TRY(read_mobi_header_record(record0));
  const std::uint64_t count = index.records.size();
  if (count < first.header.first_resource_record) {
    return pub_fail(kInvalidMobi, "header", "MOBI resource start is out of bounds");
  }
  mobi::MobiHeader rendition = first.header;
  index.rendition_start = 0;
  if (first.header.file_version < 8 && first.kf8_boundary && *first.kf8_boundary != 0xFFFFFFFFu) {
    auto bytes = read_mobi_record(path, index.records, *first.kf8_boundary);
    if (bytes) {
      if (auto kf8 = read_mobi_header_record(*bytes)) {
        rendition = kf8->header;
        index.rendition_start = *first.kf8_boundary;
      }
    }
  }
  index.resource_start = first.header.first_resource_record;
  index.text_record_count = rendition.text_record_count;
  index.trailing_flags = rendition.trailing_flags;
  const std::uint64_t e = index.rendition_start + index.text_record_count;
  if (e == std::numeric_limits<std::uint64_t>::max()) {
    return pub_fail(kLimitExceeded, "header", "text record range overflows");
  }
  if (e >= count) return pub_fail(kInvalidMobi, "header", "text record range is out of bounds");
  if (rendition.encryption_type != 0) {
    return pub_fail(kEncryptedDocument, "header", "encrypted MOBI text is not supported");
  }
  switch (rendition.compression) {
    case mobi::kCompressionNone:
      index.compression = MobiTextCompression::kStored;
      break;
    case mobi::kCompressionPalmDoc:
      index.compression = MobiTextCompression::kPalmDoc;
      break;
    case mobi::kCompressionHuffCdic:
      index.compression = MobiTextCompression::kHuffCdic;
      index.huff =
          BQ_TRY(load_huff_decoder(path, index.records, index.rendition_start,
                                   rendition.huff_record_offset, rendition.huff_record_count));
      break;
    default:
      return pub_fail(kUnsupportedCompression, "header", "unsupported MOBI text compression");
  }
  BQ_CHECK(ensure_mobi_source_unchanged(index));
  return index;
}

std::string mobi_revision(std::string_view key, const MobiPublicationIndex& index) {
  Sha256 digest;
  digest.update(kMobiTransformRevision);
  digest.update(key);
  reader_resource_cache::hash_source_path(digest, index.source_path);
  reader_resource_cache::hash_file_fingerprint(digest, index.fingerprint);
  return digest.finish_hex();
}

}  // namespace

Result<MobiSessionDescriptor> index_mobi_publication(ReaderResourceState& state,
                                                     std::string_view publication_key,
                                                     const std::filesystem::path& source_path) {
  auto failure = [](std::string_view code, std::string_view phase) {
    return fail(pub_error(code, phase, reader_resource_cache::reader_error_payload(code, phase)));
  };
  auto built = build_index(source_path);
  if (!built) return failure(built.error().code, built.error().phase);
  auto index = std::make_shared<MobiPublicationIndex>(std::move(*built));

  const std::string revision = mobi_revision(publication_key, *index);
  auto lease = reader_resource_cache::lock_reader_resource_gate(state.cache_root, revision);
  if (!lease) return failure(kIoError, lease.error().display());
  std::error_code ec;
  std::filesystem::create_directories(lease->directory() / "entries", ec);
  if (ec) return failure(kIoError, "cache: " + Error::from_error_code(ec).display());

  const std::string session_id = new_uuid_string();

  if (auto st = ensure_mobi_source_unchanged(*index); !st) {
    return failure(st.error().code, st.error().phase);
  }
  std::vector<std::string> magics;
  const std::uint64_t count = index->records.size();
  {
    int fd;
    do {
      fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return failure(kIoError, "magic");
    for (std::uint64_t j = index->resource_start; j < count; ++j) {
      const auto& r = index->records[j];
      std::uint8_t buf[4];
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(4, r.length));
      std::size_t got = 0;
      while (got < want) {
        const ssize_t n = ::pread(fd, buf + got, want - got, static_cast<off_t>(r.start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::close(fd);
          return failure(kIoError, "magic");
        }
        got += static_cast<std::size_t>(n);
      }
      magics.push_back(record_magic(std::span<const std::uint8_t>(buf, want)));
    }
    ::close(fd);
  }
  if (auto st = ensure_mobi_source_unchanged(*index); !st) {
    return failure(st.error().code, st.error().phase);
  }

  auto session = std::make_shared<MobiSession>();
  auto add = [&](PublicationResourceRef ref) {
    std::string id = new_uuid_string();
    session->resources.emplace(id, std::move(ref));
    return id;
  };
  std::vector<std::string> record_ids, text_ids, batch_ids, resource_ids;
  for (std::uint64_t i = 0; i < count; ++i) record_ids.push_back(add(MobiRecordRef{i}));
  for (std::uint64_t i = 0; i < index->text_record_count; ++i) {
    text_ids.push_back(add(MobiTextRangeRef{i, 1}));
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> batches;
  for (std::uint64_t s = 0; s < index->text_record_count; s += kMobiBatchSize) {
    const std::uint64_t n = std::min(kMobiBatchSize, index->text_record_count - s);
    batches.emplace_back(s, n);
    batch_ids.push_back(add(MobiTextRangeRef{s, n}));
  }
  for (std::uint64_t j = 0; index->resource_start + j < count; ++j) {
    resource_ids.push_back(add(MobiResourceRef{j}));
  }

  using ojson = nlohmann::ordered_json;
  ojson manifest = ojson::object();
  manifest["protocolVersion"] = 1;
  manifest["mobiRevision"] = kMobiTransformRevision;
  manifest["format"] = "mobi";
  manifest["recordCount"] = count;
  manifest["renditionStart"] = index->rendition_start;
  manifest["resourceStart"] = index->resource_start;
  ojson records = ojson::array();
  for (std::uint64_t i = 0; i < count; ++i) {
    ojson r = ojson::object();
    r["resourceId"] = record_ids[i];
    r["size"] = index->records[i].length;
    if (i >= index->resource_start) r["magic"] = magics[i - index->resource_start];
    records.push_back(std::move(r));
  }
  manifest["records"] = std::move(records);
  manifest["textResources"] = text_ids;
  ojson batch_list = ojson::array();
  for (std::size_t k = 0; k < batches.size(); ++k) {
    ojson b = ojson::object();
    b["resourceId"] = batch_ids[k];
    b["start"] = batches[k].first;
    b["count"] = batches[k].second;
    batch_list.push_back(std::move(b));
  }
  manifest["textResourceBatches"] = std::move(batch_list);
  manifest["resources"] = resource_ids;
  std::string text;
  try {
    text = manifest.dump(-1, ' ', false, ojson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return failure(kIoError, e.what());
  }
  const std::filesystem::path manifest_path = reader_manifest_path(state, session_id);
  if (auto st = reader_resource_cache::write_cache_file_atomically(manifest_path, text); !st) {
    return failure(kIoError, st.error().display());
  }
  const std::string manifest_id = add(MobiManifestRef{manifest_path, text.size()});
  session->index = std::move(index);
  session->cache = std::move(*lease);
  {
    std::lock_guard<std::mutex> lock(state.session_mutex);
    state.sessions[session_id] = std::move(session);
  }
  return MobiSessionDescriptor{session_id, manifest_id, text.size(), 1, "mobi"};
}

}  // namespace bq::publication
