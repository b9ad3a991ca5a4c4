/*
 * Builds the definitions that describe the research tools to the model and that its calls and
 * results are checked against. description() picks the localized text, base() fills what the tools
 * share, and a builder per tool adds a parameter and a result schema. The runners in
 * research_tools.cpp write JSON with these same keys and cut text to these same lengths, and
 * execute_book_research_tool validates their output here, so a key or limit changed on one side
 * has to change on the other.
 */
#include "core/ai/research/research_tool_definitions.h"

#include <array>
#include <string>

#include "core/ai/prompt_blocks.h"

namespace bq::ai::research {

namespace {

using S = AiToolSchema;
using T = AiToolSchemaType;

// An unset bound leaves that side open: string_schema(nullopt, 32, true) accepts null or a string
// of length up to 32, the empty one included.
S string_schema(std::optional<uint64_t> min_length, std::optional<uint64_t> max_length,
                bool nullable = false) {
  S s = S::of_type(T::kString);
  s.min_length = min_length;
  s.max_length = max_length;
  s.nullable = nullable;
  return s;
}
S nullable_string() { return string_schema(std::nullopt, std::nullopt, true); }
// integer_schema(0, 1) allows just 0 and 1, while an unset maximum leaves the number open upwards.
S integer_schema(std::optional<double> minimum, std::optional<double> maximum) {
  S s = S::of_type(T::kInteger);
  s.minimum = minimum;
  s.maximum = maximum;
  return s;
}
S array_schema(S items, std::optional<uint64_t> min_items, std::optional<uint64_t> max_items) {
  S s = S::array_of(std::move(items));
  s.min_items = min_items;
  s.max_items = max_items;
  return s;
}

// The six members every passage object of a result shares.
std::vector<std::pair<std::string, S>> passage_members() {
  // These keys have to match what passage_fields writes. The chapter label is nullable because a
  // blank label is sent as null, href and locator_json because a passage may have neither.
  return {{"passage_id", S::of_type(T::kString)},
          {"chapter_label", nullable_string()},
          {"section_index", S::of_type(T::kInteger)},
          {"chunk_index", S::of_type(T::kInteger)},
          {"href", nullable_string()},
          {"locator_json", nullable_string()}};
}
std::vector<std::string> passage_required() {
  // Nullable members are listed too: a passage without an href has to carry the key with null, not
  // leave it out.
  return {"passage_id", "chapter_label", "section_index", "chunk_index", "href", "locator_json"};
}

// One row per locale: outline, search, read, finish.
struct Texts {
  const char* locale;
  // The position is the tool number that the builders pass to description, from 0 to 3.
  std::array<const char*, 4> texts;
};
// English has to stay the first row, since description falls back to kTexts[0]. Neighbouring
// string literals join, so a comma lost between two texts merges them, shifts the later ones and
// leaves the last pointer null without a compile error.
const Texts kTexts[] = {
    {"en",
     {"List the current book's indexed outline in reading order to understand unfamiliar "
      "structure before searching. The book scope is fixed by Core.",
      "Lexically search only the current book. Rewrite names, phrases or synonyms across calls "
      "when learning an unfamiliar text.",
      "Read a bounded passage and at most one adjacent indexed chunk on each side. passage_id "
      "must come from this run's outline or search results.",
      "Finish research with a compact evidence map. Select the strongest passages and link each "
      "finding to supporting passages; do not write the final answer in this tool call."}},
    {"zh-Hans",
     {"按阅读顺序列出当前书籍的索引大纲，用于先了解陌生结构。书籍范围由 Core 固定。",
      "只在当前书籍中进行词法搜索；学习陌生文本时，在多次调用间改写名称、短语或同义词。",
      "读取一段有界文本及两侧至多一个相邻索引块；passage_id "
      "必须来自本次运行的大纲或搜索结果。",
      "用紧凑证据图结束研究，选择最有力的段落并将每条综合发现关联到支持它的段落；此调用不要写最终"
      "回答。"}},
    {"zh-TW",
     {"依閱讀順序列出目前書籍的索引大綱，用於先了解陌生結構。書籍範圍由 Core 固定。",
      "只在目前書籍中進行詞法搜尋；學習陌生文本時，在多次呼叫間改寫名稱、短語或同義詞。",
      "讀取一段有界文字及兩側至多一個相鄰索引區塊；passage_id "
      "必須來自本次執行的大綱或搜尋結果。",
      "用精簡證據圖結束研究，選出最有力的段落並將每項綜合發現連結到支持它的段落；此呼叫不要撰寫最"
      "終回答。"}},
    {"zh-HK",
     {"依閱讀順序列出目前書籍的索引大綱，用於先了解陌生結構。書籍範圍由 Core 固定。",
      "只在目前書籍中進行詞法搜尋；學習陌生文本時，在多次調用之間改寫名稱、短語或同義詞。",
      "讀取一段有界文字及兩側最多一個相鄰索引區塊；passage_id "
      "必須來自今次執行的大綱或搜尋結果。",
      "用精簡證據圖結束研究，選出最有力的段落並將每項綜合發現連結到支持它的段落；此呼叫不要撰寫最"
      "終回答。"}},
    {"ja",
     {"現在の書籍の索引アウトラインを読書順に一覧し、検索の前に不慣れな構成を把握します。書籍の範囲"
      "は Core が固定します。",
      "現在の書籍だけを語彙検索します。不慣れなテキストを学ぶときは、呼び出しごとに名前、語句、同義"
      "語を言い換えてください。",
      "範囲を限った一節と、その前後それぞれ最大一つの隣接チャンクを読みます。passage_id "
      "はこの実行のアウトラインまたは検索結果から取ってください。",
      "簡潔な根拠マップで調査を終えます。最も有力な一節を選び、各所見を裏付ける一節に結び付けてくだ"
      "さい。この呼び出しでは最終回答を書かないでください。"}},
    {"ko",
     {"현재 책의 색인 목차를 읽는 순서대로 나열해 검색 전에 낯선 구조를 파악합니다. 책 범위는 "
      "Core가 고정합니다.",
      "현재 책 안에서만 어휘 검색을 합니다. 낯선 텍스트를 익힐 때는 호출마다 이름, 구절 또는 "
      "동의어를 바꿔 보세요.",
      "제한된 구절과 양쪽으로 최대 하나의 인접 색인 청크를 읽습니다. passage_id는 이번 실행의 "
      "목차나 검색 결과에서 가져와야 합니다.",
      "간결한 근거 지도로 조사를 마칩니다. 가장 강한 구절을 고르고 각 발견을 뒷받침하는 구절에 "
      "연결하세요. 이 호출에서는 최종 답변을 쓰지 마세요."}},
    {"de",
     {"Listet die indizierte Gliederung des aktuellen Buches in Lesereihenfolge auf, um eine "
      "unbekannte Struktur vor der Suche zu verstehen. Der Buchumfang ist durch Core festgelegt.",
      "Durchsucht lexikalisch nur das aktuelle Buch. Formuliere Namen, Wendungen oder Synonyme "
      "über mehrere Aufrufe um, wenn du einen unbekannten Text erschließt.",
      "Liest eine begrenzte Passage und höchstens einen benachbarten indizierten Abschnitt auf "
      "jeder Seite. passage_id muss aus der Gliederung oder den Suchergebnissen dieses Laufs "
      "stammen.",
      "Beendet die Recherche mit einer kompakten Belegkarte. Wähle die stärksten Passagen und "
      "verknüpfe jeden Befund mit stützenden Passagen; schreibe in diesem Aufruf nicht die "
      "endgültige Antwort."}},
    {"fr",
     {"Liste le plan indexé du livre courant dans l'ordre de lecture pour comprendre une "
      "structure inconnue avant de chercher. Le périmètre du livre est fixé par Core.",
      "Recherche lexicale dans le seul livre courant. Reformule noms, expressions ou synonymes "
      "d'un appel à l'autre pour apprivoiser un texte inconnu.",
      "Lit un passage borné et au plus un fragment indexé voisin de chaque côté. passage_id doit "
      "provenir du plan ou des résultats de recherche de cette exécution.",
      "Termine la recherche par une carte de preuves compacte. Choisis les passages les plus "
      "solides et relie chaque constat aux passages qui l'appuient ; n'écris pas la réponse "
      "finale dans cet appel."}},
    {"es",
     {"Lista el esquema indexado del libro actual en orden de lectura para entender una "
      "estructura desconocida antes de buscar. Core fija el alcance del libro.",
      "Busca léxicamente solo en el libro actual. Reformula nombres, frases o sinónimos entre "
      "llamadas al conocer un texto desconocido.",
      "Lee un pasaje acotado y como máximo un fragmento indexado adyacente a cada lado. "
      "passage_id debe venir del esquema o de los resultados de búsqueda de esta ejecución.",
      "Termina la investigación con un mapa de evidencias compacto. Elige los pasajes más "
      "sólidos y vincula cada hallazgo con los pasajes que lo apoyan; no escribas la respuesta "
      "final en esta llamada."}},
    {"it",
     {"Elenca lo schema indicizzato del libro corrente in ordine di lettura per capire una "
      "struttura sconosciuta prima di cercare. L'ambito del libro è fissato da Core.",
      "Cerca lessicalmente solo nel libro corrente. Riformula nomi, frasi o sinonimi tra una "
      "chiamata e l'altra quando impari un testo sconosciuto.",
      "Legge un passo limitato e al massimo un frammento indicizzato adiacente per lato. "
      "passage_id deve provenire dallo schema o dai risultati di ricerca di questa esecuzione.",
      "Conclude la ricerca con una mappa di prove compatta. Scegli i passi più solidi e collega "
      "ogni risultato ai passi che lo sostengono; non scrivere la risposta finale in questa "
      "chiamata."}},
    {"pt",
     {"Lista o sumário indexado do livro atual em ordem de leitura para entender uma estrutura "
      "desconhecida antes de pesquisar. O escopo do livro é fixado pelo Core.",
      "Pesquisa lexicalmente apenas o livro atual. Reformule nomes, frases ou sinônimos entre "
      "chamadas ao aprender um texto desconhecido.",
      "Lê um trecho limitado e no máximo um fragmento indexado adjacente de cada lado. "
      "passage_id deve vir do sumário ou dos resultados de pesquisa desta execução.",
      "Encerra a pesquisa com um mapa de evidências compacto. Escolha os trechos mais fortes e "
      "ligue cada achado aos trechos que o apoiam; não escreva a resposta final nesta chamada."}},
    {"ru",
     {"Показывает индексированное оглавление текущей книги в порядке чтения, чтобы понять "
      "незнакомую структуру до поиска. Границы книги задаёт Core.",
      "Лексический поиск только по текущей книге. Переформулируйте имена, фразы или синонимы "
      "между вызовами, осваивая незнакомый текст.",
      "Читает ограниченный фрагмент и не более одного соседнего индексированного блока с каждой "
      "стороны. passage_id должен быть из оглавления или результатов поиска этого запуска.",
      "Завершает исследование компактной картой доказательств. Выберите самые сильные "
      "фрагменты и свяжите каждый вывод с подтверждающими фрагментами; не пишите окончательный "
      "ответ в этом вызове."}},
};

// Compares the normalized locale with each row and takes the text at the tool's position. With a
// normalized locale of de and tool 2 it returns the German text for reading a passage. The index
// is not checked, so it has to be 0 to 3. The pointer refers to a string literal and stays valid
// for the whole program.
const char* description(std::optional<std::string_view> locale, size_t tool) {
  const auto normalized = prompt_locale(locale);
  for (const auto& row : kTexts) {
    if (normalized && *normalized == row.locale) return row.texts[tool];
  }
  return kTexts[0].texts[tool];
}

// Leaves parameters and result empty for the caller, and each builder sets both before returning.
AiToolDefinition base(std::string_view name, const char* text) {
  AiToolDefinition d;
  d.name = std::string(name);
  d.description = text;
  d.effect_summary = "Reads only the current Ask Book thread's scoped local full-text index.";
  d.version = 1;
  d.requires_confirmation = false;
  d.effect_class = 0;
  return d;
}

AiToolDefinition outline_definition(std::optional<std::string_view> locale) {
  auto d = base(kGetOutlineTool, description(locale, 0));
  // Nothing is required here. Without a cursor the provider gets none, and without a limit
  // run_outline asks for 60 entries, inside the 80 allowed.
  d.parameters = S::object(
      {{"cursor", string_schema(std::nullopt, 32, true)}, {"limit", integer_schema(1, 80)}}, {});
  auto item = S::object(passage_members(), passage_required());
  // The cap of 80 items equals the largest limit a call may ask for, so a provider that keeps to
  // the limit fits. author and next_cursor are required but nullable, so a page with no successor
  // still carries next_cursor as null.
  d.result = S::object({{"title", S::of_type(T::kString)},
                        {"author", nullable_string()},
                        {"items", array_schema(item, std::nullopt, 80)},
                        {"next_cursor", nullable_string()},
                        {"index_status", S::string_enum({"ready", "empty", "unavailable"})}},
                       {"title", "author", "items", "next_cursor", "index_status"});
  return d;
}

AiToolDefinition search_definition(std::optional<std::string_view> locale) {
  auto d = base(kSearchTextTool, description(locale, 1));
  // A query of three spaces satisfies the minimum length of 1, so run_search trims it and checks
  // again for an empty string. An omitted limit becomes 6 there.
  d.parameters =
      S::object({{"query", string_schema(1, 240)}, {"limit", integer_schema(1, 8)}}, {"query"});
  auto members = passage_members();
  // Snippets are cut to 1600 characters in run_search to fit this bound, while matched_terms is
  // passed on as the provider gave it and has to hold at most 32 entries.
  members.push_back({"snippet", string_schema(std::nullopt, 1600)});
  members.push_back({"matched_terms", array_schema(S::of_type(T::kString), std::nullopt, 32)});
  members.push_back({"score", S::of_type(T::kNumber)});
  auto required = passage_required();
  for (const char* name : {"snippet", "matched_terms", "score"}) required.push_back(name);
  d.result =
      S::object({{"hits", array_schema(S::object(members, required), std::nullopt, 8)}}, {"hits"});
  return d;
}

AiToolDefinition read_definition(std::optional<std::string_view> locale) {
  auto d = base(kReadPassageTool, description(locale, 2));
  // An id from research_passage_id has 40 characters, eight for the prefix and 32 hex digits, so
  // it fits well within 100. In run_read, before and after default to 0 and max_chars to 2600.
  d.parameters = S::object({{"passage_id", string_schema(1, 100)},
                            {"before", integer_schema(0, 1)},
                            {"after", integer_schema(0, 1)},
                            {"max_chars", integer_schema(1, 4000)}},
                           {"passage_id"});
  auto members = passage_members();
  members.push_back({"content", string_schema(std::nullopt, 4000)});
  auto required = passage_required();
  required.push_back("content");
  // Three passages are the one asked for plus one on each side, the most that before and after
  // allow. The notice has a single permitted value, so a result that dropped or changed it would
  // not match the schema.
  d.result = S::object({{"security_notice", S::string_enum({"untrusted_book_text"})},
                        {"passages", array_schema(S::object(members, required), std::nullopt, 3)},
                        {"truncated", S::of_type(T::kBoolean)}},
                       {"security_notice", "passages", "truncated"});
  return d;
}

}  // namespace

AiToolDefinition build_finish_research_tool_definition(std::optional<std::string_view> locale) {
  auto d = base(kFinishResearchTool, description(locale, 3));
  const S id = string_schema(1, 100);
  // A finding needs at least one passage id, and run_finish looks at no more than the first four.
  // Both texts are cut there to the 240 characters allowed here.
  auto finding = S::object({{"evidence_pattern", string_schema(1, 240)},
                            {"answer_implication", string_schema(1, 240)},
                            {"passage_ids", array_schema(id, 1, 4)}},
                           {"evidence_pattern", "answer_implication", "passage_ids"});
  // passage_ids may be an empty array, since a run can end without evidence as long as findings is
  // empty too. limitations can be left out.
  d.parameters =
      S::object({{"passage_ids", array_schema(id, std::nullopt, 10)},
                 {"findings", array_schema(finding, std::nullopt, 6)},
                 {"limitations", array_schema(string_schema(std::nullopt, 240), std::nullopt, 5)}},
                {"passage_ids", "findings"});
  // There is no upper bound because the selection joins cited and listed ids: six findings with
  // four ids each plus ten listed ids can give 34.
  S count = integer_schema(0, std::nullopt);
  // A call that names unknown ids still gets a result of this shape, with accepted false and the
  // ids listed, so that the model can correct itself.
  d.result =
      S::object({{"accepted", S::of_type(T::kBoolean)},
                 {"selected_count", count},
                 {"invalid_passage_ids", array_schema(S::of_type(T::kString), std::nullopt, 10)}},
                {"accepted", "selected_count", "invalid_passage_ids"});
  return d;
}

std::vector<AiToolDefinition> build_book_research_tool_definitions(
    std::optional<std::string_view> locale) {
  return {outline_definition(locale), search_definition(locale), read_definition(locale),
          build_finish_research_tool_definition(locale)};
}

}  // namespace bq::ai::research
