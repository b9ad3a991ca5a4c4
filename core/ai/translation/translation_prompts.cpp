/*
 * Builds the two chat requests of reader translation, one for a batch and one for a single text.
 * The target locale is first reduced to a prompt locale, which picks the instruction text and the
 * language name put into it. Source texts are trimmed, cut and refused when blank, then wrapped in
 * tags with their markup neutralised so that book text stays apart from the instructions. A batch
 * request also carries a JSON schema that describes the same reply as its instructions; a single
 * request expects bare text.
 */
#include "core/ai/translation/translation_prompts.h"

#include <utility>

#include <fmt/format.h>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai::translation {
namespace {

// Filled in by system_prompt, in the built-in instructions as well as in a user's override.
constexpr std::string_view kTargetLangPlaceholder = "{target_lang}";

// The example object must keep the member names `blocks`, `block_index` and `translated_text`,
// because the reply schema and the reply parser use the same ones. The quoted attribute
// translate="true" likewise has to match what the batch prompt writes on its block elements.
constexpr std::string_view kBatchSystemEn =
    "You are a literary translation expert. Translate the requested book text into "
    "{target_lang}. Preserve meaning, tone, names, paragraph intent, and local coherence. Use "
    "book metadata and surrounding context only to disambiguate; translate only blocks marked "
    "translate=\"true\". Return strictly valid JSON: one object in the exact form "
    "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}. Return one object in "
    "blocks for every requested block and no extra blocks. Do not use Markdown, comments, "
    "explanations, code fences, or prose outside JSON.";

// Chosen for the exact locale "zh-Hans"; the other Chinese locales have their own entries in the
// table below.
constexpr std::string_view kBatchSystemZhHans =
    "你是文学翻译专家。将请求的书籍文本翻译成 {target_lang}，保留意义、语气、姓名、段落意图和上下文"
    "连贯性。只翻译标记 translate=\"true\" 的区块。严格返回 JSON："
    "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; "
    "每个请求区块恰好对应一个对象，不得添加额外区块。不要输出 Markdown、注释、解释、代码围栏或 JSON "
    "外的散文。";

// The shorter instructions of the other prompt locales: no sentence on book
// metadata and context, the example object unchanged.
constexpr std::pair<std::string_view, std::string_view> kBatchSystemOthers[] = {
    {"zh-TW",
     "你是文學翻譯專家。請將書籍文本翻譯成 {target_lang}，保留原意、語氣、人名、段落用意與上下文的連貫。"
     "只翻譯標記 translate=\"true\" 的區塊。嚴格回傳 JSON："
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}；"
     "每個請求的區塊恰好對應一個物件，不得新增區塊。不要輸出 Markdown、註解、說明、程式碼區塊或 JSON "
     "以外的文字。"},
    {"zh-HK",
     "你是文學翻譯專家。請把書籍文字譯成 {target_lang}，保留原意、語氣、人名、段落用意和上下文的連貫。"
     "只翻譯標示 translate=\"true\" 的區塊。嚴格傳回 JSON："
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}；"
     "每個要求的區塊剛好對應一個物件，不可加入額外區塊。不要輸出 Markdown、註釋、解說、程式碼框或 JSON "
     "以外的文字。"},
    {"ja",
     "あなたは文学翻訳の専門家です。書籍の本文を目標言語（{target_lang}）に翻訳し、意味、語調、固有名詞、段落の意図、"
     "前後のつながりを保ってください。translate=\"true\" のブロックだけを翻訳してください。厳密な JSON "
     "のみを返してください：{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}。"
     "要求されたブロックごとにちょうど一つのオブジェクトを返し、余分なブロックを加えないでください。"
     "Markdown、コメント、説明、コードフェンス、JSON 以外の文章は出力しないでください。"},
    {"ko",
     "당신은 문학 번역 전문가입니다. 책의 본문을 목표 언어({target_lang})로 번역하고 의미, 어조, 이름, 문단의 의도와 "
     "문맥의 일관성을 유지하세요. translate=\"true\"로 표시된 블록만 번역하세요. 엄격한 JSON만 반환하세요: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}. 요청된 블록마다 정확히 하나의 "
     "객체를 반환하고 블록을 추가하지 마세요. Markdown, 주석, 설명, 코드 펜스, JSON 밖의 글은 출력하지 "
     "마세요."},
    {"de",
     "Du bist Experte für literarische Übersetzung. Übersetze den Buchtext in die Zielsprache {target_lang} und "
     "bewahre Bedeutung, Ton, Namen, die Absicht der Absätze und den Zusammenhang. Übersetze nur "
     "Blöcke mit translate=\"true\". Gib ausschließlich gültiges JSON zurück: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; genau ein Objekt je "
     "angefordertem Block, keine zusätzlichen Blöcke. Kein Markdown, keine Kommentare, Erklärungen, "
     "Codeblöcke oder Text außerhalb des JSON."},
    {"fr",
     "Vous êtes expert en traduction littéraire. Traduisez le texte du livre dans la langue cible {target_lang} en "
     "préservant le sens, le ton, les noms, l'intention des paragraphes et la cohérence du contexte. "
     "Ne traduisez que les blocs marqués translate=\"true\". Renvoyez uniquement du JSON valide : "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]} ; exactement un objet par "
     "bloc demandé, aucun bloc supplémentaire. Pas de Markdown, de commentaires, d'explications, de "
     "blocs de code ni de texte hors du JSON."},
    {"es",
     "Eres experto en traducción literaria. Traduce el texto del libro a la lengua de destino {target_lang} conservando "
     "el sentido, el tono, los nombres, la intención de cada párrafo y la coherencia del contexto. "
     "Traduce solo los bloques marcados translate=\"true\". Devuelve solo JSON válido: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; exactamente un objeto por "
     "bloque solicitado, sin bloques adicionales. Sin Markdown, comentarios, explicaciones, bloques "
     "de código ni texto fuera del JSON."},
    {"it",
     "Sei un esperto di traduzione letteraria. Traduci il testo del libro nella lingua di destinazione {target_lang} "
     "mantenendo significato, tono, nomi, intenzione dei paragrafi e coerenza del contesto. Traduci "
     "solo i blocchi contrassegnati translate=\"true\". Restituisci solo JSON valido: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; esattamente un oggetto per "
     "ogni blocco richiesto, nessun blocco in più. Niente Markdown, commenti, spiegazioni, blocchi di "
     "codice o testo fuori dal JSON."},
    {"pt",
     "Você é especialista em tradução literária. Traduza o texto do livro para o idioma de destino {target_lang}, "
     "preservando o sentido, o tom, os nomes, a intenção dos parágrafos e a coerência do contexto. "
     "Traduza apenas os blocos marcados translate=\"true\". Devolva somente JSON válido: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; exatamente um objeto por "
     "bloco pedido, sem blocos extras. Sem Markdown, comentários, explicações, blocos de código ou "
     "texto fora do JSON."},
    {"ru",
     "Вы эксперт по художественному переводу. Переведите текст книги на целевой язык ({target_lang}), сохраняя "
     "смысл, тон, имена, замысел абзацев и связность контекста. Переводите только блоки с "
     "translate=\"true\". Верните только корректный JSON: "
     "{\"blocks\":[{\"block_index\":1,\"translated_text\":\"...\"}]}; ровно один объект на "
     "каждый запрошенный блок, без лишних блоков. Без Markdown, комментариев, пояснений, блоков кода "
     "и текста вне JSON."},
};

