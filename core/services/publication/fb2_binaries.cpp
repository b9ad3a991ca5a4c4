/*
 * Decodes the Base64 text of one binary at a time into a file in the staging directory's resources
 * folder. Fb2BinaryWriter::begin opens a partial file, append_base64 takes text in pieces cut
 * anywhere and passes decoded groups to write_bytes, and finish decodes the tail, syncs the file
 * and renames it. Undecoded text waits in pending_ between calls. The writer owns the descriptor
 * until finish or the destructor closes it.
 */
#include "core/services/publication/fb2_binaries.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/services/publication/fb2_xml_utils.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::publication {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

Error binary_error(std::string_view code, std::string message) {
  return pub_error(code, "binary", std::move(message));
}

bool is_subtype_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text) {
  // Spare bits must be zero, so QQ== decodes to one byte while QR==, which differs only in those
  // bits, is refused.
  auto bytes = base64_decode(text, Base64SpareBits::kMustBeZero);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string normalize_fb2_content_type(std::string_view raw) {
  // Length is measured before trimming, so surrounding blanks count towards the 127 bytes.
  if (raw.size() > 127) return std::string(kOctetStream);
  for (char c : raw) {
    if (static_cast<unsigned char>(c) >= 128) return std::string(kOctetStream);
  }
  auto is_ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!raw.empty() && is_ws(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_ws(raw.back())) raw.remove_suffix(1);
  std::string value = ascii_lower(raw);
  if (value == "image/jpg") return "image/jpeg";
  constexpr std::string_view kImage = "image/";
  // The strict comparison sends a bare "image/" to the fallback.
  if (value.size() > kImage.size() && value.starts_with(kImage)) {
    bool ok = true;
    for (std::size_t i = kImage.size(); i < value.size(); ++i) ok = ok && is_subtype_char(value[i]);
    if (ok) return value;
  }
  return std::string(kOctetStream);
}

// Returns the bare name, to which begin adds the directory. Six digits are a minimum: 3 gives
// resource-000003.bin, 1000000 takes seven.
std::string fb2_resource_file_name(std::uint64_t index) {
  return fmt::format("resource-{:06}.bin", index);
}

Fb2BinaryWriter::~Fb2BinaryWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ already holds its default of -1 here, so the assignment closes nothing.
Fb2BinaryWriter::Fb2BinaryWriter(Fb2BinaryWriter&& other) noexcept { *this = std::move(other); }

Fb2BinaryWriter& Fb2BinaryWriter::operator=(Fb2BinaryWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    id_ = std::move(other.id_);
    content_type_ = std::move(other.content_type_);
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    pending_ = std::move(other.pending_);
    written_ = other.written_;
    limit_ = other.limit_;
    fd_ = other.fd_;
    // Without this the source's destructor would close the descriptor that now belongs here.
    other.fd_ = -1;
  }
  return *this;
}

Result<Fb2BinaryWriter> Fb2BinaryWriter::begin(const std::filesystem::path& staging,
                                               std::uint64_t index, std::string id,
                                               std::string_view raw_content_type,
                                               std::uint64_t limit) {
  Fb2BinaryWriter w;
  w.id_ = std::move(id);
  w.content_type_ = normalize_fb2_content_type(raw_content_type);
  w.temporary_path_ = staging / "resources" / fmt::format(".resource-{:06}.partial", index);
  w.final_path_ = staging / "resources" / fb2_resource_file_name(index);
  w.limit_ = std::min(limit, kFb2BinaryLimit);
  int fd;
  do {
    // O_EXCL makes a leftover partial file of the same index an error instead of writing over it.
    fd = ::open(w.temporary_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(fb2_io_error("binary", errno));
  w.fd_ = fd;
  return w;
}

Status Fb2BinaryWriter::append_base64(std::string_view text) {
  // A binary's text comes as one piece however long it is: taken in slices, the
  // undecoded text held stays small and a binary over its limit stops at the limit.
  constexpr std::size_t kSlice = 65536;
  // The recursion is one level deep, since a slice of kSlice characters skips this loop.
  while (text.size() > kSlice) {
    BQ_CHECK(append_base64(text.substr(0, kSlice)));
    text.remove_prefix(kSlice);
  }
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    if (static_cast<unsigned char>(c) >= 128) {
      return fail(binary_error(kInvalidFb2, "binary Base64 is not ASCII"));
    }
    pending_ += c;
  }
  if (pending_.size() < 8) return {};
  // Holds back the last whole group and any remainder, because only the final group may carry
  // padding: 8 or 11 pending characters give 4, 12 give 8. Under 4 the unsigned result would wrap,
  // which the return above prevents.
  const std::size_t n = pending_.size() / 4 * 4 - 4;
  const std::string_view head(pending_.data(), n);
  if (head.find('=') != std::string_view::npos) {
    return fail(binary_error(kInvalidFb2, "binary Base64 padding is invalid"));
  }
  auto bytes = decode_base64_canonical(head);
  if (!bytes) return fail(binary_error(kInvalidFb2, "binary Base64 is invalid"));
  BQ_CHECK(write_bytes(*bytes));
  pending_.erase(0, n);
  return {};
}

Status Fb2BinaryWriter::write_bytes(std::span<const std::uint8_t> bytes) {
  // Subtracting avoids overflow in a sum, and the first test keeps the subtraction from wrapping.
  // An exact fit passes.
  if (bytes.size() > limit_ || written_ > limit_ - bytes.size()) {
    return fail(binary_error(kLimitExceeded, "binary output exceeds the limit"));
  }
  written_ += bytes.size();
  if (const int err = write_all_fd(fd_, bytes); err != 0) {
    if (err == EIO) return fail(binary_error(kIoError, "failed to write whole buffer"));
    return fail(fb2_io_error("binary", err));
  }
  return {};
}

Result<Fb2BinaryResource> Fb2BinaryWriter::finish() {
  // At most seven characters are left here. No text at all gives an empty file.
  if (!pending_.empty()) {
    auto bytes = decode_base64_canonical(pending_);
    if (!bytes) return fail(binary_error(kInvalidFb2, "binary Base64 is invalid"));
    BQ_CHECK(write_bytes(*bytes));
    pending_.clear();
  }
  // Synced before the rename, so the final name does not appear ahead of its data.
  if (const int err = fsync_fd(fd_); err != 0) return fail(fb2_io_error("binary", err));
  if (auto moved = replace_file_atomically(temporary_path_, final_path_); !moved) {
    return fail(fb2_io_error("binary", moved.error().sys_errno));
  }
  ::close(fd_);
  fd_ = -1;
  return Fb2BinaryResource{{std::move(id_), final_path_, written_}, std::move(content_type_)};
}

}  // namespace bq::publication
