/*
 * Turns stored profile scores and AI summaries into localized prompt text.
 * build_profile_prompt_context weighs the evidence, filters the keys of one use by index, input
 * hash and traits, and formats what is left, with the small lookup functions choosing the words.
 * build_profile_overview runs it once for each use. Nothing is cached between calls: the state is
 * in the database, and the text tables are constants tied together by position, so their orders
 * must match kProfileKeys and ProfileUsage. Languages are normalized to a prompt locale before a
 * table is searched.
 */
#include "core/library/profile/profile_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "core/domain/reading_prompts.h"
#include "core/library/profile/profile_input.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/queries/shared_query_routines.h"

namespace bq::library::profile {

namespace {

// Counts accepted traits only; entries of the wrong shape do not use up a place.
constexpr size_t kMaxTraits = 4;
// Inclusive: an index of 25 gives a line, 24 does not.
constexpr int32_t kMinUsableIndex = 25;

// All texts of one prompt locale. The arrays are read by position, so a reordered entry would
// compile and silently put the wrong words in the prompt.
struct LocaleTexts {
  std::string_view locale;
  // In the order of kProfileKeys; profile_key_label uses a key's position there as the index here.
  std::array<std::string_view, 7> labels;
  // Used for a key that is not in kProfileKeys.
  std::string_view other_label;
  // Indexed by the numeric value of ProfileUsage, as kUsageKeys is. A new use needs an entry in
  // both, in every locale.
  std::array<std::string_view, 5> usage_sentences;
  // Appended to the usage sentence with no separator, so it brings its own. The Chinese texts
  // begin with the full stop that their usage sentences leave out; the others begin with a space,
  // since their usage sentences are already closed.
  std::string_view context_sentence;
};

// Per prompt locale, in the order of domain::kPromptLocales.
constexpr LocaleTexts kLocaleTexts[] = {
    {"zh-Hans",
     {"提问风格", "笔记文风", "解释注意力", "好奇心方向", "书籍偏好", "阅读行为", "反偏好"},
     "画像",
     {"用于生成读者问题建议：更多参考用户如何追问，少参考用户文风",
      "用于笔记续写/答疑：当前上下文最高，用户文风只影响表达",
      "用于阅读器概念解释：选中文本最高，画像只影响解释深度",
      "用于推荐：确凿评分、高亮和笔记主题共同校准",
      "用于采访式选书：通过偏好、好奇心和反偏好提出区分性问题"},
     "。当前上下文永远优先，以下用户画像只用于调音，不用于替代文本证据。"},
    {"zh-HK",
     {"提問風格", "筆記文風", "解釋注意力", "好奇心方向", "書籍偏好", "閱讀行為", "反偏好"},
     "Profile",
     {"用於生成讀者問題建議：更多參考用戶如何追問，少參考用戶文風",
      "用於筆記續寫／答疑：當前上下文最高，用戶文風只影響表達",
      "用於閱讀器概念解釋：選中文本最高，畫像只影響解釋深度",
      "用於推薦：確鑿評分、高亮和筆記主題共同校準",
      "用於訪問式選書：通過偏好、好奇心和反偏好提出區分性問題"},
     "。當前上下文永遠優先，以下用戶畫像只用於調整表達，不取代文本證據。"},
    {"zh-TW",
     {"提問風格", "筆記文風", "解讀注意力", "好奇心方向", "書籍偏好", "閱讀行為", "反偏好"},
     "Profile",
     {"用於產生讀者問題建議：更多參考使用者如何追問，少參考使用者文風",
      "用於筆記續寫／答疑：目前上下文最高，使用者文風只影響表達",
      "用於閱讀器概念解釋：選取文字最高，人物誌只影響解釋深度",
      "用於推薦：確實評分、標記和筆記主題共同校準",
      "用於訪談式選書：透過偏好、好奇心和反偏好提出區分性問題"},
     "。目前上下文永遠優先，以下使用者人物誌只用於調整表達，不取代文字證據。"},
    {"en",
     {"Question style", "Writing style", "Interpretive attention", "Curiosity", "Book preferences",
      "Reading behavior", "Dislikes"},
     "Profile",
     {"For reader-question suggestions: prioritize how the user follows up, and use writing style "
      "sparingly.",
      "For note continuation and answers: current context wins; writing style affects expression "
      "only.",
      "For reader concept lookup: selected text wins; the profile only tunes explanation depth.",
      "For recommendations: calibrate with firm ratings, highlights and note themes together.",
      "For book-picking interviews: ask discriminating questions from preferences, curiosity and "
      "dislikes."},
     " Current context always wins; the profile only tunes expression and never replaces textual "
     "evidence."},
    {"ja",
     {"質問の傾向", "文章の傾向", "解釈の着眼点", "好奇心", "本の好み", "読書行動", "避ける傾向"},
     "Profile",
     {"読者の質問提案用：追問の仕方を優先し、文章の癖は控えめに参照します。",
      "ノートの続きと回答用：現在の文脈を最優先し、文章の癖は表現だけに反映します。",
      "読者の概念検索用：選択された本文を最優先し、プロフィールは説明の深さだけを調整します。",
      "推薦用：確かな評価、ハイライト、ノートのテーマを合わせて調整します。",
      "本選びのインタビュー用：好み、好奇心、苦手から識別力のある質問を作ります。"},
     " 現在の文脈を常に優先し、プロフィールは表現の調整だけに使い、本文の根拠を置き換えません。"},
    {"ko",
     {"질문 방식", "글쓰기 방식", "해석의 관심", "호기심", "책 선호", "독서 행동", "비선호"},
     "Profile",
     {"독자 질문 제안용: 사용자가 어떻게 되묻는지를 우선하고 글쓰기 방식은 조금만 참고합니다.",
      "노트 이어쓰기와 답변용: 현재 맥락을 최우선으로 하며 글쓰기 방식은 표현에만 영향을 줍니다.",
      "독자 개념 조회용: 선택한 본문을 우선하고 프로필은 설명의 깊이만 조절합니다.",
      "추천용: 확실한 평점, 하이라이트와 노트 주제를 함께 조정합니다.",
      "책 선택 인터뷰용: 선호·호기심·비선호로 구분력 있는 질문을 만듭니다."},
     " 현재 맥락을 항상 우선하며 프로필은 표현만 조절하고 본문 근거를 대신하지 않습니다."},
    {"de",
     {"Fragenstil", "Schreibstil", "Interpretationsfokus", "Neugier", "Buchvorlieben",
      "Leseverhalten", "Abneigungen"},
     "Profile",
     {"Für Leserfragen: Folgefragen des Nutzers stärker, Schreibstil sparsamer berücksichtigen.",
      "Für Notizfortsetzung und Antworten: Der aktuelle Kontext gewinnt; Schreibstil steuert nur "
      "den Ausdruck.",
      "Für Begriffssuche: Der ausgewählte Text gewinnt; das Profil steuert nur die "
      "Erklärungstiefe.",
      "Für Empfehlungen: Verlässliche Bewertungen, Markierungen und Notizthemen gemeinsam "
      "abgleichen.",
      "Für die Buchauswahl: Aus Vorlieben, Neugier und Abneigungen unterscheidende Fragen bilden."},
     " Der aktuelle Kontext hat immer Vorrang; das Profil stimmt nur den Ausdruck ab und ersetzt "
     "keine Textbelege."},
    {"fr",
     {"Style des questions", "Style d’écriture", "Attention interprétative", "Curiosité",
      "Goûts de lecture", "Comportement de lecture", "Aversion"},
     "Profile",
     {"Pour les questions du lecteur : privilégier ses relances et utiliser le style d'écriture "
      "avec retenue.",
      "Pour les réponses et la suite des notes : le contexte actuel prime; le style règle "
      "seulement l'expression.",
      "Pour la recherche de concepts : le texte choisi prime; le profil règle seulement la "
      "profondeur.",
      "Pour les recommandations : croiser évaluations sûres, surlignages et thèmes des notes.",
      "Pour choisir un livre : poser des questions discriminantes à partir des goûts, curiosités "
      "et aversions."},
     " Le contexte actuel prime toujours; le profil règle seulement l'expression et ne remplace "
     "pas les preuves du texte."},
    {"es",
     {"Estilo de preguntas", "Estilo de escritura", "Atención interpretativa", "Curiosidad",
      "Preferencias de lectura", "Conducta lectora", "Aversiones"},
     "Profile",
     {"Para sugerir preguntas: prioriza cómo repregunta el usuario y usa su estilo con moderación.",
      "Para continuar notas y responder: el contexto actual manda; el estilo solo ajusta la "
      "expresión.",
      "Para consultar conceptos: el texto seleccionado manda; el perfil solo ajusta la "
      "profundidad.",
      "Para recomendar: combina valoraciones firmes, resaltados y temas de notas.",
      "Para elegir libros: formula preguntas discriminantes desde preferencias, curiosidad y "
      "aversiones."},
     " El contexto actual siempre manda; el perfil solo ajusta la expresión y nunca sustituye la "
     "evidencia textual."},
    {"it",
     {"Stile delle domande", "Stile di scrittura", "Attenzione interpretativa", "Curiosità",
      "Preferenze di lettura", "Comportamento di lettura", "Avversioni"},
     "Profile",
     {"Per suggerire domande: privilegia come l'utente approfondisce e usa con misura lo stile di "
      "scrittura.",
      "Per continuare note e rispondere: il contesto corrente prevale; lo stile regola solo "
      "l'espressione.",
      "Per cercare concetti: prevale il testo selezionato; il profilo regola solo la profondità.",
      "Per i consigli: calibra insieme valutazioni certe, evidenziazioni e temi delle note.",
      "Per scegliere libri: poni domande distintive da preferenze, curiosità e avversioni."},
     " Il contesto corrente prevale sempre; il profilo regola solo l'espressione e non sostituisce "
     "le prove testuali."},
    {"pt",
     {"Estilo de perguntas", "Estilo de escrita", "Atenção interpretativa", "Curiosidade",
      "Preferências de leitura", "Comportamento de leitura", "Aversões"},
     "Profile",
     {"Para sugerir perguntas: priorize como o usuário aprofunda e use o estilo de escrita com "
      "moderação.",
      "Para continuar notas e responder: o contexto atual prevalece; o estilo afeta apenas a "
      "expressão.",
      "Para consultar conceitos: o texto selecionado prevalece; o perfil ajusta apenas a "
      "profundidade.",
      "Para recomendações: combine avaliações confiáveis, destaques e temas das notas.",
      "Para escolher livros: faça perguntas distintivas a partir de preferências, curiosidade e "
      "aversões."},
     " O contexto atual sempre prevalece; o perfil ajusta apenas a expressão e nunca substitui as "
     "evidências do texto."},
    {"ru",
     {"Стиль вопросов", "Стиль письма", "Интерпретационное внимание", "Любознательность",
      "Предпочтения книг", "Читательское поведение", "Антипредпочтения"},
     "Profile",
     {"Для предложений вопросов: сильнее учитывайте, как пользователь уточняет, а стиль письма — "
      "умеренно.",
      "Для продолжения заметок и ответов: текущий контекст важнее, стиль влияет только на "
      "выражение.",
      "Для справки по понятиям: выбранный текст важнее, профиль задаёт лишь глубину объяснения.",
      "Для рекомендаций: вместе учитывайте надёжные оценки, выделения и темы заметок.",
      "Для выбора книг: задавайте различающие вопросы по предпочтениям, любознательности и "
      "антипредпочтениям."},
     " Текущий контекст всегда важнее; профиль лишь настраивает выражение и не заменяет текстовые "
     "доказательства."},
};

// The keys each use reads, in order; "" pads the shorter list.
constexpr std::array<std::array<std::string_view, 4>, 5> kUsageKeys = {{
    {"question_style_profile", "interpretive_attention_profile", "curiosity_profile",
     "negative_preference_profile"},
    {"writing_style_profile", "interpretive_attention_profile", "question_style_profile",
     "negative_preference_profile"},
    {"curiosity_profile", "interpretive_attention_profile", "negative_preference_profile", ""},
    {"book_preference_profile", "interpretive_attention_profile", "reading_behavior_profile",
     "negative_preference_profile"},
    {"book_preference_profile", "curiosity_profile", "question_style_profile",
     "negative_preference_profile"},
}};

// The translated words for the two statuses that have them in one locale.
struct StatusWords {
  std::string_view locale;
  std::string_view emerging;
  std::string_view stable;
};

// English has no row on purpose of the lookup: localize_trait_status returns the status itself
// when it finds none, and the stored words are already English.
constexpr StatusWords kStatusWords[] = {
    {"zh-Hans", "形成中", "稳定"},       {"zh-HK", "形成中", "穩定"},
    {"zh-TW", "形成中", "穩定"},         {"ja", "形成中", "安定"},
    {"ko", "형성 중", "안정"},           {"de", "im Aufbau", "stabil"},
    {"fr", "en formation", "stable"},    {"es", "en formación", "estable"},
    {"it", "in formazione", "stabile"},  {"pt", "em formação", "estável"},
    {"ru", "формируется", "устойчивый"},
};

// The prompt locale of a language, "zh-Hans" when there is none.
std::string_view prompt_locale(std::optional<std::string_view> language) {
  return domain::normalize_ai_locale(language);
}

// Expects a normalized locale and searches by exact match, so a tag such as "fr-CA" must go
// through prompt_locale first. The reference points into a constant table and stays valid.
const LocaleTexts& texts_of(std::string_view locale) {
  for (const auto& texts : kLocaleTexts) {
    if (texts.locale == locale) return texts;
  }
  // Reached only when the locale has no row; the first row, "zh-Hans", then stands in, so that row
  // must stay first.
  return kLocaleTexts[0];
}

// True for "zh-Hans", "zh-HK" and "zh-TW". It selects the full-width punctuation of both the trait
// list and the line.
bool is_chinese(std::string_view locale) { return locale.starts_with("zh"); }

// Up to four trait texts of the AI summary, joined; empty when there are none.
std::string joined_traits(std::string_view summary_json, std::string_view locale) {
  // With exceptions turned off, malformed JSON yields a discarded value. That is not an object, so
  // the next check turns it into an empty result.
  const auto summary = nlohmann::json::parse(summary_json, nullptr, false);
  // The order matters: the summary is const, and operator[] on a const object must not be given a
  // missing key, so contains comes first.
  if (!summary.is_object() || !summary.contains("traits") || !summary["traits"].is_array()) {
    return {};
  }
  std::vector<std::string> traits;
  for (const auto& trait : summary["traits"]) {
    // Tested before each entry, so the loop stops once four are accepted. From "A", {"label":"B"},
    // {"name":"C"}, 5, "D", "E" it takes A, B, D and E.
    if (traits.size() == kMaxTraits) break;
    // A trait is either an object with a text label or a plain string; other shapes are skipped
    // without failing the whole summary.
    if (trait.is_object() && trait.contains("label") && trait["label"].is_string()) {
      traits.push_back(trait["label"].get<std::string>());
    } else if (trait.is_string()) {
      traits.push_back(trait.get<std::string>());
    }
  }
  // Joining no traits gives an empty string, which the caller reads as "no line for this key".
  return fmt::format("{}", fmt::join(traits, is_chinese(locale) ? "；" : ", "));
}

}  // namespace

std::string_view profile_key_label(std::string_view key, std::optional<std::string_view> language) {
  const LocaleTexts& texts = texts_of(prompt_locale(language));
  // The distance from the start of kProfileKeys doubles as the index into labels, so the two must
  // have the same order and length.
  const auto found = std::find(kProfileKeys.begin(), kProfileKeys.end(), key);
  if (found == kProfileKeys.end()) return texts.other_label;
  return texts.labels[static_cast<size_t>(found - kProfileKeys.begin())];
}

std::string_view localize_trait_status(std::string_view status,
                                       std::optional<std::string_view> locale) {
  // Other statuses, such as "warming", pass through before a locale is even looked up. The result
  // may then be a view of the argument, so the caller's string must outlive it.
  if (status != "emerging" && status != "stable") return status;
  const std::string_view normalized = prompt_locale(locale);
  for (const auto& words : kStatusWords) {
    if (words.locale == normalized) return status == "emerging" ? words.emerging : words.stable;
  }
  // No row for this locale, as with "en": the status stands as it is.
  return status;
}

std::string_view profile_usage_sentence(ProfileUsage usage,
                                        std::optional<std::string_view> language) {
  // The cast relies on the enumerators running from 0 to 4 with no gaps.
  return texts_of(prompt_locale(language)).usage_sentences[static_cast<size_t>(usage)];
}

std::optional<std::string> read_profile_language(db::Connection& conn) {
  // A failed read, a missing row and an empty text all end the same way: the error is dropped and
  // the caller goes on as if no language were set.
  auto value = queries::read_text_setting(conn, "app.language");
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  // An unknown but non-empty language still gives a locale, since normalizing picks one; only the
  // cases above give none.
  return std::string(domain::normalize_ai_locale(**value));
}

// A key has to pass every filter to earn a line, and the lines keep the order of kUsageKeys, not
// the order of the scores.
Result<std::optional<std::string>> build_profile_prompt_context(
    db::Connection& conn, ProfileUsage usage, int64_t now,
    const std::optional<std::string>& language) {
  // Must come before the snapshots are listed, because weighing writes them; otherwise the indexes
  // would describe older evidence or an earlier time.
  BQ_CHECK(weigh_profile_evidence(conn, now));
  // Computed once and compared with each AI snapshot, so all lines of one context are judged
  // against the same evidence.
  const std::string current_hash = BQ_TRY(current_profile_input_hash(conn));
  const std::string_view locale =
      prompt_locale(language ? std::optional<std::string_view>(*language) : std::nullopt);
  // The transparent comparison lets the loop below search with a string_view, without building a
  // string for each key.
  std::map<std::string, ProfileSnapshot, std::less<>> snapshots;
  for (auto& snapshot : BQ_TRY(db::list_user_profile_snapshots(conn))) {
    // A copy, so the snapshot keeps its own profile_key when it is moved into the map.
    std::string key = snapshot.profile_key;
    snapshots.emplace(std::move(key), std::move(snapshot));
  }
  std::vector<std::string> lines;
  for (std::string_view key : kUsageKeys[static_cast<size_t>(usage)]) {
    // Skips the padding of the use that reads three keys.
    if (key.empty()) continue;
    const auto snapshot = snapshots.find(key);
    // The cheap test on data already in memory comes first, so the AI snapshot is queried only for
    // keys that score high enough.
    if (snapshot == snapshots.end() || snapshot->second.index_score < kMinUsableIndex) continue;
    const auto ai = BQ_TRY(db::get_user_ai_profile_snapshot(conn, key));
    // An AI profile built from other evidence is left out entirely rather than shown with today's
    // score.
    if (!ai || ai->input_hash != current_hash) continue;
    const std::string traits = joined_traits(ai->summary_json, locale);
    if (traits.empty()) continue;
    // The locale is already normalized and is normalized again inside, which relies on each prompt
    // locale mapping to itself.
    const std::string_view label = profile_key_label(key, locale);
    // The view may point into the snapshot's own status; the map keeps that string alive until the
    // line is formatted.
    const std::string_view status = localize_trait_status(snapshot->second.status, locale);
    const int32_t index = snapshot->second.index_score;
    // Two shapes of the same line, for example "Curiosity (score 25, warming): T1, T2"; the
    // Chinese one uses full-width punctuation without spaces.
    lines.push_back(is_chinese(locale)
                        ? fmt::format("{}（指数 {}，{}）：{}", label, index, status, traits)
                        : fmt::format("{} (score {}, {}): {}", label, index, status, traits));
  }
  // Without lines the heading is dropped too, so a prompt never gets usage advice about a profile
  // that is not there.
  if (lines.empty()) return std::optional<std::string>();
  const LocaleTexts& texts = texts_of(locale);
  return std::optional<std::string>(fmt::format("{}{}\n{}",
                                                texts.usage_sentences[static_cast<size_t>(usage)],
                                                texts.context_sentence, fmt::join(lines, "\n")));
}

Result<ProfileOverview> build_profile_overview(db::Connection& conn, int64_t now) {
  // The contexts weigh for themselves, but the list on the next line is read before any of them
  // runs.
  BQ_CHECK(weigh_profile_evidence(conn, now));
  ProfileOverview overview;
  overview.snapshots = BQ_TRY(db::list_user_profile_snapshots(conn));
  // In the order of ProfileUsage, because the loop casts the position to the enum. Swapping two
  // entries would put a view under the wrong name.
  std::optional<std::string>* views[] = {
      &overview.prompt_generation_view, &overview.note_answering_view, &overview.reader_lookup_view,
      &overview.recommendation_view, &overview.interview_view};
  for (size_t usage = 0; usage < std::size(views); ++usage) {
    *views[usage] = BQ_TRY(build_profile_prompt_context(conn, static_cast<ProfileUsage>(usage), now,
                                                        read_profile_language(conn)));
  }
  return overview;
}

}  // namespace bq::library::profile