// Repeats the reply format inside the user message, so the format is still stated when an override
// replaces the system prompt.
constexpr std::string_view kBatchContractEn =
    "Return only a JSON object with a blocks array. Each item must include block_index and "
    "translated_text, and block_index must match an input block index.";
constexpr std::string_view kBatchContractZhHans =
    "只返回包含 blocks 数组的 JSON 对象。每项必须包含 block_index 和 translated_text，且 "
    "block_index 必须对应输入区块。";

constexpr std::string_view kBlockContractEn = "Translate the <source_text> section:";
constexpr std::string_view kBlockContractZhHans = "请翻译 <source_text> 部分：";

// Only zh-Hans has its own wording. A French batch therefore has French system instructions and
// this sentence in English.
std::string_view batch_output_contract(std::string_view locale) {
  return locale == "zh-Hans" ? kBatchContractZhHans : kBatchContractEn;
}

// Same split as for the batch contract: English for every locale other than zh-Hans.
std::string_view block_contract(std::string_view locale) {
  return locale == "zh-Hans" ? kBlockContractZhHans : kBlockContractEn;
}

// Replaces from left to right and never looks again at what it has inserted. `from` must not be
// empty, since an empty search text matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. This is needed for the CDATA replacement, whose
  // new text again contains "]]>" and would otherwise be found for ever.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// Trimmed and cut to its first 6000 characters, or the blank-text error.
Result<std::string> prepare_source_text(std::string_view text) {
  // Trimming comes before the cut, so leading blanks do not use up any of the allowed characters.
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return fail("missing translation source text");
  return std::string(utf8_prefix(trimmed, kTranslationSourceMaxChars));
}

