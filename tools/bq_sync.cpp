// bq-sync: runs one storage operation against a WebDAV server or an S3
// bucket, through the same clients a sync run uses.
//
//   bq-sync [--data-dir DIR] [--ca-file PEM]
//           (--webdav URL --user NAME [--root PATH]
//            | --s3 ENDPOINT --bucket B --region R --key-id ID [--prefix P] [--path-style])
//           COMMAND [ARGS]
//
// Commands: probe, stat P, get P FILE, put P FILE, put-new P FILE,
// update-head P FILE [ETAG] (create-only without ETAG), delete P, list PREFIX;
// and through the content-object store: put-object book|font|cover FILE
// [--key FOLDER_KEY] (named by the file's digest; a cover needs the key),
// verify-cover PATH SHA256 FILE, delete-objects PATH... (refused for
// current-layout content, which only the reference-aware collection may
// remove). put and put-new make missing parent collections first.
// Engine commands, on the account of --data-dir (its writer identity,
// commit journal and remote snapshot): commit-notes COUNT [--bytes N]
// [--seed S] commits COUNT synthetic notes that follow from the seed (a
// repeat is the same records); load SCOPE loads the remote state and counts
// the scope's entities; overview; repair (a full-inventory repair of the
// account's own head). Local commands, on DIR/data.db alone with no
// storage options: entries notes|ask_book|structured prints the scope's rows
// due for push as one pull page, without claiming them; apply-page SCOPE
// FILE applies such a page through the scope's page operation and prints
// its summary. The password or
// secret key is read from BQ_SYNC_SECRET, never from an argument, so that
// it shows in no process list.
//
// Prints one JSON object: the result, or {"error":{...}} with the storage
// error's variant as "storage_error", the remote error's fields, the
// failure's "code" when it has one and "message"; then exits 1. A usage error exits 2. With
// --data-dir the account's request governor opens on DIR/data.db, as in a run: a block stored there
// holds this tool back too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/domain/cloud_errors.h"
#include "core/domain/s3_connection.h"
#include "core/domain/storage_paths.h"
#include "core/json/record.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/providers/webdav/webdav_client.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/request_governor.h"
#include "core/sync/storage/storage_provider.h"
#include "core/utils/error_record.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "tools/bq_sync_engine_commands.h"
#include "tools/bq_sync_local_commands.h"

