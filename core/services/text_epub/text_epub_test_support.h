// Shared helpers of the text EPUB tests: a scratch directory, fixture files,
// the entries of a written EPUB and the epubcheck run.
#pragma once

#include <unicode/ucnv.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utils/text.h"
#include "formats/archive/archive.h"

namespace bq::text_epub::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bq-textepub-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string to_gbk(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 2 + 16, '\0');
  const int32_t n = ucnv_convert("GBK", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

// Whether /usr/bin/epubcheck accepts the file without errors; `report` gets
// its output.
inline bool epubcheck_accepts(const std::filesystem::path& epub, std::string& report) {
  // The program is a Java archive; run it through the Java launcher.
  const std::string command = "java -jar /usr/bin/epubcheck -q '" + epub.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) report.append(buffer, n);
  return ::pclose(pipe) == 0;
}

// The entries of a ZIP in stored order, name and content.
inline std::vector<std::pair<std::string, std::string>> zip_entries(
    const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto index = formats::archive::open_archive(path, formats::archive::ArchiveLimits{}, false);
  if (!index) return out;
  for (const auto& entry : index->entries()) {
    auto bytes = formats::archive::materialize_entry(*index, entry.index);
    out.emplace_back(entry.name, bytes ? std::string(bytes->begin(), bytes->end()) : "<error>");
  }
  return out;
}

// The first character XML 1.0 does not allow in `xml`, written or as a
// numeric reference, with its byte offset; none when every one is allowed.
inline std::optional<std::string> forbidden_xml_character(std::string_view xml) {
  auto allowed = [](unsigned long c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  };
  auto fault = [](std::size_t at, unsigned long c) {
    return "U+" + std::to_string(c) + " (decimal) at byte " + std::to_string(at);
  };
  for (std::size_t i = 0; i < xml.size();) {
    const Utf8Unit unit = decode_utf8_at(xml, i);
    if (!unit.valid) return "a broken UTF-8 unit at byte " + std::to_string(i);
    const unsigned long c = unit.code_point;
    if (!allowed(c)) return fault(i, c);
    if (c == '&' && i + 2 < xml.size() && xml[i + 1] == '#') {
      const bool hex = xml[i + 2] == 'x' || xml[i + 2] == 'X';
      const std::size_t digits = i + (hex ? 3 : 2);
      const std::size_t end = xml.find(';', digits);
      if (end == std::string_view::npos || end == digits || end - digits > 8)
        return "a broken character reference at byte " + std::to_string(i);
      unsigned long value = 0;
      const auto [stop, ec] =
          std::from_chars(xml.data() + digits, xml.data() + end, value, hex ? 16 : 10);
      if (ec != std::errc() || stop != xml.data() + end)
        return "a broken character reference at byte " + std::to_string(i);
      if (!allowed(value)) return fault(i, value);
    }
    i += unit.length;
  }
  return std::nullopt;
}

inline bool have_epubcheck() {
  return std::filesystem::exists("/usr/bin/epubcheck") &&
         std::system("java -version >/dev/null 2>&1") == 0;
}

}  // namespace bq::text_epub::testing
