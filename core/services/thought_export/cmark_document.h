// CommonMark with the strikethrough extension and no other: the parser the
// export preview and the share cards read Markdown with.
#pragma once

#include <cmark-gfm.h>

#include <memory>
#include <string>
#include <string_view>

namespace bq::thought_export {

struct CmarkNodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using CmarkDocument = std::unique_ptr<cmark_node, CmarkNodeFree>;

CmarkDocument parse_strikethrough_markdown(std::string_view text);
std::string render_strikethrough_html(std::string_view text);

}  // namespace bq::thought_export