namespace {

using bq::Error;
using bq::Result;
using bq::sync::storage::CloudFileBackedObjectMetadata;
using bq::sync::storage::FileBackedStorageProvider;
using nlohmann::ordered_json;

struct Options {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::string> webdav_url;
  std::string user;
  std::optional<std::string> root;
  std::optional<std::string> s3_endpoint;
  std::string bucket;
  std::string region;
  std::string key_id;
  std::optional<std::string> prefix;
  bool path_style = false;
  std::string command;
  std::vector<std::string> args;
};

constexpr std::string_view kUsage =
    "usage: bq-sync [--data-dir DIR] [--ca-file PEM]\n"
    "               (--webdav URL --user NAME [--root PATH]\n"
    "                | --s3 ENDPOINT --bucket B --region R --key-id ID [--prefix P] "
    "[--path-style])\n"
    "               COMMAND [ARGS]\n"
    "commands: probe | stat P | get P FILE | put P FILE | put-new P FILE\n"
    "          | update-head P FILE [ETAG] | delete P | list PREFIX\n"
    "          | put-object book|font|cover FILE [--key FOLDER_KEY]\n"
    "          | verify-cover PATH SHA256 FILE | delete-objects PATH...\n"
    "engine commands (need --data-dir): commit-notes COUNT [--bytes N] [--seed S]\n"
    "          | load SCOPE | overview | repair\n"
    "local commands (need --data-dir, no storage options):\n"
    "          entries notes|ask_book|structured | apply-page SCOPE FILE\n"
    "the password or secret key comes from BQ_SYNC_SECRET\n";

[[noreturn]] void usage_error(std::string_view message) {
  std::fprintf(stderr, "bq-sync: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  auto value = [&](std::string_view flag) -> std::string {
    if (i + 1 >= argc) usage_error(std::string(flag) + " needs a value");
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--data-dir") {
      o.data_dir = value(a);
    } else if (a == "--ca-file") {
      o.ca_file = value(a);
    } else if (a == "--webdav") {
      o.webdav_url = value(a);
    } else if (a == "--user") {
      o.user = value(a);
    } else if (a == "--root") {
      o.root = value(a);
    } else if (a == "--s3") {
      o.s3_endpoint = value(a);
    } else if (a == "--bucket") {
      o.bucket = value(a);
    } else if (a == "--region") {
      o.region = value(a);
    } else if (a == "--key-id") {
      o.key_id = value(a);
    } else if (a == "--prefix") {
      o.prefix = value(a);
    } else if (a == "--path-style") {
      o.path_style = true;
    } else if (a == "--help" || a == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::exit(0);
    } else if (a.starts_with("--")) {
      usage_error("unknown option " + std::string(a));
    } else {
      o.command = a;
      for (++i; i < argc; ++i) o.args.emplace_back(argv[i]);
      break;
    }
  }
  const bool local = bq::tools::is_local_command(o.command);
  if (local) {
    if (!o.data_dir) usage_error(o.command + " needs --data-dir");
    if (auto problem = bq::tools::local_command_usage_error(o.command, o.args)) {
      usage_error(*problem);
    }
    return o;
  }
  if (o.webdav_url.has_value() == o.s3_endpoint.has_value()) {
    usage_error("give either --webdav or --s3");
  }
  if (o.webdav_url && o.user.empty()) usage_error("--webdav needs --user");
  if (o.s3_endpoint && (o.bucket.empty() || o.region.empty() || o.key_id.empty())) {
    usage_error("--s3 needs --bucket, --region and --key-id");
  }
  struct Arity {
    std::string_view name;
    size_t min, max;
  };
  static constexpr Arity kCommands[] = {
      {"probe", 0, 0},
      {"stat", 1, 1},
      {"get", 2, 2},
      {"put", 2, 2},
      {"put-new", 2, 2},
      {"update-head", 2, 3},
      {"delete", 1, 1},
      {"list", 1, 1},
      {"put-object", 2, 4},
      {"verify-cover", 3, 3},
      {"delete-objects", 1, 1000000},
      {"commit-notes", 1, 5},
      {"load", 1, 1},
      {"overview", 0, 0},
      {"repair", 0, 0},
  };
  if (o.command.empty()) usage_error("no command");
  bool known = false;
  for (const auto& c : kCommands) {
    if (c.name != o.command) continue;
    known = true;
    if (o.args.size() < c.min || o.args.size() > c.max) {
      usage_error("wrong number of arguments for " + o.command);
    }
  }
  if (!known) usage_error("unknown command " + o.command);
  if (bq::tools::is_engine_command(o.command)) {
    if (!o.data_dir) usage_error(o.command + " needs --data-dir");
    if (auto problem = bq::tools::engine_command_usage_error(o.command, o.args)) {
      usage_error(*problem);
    }
  }
  if (o.command == "put-object") {
    const auto& a = o.args;
    if (a[0] != "book" && a[0] != "font" && a[0] != "cover") {
      usage_error("put-object takes book, font or cover");
    }
    const bool keyed = a.size() == 4 && a[2] == "--key";
    if (a.size() != 2 && !keyed) usage_error("put-object KIND FILE [--key FOLDER_KEY]");
    if (a[0] == "cover" && !keyed) usage_error("put-object cover needs --key FOLDER_KEY");
  }
  return o;
}

ordered_json metadata_json(const CloudFileBackedObjectMetadata& m) {
  return ordered_json::parse(bq::json::write(m));
}

ordered_json error_json(const Error& error) {
  ordered_json out = ordered_json::object();
  out["storage_error"] = nullptr;
  if (const auto* storage = bq::find_error_record<bq::domain::FileBackedStoreError>(error)) {
    std::visit(
        [&](const auto& variant) {
          using V = std::decay_t<decltype(variant)>;
          if constexpr (std::is_same_v<V, bq::domain::file_backed::PreconditionFailed>) {
            out["storage_error"] = "PreconditionFailed";
            out["path"] = variant.path;
          } else if constexpr (std::is_same_v<V,
                                              bq::domain::file_backed::ParentCollectionMissing>) {
            out["storage_error"] = "ParentCollectionMissing";
            out["path"] = variant.path;
          } else if constexpr (std::is_same_v<V, bq::domain::file_backed::DeltaCursorExpired>) {
            out["storage_error"] = "DeltaCursorExpired";
          } else if constexpr (std::is_same_v<V, bq::domain::file_backed::RemoteStatus>) {
            out["storage_error"] = "RemoteStatus";
            out["operation"] = variant.operation;
            out["status"] = variant.status;
          } else {
            out["storage_error"] = "RemoteFailure";
            const auto fields = ordered_json::parse(bq::json::write(variant.error));
            for (const auto& [key, value] : fields.items()) out[key] = value;
          }
        },
        *storage);
  }
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (!e->code.empty()) {
      out["code"] = e->code;
      break;
    }
  }
  out["message"] = error.chain();
  return ordered_json{{"error", out}};
}

