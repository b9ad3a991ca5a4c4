// The scan of a PDF's bytes before the library is given it (the object
// numbers it names and the images it declares, its filtered streams
// decoded), per file, in MB/s of the file and ms per scan.
//
//   bq_pdf_scan_bench [google benchmark flags]
//
// BQ_PDF_SCAN_FILES lists the PDFs, separated by ':' (by default the
// libtasn1 manual Debian installs); each is read from the page cache after
// a first scan. The counter `pixels` is the largest image the scan found,
// so that a file that would be drawn apart shows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "formats/pdf/pdf_object_bounds.h"

namespace {

std::vector<std::string> files() {
  const char* listed = std::getenv("BQ_PDF_SCAN_FILES");
  std::vector<std::string> out;
  std::stringstream in(listed != nullptr ? listed : "/usr/share/doc/libtasn1-doc/libtasn1.pdf");
  for (std::string path; std::getline(in, path, ':');) {
    if (!path.empty()) out.push_back(path);
  }
  return out;
}

void scan_file(benchmark::State& state, const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    state.SkipWithError("cannot read the file");
    return;
  }
  double pixels = 0;
  for (auto _ : state) {
    auto scan = bq::formats::pdf::check_pdf_object_numbers(path);
    if (!scan) {
      state.SkipWithError(scan.error().display().c_str());
      return;
    }
    pixels = static_cast<double>(scan->largest_image_pixels);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["pixels"] = pixels;
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& path : files()) {
    benchmark::RegisterBenchmark(std::filesystem::path(path).filename().c_str(), scan_file, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
