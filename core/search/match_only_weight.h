// A weight for the queries that only select documents.
#pragma once

#include <xapian.h>

#include <string>

namespace bq::search {

// Every match weighs nothing, as with Xapian::BoolWeight, so that matches
// come in document-id order. It asks for each posting's wdf all the same:
// over a database of several databases (the index's shards and runs),
// Xapian's matcher for a weight that reads no wdf fails with "Unexpected
// end of posting list" on a posting list that takes more than one block
// and does not start at its database's first document, which is the list
// of any large book written after another in its shard, or written again.
class MatchOnlyWeight final : public Xapian::Weight {
 public:
  MatchOnlyWeight() { need_stat(WDF); }
  std::string name() const override { return "bq.match_only"; }
  Weight* clone() const override { return new MatchOnlyWeight(); }
  void init(double) override {}
  double get_sumpart(Xapian::termcount, Xapian::termcount, Xapian::termcount) const override {
    return 0;
  }
  double get_maxpart() const override { return 0; }
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }
};

}  // namespace bq::search