int print_result(const Result<ordered_json>& result) {
  if (result) {
    std::printf("%s\n", result->dump().c_str());
    return 0;
  }
  std::printf("%s\n", error_json(result.error()).dump().c_str());
  return 1;
}

bq::domain::S3ConnectionConfig s3_config(const Options& o) {
  return {o.s3_endpoint.value_or(""), o.bucket, o.region, o.prefix.value_or(""), o.path_style};
}

Error not_found(const std::string& path) { return Error("not_found", "no object at " + path); }

struct LocalFile {
  int64_t size = 0;
  std::string sha256;
};

Result<LocalFile> describe_local_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return bq::fail(Error::from_error_code(ec).context("read " + path.string()));
  auto digest = BQ_TRY(bq::sha256_file(path));
  return LocalFile{static_cast<int64_t>(size), std::move(digest)};
}

Result<std::string> read_local_bytes(const std::filesystem::path& path) {
  auto bytes = BQ_TRY(bq::read_file_bytes(path));
  return std::string(bytes.begin(), bytes.end());
}

// The account key a sync run gives the governor: the provider, ":" and the
// connection's account id.
Result<std::string> account_key(const Options& o) {
  if (o.webdav_url) {
    bq::domain::WebDavConnectionStatus status;
    status.configured = true;
    status.server_url = *o.webdav_url;
    status.root_path = o.root;
    status.username = o.user;
    auto id = bq::domain::webdav_account_id(status);
    if (!id) return bq::fail("WebDAV account identity is unavailable.");
    return "webdav:" + *id;
  }
  return "s3:" + BQ_TRY(bq::domain::s3_account_id(s3_config(o)));
}

bq::sync::log::objects::CloudObjectUpload upload_of(const std::filesystem::path& path,
                                                    const LocalFile& file) {
  return {path, file.sha256, file.size};
}

ordered_json receipt_json(std::string_view file_id, std::string_view cloud_path) {
  return ordered_json{{"file_id", file_id}, {"cloud_path", cloud_path}};
}

// The commands of the content-object store, which names objects by digest
// below the account's content folders.
Result<ordered_json> run_object_command(bq::sync::log::objects::FileBackedV3ObjectStore& store,
                                        const Options& o) {
  const auto& a = o.args;
  if (o.command == "put-object") {
    const std::filesystem::path path = a[1];
    auto file = BQ_TRY(describe_local_file(path));
    if (a[0] == "book") {
      auto receipt = BQ_TRY(store.put_book_object(upload_of(path, file)));
      return receipt_json(receipt.file_id, receipt.cloud_path);
    }
    if (a[0] == "font") {
      bq::domain::CloudUserFontEntry font;
      font.original_filename = path.filename().string();
      font.file_extension = path.extension().string();
      font.file_size = file.size;
      font.sha256 = file.sha256;
      auto receipt = BQ_TRY(store.put_font_object(font, upload_of(path, file)));
      return receipt_json(receipt.file_id, receipt.cloud_path);
    }
    auto receipt = BQ_TRY(store.put_cover_object(a[3], upload_of(path, file)));
    return receipt_json(receipt.file_id, receipt.cloud_path);
  }
  if (o.command == "verify-cover") {
    bq::sync::records::CloudCoverObject cover;
    cover.cloud_path = a[0];
    cover.sha256 = a[1];
    BQ_CHECK(store.verify_cover_object(cover, a[2]));
    return ordered_json{{"cloud_path", a[0]}, {"verified", true}};
  }
  // delete-objects
  BQ_CHECK(store.delete_content_objects(a));
  return ordered_json{{"deleted", a}};
}

