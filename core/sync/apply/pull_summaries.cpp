/*
 * Builds an empty structured summary from the defaults of its members.
 */
#include "core/sync/apply/pull_summaries.h"

namespace bq::sync::apply {

StructuredPullSummary new_apply_change_sets() { return StructuredPullSummary{}; }

}  // namespace bq::sync::apply
