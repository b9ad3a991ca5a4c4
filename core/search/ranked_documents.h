// Ranking the documents of a query, shared out over ranges of document ids
// that are ranked at once, each through a reader of its own. Only the index
// code includes this header.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/search/search_workers.h"

namespace bq::search {

// Best first; equal weights in ascending document id order.
struct RankedDocuments {
  std::vector<Xapian::docid> ids;
  std::vector<double> weights;
};

// The best `wanted` documents of the query under BM25, exactly as one
// Enquire over the whole index ranks them. With more than one reader (all
// at one revision) the document ids are cut into as many ranges, each
// ranked on its reader in a lane of its own, and the best of all ranges are
// taken: a document's weight depends only on the statistics of the whole
// index, so it is the same in its range. When the query's documents are
// `spread` over the ids, each range is first asked for twice its share and
// asked again, for all `wanted`, only when its last one is among the best of
// all; otherwise (documents that were indexed together, such as one book's
// or the notes) each range is asked for all `wanted` at once. `make_query`
// is called once in every lane, since a query may not be shared between
// threads.
RankedDocuments rank_documents(std::span<Xapian::Database* const> readers,
                               const std::function<Xapian::Query()>& make_query, uint32_t wanted,
                               SearchWorkers& workers, bool spread = true);

}  // namespace bq::search
