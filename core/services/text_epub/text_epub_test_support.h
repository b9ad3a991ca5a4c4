// Shared helpers of the text EPUB tests: a scratch directory, fixture files,
// the entries of a written EPUB and the epubcheck run.
#pragma once

#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

inline bool have_epubcheck() {
  return std::filesystem::exists("/usr/bin/epubcheck") &&
         std::system("java -version >/dev/null 2>&1") == 0;
}

}  // namespace bq::text_epub::testing
