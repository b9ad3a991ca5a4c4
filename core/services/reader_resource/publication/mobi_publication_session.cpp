// MOBI-family sessions: the book's PalmDB records, text records, batches of
// text records and resource records, each under its own resource id.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/text_format.h"
#include "core/services/publication/mobi_index.h"
#include "core/services/reader_resource/publication/preparation_steps.h"
#include "core/services/reader_resource/publication/reader_publications.h"

namespace bq::reader_resource {

using publication::kMobiBatchSize;
using publication::kMobiTransformRevision;

// The book is indexed before a session is made, so a file that is no valid MOBI fails without
// creating a cache directory.
PreparationResult index_mobi_publication(const PreparationRequest& request) {
  ReaderResourceService& service = *request.service;
  auto built = publication::build_mobi_publication_index(request.source_path);
  if (!built) return failure_payload(built.error());
  auto index = std::make_shared<const publication::MobiPublicationIndex>(std::move(*built));

  // Path and fingerprint come from the index, so the key describes the source state that was
  // indexed.
  auto opened_session =
      new_book_session(service, source_state_key({kMobiTransformRevision, request.book_uuid},
                                                 index->source_path, index->fingerprint));
  if (!opened_session) return tl::unexpected(std::move(opened_session).error());
  std::shared_ptr<ReaderResourceSession> session = std::move(*opened_session);
  if (auto made = create_entries_dir(*session); !made) return tl::unexpected(made.error());
  // Element 0 belongs to record resource_start. A failure here drops the session, which is not
  // registered yet.
  auto magics = publication::read_mobi_resource_magics(*index);
  if (!magics) return failure_payload(magics.error());

  auto add = [&](ReaderResourceEntry entry) {
    std::string id = new_resource_id();
    session->resources.emplace(id, std::move(entry));
    return id;
  };
  const std::uint64_t count = index->records.size();
  const std::uint64_t texts = index->text_record_count;
  std::vector<std::string> record_ids, text_ids, batch_ids, resource_ids;
  // Covers the whole file, so a text or resource record is reachable by a record id as well as by
  // the id it gets below.
  for (std::uint64_t i = 0; i < count; ++i) record_ids.push_back(add(MobiRecordResource{i}));
  for (std::uint64_t i = 0; i < texts; ++i) text_ids.push_back(add(MobiTextResource{i, 1}));
  std::vector<MobiTextResource> batches;
  // The last batch takes what is left. With 33 text records and a batch size of 32 this gives {0,
  // 32} and {32, 1}, and without text records it gives no batch.
  for (std::uint64_t start = 0; start < texts; start += kMobiBatchSize) {
    batches.push_back(MobiTextResource{start, std::min(kMobiBatchSize, texts - start)});
    batch_ids.push_back(add(batches.back()));
  }
  // Adding to j, instead of subtracting resource_start from count, avoids an unsigned wrap when
  // resource_start lies past the end; the list is then empty. With 38 records and resource_start
  // 34, j runs from 0 to 3.
  for (std::uint64_t j = 0; index->resource_start + j < count; ++j) {
    resource_ids.push_back(add(MobiResourceResource{j}));
  }

  using ojson = nlohmann::ordered_json;
  ojson manifest = ojson::object();
  manifest["protocolVersion"] = kProtocolVersion;
  manifest["mobiRevision"] = kMobiTransformRevision;
  // A fixed name for the whole family, while the descriptor takes its format from the request.
  manifest["format"] = "mobi";
  manifest["recordCount"] = count;
  manifest["renditionStart"] = index->rendition_start;
  manifest["resourceStart"] = index->resource_start;
  ojson records = ojson::array();
  for (std::uint64_t i = 0; i < count; ++i) {
    ojson record = ojson::object();
    record["resourceId"] = record_ids[i];
    record["size"] = index->records[i].length;
    // Earlier records have no "magic" key at all. With resource_start 34, record 35 takes element
    // 1.
    if (i >= index->resource_start) record["magic"] = (*magics)[i - index->resource_start];
    records.push_back(std::move(record));
  }
  manifest["records"] = std::move(records);
  manifest["textResources"] = text_ids;
  ojson batch_list = ojson::array();
  for (std::size_t k = 0; k < batches.size(); ++k) {
    ojson batch = ojson::object();
    batch["resourceId"] = batch_ids[k];
    batch["start"] = batches[k].first;
    batch["count"] = batches[k].count;
    batch_list.push_back(std::move(batch));
  }
  manifest["textResourceBatches"] = std::move(batch_list);
  manifest["resources"] = resource_ids;
  const std::string text = json::write_json(manifest);

  session->mobi_source = std::move(index);
  return register_session(service, std::move(session), text, request.format);
}

}  // namespace bq::reader_resource
