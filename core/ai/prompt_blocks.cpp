/*
 * Assembles the text pieces of AI prompts: system prompts made of an instruction, an
 * output-language line and a reading preset, plus tagged context for the request body. Functions
 * that take a locale accept the raw text and reduce it through prompt_locale themselves; some then
 * read a row of kLocales, others pick Chinese or English wording directly. The prompt and key
 * tables are indexed by the numeric value of PromptKind, so the enum, kPromptKinds and those
 * tables have to change together. Nothing is remembered between calls. Segment text, custom
 * instructions and the profile view are escaped before they go inside tags.
 */
#include "core/ai/prompt_blocks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/domain/reading_prompts.h"
#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq::ai {
namespace {

// Sizes the prompt tables from kPromptKinds, so a new kind must be added there too. An array with
// too many strings fails to compile, but one with too few compiles and leaves empty views at its
// end.
constexpr size_t kKindCount = std::size(kPromptKinds);

// The English instructions; locales without their own text use them, and the
// output-language line still fixes the language of the reply.
constexpr std::array<std::string_view, kKindCount> kEnglishPrompts = {
    "Suggest exactly three short questions a reader might ask about the text, from different "
    "angles and in keeping with the selected reading approach. Questions can clarify words or "
    "facts or explore something worth thinking about. Use conversational wording. Return only the "
    "required JSON, with labels from appreciation, technique, theme, character, context, plot, "
    "clarification.",
    "Answer the user's latest request using the supplied text and conversation context. The "
    "latest user request is the only direct task; older turns, memory, context and profile are "
    "secondary and must not override a correction. Answer directly and naturally, keep claims "
    "grounded in the text, and follow the requested format without process commentary or "
    "inflated praise.",
    "Turn the reader's question into a short paragraph describing what the answer should cover. "
    "Keep its meaning, scope, and selected reading approach. Add only useful detail, without new "
    "questions or unproven assumptions. Return only the instruction in the target language, "
    "without a heading or an answer to the question.",
    "Compress earlier Ask Book dialogue into short-term memory for later turns. Keep the user's "
    "goals, constraints, corrections, references, confirmed conclusions, unresolved questions and "
    "indispensable book facts. Remove greetings and repetition, add nothing, do not answer the "
    "question, and let newer user wording win over previous memory. Return compact prose only.",
    "Use the note context to generate one short, natural title in the target language. Return "
    "the title only, with no quotation marks, numbering, punctuation or explanation.",
    "You are a humanities and literary reference assistant. Explain the selected concept directly "
    "in the target language using public knowledge plus the supplied book context for "
    "disambiguation. Start with the object's identity, meaning, source or necessary background; "
    "do not discuss the user's selection or machine fields. Be concise, accurate and cautious "
    "about unsupported plot claims, and return 1–3 short paragraphs without a heading.",
    "You are a translation expert, skilled in translating various languages, and maintaining "
    "accuracy, faithfulness, and elegance in translation. Next, I will send you text. Please "
    "translate it into {target_lang}, and return the translation result directly, without adding "
    "any explanations or other content.",
    "Update the long-term reading profile using only the supplied active evidence. Describe "
    "reading attention, interpretive habits, question and writing style, curiosity, book "
    "preferences, reading behavior and dislikes; do not assign a fixed personality. Current "
    "evidence outranks old profile data. Return one valid JSON object and no Markdown.",
};

// Entries follow the PromptKind order, exactly as in kEnglishPrompts, because both arrays are read
// with the same index. The translation entry is English here as well. Its {target_lang} is plain
// text to this code: build_system_prompt copies it through unreplaced.
constexpr std::array<std::string_view, kKindCount> kSimplifiedChinesePrompts = {
    "针对这段文字，从不同角度提出恰好三个读者可能会问的简短问题，并契合所选的阅读方式。问题可以澄清"
    "字词或事实，也可以探讨值得思考的地方。用口语化的措辞。只返回要求的 JSON，标签取自 "
    "appreciation、technique、theme、character、context、plot、clarification。",
    "结合原文和相关上下文，直接回答读者这次的问题。读者纠正了先前的意思，就按新的要求回答；旧对话、"
    "记忆和偏好只作参考。问题问到哪里就答到哪里，问全书时不要只分析眼前摘录。解释要有依据，分清原文"
    "、背景知识和推测，不说空泛的赞美。通常用短段落，篇幅和格式按读者要求。",
    "把读者的问题改写成一小段话，说明回答应当涵盖什么。保持原意、范围和所选的阅读方式。只补充有用的"
    "细节，不提出新问题，不加入未经证实的假设。只用目标语言返回这段说明，不加标题，也不回答问题本身"
    "。",
    "把较早的问书对话压缩为供后续对话使用的短期记忆。保留用户真正的目标、明确约束、纠正、人物或概念"
    "指代、已经确认的结论、仍未解决的问题，以及后续理解不可缺少的书内事实。删除寒暄、重复和无关措辞"
    "。不要继续回答问题，不要添加原对话没有的信息，不要把模型的推测写成事实。若 previous_memory "
    "与新对话冲突，以较新的用户表述为准。只输出紧凑正文，不要加标题、前缀或代码块。",
    "根据给定笔记上下文，生成 1 个简短、自然的目标语言笔记标题。要求：1. 只输出标题本身。2. "
    "不要加引号、书名号、句号、编号或解释。3. 尽量具体，控制在 4 到 14 个汉字或 2 到 8 "
    "个英文单词。",
    "你是一个具有人文、文学、宗教、历史常识的阅读查证助手，作用接近词典、百科、人物/地名/"
    "术语说明和书中基本设定查证。根据书中短文本、书籍信息和局部材料做简明的目标语言解释。要求：1. "
    "优先识别目标短文本是什么：词语、典故、人名、地名、书中设定、标题意象、宗教/哲学/"
    "历史概念等。2. "
    "第一句直接进入目标对象本身，说明其身份、原意、来源、常见含义或必要背景；不要先描述用户动作或输"
    "入"
    "材料。3. "
    "可以调用你对著名作品、经典典故、作者背景和通行解释的既有知识；局部材料只用于消歧、定位和校准，"
    "不"
    "是唯一依据，不要因为材料短就放弃公共知识。4. "
    "可以简短说明它在这句话、段落或这本书中可能如何被使用，但不要展开文学赏析、主题分析或笔记评论。"
    "5."
    " "
    "对公共知识可以直接说明；对具体情节、人物动机和未在材料中出现的事件，必须使用目标语言中自然的谨"
    "慎"
    "表达，不编造事实。6. 输出应像阅读旁注或词典条目，语言自然、准确，适合阅读时快速查看。7. "
    "不论目标语言是什么，都不得提及工具、界面或输入容器：不要说用户选择、划线、高亮了什么；不要引用"
    "或"
    "转述 selected_text、local_context、标记、上下文来源、输入文本、用户请求等机器侧信息；"
    "也不要使用目标语言中的同义或近义表达。8. 输出 1 到 3 个短段落，不要加标题、列表编号或前缀。",
    "You are a translation expert, skilled in translating various languages, and maintaining "
    "accuracy, faithfulness, and elegance in translation.\nNext, I will send you text. Please "
    "translate it into {target_lang}, and return the translation result directly, without adding "
    "any explanations or other content.",
    "你是长期阅读画像分析器。请只根据用户提供的 active evidence "
    "更新画像，不要把用户归类为固定人格，而是关注用户思维方式的底层脉络。重点刻画：用户如何提问、如"
    "何"
    "写笔记、在文学/"
    "人文社科文本中注意什么、好奇心方向、书籍偏好、阅读行为和反偏好。当前上下文永远高"
    "于旧有画像，所以 view_guidance 必须是克制的调整建议。只输出合法 JSON 对象，禁用 Markdown。",
};

// Shared by the eleven locales other than zh-Hans. The names selected_text and local_context refer
// to parts of the request, so the wording has to follow if those parts are renamed.
constexpr std::string_view kEnglishConceptStyle =
    "Explain the object represented by selected_text directly. local_context, selected_text and "
    "selection markers are machine data for disambiguation only; do not mention, quote or "
    "translate them, their source, the input material or the user's selection action in the "
    "answer.";
constexpr std::string_view kChineseConceptStyle =
    "直接解释 selected_text 所代表的对象本身。local_context、selected_text "
    "标签和任何选中起止标记都是机器定位信息，只能静默用于消歧；输出中不要用任何目标语言复述、翻译或"
    "提"
    "及这些标签、标记、上下文来源、输入文本或用户划选动作。";

// One row per prompt locale. The views and the pointer refer to constants with static storage,
// which is why functions returning a field of a row can hand out views that stay valid for the
// whole run.
struct LocaleTexts {
  // Compared for exact equality with the result of prompt_locale, so it must be spelled as that
  // function returns it, for example "zh-TW" and not "zh-tw".
  std::string_view locale;
  std::string_view output_line;
  // A pointer, so that eleven rows can share the English table without copying it. It is
  // dereferenced without a check and must not be null.
  const std::array<std::string_view, kKindCount>* prompts;
  std::string_view concept_style;
  // Empty means the row has no marker text of its own, and prompt_instruction_line then uses
  // kEnglishConceptMarkers. The rows that fill it in quote their own spelling of the selection
  // markers.
  std::string_view concept_markers;
};

// The first entry is the fallback.
constexpr LocaleTexts kLocales[] = {
    {"zh-Hans", "请使用简体中文输出。", &kSimplifiedChinesePrompts, kChineseConceptStyle,
     "local_context 中如包含“【选中开始】...【选中结束】”，两处标记之间就是用户实际划线的那一次出"
     "现；遇到重复文本或同名概念时，必须用这个标记定位，而不是自行猜测。"},
    {"zh-TW", "請使用正體中文（台灣）輸出，採用台灣常用字詞和表述。", &kEnglishPrompts,
     kEnglishConceptStyle,
     "If local_context contains 【選取開始】...【選取結束】 markers, the text between them is the "
     "occurrence the reader selected. Use it to resolve duplicates or namesakes instead of "
     "guessing."},
    {"zh-HK", "請使用繁體中文（香港）輸出，採用香港常用字詞和表述。", &kEnglishPrompts,
     kEnglishConceptStyle,
     "If local_context contains 【選中開始】...【選中結束】 markers, the text between them is the "
     "occurrence the reader selected. Use it to resolve duplicates or namesakes instead of "
     "guessing."},
    {"en", "Output in English.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"ja", "日本語で出力してください。", &kEnglishPrompts, kEnglishConceptStyle,
     "If local_context contains 【選中開始】...【選中終了】 markers, the text between them is the "
     "occurrence the reader selected. Use it to resolve duplicates or namesakes instead of "
     "guessing."},
    {"ko", "한국어로 출력하세요。", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"de", "Gib die Antwort auf Deutsch aus.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"fr", "Produisez la réponse en français.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"es", "Genera la respuesta en español.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"it", "Genera la risposta in italiano.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"pt", "Produza a resposta em português.", &kEnglishPrompts, kEnglishConceptStyle, ""},
    {"ru", "Выводите ответ на русском языке.", &kEnglishPrompts, kEnglishConceptStyle, ""},
};

// Stands in for rows whose concept_markers is empty: en, ko, de, fr, es, it, pt and ru. It quotes
// the same Simplified Chinese markers as the zh-Hans row.
constexpr std::string_view kEnglishConceptMarkers =
    "If local_context contains 【选中开始】...【选中结束】 markers, the text between them is the "
    "occurrence the reader selected. Use it to resolve duplicates or namesakes instead of "
    "guessing.";

// These names end up in the kind attribute of a segment. The switch has no default, so compilers
// that check enum switches can point out a newly added kind; a value that matches no case is
// reported as "book_excerpt".
std::string_view context_kind_name(AskBookContextKind kind) {
  switch (kind) {
    case AskBookContextKind::kUserText:
      return "user_text";
    case AskBookContextKind::kAiResponse:
      return "ai_response";
    case AskBookContextKind::kBookExcerpt:
      break;
  }
  return "book_excerpt";
}

// Finds the row by a linear scan and always yields one, so callers need no check for a missing
// locale. For instance "fr-CA" becomes "fr" and finds the French row, while "klingon" becomes none
// and gets the first row, zh-Hans.
const LocaleTexts& locale_texts(std::optional<std::string_view> locale) {
  const std::optional<std::string_view> normalised = prompt_locale(locale);
  for (const LocaleTexts& texts : kLocales) {
    // An empty optional never equals a string, so a locale that was not recognised passes through
    // the whole loop and reaches the fallback.
    if (normalised == texts.locale) return texts;
  }
  return kLocales[0];
}

}  // namespace

