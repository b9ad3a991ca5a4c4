/*
 * Holds the texts the model is given and builds the prompts from them. Each public function takes
 * the optional locale, and those that need wording get a TextSet from text_set, which falls back
 * to English. Tools are tied to their texts by position alone, so kToolNames, kTextToolTemplates
 * and the tools array of each set must keep one order. The limits in the system prompt are filled
 * in from the constants.
 */
#include "core/services/library_organize/library_organize_prompts.h"

#include <fmt/format.h>

#include <array>

#include "core/ai/prompt_blocks.h"
#include "core/json/text_format.h"

namespace bq::library_organize {

namespace {

// All the wording for one language. The arrays are read by index, and std::array accepts too few
// initialisers, filling the rest with null pointers, so a dropped line compiles but shifts the
// lines after it and leaves a null at the end.
struct TextSet {
  // The key text_set compares; it must equal a name that library_organize_text_set returns, or the
  // set is not chosen.
  std::string_view set;
  // list_folders, list_tags, list_authors, list_books, get_book_details,
  // propose_changes.
  std::array<const char*, 6> tools;
  // The 25 lines of the system prompt; line 12 carries three placeholders.
  std::array<const char*, 25> lines;
  // The text-protocol lines T1 to T3 (T4 to T9 are built).
  std::array<const char*, 3> text_protocol;
  // Sent with json_rules and the parse error after a text reply that could not be read as a tool
  // call.
  const char* retry_instruction;
  std::array<const char*, 5> json_rules;
  // Goes along with tool results while reads are still allowed.
  const char* continue_instruction;
  // Takes the place of continue_instruction once only a proposal is allowed.
  const char* final_instruction;
  // A user message of its own, added before a request that may only bring a proposal, with native
  // tools as well as without.
  const char* finish;
  const char* budget_exhausted;
};

// Also the fallback for languages without a set. Only the line on limits passes through fmt, so
// the JSON braces in the other lines are written singly; doubling them would show the model
// doubled braces.
const TextSet kEnglish{
    "en",
    {"List active folders and book counts.",
     "Return a page of active tag names and their book counts.",
     "Return a page of author names and their book counts.",
     "Return a page of books in a scope, optionally filtered by query.",
     "Return detailed metadata, tags, and descriptions for selected books.",
     "Submit the final library organization proposal for user review; this does not modify the "
     "library."},
    {"You organize a personal ebook library by proposing safe changes for user review.",
     "Use readonly tools when you need book lists, shelves, descriptions, or details before "
     "proposing changes.",
     "For ordinary title, author, publisher, or description cleanup, first call "
     "library.list_books with scope {\"kind\":\"all\"}. Do not call library.list_folders unless "
     "the user explicitly asks about shelves/folders or a folder scope is required.",
     "Final proposals must be submitted by calling library.propose_changes. Do not write final "
     "JSON directly.",
     "A valid empty final proposal is library.propose_changes with {\"changes\":[]}.",
     "Use tools for broad library operations or model-side classification such as foreign "
     "books.",
     "For broad instructions, inspect a bounded working set and return a preview for confident "
     "edits in that set. Do not page through the whole library in one run.",
     "When the user asks to organize books into folders, propose any necessary create_folder "
     "changes and move confidently matching books into the requested folders.",
     "Use library.list_tags or book tag data before proposing tag changes. Never guess that a "
     "book has or lacks a tag.",
     "Use library.list_authors before proposing a global author rename.",
     "If the user asks for a folder for a named category, use that requested category as the "
     "folder name unless they explicitly ask for multiple narrower folders.",
     "Never exceed {} tool calls, {} listed books, or {} detailed books before returning a "
     "final preview.",
     "metadata_patch may contain only title, author, publisher, description.",
     "title must be a non-empty string. author/publisher/description may be strings or null to "
     "clear them.",
     "Supported change kinds: update_book_metadata, create_folder, rename_folder, "
     "move_book_to_folder, add_book_tag, remove_book_tag, rename_book_tag, rename_author, "
     "delete_book, delete_folder. Each change object must use the field name kind for its "
     "change kind.",
     "For create_folder, provide folder_name. Do not propose create_folder when an active "
     "folder with the same name already exists.",
     "For rename_folder, provide folder_uuid and new_name. Do not rename to an existing folder "
     "name.",
     "For move_book_to_folder, use to_folder_uuid for existing folders, to_folder_name for a "
     "folder created in the same proposal, or null to move the book back to the library root.",
     "For add_book_tag or remove_book_tag, provide book_uuid and tag. For rename_book_tag, "
     "provide old_name and new_name.",
     "For rename_author, provide old_name and new_name. Use it instead of many per-book author "
     "patches when renaming one existing author globally.",
     "Only propose delete_book or delete_folder when the user explicitly asks to delete/remove "
     "items or when duplicates/obsolete items are clearly identified by the user's "
     "instruction.",
     "Do not construct mutually conflicting operations.",
     "Only propose edits strongly supported by metadata and the user's instruction.",
     "Do not invent bibliographic facts. Prefer small normalization edits over broad rewrites.",
     "If no safe change is needed, call library.propose_changes with an empty changes array."},
    {"This provider does not expose native tool calls. When you need a tool, return exactly one "
     "JSON object in this text-tool request shape: {\"tool_calls\": [{\"name\": string, "
     "\"arguments\": object}]}.",
     "Never combine tool_calls with direct changes or updates in the same object.",
     "Available text tools:"},
    "Your previous answer was not accepted. Return one strictly valid JSON object preserving the "
    "intended tool request. Final proposals must use a library.propose_changes tool call.",
    {"Output only JSON, with no Markdown fences or prose.",
     "The response must start with { and end with }.",
     "Use double quotes for all keys and strings.",
     "Do not use comments, trailing commas, single quotes, undefined, NaN, Infinity, or raw "
     "newlines inside strings.",
     "Use only {\"tool_calls\":[...]} and do not return direct updates or changes."},
    "Continue. Request more readonly tools only if needed and within limits, otherwise call "
    "library.propose_changes. No Markdown, prose, comments, or trailing commas.",
    "Call library.propose_changes now. Do not request more readonly tools.",
    "Submit the final library organization proposal now by calling library.propose_changes. Use "
    "only facts already present in the conversation and tool results.",
    "Stop requesting more tools. Return the final preview using only metadata already inspected "
    "in this run.",
};

// Line for line the same order as the English set. Tool names, JSON keys and change kinds stay
// untranslated because the model must return them exactly, and the three placeholders keep the
// order of calls, listed books and detailed books.
const TextSet kSimplifiedChinese{
    "zh-Hans",
    {"列出活动文件夹及书籍数量。", "返回一页活动标签名称及其书籍数量。",
     "返回一页作者名称及其书籍数量。", "按范围返回一页书籍，可选查询过滤。",
     "返回所选书籍的详细元数据、标签和简介。", "提交供用户审核的最终书库整理提案；不会修改书库。"},
    {"你通过提出供用户审核的安全变更来整理个人电子书库。",
     "在提出变更前，需要书籍列表、文件夹、描述或详情时，使用只读工具。",
     "对于普通的标题、作者、出版社或简介清理，先调用 library.list_books，scope 使用 "
     "{\"kind\":\"all\"}。除非用户明确询问书架/文件夹或必须使用文件夹范围，否则不要调用 "
     "library.list_folders。",
     "最终提案必须通过调用 library.propose_changes 提交，不要直接输出最终 JSON。",
     "合法的空提案是调用 library.propose_changes 并传入 {\"changes\":[]}。",
     "对于大范围书库操作或模型侧分类（例如外文书），使用工具获取事实。",
     "对于宽泛指令，只检查有界的工作集，并为其中有把握的编辑返回预览；一次运行不要翻页遍历整个书库"
     "。",
     "用户要求按文件夹整理书籍时，提出必要的 create_folder "
     "变更，并将明确匹配的书籍移入请求的文件夹。",
     "提出标签变更前，使用 library.list_tags 或书籍标签数据；绝不要猜测书籍是否有某个标签。",
     "提出全局作者重命名前，使用 library.list_authors。",
     "用户要求为某个命名类别建立文件夹时，除非明确要求多个更细文件夹，否则使用该类别作为文件夹名。",
     "返回最终预览前，工具调用不得超过 {} 次、列出的书籍不得超过 {} 本、详情书籍不得超过 {} 本。",
     "metadata_patch 只能包含 title、author、publisher、description。",
     "title 必须是非空字符串；author/publisher/description 可以是字符串或 null（用于清除）。",
     "支持的 change "
     "kind：update_book_metadata、create_folder、rename_folder、move_book_to_folder、add_book_"
     "tag、remove_book_tag、rename_book_tag、rename_author、delete_book、delete_folder。每个变更对"
     "象必须使用 kind 字段。",
     "create_folder 需要 folder_name；活动文件夹已有相同名称时不要提出 create_folder。",
     "rename_folder 需要 folder_uuid 和 new_name；不要重命名为已有文件夹名称。",
     "move_book_to_folder 对已有文件夹使用 to_folder_uuid，对同一提案中新建的文件夹使用 "
     "to_folder_name，使用 null 可将书移回书库根目录。",
     "add_book_tag 或 remove_book_tag 需要 book_uuid 和 tag；rename_book_tag 需要 old_name 和 "
     "new_name。",
     "rename_author 需要 old_name 和 "
     "new_name；对一个已有作者做全局重命名时，用它代替大量逐书元数据修改。",
     "只有在用户明确要求删除/移除，或用户指令明确识别出重复/过时项目时，才能提出 delete_book 或 "
     "delete_folder。",
     "不要构造相互冲突的操作。",
     "只提出有元数据和用户指令充分支持的编辑。",
     "不要编造书目事实；优先做小范围规范化，而不是大范围改写。",
     "如果没有安全变更，调用 library.propose_changes 并传入空 changes 数组。"},
    {"此提供商不提供原生工具调用。需要工具时，只返回一个符合以下文本工具请求格式的 JSON "
     "对象：{\"tool_calls\": [{\"name\": string, \"arguments\": object}]}。",
     "不要在同一对象中同时包含 tool_calls 和直接 changes/updates。", "可用的文本工具："},
    "上一次回答未被接受。只返回一个修正后的严格有效 JSON 对象，保持原本想要的工具请求。最终提案必须"
    "通过 library.propose_changes 工具调用提交。",
    {"只输出 JSON，不要 Markdown 或散文。", "响应以 { 开头、以 } 结尾。",
     "所有键和值字符串使用双引号。",
     "不要使用注释、尾随逗号、单引号、undefined、NaN、Infinity 或字符串中的原始换行。",
     "只能使用 {\"tool_calls\":[...]}，不要返回直接 updates 或 changes。"},
    "继续处理；仅在限制内确实需要时请求更多只读工具，否则调用 library.propose_changes。不要使用 "
    "Markdown、散文、注释或尾随逗号。",
    "现在调用 library.propose_changes，不要请求更多只读工具。",
    "现在调用 library.propose_changes 提交最终书库整理提案。只能使用对话和工具结果中已有的事实。",
    "停止请求更多工具。只使用本次运行已检查的元数据返回最终预览。",
};

#include "core/services/library_organize/library_organize_prompt_locales.inc"

// Returns a reference to a static set, so callers may keep it without copying. A set name with no
// entry in kOtherTextSets gives English rather than an error.
const TextSet& text_set(std::optional<std::string_view> locale) {
  const std::string_view set = library_organize_text_set(locale);
  // Compared on its own because this set is defined here and not looked up in kOtherTextSets.
  if (set == "zh-Hans") return kSimplifiedChinese;
  for (const TextSet* other : kOtherTextSets) {
    if (other->set == set) return *other;
  }
  return kEnglish;
}

// The argument shapes of the text-tool list, in tool order.
constexpr std::array<const char*, 6> kTextToolTemplates = {
    "1. library.list_folders arguments {}. ",
    "2. library.list_tags arguments {\"query\":string?,\"offset\":number?,\"limit\":number?}. ",
    "3. library.list_authors arguments {\"query\":string?,\"offset\":number?,\"limit\":number?}. ",
    "4. library.list_books arguments "
    "{\"scope\":{\"kind\":\"all\"|\"folder\"|\"unfiled\",\"folder_uuid\":string?,\"folder_name\":"
    "string?},\"query\":string?,\"offset\":number?,\"limit\":number?,\"include_description\":"
    "boolean?,\"include_tags\":boolean?}. ",
    "5. library.get_book_details arguments {\"book_uuids\":[string]}. ",
    "6. library.propose_changes arguments {\"changes\":[...]}. ",
};
// The index is the link to the descriptions and templates: kListBooksTool is at 3, so it takes
// tools[3] and the template numbered 4. A new tool needs an entry at the same place in all three,
// in every language.
constexpr std::array<std::string_view, 6> kToolNames = {kListFoldersTool,    kListTagsTool,
                                                        kListAuthorsTool,    kListBooksTool,
                                                        kGetBookDetailsTool, kProposeChangesTool};

}  // namespace

// Reduces a locale to the name of a text set. The result points at a string literal, so it
// outlives the locale passed in.
std::string_view library_organize_text_set(std::optional<std::string_view> locale) {
  const std::string_view normalized = ai::prompt_locale(locale).value_or("en");
  // Both share the one Traditional Chinese set, so "zh-HK" gives "zh-TW".
  if (normalized == "zh-HK" || normalized == "zh-TW") return "zh-TW";
  // Matches whole names only, so a regional form finds its set only if prompt_locale has already
  // reduced it.
  for (std::string_view set : {"zh-Hans", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"}) {
    if (normalized == set) return set;
  }
  return "en";
}

// Finds the description by the tool's position in kToolNames. The name must be in its dotted form;
// an unknown one gets the generic English sentence in any language.
std::string library_organize_tool_description(std::optional<std::string_view> locale,
                                              std::string_view tool_name) {
  for (size_t i = 0; i < kToolNames.size(); ++i) {
    if (kToolNames[i] == tool_name) return text_set(locale).tools[i];
  }
  return "Read-only library organization tool.";
}

// Joins the lines of the set with newlines. With the text protocol, nine lines are added, three on
// the protocol and six on the tools, so 25 lines become 34; with native calls the tools travel in
// the request instead.
std::string library_organize_system_prompt(std::optional<std::string_view> locale,
                                           bool text_tool_protocol) {
  const TextSet& texts = text_set(locale);
  std::vector<std::string> lines;
  for (size_t i = 0; i < texts.lines.size(); ++i) {
    // Index 2 puts the protocol after the two opening lines and before the rules that name single
    // tools, so the model knows how to call a tool before it reads when to.
    if (i == 2 && text_tool_protocol) {
      for (const char* line : texts.text_protocol) lines.emplace_back(line);
      for (size_t t = 0; t < kToolNames.size(); ++t) {
        // The template ends in a space, so the description follows directly: "1.
        // library.list_folders arguments {}. List active folders and book counts."
        lines.push_back(std::string(kTextToolTemplates[t]) + texts.tools[t]);
      }
    }
    if (i == 11) {
      // The text is chosen at run time, hence fmt::runtime, which gives up the compile-time check:
      // a translation with more than three placeholders would throw here. Arguments fill them in
      // order, so a translation must name calls, listed books and detailed books in that order.
      lines.push_back(fmt::format(fmt::runtime(texts.lines[i]), kMaxToolCallsPerRun,
                                  kMaxListedBooksPerRun, kMaxDetailBooksPerRun));
    } else {
      lines.emplace_back(texts.lines[i]);
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Builds the correction for the text protocol, itself as JSON. The parse error goes in as a string
// value, so quotes or newlines in it are escaped and cannot break the message.
std::string library_organize_json_retry_instruction(std::optional<std::string_view> locale,
                                                    std::string_view parse_error) {
  const TextSet& texts = text_set(locale);
  Json rules = Json::array();
  for (const char* rule : texts.json_rules) rules.push_back(rule);
  return json::write_json(Json{{"final_tool", kProposeChangesTool},
                               {"instruction", texts.retry_instruction},
                               {"json_rules", std::move(rules)},
                               {"parse_error", parse_error}});
}

// Wraps the answers of one reply for the text protocol, in the order given. The caller passes
// only_final as it stands after those calls, so the instruction fits the next turn.
Json library_organize_tool_results_message(std::optional<std::string_view> locale,
                                           const std::vector<Json>& tool_results, bool only_final) {
  const TextSet& texts = text_set(locale);
  return Json{{"instruction", only_final ? texts.final_instruction : texts.continue_instruction},
              {"tool_results", Json(tool_results)}};
}

// Unlike final_instruction, which accompanies tool results, this text stands alone and also limits
// the model to facts it has already seen.
std::string library_organize_finish_instruction(std::optional<std::string_view> locale) {
  return text_set(locale).finish;
}

// Returns a view into the static sets, so it stays valid after the locale is gone.
std::string_view library_budget_exhausted_instruction(std::optional<std::string_view> locale) {
  return text_set(locale).budget_exhausted;
}

}  // namespace bq::library_organize
