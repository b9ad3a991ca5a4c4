// Build-time tool: compresses one file with zstd (the segmenter's data blob).
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Reads the whole input into memory, compresses it in one call, writes a temporary file and
// renames that to OUTPUT last; returns 2 for bad usage, 1 for failures.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bq_zstd_pack INPUT OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bq_zstd_pack: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Worst-case size, so even incompressible input fits.
  std::vector<char> packed(ZSTD_compressBound(data.size()));
  size_t size = ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 19);
  // The same size_t carries either a byte count or an error code, so test it before using it as a
  // length.
  if (ZSTD_isError(size)) {
    std::fprintf(stderr, "bq_zstd_pack: %s\n", ZSTD_getErrorName(size));
    return 1;
  }
  std::string temp = std::string(argv[2]) + ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(packed.data(), static_cast<std::streamsize>(size));
    if (!out) {
      std::fprintf(stderr, "bq_zstd_pack: cannot write %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "bq_zstd_pack: cannot rename to %s\n", argv[2]);
    return 1;
  }
  return 0;
}