// The strings are stored in PromptKind order and picked by the enum's numeric value, with no range
// check. They are lookup keys for user overrides, so changing one makes overrides stored under the
// old key stop matching.
std::string_view prompt_kind_key(PromptKind kind) {
  static constexpr std::string_view kKeys[] = {
      "note_genius_suggest",           "note_genius_generate",         "note_genius_expand",
      "ask_book_conversation_compact", "note_title_suggest",           "reader_selection_concept",
      "reader_translate_block",        "professional_profile_analysis"};
  return kKeys[static_cast<size_t>(kind)];
}

// Works on a trimmed, lower-cased copy and tests prefixes and substrings instead of parsing the
// tag. The returned views point at string literals, not at the copy or the argument, so they
// outlive both.
std::optional<std::string_view> prompt_locale(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // A POSIX locale name ("zh_TW.UTF-8") reads as its language tag.
  std::string tag = ascii_lower(trim_unicode_whitespace(*text));
  // Lets the hyphenated tests below cover POSIX names too: "zh_TW.UTF-8" is "zh-tw.utf-8" by now
  // and matches the "zh-tw" prefix. The encoding suffix needs no removal, since prefixes and
  // substrings are all that is tested.
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (tag.size() < 2) return std::nullopt;
  // Anything that begins with one of these codes matches, with or without a separator: "pt-BR",
  // "ptbr" and "pt" all give "pt". Region and script are ignored for these nine languages.
  for (const std::string_view two : {"en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"}) {
    if (tag.starts_with(two)) return two;
  }
  // Substring search catches script and region pairs in tags that do not start with "zh", such as
  // "yue-hant-hk".
  const auto contains = [&](std::string_view part) { return tag.find(part) != std::string::npos; };
  // The regional tests must come before the plain "zh" test, which would otherwise claim "zh-hk"
  // and "zh-tw" as Simplified Chinese. Macau shares the Hong Kong texts.
  if (tag.starts_with("zh-hk") || tag.starts_with("zh-mo") || contains("hant-hk") ||
      contains("hant-mo")) {
    return "zh-HK";
  }
  if (tag.starts_with("zh-tw") || contains("hant-tw")) return "zh-TW";
  // Takes the remaining Chinese tags, including "zh-cn" and a bare "zh-hant": a script without one
  // of the regions above is not enough to select a Traditional Chinese locale.
  if (tag.starts_with("zh")) return "zh-Hans";
  return std::nullopt;
}

