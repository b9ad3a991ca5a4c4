/*
 * Reads the tokenizer's events in a single pass and collects text into at most one open sentence.
 * A mark, or the end of the input, closes that sentence through finish_ssml_sentence, which folds
 * it, numbers it and appends it. A stack of languages follows the nesting of speak and lang
 * elements, and a sentence copies the top entry at the moment it opens. A reader error refuses the
 * whole input, so the sentences gathered until then are not returned.
 */
#include "core/services/tts/session/ssml_intake.h"

#include <fmt/format.h>

#include "core/utils/error_codes.h"
#include "formats/xml/xml_text.h"

namespace bq::tts {

namespace xml = formats::xml;

std::optional<std::string> ssml_attribute(std::span<const xml::Attribute> attributes,
                                          std::string_view key) {
  for (const xml::Attribute& attribute : attributes) {
    if (attribute.name == key || xml::local_part(attribute.name) == key) {
      return std::string(attribute.raw_value);
    }
  }
  return std::nullopt;
}

void finish_ssml_sentence(std::optional<OpenSsmlSentence>& open, uint64_t& counter,
                          std::vector<TtsSentence>& out) {
  if (!open) return;
  // Emptied before the text is examined, so the slot is free afterwards even when the sentence
  // folds to nothing and is dropped.
  OpenSsmlSentence sentence = std::move(*open);
  open.reset();
  std::optional<std::string> folded = xml::squeeze_whitespace(sentence.text);
  if (!folded || folded->empty()) return;
  std::string mark = sentence.mark.empty() ? std::to_string(counter) : std::move(sentence.mark);
  std::string id = fmt::format("sentence-{}-{}", counter, mark);
  out.push_back({std::move(id), std::move(mark), std::move(*folded), std::move(sentence.language)});
  // Counted after the append, so a dropped blank sentence leaves no gap: if sentence 0 is kept and
  // the next is blank, the one after it is number 1.
  ++counter;
}

namespace {

using Language = std::optional<std::string>;

Language top(const std::vector<Language>& stack) {
  return stack.empty() ? Language() : stack.back();
}

// A `lang` value counts only when it holds something besides whitespace; it
// is then used as written.
void push_language(std::vector<Language>& stack, const xml::Event& tag) {
  std::optional<std::string> value = ssml_attribute(tag.attributes, "lang");
  if (value && xml::squeeze_whitespace(*value)) {
    stack.push_back(std::move(value));
  } else {
    stack.push_back(top(stack));
  }
}

}  // namespace

Result<std::vector<TtsSentence>> parse_tts_ssml(std::string_view ssml) {
  if (ssml.size() > kMaxTtsSsmlBytes) return fail("tts ssml exceeds size limit");
  // A search of the raw bytes, so a declaration inside a comment is refused too. It is
  // case-sensitive; a lower-case doctype passes here and is met as a kDocType event below.
  if (ssml.find("<!DOCTYPE") != std::string_view::npos ||
      ssml.find("<!ENTITY") != std::string_view::npos) {
    return fail(
        Error(error_code::kTtsSsmlUnsupported, "tts ssml contains unsupported declaration"));
  }

  std::vector<TtsSentence> out;
  uint64_t counter = 0;
  std::optional<OpenSsmlSentence> open;
  std::vector<Language> languages;
  xml::Tokenizer reader(ssml);
  for (;;) {
    const xml::Event& event = reader.next();
    switch (event.kind) {
      case xml::EventKind::kStartTag: {
        const std::string name = xml::local_name(event.name);
        if (name == "speak" || name == "lang") {
          push_language(languages, event);
        } else if (name == "break" && open) {
          open->text.push_back(' ');
        }
        break;
      }
      case xml::EventKind::kEndTag: {
        const std::string name = xml::local_name(event.name);
        if ((name == "speak" || name == "lang") && !languages.empty()) languages.pop_back();
        break;
      }
      // A self-closed speak or lang pushes no language, since no end tag would pop it.
      case xml::EventKind::kEmptyTag: {
        const std::string name = xml::local_name(event.name);
        if (name == "break") {
          if (open) open->text.push_back(' ');
        } else if (name == "mark") {
          finish_ssml_sentence(open, counter, out);
          std::optional<std::string> mark = ssml_attribute(event.attributes, "name");
          // The language is fixed here: a mark inside a French lang element keeps fr even though
          // the sentence is closed after that element's end tag.
          open = OpenSsmlSentence{mark ? std::move(*mark) : std::to_string(counter), std::string(),
                                  top(languages)};
        }
        break;
      }
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        if (!open) open = OpenSsmlSentence{std::to_string(counter), std::string(), top(languages)};
        open->text.append(event.content);
        break;
      case xml::EventKind::kDocType:
        return fail("tts ssml contains unsupported doctype");
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd:
        finish_ssml_sentence(open, counter, out);
        return out;
      case xml::EventKind::kReference: {
        // The view escapes the book's own "&", "<" and ">" (and may write characters XML
        // cannot carry as references); they are part of what is read aloud, so "AT&amp;T"
        // is spoken as "AT&T", not "ATT".
        const std::optional<std::string> value =
            xml::unescape_strict(std::string("&").append(event.name).append(";"));
        if (!value) break;
        if (!open) open = OpenSsmlSentence{std::to_string(counter), std::string(), top(languages)};
        open->text.append(*value);
        break;
      }
      case xml::EventKind::kComment:
      case xml::EventKind::kDeclaration:
      case xml::EventKind::kProcessingInstruction:
        break;
    }
  }
}

}  // namespace bq::tts