Result<ordered_json> run(FileBackedStorageProvider& provider, const Options& o) {
  const auto& a = o.args;
  if (o.command == "put-object" || o.command == "verify-cover" || o.command == "delete-objects") {
    const auto key = BQ_TRY(account_key(o));
    const auto download_root =
        o.data_dir.value_or(std::filesystem::temp_directory_path()) / "cloud-cache";
    bq::sync::log::objects::FileBackedV3ObjectStore store(
        download_root, key, provider,
        o.webdav_url ? bq::domain::CloudSyncProviderPresetId::Webdav
                     : bq::domain::CloudSyncProviderPresetId::S3);
    return run_object_command(store, o);
  }
  if (o.command == "probe") {
    bool conditional = BQ_TRY(provider.probe_conditional_writes());
    return ordered_json{{"conditional_writes", conditional}};
  }
  if (o.command == "stat") {
    auto meta = BQ_TRY(provider.stat(a[0]));
    if (!meta) return bq::fail(not_found(a[0]));
    return metadata_json(*meta);
  }
  if (o.command == "get") {
    auto meta = BQ_TRY(provider.get_to_file(a[0], a[1], bq::sync::storage::kSizeUnknown));
    if (!meta) return bq::fail(not_found(a[0]));
    return metadata_json(*meta);
  }
  if (o.command == "put" || o.command == "put-new") {
    auto file = BQ_TRY(describe_local_file(a[1]));
    BQ_CHECK(bq::sync::records::ensure_parent_collections(provider, a[0]));
    auto meta = o.command == "put" ? BQ_TRY(provider.put_file(a[0], a[1], file.size, file.sha256))
                                   : BQ_TRY(provider.put_file_conditional(
                                         a[0], a[1], file.size, file.sha256, std::nullopt));
    return metadata_json(meta);
  }
  if (o.command == "update-head") {
    auto bytes = BQ_TRY(read_local_bytes(a[1]));
    std::optional<CloudFileBackedObjectMetadata> expected;
    if (a.size() == 3) expected = CloudFileBackedObjectMetadata{a[0], a[2], 0, std::nullopt};
    auto meta = BQ_TRY(provider.update_head(a[0], bytes, expected));
    return metadata_json(meta);
  }
  if (o.command == "delete") {
    BQ_CHECK(provider.delete_object(a[0]));
    return ordered_json{{"path", a[0]}, {"deleted", true}};
  }
  // list
  auto objects = BQ_TRY(provider.list_all(a[0]));
  ordered_json list = ordered_json::array();
  for (const auto& m : objects) list.push_back(metadata_json(m));
  return ordered_json{{"objects", list}};
}

}  // namespace

Result<std::unique_ptr<FileBackedStorageProvider>> build_provider(const Options& o,
                                                                  const std::string& secret) {
  std::shared_ptr<bq::sync::storage::CloudRequestGovernor> governor =
      bq::sync::storage::unrestricted_request_governor();
  if (o.data_dir) {
    auto key = BQ_TRY(account_key(o));
    // The library database as the program would find or make it, so that a
    // fresh directory works as well as a library's own.
    const auto data_db = *o.data_dir / "data.db";
    std::error_code ec;
    std::filesystem::create_directories(*o.data_dir, ec);
    if (ec) return bq::fail(Error::from_error_code(ec).context("create " + o.data_dir->string()));
    {
      auto conn = BQ_TRY(bq::db::Connection::open(data_db));
      BQ_CHECK(bq::db::initialize_library_schema(conn));
    }
    governor = BQ_TRY(bq::sync::storage::open_request_governor(data_db, key));
  }
  bq::net::HttpClientOptions http;
  http.ca_file = o.ca_file;
  if (o.webdav_url) {
    auto url = BQ_TRY(bq::sync::providers::webdav::validate_webdav_server_url(
        *o.webdav_url, bq::sync::providers::webdav::WebDavServerUrlRules{}));
    auto root = BQ_TRY(bq::sync::providers::webdav::validate_webdav_root_path(
        o.root ? std::optional<std::string_view>(*o.root) : std::nullopt));
    return std::unique_ptr<FileBackedStorageProvider>(
        bq::sync::providers::webdav::new_webdav_client(
            std::move(url), o.user, secret, std::move(root), std::move(governor), std::move(http)));
  }
  bq::domain::S3ConnectionInput record{s3_config(o), o.key_id, secret, std::nullopt};
  auto client =
      BQ_TRY(bq::sync::providers::s3::new_s3_client(record, std::move(governor), std::move(http)));
  return std::unique_ptr<FileBackedStorageProvider>(std::move(client));
}

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  if (bq::tools::is_local_command(o.command)) {
    return print_result(bq::tools::run_local_command(*o.data_dir / "data.db", o.command, o.args));
  }
  const char* secret_env = std::getenv("BQ_SYNC_SECRET");
  std::string secret = secret_env ? secret_env : "";
  if (secret.empty()) usage_error("BQ_SYNC_SECRET is not set");

  auto provider = build_provider(o, secret);
  if (!provider) return print_result(bq::fail(provider.error()));
  if (bq::tools::is_engine_command(o.command)) {
    auto key = account_key(o);
    if (!key) return print_result(bq::fail(key.error()));
    std::shared_ptr<FileBackedStorageProvider> shared = std::move(*provider);
    return print_result(bq::tools::run_engine_command(std::move(shared), *o.data_dir / "data.db",
                                                      *key, o.command, o.args));
  }
  return print_result(run(**provider, o));
}