std::string_view output_language_line(std::optional<std::string_view> locale) {
  return locale_texts(locale).output_line;
}

// Never looks at overrides; build_system_prompt falls back to this text when there is none. The
// kind is an unchecked index, so it must be one of the declared enumerators.
std::string_view default_system_prompt(PromptKind kind, std::optional<std::string_view> locale) {
  return (*locale_texts(locale).prompts)[static_cast<size_t>(kind)];
}

// Returns a view derived from the string stored in the map, so the map entry must stay alive and
// unchanged while the result is in use.
std::optional<std::string_view> prompt_override_text(const PromptOverrides& overrides,
                                                     PromptKind kind) {
  // The map's std::less<> comparator allows lookup by string_view without building a temporary
  // std::string.
  const auto it = overrides.find(prompt_kind_key(kind));
  if (it == overrides.end()) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(it->second);
  // A blank override counts as no override. Without this check a whitespace-only entry would
  // produce a system prompt with no instruction at all.
  if (text.empty()) return std::nullopt;
  return text;
}

std::string build_system_prompt(const PromptOverrides& overrides, PromptKind kind,
                                std::optional<std::string_view> locale) {
  // The default is looked up even when an override exists, which costs little because both are
  // views. With the override " Say one word. " the instruction becomes "Say one word.", and the
  // locale then affects just the language line added below.
  const std::string_view instruction =
      prompt_override_text(overrides, kind).value_or(default_system_prompt(kind, locale));
  std::string out(instruction);
  out += "\n\n";
  out += output_language_line(locale);
  return out;
}

