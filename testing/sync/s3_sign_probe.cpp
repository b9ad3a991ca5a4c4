// Prints the URL (without the query) and the signature headers this program
// sends for one S3 request described on the command line, so that a test can compare them
// with another signer's. Test credentials only.
//
//   s3_sign_probe --method M (--url URL | --endpoint E --bucket B [--prefix P]
//                 [--path-style] [--path R]) [--query Q] --region R --time UNIX
//                 --key-id ID --secret S [--token T] [--header "Name: value"]...
//                 (--body TEXT | --payload-hash HASH)
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/providers/s3/s3_address.h"
#include "core/sync/providers/s3/s3_signing.h"
#include "core/utils/sha256.h"

namespace s3 = bq::sync::providers::s3;

namespace {

int usage(std::string_view message) {
  fmt::print(stderr, "s3_sign_probe: {}\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<s3::S3HttpHeader> headers;
  bool path_style = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--path-style") {
      path_style = true;
      continue;
    }
    if (!arg.starts_with("--") || i + 1 == argc) return usage(fmt::format("bad argument {}", arg));
    const std::string value = argv[++i];
    if (arg == "--header") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) return usage("a header needs a colon");
      headers.push_back({value.substr(0, colon), value.substr(colon + 1)});
    } else {
      options[std::string(arg.substr(2))] = value;
    }
  }
  const auto option = [&](const std::string& name) -> std::optional<std::string> {
    auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
  };

  std::string url;
  if (auto given = option("url")) {
    url = *given;
  } else {
    const bq::domain::S3ConnectionConfig config{
        option("endpoint").value_or(""), option("bucket").value_or(""),
        option("region").value_or(""), option("prefix").value_or(""), path_style};
    auto normalised = bq::domain::validate_s3_connection_config(config);
    if (!normalised) return usage(normalised.error().display());
    auto built = s3::s3_request_url(*normalised, option("path"));
    if (!built) return usage(built.error().display());
    url = *built;
  }
  const std::string printed_url = url;
  if (auto query = option("query")) url += "?" + *query;

  std::string payload_hash;
  if (auto body = option("body")) {
    payload_hash = bq::sha256_hex(*body);
  } else if (auto hash = option("payload-hash")) {
    payload_hash = *hash;
  } else {
    return usage("--body or --payload-hash is required");
  }

  const s3::S3SigningRequest request{option("method").value_or(""), url, headers, payload_hash};
  const s3::S3Credentials credentials{option("key-id").value_or(""), option("secret").value_or(""),
                                      option("token")};
  const std::chrono::system_clock::time_point now{
      std::chrono::seconds(std::strtoll(option("time").value_or("0").c_str(), nullptr, 10))};
  auto signature = s3::sign_s3_request(request, credentials, option("region").value_or(""), now);
  if (!signature) {
    fmt::print(stderr, "s3_sign_probe: {}\n", signature.error().display());
    return 1;
  }
  fmt::print("url: {}\n", printed_url);
  for (const auto& header : signature->headers) fmt::print("{}: {}\n", header.name, header.value);
  fmt::print(stderr, "{}\n---\n{}\n", signature->canonical_request, signature->string_to_sign);
  return 0;
}