// Both requests look up the override under the same prompt kind, so one user text replaces the
// batch instructions as well as the single-block ones. For a batch, the JSON format then rests on
// the contract in the user message and on the schema.
std::string system_prompt(const PromptOverrides& overrides, std::string_view builtin,
                          std::string_view language) {
  const auto override_text = prompt_override_text(overrides, PromptKind::kReaderTranslateBlock);
  std::string text;
  // A blank override counts as none, so clearing the text brings the built-in prompt back.
  if (override_text && !is_blank(*override_text))
    text = std::string(trim_unicode_whitespace(*override_text));
  else
    text = std::string(builtin);
  // An override without the placeholder is sent unchanged, and then the target language is named
  // only if the user wrote it.
  return replace_all(std::move(text), kTargetLangPlaceholder, language);
}

// Treats a blank value like a missing one, so no empty element reaches the prompt. The result is a
// view into the caller's string and must not outlive it.
std::optional<std::string_view> present(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The order is part of the contract with the callers: system first, user second.
clients::LlmRequest two_message_request(std::string system, std::string user) {
  clients::LlmRequest request;
  request.messages.resize(2);
  request.messages[0].role = "system";
  request.messages[0].content = std::move(system);
  request.messages[1].role = "user";
  request.messages[1].content = std::move(user);
  request.temperature = 0.2;
  request.web_search = false;
  return request;
}

// Describes the object form that the reply parser tries first. A minLength of 1 still admits a
// text of one space, so the parser's own check for blank text remains necessary.
clients::Json batch_reply_schema() {
  using clients::Json;
  // The lower bound fits the unsigned index on the reading side, where -1 is an error.
  const Json item = {
      {"type", "object"},
      {"properties",
       {{"block_index", {{"type", "integer"}, {"minimum", 0}}},
        {"translated_text", {{"type", "string"}, {"minLength", 1}}}}},
      {"required", Json::array({"block_index", "translated_text"})},
      {"additionalProperties", false}};
  return {{"type", "object"},
          {"properties", {{"blocks", {{"type", "array"}, {"items", item}}}}},
          {"required", Json::array({"blocks"})},
          {"additionalProperties", false}};
}

}  // namespace

// Maps a locale to the English name of its language by comparing lowercase prefixes, so "pt-BR"
// gives "Portuguese". A missing, blank or unknown locale gives "English". The names are string
// literals, so the returned view stays valid after the local copy is gone.
std::string_view translation_target_language_name(std::optional<std::string_view> locale) {
  const std::string text = ascii_lower(trim_unicode_whitespace(locale.value_or("")));
  const std::string_view t = text;
  struct Prefix {
    std::string_view prefix;
    std::string_view name;
  };
  static constexpr Prefix kSingle[] = {{"en", "English"}, {"ja", "Japanese"}, {"ko", "Korean"},
                                       {"de", "German"},  {"fr", "French"},   {"es", "Spanish"},
                                       {"it", "Italian"}, {"pt", "Portuguese"}, {"ru", "Russian"}};
  for (const auto& p : kSingle)
    if (t.starts_with(p.prefix)) return p.name;
  const auto has = [&](std::string_view part) { return t.find(part) != std::string_view::npos; };
  // The regional forms must be tested before the general "zh" prefix, which they share:
  // "zh-Hant-HK" would otherwise stop at the last Chinese case. The region is also searched inside
  // the tag, because a script part may stand in front of it.
  if (t.starts_with("zh-hk") || t.starts_with("zh-mo") || has("hant-hk") || has("hant-mo"))
    return "Traditional Chinese (Hong Kong)";
  if (t.starts_with("zh-tw") || has("hant-tw")) return "Traditional Chinese (Taiwan)";
  if (t.starts_with("zh")) return "Simplified Chinese";
  return "English";
}

std::string_view translation_prompt_locale(std::string_view target_locale) {
  // A locale for which there is no prompt locale falls back to English. The request builders
  // derive the language name from this result as well, so instructions and named language change
  // together.
  return prompt_locale(target_locale).value_or("en");
}

// Compares the name exactly, including case, so it expects a value from translation_prompt_locale
// and not a raw user locale. "en" has no entry and reaches the English text at the end, like any
// unknown name. The placeholder is still in the returned text.
std::string_view reader_translate_batch_system_prompt(std::string_view locale) {
  if (locale == "zh-Hans") return kBatchSystemZhHans;
  for (const auto& [name, text] : kBatchSystemOthers) {
    if (locale == name) return text;
  }
  return kBatchSystemEn;
}