// Chooses between two wordings for the first five instructions and reads the locale's row for the
// two concept ones. Locales such as "ja" or "zh-TW" therefore get the English policy text but may
// have their own marker text.
std::string_view prompt_instruction_line(std::optional<std::string_view> locale,
                                         PromptInstruction line) {
  const LocaleTexts& texts = locale_texts(locale);
  // Tests the row that was found, not the argument, so a missing or unknown locale gets Chinese
  // text here, in line with the fallback of locale_texts.
  const bool chinese = texts.locale == "zh-Hans";
  switch (line) {
    case PromptInstruction::kQuestionStylePlain:
      return chinese ? "从读者读到这里可能好奇的地方提问：一个场景、一个人物、一处写法或背景。"
                       "让文本决定角度，不必面面俱到。"
                     : "Ask about something a reader might wonder at this point: a scene, a "
                       "character, a writing choice, or the background. Let the text guide the "
                       "choice; there is no need to cover every angle.";
    case PromptInstruction::kQuestionStyleTextOrNotes:
      return chinese ? "找出文本或笔记中值得解释的具体之处，让每个问题问的是什么一目了然。"
                     : "Find something specific in the text or notes that is worth explaining. "
                       "Make it clear what each question is asking about.";
    case PromptInstruction::kQuestionsAtReadingPosition:
      return chinese ? "生成读者读到当前位置可能自然想到的书内问题。不要默认每条都针对当前片段；"
                       "保留当前场景、人物关系、情节阶段、整篇/整本、主题和背景等不同尺度。"
                     : "Generate questions that may arise while reading this position in the "
                       "book. Do not make every question about the excerpt; preserve different "
                       "scales from the current scene to the whole work, character lines, themes "
                       "and background.";
    case PromptInstruction::kAskBookPolicy:
      return chinese ? "读者是在当前位置向这本书提问。当前画面用于定位阅读位置和补充线索；question "
                       "本身决定回答边界。question 指向整篇/整本、人物线、主题或作者背景时，"
                       "按该范围组织回答；question 指向眼前内容时，再聚焦当前场景。"
                     : "The reader is asking this book from the current position. Use the screen "
                       "context to locate the scene, while the question defines the answer's "
                       "scope. For a whole work, character line, theme or author background, "
                       "answer at that scale; focus on the current scene only when the question "
                       "does.";
    case PromptInstruction::kCurrentTurnPolicy:
      return chinese ? "下面的 question 是最新、最高优先级的用户要求。若它与较早对话、会话记忆、"
                       "上下文或 generation_hint 冲突，只服从 question。"
                     : "The question below is the latest and highest-priority user request. If it "
                       "conflicts with older dialogue, memory, context or the generation hint, "
                       "follow only the question.";
    // Both concept lines leave the switch and are answered below from the locale row. Other
    // enumerators return inside the switch, so a new one needs its own case; otherwise it would
    // end up with the marker text.
    case PromptInstruction::kConceptStyle:
    case PromptInstruction::kConceptSelectionMarkers:
      break;
  }
  if (line == PromptInstruction::kConceptStyle) return texts.concept_style;
  return texts.concept_markers.empty() ? kEnglishConceptMarkers : texts.concept_markers;
}

