// Build-time tool: packs the front end's build output into the program.
//   bq-asset-pack <dist-dir> <out-dir>
// writes frontend_assets.bin (the Brotli streams, one after another; a file
// that Brotli would not make smaller, such as a font, goes in as it is),
// frontend_assets.S (which includes that blob with .incbin) and
// frontend_asset_table.cpp (the sorted table and the script hashes).
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string key;
  std::string mime;
  uint64_t offset = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
  return bytes.compare(0, prefix.size(), prefix) == 0;
}

// By extension for text types, then by the leading bytes, then by the few
// remaining extensions; anything else is served as a page.
std::string content_type(const std::string& key, const std::string& bytes) {
  const std::string name = key.substr(key.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : lower(name.substr(dot + 1));
  static const std::vector<std::pair<std::string, std::string>> by_ext = {
      {"css", "text/css"},          {"less", "text/css"},
      {"sass", "text/css"},         {"styl", "text/css"},
      {"csv", "text/csv"},          {"html", "text/html"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"},
      {"svg", "image/svg+xml"},     {"txt", "text/plain"}};
  for (const auto& [e, m] : by_ext)
    if (ext == e) return m;
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "RIFF") && bytes.size() >= 12 && bytes.compare(8, 4, "WEBP") == 0)
    return "image/webp";
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  if (starts_with(bytes, std::string_view("\0asm", 4))) return "application/wasm";
  if (starts_with(bytes, std::string_view("\0\1\0\0", 4))) return "font/ttf";
  if (starts_with(bytes, "OTTO")) return "font/otf";
  if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (starts_with(bytes, "%PDF-")) return "application/pdf";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "mp4") return "video/mp4";
  if (ext == "rtf") return "application/rtf";
  if (ext == "bin" || ext.empty()) return "application/octet-stream";
  return "text/html";
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool write_file(const fs::path& path, const std::string& text) {
  const fs::path staged = path.string() + ".tmp";
  {
    std::ofstream out(staged, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(staged, path, ec);
  return !ec;
}

// Where a file goes in the blob: text first, then pictures, then fonts.
int blob_group(const fs::path& file) {
  const std::string ext = lower(file.extension().string());
  if (ext == ".woff2" || ext == ".woff" || ext == ".ttf" || ext == ".otf") return 2;
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif" ||
      ext == ".avif") {
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bq-asset-pack <dist-dir> <out-dir>\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_dir = argv[2];
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "bq-asset-pack: no front-end files in %s\n", dist.c_str());
    return 1;
  }
  // The blob is mapped from the program's image in blocks of 64 KB as it is
  // read. The pages and scripts a window loads first are small and many;
  // side by side, ahead of the pictures and the fonts (read whole, each as
  // it is needed), they take a few blocks, where the directory's order
  // scattered them among 7 MB. Each group keeps its paths' order, so that the
  // blob is the same from build to build.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const int ga = blob_group(a), gb = blob_group(b);
    return ga != gb ? ga < gb : a < b;
  });
  std::vector<Packed> packed;
  std::vector<std::string> hashes;
  std::string blob;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "bq-asset-pack: cannot read %s\n", file.c_str());
      return 1;
    }
    Packed p;
    p.key = "/" + fs::relative(file, dist).generic_string();
    p.mime = content_type(p.key, bytes);
    p.size = bytes.size();
    std::string compressed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    size_t compressed_size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &compressed_size,
                               reinterpret_cast<uint8_t*>(compressed.data()))) {
      std::fprintf(stderr, "bq-asset-pack: cannot compress %s\n", file.c_str());
      return 1;
    }
    p.offset = blob.size();
    if (compressed_size >= bytes.size()) {
      // Stored: the program serves these bytes straight from its image.
      p.compressed_size = bytes.size();
      blob.append(bytes);
    } else {
      p.compressed_size = compressed_size;
      blob.append(compressed.data(), compressed_size);
    }
    const std::string ext = lower(file.extension().string());
    if (ext == ".js" || ext == ".mjs") hashes.push_back(script_hash(bytes));
    packed.push_back(std::move(p));
  }
  std::sort(packed.begin(), packed.end(),
            [](const Packed& a, const Packed& b) { return a.key < b.key; });
  std::sort(hashes.begin(), hashes.end());

  fs::create_directories(out_dir);
  const fs::path blob_path = fs::absolute(out_dir / "frontend_assets.bin");
  std::string asm_text =
      "  .section .rodata\n"
      "  .global bq_frontend_assets_blob\n"
      "  .global bq_frontend_assets_blob_end\n"
      "  .balign 16\n"
      "bq_frontend_assets_blob:\n"
      "  .incbin \"" +
      blob_path.string() +
      "\"\n"
      "bq_frontend_assets_blob_end:\n"
      "  .byte 0\n"
      "  .section .note.GNU-stack,\"\",@progbits\n";
  std::string table =
      "// Generated by bq-asset-pack from the front end's build output.\n"
      "#include \"app/shell/embedded_asset_table.h\"\n\n"
      "extern \"C\" const char bq_frontend_assets_blob[];\n"
      "extern \"C\" const char bq_frontend_assets_blob_end[];\n\n"
      "namespace bq::app::shell {\n\n"
      "extern const EmbeddedAssetEntry kEmbeddedAssetEntries[];\n"
      "extern const size_t kEmbeddedAssetCount;\n"
      "extern const char* const kEmbeddedScriptHashes[];\n"
      "extern const size_t kEmbeddedScriptHashCount;\n\n"
      "const EmbeddedAssetEntry kEmbeddedAssetEntries[] = {\n";
  for (const Packed& p : packed) {
    table += "    {" + c_string(p.key) + ", " + c_string(p.mime) + ", " + std::to_string(p.offset) +
             "u, " + std::to_string(p.compressed_size) + "u, " + std::to_string(p.size) + "u},\n";
  }
  table += "};\nconst size_t kEmbeddedAssetCount = " + std::to_string(packed.size()) + ";\n\n";
  table += "const char* const kEmbeddedScriptHashes[] = {\n";
  for (const std::string& h : hashes) table += "    " + c_string(h) + ",\n";
  table +=
      "    nullptr};\nconst size_t kEmbeddedScriptHashCount = " + std::to_string(hashes.size()) +
      ";\n\n";
  table +=
      "std::string_view embedded_asset_blob() {\n"
      "  return {bq_frontend_assets_blob,\n"
      "          static_cast<size_t>(bq_frontend_assets_blob_end - bq_frontend_assets_blob)};\n"
      "}\n\n}  // namespace bq::app::shell\n";
  if (!write_file(out_dir / "frontend_assets.bin", blob) ||
      !write_file(out_dir / "frontend_assets.S", asm_text) ||
      !write_file(out_dir / "frontend_asset_table.cpp", table)) {
    std::fprintf(stderr, "bq-asset-pack: cannot write into %s\n", out_dir.c_str());
    return 1;
  }
  std::printf("bq-asset-pack: %zu assets, %zu bytes packed\n", packed.size(), blob.size());
  return 0;
}
