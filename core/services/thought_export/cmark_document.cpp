/*
 * Parses Markdown with strikethrough support, either into a node tree the caller owns or directly
 * into HTML. Both paths attach the extension to a new parser before feeding it text, because it
 * has to be in place when parsing begins. If the extension cannot be found, they go on with plain
 * CommonMark.
 */
#include "core/services/thought_export/cmark_document.h"

#include <cmark-gfm-core-extensions.h>

#include <cstdlib>

namespace bq::thought_export {

namespace {

cmark_syntax_extension* strikethrough() {
  // The static initialiser registers the extensions before the lookup and runs once, even with
  // concurrent first calls.
  static cmark_syntax_extension* const extension = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return cmark_find_syntax_extension("strikethrough");
  }();
  return extension;
}

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

}  // namespace

CmarkDocument parse_strikethrough_markdown(std::string_view text) {
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (cmark_syntax_extension* extension = strikethrough())
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return CmarkDocument(cmark_parser_finish(parser.get()));
}

std::string render_strikethrough_html(std::string_view text) {
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  cmark_syntax_extension* extension = strikethrough();
  if (extension) cmark_parser_attach_syntax_extension(parser.get(), extension);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  CmarkDocument document(cmark_parser_finish(parser.get()));
  // The renderer uses the parser's own extension list, so the parser must still be alive here. The
  // returned buffer belongs to the caller and is released with free().
  char* html = cmark_render_html(document.get(), CMARK_OPT_DEFAULT,
                                 cmark_parser_get_syntax_extensions(parser.get()));
  std::string out = html ? html : "";
  std::free(html);
  return out;
}

}  // namespace bq::thought_export