// Writes the user message of a batch as a small XML-like document: metadata, section, preceding
// context, blocks, following context and the output contract last. Optional parts are left out
// when blank, while the block list and the contract are always written.
std::string build_reader_translate_batch_prompt(
    const std::optional<std::string>& title, const std::optional<std::string>& author,
    const std::optional<std::string>& href, const std::optional<std::string>& context_before,
    const std::optional<std::string>& context_after,
    const std::vector<std::pair<std::string, uint32_t>>& blocks, std::string_view locale) {
  std::vector<std::string> lines;
  lines.emplace_back("<reader_translate_batch_request>");
  const auto title_text = present(title);
  const auto author_text = present(author);
  // The wrapper appears when at least one of the two is present, so a book without title and
  // author leaves no empty element.
  if (title_text || author_text) {
    lines.emplace_back("<book_metadata>");
    // Escaped, so that a title containing "<" or a closing tag cannot change the structure of the
    // prompt.
    if (title_text) lines.push_back(fmt::format("<title>{}</title>", escape_html(*title_text)));
    if (author_text)
      lines.push_back(fmt::format("<author>{}</author>", escape_html(*author_text)));
    lines.emplace_back("</book_metadata>");
  }
  if (const auto h = present(href))
    lines.push_back(fmt::format("<section_href>{}</section_href>", escape_html(*h)));
  // Marked translate="false" because the model should read it but not return it; the instructions
  // speak of translating marked blocks only.
  if (const auto before = present(context_before))
    lines.push_back(fmt::format("<context_before translate=\"false\">{}</context_before>",
                                escape_html(*before)));
  lines.emplace_back("<blocks>");
  // "]]>" inside a text would end its CDATA section early, so it is divided between two sections:
  // "a]]>b" becomes "a]]]]><![CDATA[>b", which reads as "a]]>b" again. Other characters need no
  // escaping there.
  for (const auto& [text, index] : blocks)
    lines.push_back(fmt::format("<block index=\"{}\" translate=\"true\"><![CDATA[{}]]></block>",
                                index, replace_all(text, "]]>", "]]]]><![CDATA[>")));
  lines.emplace_back("</blocks>");
  if (const auto after = present(context_after))
    lines.push_back(fmt::format("<context_after translate=\"false\">{}</context_after>",
                                escape_html(*after)));
  lines.push_back(
      fmt::format("<output_contract>{}</output_contract>", batch_output_contract(locale)));
  lines.emplace_back("</reader_translate_batch_request>");
  return join_prompt_parts(lines);
}

// The blocks must already be in reading order, since they are written to the prompt as they come.
Result<clients::LlmRequest> build_reader_translate_batch_request(
    const ReaderTranslateBatchPromptInput& input, const PromptOverrides& overrides) {
  // Without blocks there is nothing to translate, so this is an error and not an empty request.
  if (input.blocks.empty()) return fail("missing translation blocks");
  std::vector<std::pair<std::string, uint32_t>> blocks;
  blocks.reserve(input.blocks.size());
  for (const auto& block : input.blocks) {
    auto text = prepare_source_text(block.source_text);
    // One blank block fails the whole batch request. translate_reader_batch then falls back to
    // single calls, where that block alone gets the error and the others are still translated.
    if (!text) return fail(text.error());
    blocks.emplace_back(std::move(*text), block.block_index);
  }
  const std::string_view locale = translation_prompt_locale(input.target_locale);
  // Takes the prompt locale and not input.target_locale, so a target that fell back to "en" is
  // also named as English.
  const std::string_view language = translation_target_language_name(locale);
  auto request = two_message_request(
      system_prompt(overrides, reader_translate_batch_system_prompt(locale), language),
      build_reader_translate_batch_prompt(input.book_title, input.book_author, input.href,
                                          input.context_before, input.context_after, blocks,
                                          locale));
  // The schema asks for the format at the interface, in addition to the wording of the prompt. The
  // reply is still parsed strictly afterwards, because the schema cannot say which indexes were
  // requested.
  request.response_format = clients::LlmResponseFormat{clients::LlmJsonSchemaFormat{
      .name = "reader_translate_batch", .schema = batch_reply_schema(), .strict = true}};
  return request;
}

// Differs from the batch request in that no response format is set and the reply is taken as the
// translation itself.
Result<clients::LlmRequest> build_reader_translate_block_request(
    const ReaderTranslateBlockRequest& request, const PromptOverrides& overrides) {
  auto text = prepare_source_text(request.source_text);
  if (!text) return fail(text.error());
  const std::string_view locale = translation_prompt_locale(request.target_locale);
  const std::string_view language = translation_target_language_name(locale);
  // The text is escaped, so a literal "</source_text>" in a book does not close the element. The
  // tag stands on its own line directly before the text.
  std::string user = fmt::format("{}\n<source_text>\n{}\n</source_text>", block_contract(locale),
                                 escape_html(*text));
  // The built-in text for this kind comes from the shared default prompts, not from the batch
  // table above, and goes through the same override and placeholder steps.
  return two_message_request(
      system_prompt(overrides,
                    default_system_prompt(PromptKind::kReaderTranslateBlock, locale), language),
      std::move(user));
}

}  // namespace bq::ai::translation
