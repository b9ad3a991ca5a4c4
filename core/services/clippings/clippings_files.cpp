#include "core/services/clippings/clippings_files.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/json/text_format.h"
#include "core/services/clippings/kindle_clippings.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/value_helpers.h"

namespace bq::clippings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCannotStat = "无法读取 TXT 文件";
constexpr std::string_view kNotAFile = "请选择 My Clippings.txt 文件。";
constexpr std::string_view kCannotCreateDir = "无法创建 Kindle Clippings 输出目录";
constexpr std::string_view kCannotCopy = "无法归档 My Clippings.txt";
constexpr std::string_view kCannotStatCopy = "无法读取 Kindle Clippings 输出文件";
constexpr std::string_view kEmpty = "My Clippings.txt 为空。";
constexpr std::string_view kCannotReadText = "无法读取 Kindle Clippings 文本";
constexpr std::string_view kCannotWriteMetadata = "无法写入 Kindle Clippings 元数据";

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail("open");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("write");
  return {};
}

}  // namespace

Result<std::string> read_kindle_clippings_file(const fs::path& path) {
  auto bytes = read_file_bounded(path, kMaxClippingsFileBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      case FileReadError::Kind::kNotRegular:
        return fail(Error::from_errno(EISDIR));
      case FileReadError::Kind::kTooLarge:
        return fail(
            fmt::format("clippings file is larger than {} MiB", kMaxClippingsFileBytes >> 20));
      case FileReadError::Kind::kStat:
      case FileReadError::Kind::kRead:
        return fail(Error::from_errno(bytes.error().sys_errno));
    }
  }
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

Result<KindleClippingsArchive> archive_kindle_clippings_file(const fs::path& app_dir,
                                                             const fs::path& source, int64_t now) {
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status)) return fail(std::string(kCannotStat));
  if (!fs::is_regular_file(status)) return fail(std::string(kNotAFile));
  const fs::path dir = app_dir / "kindle" / "clippings" / "raw";
  fs::create_directories(dir, ec);
  if (ec) return fail(std::string(kCannotCreateDir));
  const std::string stem = fmt::format("MyClippings-upload-{}-{}", now, new_uuid_string());
  const fs::path copy = dir / (stem + ".txt");
  const fs::path metadata = dir / (stem + ".json");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(std::string(kCannotCopy));
  const uintmax_t size = fs::file_size(copy, ec);
  if (ec) return fail(std::string(kCannotStatCopy));
  if (size == 0) return fail(std::string(kEmpty));
  auto text = read_kindle_clippings_file(copy);
  if (!text) return fail(std::string(kCannotReadText));
  const std::string name = utf8_lossy(source.filename().string());
  nlohmann::ordered_json meta;
  meta["archived_at"] = now;
  meta["source"] = "manual_txt";
  meta["source_file_name"] = name;
  if (!write_whole_file(metadata, json::write_json(meta))) {
    return fail(std::string(kCannotWriteMetadata));
  }
  return KindleClippingsArchive{display_path(copy), size, now, name, display_path(metadata),
                                std::move(*text)};
}

}  // namespace bq::clippings