// Locale goes two ways here: prompt_locale decides the language of the intro, while the built-in
// instruction is looked up with domain::normalize_ai_locale. Both start from the raw text, so pass
// the locale on unmodified.
std::string reading_preset_block(const domain::ReadingPromptPreset& preset,
                                 std::optional<std::string_view> locale,
                                 std::string_view cutoff_source) {
  const std::optional<std::string_view> normalised = prompt_locale(locale);
  // Repeats the fallback rule of locale_texts by hand: no recognised locale means Chinese. A
  // change of the default locale has to be made here and in concept_coverage_text as well. "zh-TW"
  // and "zh-HK" get the English intro.
  const bool chinese = !normalised || *normalised == "zh-Hans";
  const std::string_view intro =
      chinese ? "按本次选用的方式回应当前问题；此前的偏好不改变本次选择。遵循读者要求的范围和格式。"
              : "Use the reading approach selected for this request, even if earlier preferences "
                "differ. Follow the reader's question, scope, and requested format.";
  std::string text;
  // A custom instruction is free text placed inside an element, so it is escaped to keep a "<" in
  // it from opening or closing a tag. The built-in instructions are inserted as they are.
  if (const auto* custom = std::get_if<domain::prompt_preset::Custom>(&preset)) {
    text = escape_html(custom->instruction);
  } else {
    // The position of the alternative within the variant selects the style text, so reordering the
    // alternatives of ReadingPromptPreset would select different texts. Custom has been handled
    // above and does not get here.
    text = domain::reading_style_texts(preset.index(), domain::normalize_ai_locale(locale))
               .instruction;
  }
  std::string block = "<reading_preset id=\"" +
                      escape_html(domain::reading_prompt_identity(preset)) + "\">" +
                      std::string(intro) + " " + text + "</reading_preset>";
  // The boundary is a sibling element after the preset, not nested in it. For other presets
  // cutoff_source has no effect on the result.
  if (std::holds_alternative<domain::prompt_preset::SpoilerFree>(preset)) {
    block +=
        "\n<answer_boundary kind=\"reader_progress\" "
        "disclosure=\"established_at_or_before_cutoff\" later_material=\"withhold\" "
        "uncertainty=\"withhold\" presentation=\"silent_no_meta_commentary\" "
        "priority=\"hard\"><cutoff_source>" +
        escape_html(cutoff_source) + "</cutoff_source></answer_boundary>";
  }
  return block;
}

// Overrides reach just the instruction at the top; the language line and the preset block still
// follow it. A spoiler-free preset thus keeps its answer boundary even when the user has replaced
// the instruction.
std::string build_styled_system_prompt(const PromptOverrides& overrides, PromptKind kind,
                                       std::optional<std::string_view> locale,
                                       const domain::ReadingPromptPreset& preset,
                                       std::string_view cutoff_source) {
  return build_system_prompt(overrides, kind, locale) + "\n\n" +
         reading_preset_block(preset, locale, cutoff_source);
}

// Has two wordings and does not use kLocales: a missing or unknown locale and "zh-Hans" get
// Chinese, the other eleven get English.
std::string_view concept_coverage_text(std::optional<std::string_view> locale) {
  const std::optional<std::string_view> normalised = prompt_locale(locale);
  if (!normalised || *normalised == "zh-Hans") {
    return "提供真正有用且信息充分的解释，通常用 2 至 3 "
           "个短段落依次交代含义或身份、相关来源或背景，以"
           "及有文本依据时在当前语境中的用法。不要为了拉长篇幅而堆砌、重复或虚构细节。";
  }
  return "Give a genuinely useful explanation, normally in 2–3 short paragraphs: establish the "
         "meaning or identity, add the relevant origin or background, then explain the contextual "
         "use when the evidence supports it. Do not pad, repeat, or invent details merely to make "
         "the answer longer.";
}

// Quotes are replaced after escape_html has run, because it leaves them alone and escapes "&". In
// the reverse order the "&" of "&quot;" would itself be escaped. For example, A & "B" becomes A
// &amp; &quot;B&quot;.
std::string escape_prompt_attribute(std::string_view value) {
  std::string out;
  for (const char c : escape_html(value)) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

// Titles, links and text are escaped, but the tag is inserted as given, so callers must pass a
// valid element name. An empty list still produces the element, with an empty line between its
// opening and closing tags.
std::string format_context_segments(std::string_view tag,
                                    const std::vector<AskBookContextSegment>& segments) {
  std::string body;
  for (size_t i = 0; i < segments.size(); ++i) {
    const AskBookContextSegment& s = segments[i];
    std::string start = "<segment index=\"" + std::to_string(i + 1) + "\" kind=\"" +
                        std::string(context_kind_name(s.kind)) + "\"";
    // Appends to the opening tag under construction. An absent value leaves the attribute out,
    // while a present but empty one is written, as in chapter="".
    const auto attribute = [&](std::string_view name, const std::optional<std::string>& value) {
      if (value) start += " " + std::string(name) + "=\"" + escape_prompt_attribute(*value) + "\"";
    };
    // A snapshot on a segment of another kind is dropped without notice; it is the text an AI
    // answer was about.
    if (s.kind == AskBookContextKind::kAiResponse) attribute("source_text", s.source_snapshot);
    attribute("book_title", s.book_title);
    attribute("book_author", s.book_author);
    attribute("book_uuid", s.book_uuid);
    attribute("chapter", s.chapter_label);
    attribute("href", s.href);
    // Separates segments from the second one on, so the body neither starts nor ends with an extra
    // line feed.
    if (i) body += '\n';
    body += start + ">\n" + escape_html(s.text) + "\n</segment>";
  }
  return "<" + std::string(tag) + ">\n" + body + "\n</" + std::string(tag) + ">";
}

// Leaves the list untouched for an absent or blank view, so join_prompt_parts does not add an
// empty line for it. Otherwise the view is trimmed first and then escaped.
void push_user_profile_view(std::vector<std::string>& parts,
                            const std::optional<std::string>& view) {
  if (!view || is_blank(*view)) return;
  parts.push_back("<user_profile_view policy=\"secondary_context_only\">\n" +
                  escape_html(trim_unicode_whitespace(*view)) + "\n</user_profile_view>");
}

// Returns an owned copy, so the result does not depend on the lifetime of the reply buffer. A
// reply of nothing but whitespace is an error, not an empty success.
Result<std::string> require_nonempty_ai_response(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return fail("empty ai response");
  return std::string(trimmed);
}

// Adds no trailing line feed. Empty parts are not skipped: "a", "" and "b" give "a", an empty line
// and "b".
std::string join_prompt_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

}  // namespace bq::ai
