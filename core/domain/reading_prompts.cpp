/*
 * Holds the built-in reading prompts in twelve locales and turns a stored prompt catalog into
 * checked text or a client reply. validate_reading_prompts parses JSON, trims and checks the
 * custom items, and returns the catalog written out afresh; reading_prompts_revision hashes such
 * text. build_reading_prompts_reply maps the requested locale to a table key, then fills each item
 * from its own custom text or from the tables. Preset ids, names and instructions are tied
 * together only by position: a built-in alternative's variant index selects its slot in every
 * array, so all of them must keep the same order.
 */
#include "core/domain/reading_prompts.h"

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "core/utils/overloaded.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// Slot n belongs to variant alternative n, so the six built-in alternatives must hold indices 0 to
// 5 in this order. These strings are also what the duplicate check compares and what the reply
// sends as "id", so renaming one changes the identity clients see.
constexpr std::string_view kPresetIds[] = {"humanities",        "spoiler_free",
                                           "plain_explanation", "knowledge_structure",
                                           "critical_reading",  "guided_thinking"};

// One row per locale key. The views point at string literals and the pointer at a namespace-level
// array, so text handed out from a row stays valid for the whole run of the program.
struct LocaleTexts {
  std::string_view locale;
  // Same order as kPresetIds: names[1] is the label for "spoiler_free", for example.
  std::array<std::string_view, 6> names;
  // One text per preset; the traditional Chinese locales share theirs.
  const std::array<std::string_view, 6>* instructions;
};

// Entries follow kPresetIds, and a comma is all that separates them, since adjacent literals join
// into one string. Dropping a comma would still compile: two instructions would merge, the later
// ones would move down a slot, and the last slot would be an empty view. Each fragment inside an
// entry ends with a space so that words don't run together at the join.
constexpr std::array<std::string_view, 6> kEnglish = {
    "Look closely at the wording, descriptions, and what characters say and do to answer the "
    "question. Show what in the text supports your reading; not every detail needs a larger "
    "symbolic meaning.",
    "Explain using only what the book has revealed up to where the reader is asking. Do not "
    "reveal later events or hint at twists or the ending. Neither confirm nor deny guesses about "
    "what happens next, and avoid remarks like 'you will find out later.' Leave out later "
    "information even if it appears elsewhere in the material. If the reading position is "
    "unclear, stick to the passage provided. If an answer needs later information, briefly say "
    "there is not enough to tell yet.",
    "Explain in everyday language, defining any terms you need along the way. Use examples for "
    "difficult points, making clear how they differ from the text. Keep simple answers short.",
    "Lay out the main ideas, their supporting evidence, and how they connect. Distinguish what "
    "the author says from your own summary. Use lists when they help with comparisons or steps; "
    "leave gaps in the text unfilled.",
    "Explain the author's claim, then examine whether the evidence supports it, what assumptions "
    "it relies on, and when it might not hold. Give reasons for objections and distinguish facts "
    "from judgments. Do not invent an opposing case just to present both sides.",
    "Offer a useful clue from the text to help the reader think it through. Add one specific "
    "question if needed, rather than a string of follow-ups. If the reader asks for an "
    "explanation, answer directly.",
};

// Fragments are cut in mid-sentence and join without a space, as Chinese text needs; a trailing
// space added here would show up inside the instruction. The curly quotes are ordinary characters
// and don't end the literal, unlike a plain double quote.
constexpr std::array<std::string_view, 6> kSimplifiedChinese = {
    "从原文的用词、描写和人物言行入手，解释与问题有关的含义。说清理解的依据，不必把每个细节都上升为"
    "主题。",
    "只用读者提问处及之前已写明的内容来解释。不透露后续情节，也不暗示反转或结局；读者猜测后续时，不"
    "说猜得对不对，"
    "也不说“以后会知道”。即使别处提过后续内容，也不要带入。不确定读到哪里时，只解释眼前文本；需要后"
    "文才能回答的，"
    "简短说明目前还无法判断。",
    "用日常语言把意思讲清楚，遇到必要的术语就顺带解释。难懂的地方可以举例，但要说清例子与原文的区别"
    "。简单的问题简短回答。",
    "理清这段内容的主要观点、依据，以及它们之间的关系。说明哪些是作者原意，哪些是你的归纳；适合对照"
    "或分步骤时再用列表。"
    "原文没有交代的地方不要补写。",
    "先说清作者在主张什么，再看证据能否支持结论、推理依赖哪些假设、在什么情况下不成立。提出异议要有"
    "理由，分清事实与评价，"
    "不必为了凑齐正反两面而找反例。",
    "从原文中给一点有用的线索，帮助读者自己想明白；需要时再问一个具体问题，不连续追问。如果读者想直"
    "接听解释，就直接回答。",
};

// Both the zh-TW and the zh-HK row point here, so an edit reaches both regions. Wording for just
// one of them would need a second array and a changed pointer in that row, while the display names
// are already separate per row.
constexpr std::array<std::string_view, 6> kTraditionalChinese = {
    "從原文的用詞、描寫和人物言行入手，解釋與問題有關的含義。說清理解的依據，不必把每個細節都上升為"
    "主題。",
    "只用讀者提問處及之前已寫明的內容來解釋。不透露後續情節，也不暗示反轉或結局；讀者猜測後續時，不"
    "說猜得對不對，"
    "也不說“以後會知道”。即使別處提過後續內容，也不要帶入。不確定讀到哪裡時，只解釋眼前文本；需要後"
    "文才能回答的，"
    "簡短說明目前還無法判斷。",
    "用日常語言把意思講清楚，遇到必要的術語就順帶解釋。難懂的地方可以舉例，但要說清例子與原文的區別"
    "。簡單的問題簡短回答。",
    "理清這段內容的主要觀點、依據，以及它們之間的關係。說明哪些是作者原意，哪些是你的歸納；適合對照"
    "或分步驟時再用列表。"
    "原文沒有交代的地方不要補寫。",
    "先說清作者在主張什麼，再看證據能否支持結論、推理依賴哪些假設、在什麼情況下不成立。提出異議要有"
    "理由，分清事實與評價，"
    "不必為了湊齊正反兩面而找反例。",
    "從原文中給一點有用的線索，幫助讀者自己想明白；需要時再問一個具體問題，不連續追問。如果讀者想直"
    "接聽解釋，就直接回答。",
};

// As in the Chinese tables, fragments join without spaces, sometimes in the middle of a word. The
// requests keep to the polite "ください" form, which new sentences should match.
constexpr std::array<std::string_view, 6> kJapanese = {
    "問いに答えるために、言葉づかい、描写、登場人物の言動を丁寧に読み取ってください。その読みを支え"
    "る本文の根拠を示し、"
    "細部のすべてに大きな象徴的意味を持たせる必要はありません。",
    "読者が質問している箇所までに本で明かされている内容だけを使って説明してください。その後の出来事"
    "を明かしたり、"
    "どんでん返しや結末をほのめかしたりしないでください。この先の展開についての推測を肯定も否定もせ"
    "ず、"
    "「後でわかります」のような言い方も避けてください。資料の別の箇所に後の情報があっても含めないで"
    "ください。"
    "読んでいる位置がはっきりしない場合は、示された箇所だけに基づいてください。答えるのに後の情報が"
    "必要な場合は、"
    "まだ判断できないと短く伝えてください。",
    "日常の言葉で説明し、必要な用語はその都度説明してください。難しい点には例を使い、例と本文の違い"
    "をはっきりさせてください。"
    "簡単な質問には短く答えてください。",
    "主な考え、その根拠、そしてそれらのつながりを整理してください。著者が述べていることとあなた自身"
    "のまとめを区別してください。"
    "比較や手順に役立つときはリストを使い、本文に書かれていない部分は補わないでください。",
    "まず著者の主張を説明し、次に根拠がそれを支えているか、どんな前提に頼っているか、どんな場合に成"
    "り立たないかを"
    "検討してください。異論には理由を示し、事実と評価を区別してください。両論を並べるためだけに反対"
    "の例をこしらえないでください。",
    "読者が自分で考え抜けるよう、本文から役立つ手がかりを示してください。必要なら具体的な質問を一つ"
    "だけ加え、"
    "続けざまに問いかけないでください。読者が説明を求めているなら、直接答えてください。",
};

// Korean separates words with spaces, so unlike the Japanese table the fragments inside an entry
// need their trailing space. The requests end in the polite "세요" form throughout.
constexpr std::array<std::string_view, 6> kKorean = {
    "질문에 답하기 위해 표현, 묘사, 인물의 말과 행동을 꼼꼼히 살펴보세요. 그렇게 읽는 근거가 "
    "본문의 어디에 있는지 "
    "보여 주되, 모든 세부 사항에 큰 상징적 의미를 부여할 필요는 없습니다.",
    "독자가 질문한 지점까지 책에서 드러난 내용만으로 설명하세요. 이후의 사건을 밝히거나 반전이나 "
    "결말을 암시하지 "
    "마세요. 앞으로의 전개에 대한 추측을 맞다고도 틀리다고도 하지 말고, '나중에 알게 될 거예요' "
    "같은 말도 피하세요. "
    "자료의 다른 곳에 이후 정보가 있더라도 포함하지 마세요. 읽고 있는 위치가 분명하지 않으면 "
    "주어진 대목에만 "
    "근거하세요. 답하는 데 이후 정보가 필요하면 아직은 판단할 수 없다고 짧게 말하세요.",
    "일상적인 말로 설명하고, 필요한 용어는 그때그때 풀어 주세요. 어려운 부분에는 예를 들되, 예와 "
    "본문의 차이를 "
    "분명히 하세요. 간단한 질문에는 짧게 답하세요.",
    "주요 생각과 그 근거, 그리고 그것들이 어떻게 연결되는지 정리하세요. 저자가 말한 것과 당신의 "
    "요약을 구분하세요. "
    "비교나 단계에 도움이 될 때 목록을 쓰고, 본문에 없는 빈틈은 채우지 마세요.",
    "먼저 저자의 주장을 설명한 뒤, 근거가 그것을 뒷받침하는지, 어떤 가정에 기대는지, 어떤 경우에 "
    "성립하지 않는지 "
    "살펴보세요. 이의를 제기할 때는 이유를 들고, 사실과 평가를 구분하세요. 양쪽을 맞추려고 반대 "
    "사례를 지어내지 마세요.",
    "독자가 스스로 생각해 볼 수 있도록 본문에서 도움이 되는 단서를 제시하세요. 필요하면 구체적인 "
    "질문을 하나만 "
    "덧붙이고, 연달아 묻지 마세요. 독자가 설명을 원하면 바로 답하세요.",
};

// Uses the informal "du" forms; keep them when editing so that the six instructions read alike.
// The low and high quotation marks in the second entry are not plain double quotes and need no
// escaping.
constexpr std::array<std::string_view, 6> kGerman = {
    "Achte genau auf Wortwahl, Beschreibungen und darauf, was die Figuren sagen und tun, um die "
    "Frage zu beantworten. Zeige, was im Text deine Lesart stützt; nicht jedes Detail braucht "
    "eine größere symbolische Bedeutung.",
    "Erkläre nur mit dem, was das Buch bis zu der Stelle preisgegeben hat, an der die Frage "
    "gestellt wird. Verrate keine späteren Ereignisse und deute keine Wendungen oder das Ende an. "
    "Bestätige oder verneine keine Vermutungen über den weiteren Verlauf und vermeide Bemerkungen "
    "wie „Das erfährst du später.“ Lass spätere Informationen weg, auch wenn sie an anderer "
    "Stelle im Material stehen. Ist die Leseposition unklar, halte dich an den vorliegenden "
    "Abschnitt. Braucht eine Antwort spätere Informationen, sage kurz, dass es dafür noch zu früh "
    "ist.",
    "Erkläre in Alltagssprache und erläutere nötige Fachbegriffe gleich mit. Nutze Beispiele für "
    "schwierige Punkte und mache deutlich, wie sie sich vom Text unterscheiden. Halte einfache "
    "Antworten kurz.",
    "Stelle die Hauptgedanken, ihre Belege und ihre Zusammenhänge dar. Unterscheide, was der "
    "Autor sagt, von deiner eigenen Zusammenfassung. Nutze Listen, wenn sie bei Vergleichen oder "
    "Schritten helfen; fülle Lücken im Text nicht auf.",
    "Erkläre die These des Autors und prüfe dann, ob die Belege sie stützen, auf welchen "
    "Annahmen sie beruht und wann sie nicht gelten könnte. Begründe Einwände und unterscheide "
    "Fakten von Wertungen. Erfinde keine Gegenposition, nur um beide Seiten darzustellen.",
    "Gib einen hilfreichen Hinweis aus dem Text, damit der Leser selbst weiterdenken kann. Stelle "
    "bei Bedarf eine konkrete Frage statt einer Reihe von Nachfragen. Wenn der Leser um eine "
    "Erklärung bittet, antworte direkt.",
};

// Uses "vous" forms throughout, with a space before semicolons and inside the guillemets as French
// typography asks. Those spaces are part of the text and not leftovers from wrapping.
constexpr std::array<std::string_view, 6> kFrench = {
    "Examinez de près le choix des mots, les descriptions, ce que disent et font les personnages "
    "pour répondre à la question. Montrez ce qui, dans le texte, appuie votre lecture ; tout "
    "détail n'a pas besoin d'une portée symbolique plus large.",
    "Expliquez en vous limitant à ce que le livre a révélé jusqu'au passage où le lecteur pose sa "
    "question. Ne révélez pas d'événements ultérieurs et ne laissez deviner ni rebondissements ni "
    "dénouement. Ne confirmez ni n'infirmez les hypothèses sur la suite, et évitez les remarques "
    "comme « vous le découvrirez plus tard ». Laissez de côté les informations ultérieures, même "
    "si elles figurent ailleurs dans le contenu fourni. Si la position de lecture n'est pas "
    "claire, tenez-vous au passage fourni. Si une réponse exige des informations ultérieures, "
    "dites brièvement qu'il est encore trop tôt pour le dire.",
    "Expliquez avec des mots de tous les jours, en définissant au passage les termes nécessaires. "
    "Donnez des exemples pour les points difficiles, en précisant en quoi ils diffèrent du texte. "
    "Répondez brièvement aux questions simples.",
    "Présentez les idées principales, les éléments qui les appuient et les liens entre elles. "
    "Distinguez ce que dit l'auteur de votre propre synthèse. Utilisez des listes lorsqu'elles "
    "aident à comparer ou à suivre des étapes ; ne comblez pas les silences du texte.",
    "Expliquez la thèse de l'auteur, puis examinez si les preuves la soutiennent, sur quelles "
    "hypothèses elle repose et dans quels cas elle pourrait ne pas tenir. Justifiez vos "
    "objections et distinguez les faits des jugements. N'inventez pas de contre-argument dans le "
    "seul but de présenter les deux camps.",
    "Proposez un indice utile tiré du texte pour aider le lecteur à mener sa propre réflexion. "
    "Ajoutez une seule question précise si nécessaire, plutôt qu'une série de relances. Si le "
    "lecteur demande une explication, répondez directement.",
};

// Uses informal "tú" imperatives, unlike the French table with its "vous".
constexpr std::array<std::string_view, 6> kSpanish = {
    "Fíjate con atención en la elección de palabras, las descripciones y lo que los personajes "
    "dicen y hacen para responder a la pregunta. Muestra qué del texto respalda tu lectura; no "
    "todo detalle necesita un significado simbólico mayor.",
    "Explica usando solo lo que el libro ha revelado hasta el punto en que el lector pregunta. No "
    "reveles sucesos posteriores ni insinúes giros o el final. No confirmes ni niegues las "
    "conjeturas sobre lo que ocurrirá, y evita comentarios como «ya lo descubrirás más adelante». "
    "Deja fuera la información posterior aunque aparezca en otra parte del material. Si no está "
    "clara la posición de lectura, cíñete al pasaje proporcionado. Si una respuesta necesita "
    "información posterior, di brevemente que todavía no hay suficiente para saberlo.",
    "Explica con lenguaje cotidiano y define de paso los términos que hagan falta. Usa ejemplos "
    "para los puntos difíciles y deja claro en qué se diferencian del texto. Responde brevemente "
    "a las preguntas sencillas.",
    "Expón las ideas principales, las pruebas que las sostienen y cómo se relacionan. Distingue "
    "lo que dice el autor de tu propio resumen. Usa listas cuando ayuden a comparar o a seguir "
    "pasos; no rellenes los vacíos del texto.",
    "Explica la tesis del autor y luego examina si las pruebas la sostienen, en qué supuestos se "
    "apoya y cuándo podría no cumplirse. Razona tus objeciones y distingue los hechos de las "
    "valoraciones. No inventes una postura contraria solo para presentar ambos lados.",
    "Ofrece una pista útil del texto para que el lector lo piense por sí mismo. Añade una "
    "pregunta concreta si hace falta, en lugar de una serie de preguntas seguidas. Si el lector "
    "pide una explicación, responde directamente.",
};

// Uses informal "tu" imperatives. The apostrophe in "di'" belongs to the word, a shortened
// imperative, and does not open a quotation.
constexpr std::array<std::string_view, 6> kItalian = {
    "Osserva con attenzione le scelte lessicali, le descrizioni e ciò che i personaggi dicono e "
    "fanno per rispondere alla domanda. Mostra che cosa nel testo sostiene la tua lettura; non "
    "ogni dettaglio ha bisogno di un significato simbolico più ampio.",
    "Spiega usando solo ciò che il libro ha rivelato fino al punto in cui il lettore pone la "
    "domanda. Non rivelare eventi successivi e non alludere a colpi di scena o al finale. Non "
    "confermare né smentire le ipotesi su ciò che accadrà, ed evita frasi come «lo scoprirai più "
    "avanti». Tralascia le informazioni successive anche se compaiono altrove nel materiale. Se "
    "la posizione di lettura non è chiara, attieniti al passo fornito. Se una risposta richiede "
    "informazioni successive, di' brevemente che non ci sono ancora elementi sufficienti.",
    "Spiega con parole di tutti i giorni, definendo strada facendo i termini necessari. Usa "
    "esempi per i punti difficili, chiarendo in che cosa differiscono dal testo. Rispondi in "
    "breve alle domande semplici.",
    "Esponi le idee principali, le prove che le sostengono e i loro collegamenti. Distingui ciò "
    "che dice l'autore dalla tua sintesi. Usa elenchi quando aiutano nei confronti o nei "
    "passaggi; non colmare le lacune del testo.",
    "Spiega la tesi dell'autore, poi valuta se le prove la sostengono, su quali presupposti si "
    "basa e quando potrebbe non reggere. Motiva le obiezioni e distingui i fatti dai giudizi. Non "
    "inventare una posizione contraria solo per presentare entrambe le parti.",
    "Offri un indizio utile tratto dal testo per aiutare il lettore a ragionare da sé. Aggiungi "
    "una sola domanda precisa se serve, invece di una serie di domande. Se il lettore chiede una "
    "spiegazione, rispondi direttamente.",
};

// A single table serves every Portuguese tag, because normalize_ai_locale cuts "pt-BR" and "pt-PT"
// alike down to "pt".
constexpr std::array<std::string_view, 6> kPortuguese = {
    "Observe com atenção a escolha das palavras, as descrições e o que as personagens dizem e "
    "fazem para responder à pergunta. Mostre o que no texto sustenta sua leitura; nem todo "
    "detalhe precisa de um significado simbólico maior.",
    "Explique usando apenas o que o livro revelou até o ponto em que o leitor pergunta. Não "
    "revele acontecimentos posteriores nem insinue reviravoltas ou o final. Não confirme nem "
    "negue palpites sobre o que vai acontecer e evite comentários como “você vai descobrir "
    "depois”. Deixe de fora informações posteriores, mesmo que apareçam em outra parte do "
    "material. Se a posição de leitura não estiver clara, atenha-se ao trecho fornecido. Se uma "
    "resposta precisar de informações posteriores, diga brevemente que ainda não há o suficiente "
    "para saber.",
    "Explique em linguagem do dia a dia, definindo os termos necessários pelo caminho. Use "
    "exemplos para os pontos difíceis, deixando claro em que diferem do texto. Responda "
    "brevemente às perguntas simples.",
    "Apresente as ideias principais, as evidências que as sustentam e como se relacionam. "
    "Distinga o que o autor diz do seu próprio resumo. Use listas quando ajudarem em comparações "
    "ou etapas; não preencha as lacunas do texto.",
    "Explique a tese do autor e depois examine se as evidências a sustentam, em que pressupostos "
    "ela se apoia e quando pode não se sustentar. Justifique as objeções e distinga fatos de "
    "juízos. Não invente um lado contrário só para apresentar os dois lados.",
    "Ofereça uma pista útil do texto para ajudar o leitor a pensar por conta própria. Acrescente "
    "uma pergunta específica, se necessário, em vez de uma série de perguntas. Se o leitor pedir "
    "uma explicação, responda diretamente.",
};

// Uses the formal plural imperative throughout. As in the other tables of space-separated
// languages, fragments carry their own trailing space.
constexpr std::array<std::string_view, 6> kRussian = {
    "Чтобы ответить на вопрос, внимательно присмотритесь к выбору слов, описаниям и к тому, что "
    "говорят и делают персонажи. Покажите, что в тексте подтверждает ваше прочтение; не каждой "
    "детали нужен более широкий символический смысл.",
    "Объясняйте, опираясь только на то, что книга раскрыла до места, где читатель задаёт "
    "вопрос. Не раскрывайте последующих событий и не намекайте на повороты сюжета или развязку. "
    "Не подтверждайте и не опровергайте догадки о том, что будет дальше, и избегайте фраз вроде "
    "«узнаете позже». Не используйте более поздние сведения, даже если они встречаются в других "
    "частях материала. Если неясно, где находится читатель, держитесь приведённого отрывка. Если "
    "для ответа нужны более поздние сведения, кратко скажите, что пока судить рано.",
    "Объясняйте обычным языком, попутно поясняя нужные термины. Для трудных мест приводите "
    "примеры, уточняя, чем они отличаются от текста. На простые вопросы отвечайте коротко.",
    "Изложите главные идеи, их обоснование и связи между ними. Отделяйте то, что говорит автор, "
    "от вашего собственного обобщения. Используйте списки, когда они помогают сравнивать или "
    "описывать шаги; не заполняйте пробелы текста.",
    "Объясните тезис автора, затем проверьте, подтверждают ли его доводы, на каких допущениях он "
    "держится и когда может не выполняться. Обосновывайте возражения и отделяйте факты от "
    "оценок. Не придумывайте противоположную позицию только ради того, чтобы показать обе "
    "стороны.",
    "Дайте полезную подсказку из текста, чтобы читатель смог сам всё обдумать. При "
    "необходимости задайте один конкретный вопрос, а не серию уточнений. Если читатель просит "
    "объяснения, отвечайте прямо.",
};

// Each key must be spelled exactly as normalize_ai_locale returns it, because the lookup compares
// whole strings with case. A new language therefore needs a row here and a matching result there.
// The first row doubles as the fallback of reading_style_texts, so reordering the rows would
// change which language an unknown key gets.
const LocaleTexts kLocales[] = {
    {"zh-Hans",
     {"人文精读", "防止剧透", "通俗讲解", "知识梳理", "批判阅读", "启发思考"},
     &kSimplifiedChinese},
    {"zh-TW",
     {"人文精讀", "防止劇透", "通俗講解", "知識梳理", "批判閱讀", "啟發思考"},
     &kTraditionalChinese},
    {"zh-HK",
     {"人文精讀", "防止劇透", "通俗講解", "知識梳理", "批判閱讀", "啟發思考"},
     &kTraditionalChinese},
    {"en",
     {"Humanities close reading", "No spoilers", "Plain explanation", "Knowledge structure",
      "Critical reading", "Guided thinking"},
     &kEnglish},
    {"ja",
     {"人文精読", "ネタバレ防止", "やさしい解説", "知識の整理", "批判的読解", "思考の手助け"},
     &kJapanese},
    {"ko",
     {"인문 정독", "스포일러 방지", "쉬운 설명", "지식 정리", "비판적 읽기", "생각 돕기"},
     &kKorean},
    {"de",
     {"Geisteswissenschaftliche Lektüre", "Ohne Spoiler", "Einfach erklärt", "Wissen ordnen",
      "Kritisch lesen", "Zum Denken anregen"},
     &kGerman},
    {"fr",
     {"Lecture humaniste", "Sans divulgâchage", "Explication simple", "Organiser les connaissances",
      "Lecture critique", "Accompagner la réflexion"},
     &kFrench},
    {"es",
     {"Lectura humanística", "Sin spoilers", "Explicación sencilla", "Organizar conocimientos",
      "Lectura crítica", "Reflexión guiada"},
     &kSpanish},
    {"it",
     {"Lettura umanistica", "Senza spoiler", "Spiegazione semplice", "Organizzare le conoscenze",
      "Lettura critica", "Riflessione guidata"},
     &kItalian},
    {"pt",
     {"Leitura humanística", "Sem spoilers", "Explicação simples", "Organizar conhecimentos",
      "Leitura crítica", "Reflexão guiada"},
     &kPortuguese},
    {"ru",
     {"Гуманитарное чтение", "Без спойлеров", "Простое объяснение", "Упорядочить знания",
      "Критическое чтение", "Помощь в размышлении"},
     &kRussian},
};

// Compares explicit ASCII ranges, so the result doesn't depend on the C locale. Bytes of a
// multi-byte UTF-8 character fall outside every range, whether char is signed or not, and are
// refused.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Checks one custom prompt and expects name and instruction to be trimmed already; on untrimmed
// text, surrounding whitespace would count towards the lengths and a blank name could pass.
bool valid_custom(const prompt_preset::Custom& custom) {
  // The limit is in bytes, which equals characters here because the loop below admits only ASCII.
  // An id of 64 characters passes and one of 65 fails.
  if (custom.id.empty() || custom.id.size() > 64) return false;
  for (char c : custom.id) {
    if (!is_id_char(c)) return false;
  }
  // Name and instruction may hold text in any script, so their limits apply to utf8_length and not
  // to the byte size. A ten-character Chinese name takes 30 bytes in UTF-8, and counting bytes
  // would use up most of the limit of 40.
  const size_t name = utf8_length(custom.name);
  const size_t instruction = utf8_length(custom.instruction);
  return name >= 1 && name <= 40 && instruction >= 1 && instruction <= 4000;
}

}  // namespace

// For a custom prompt the view points into the preset's own id string, so it must not outlive the
// preset or a change to that id. For a built-in it points at a literal.
std::string_view reading_prompt_identity(const ReadingPromptPreset& preset) {
  // The custom case has to be handled before the table lookup, because kPresetIds has no slot for
  // it and its index would read past the end.
  if (const auto* custom = std::get_if<prompt_preset::Custom>(&preset)) return custom->id;
  return kPresetIds[preset.index()];
}

// Returns the normalized text and not the input: the catalog is parsed, trimmed in place and
// written again. Callers should keep the returned string, since that is the form the revision is
// computed from. The first problem found ends the check, so nothing is returned for a partly valid
// catalog.
Result<std::string> validate_reading_prompts(std::string_view text) {
  ReadingPromptCatalog catalog = BQ_TRY(::bq::json::read_text<ReadingPromptCatalog>(text));
  // The bounds are inclusive, and an empty list is refused along with other short ones. The
  // version test shares this failure, so a format other than 1 is never examined item by item.
  if (catalog.version != 1 || catalog.items.size() < kMinReadingPrompts ||
      catalog.items.size() > kMaxReadingPrompts) {
    // The 3 and 24 are plain text in the message, not taken from the two constants, so a change to
    // either constant has to be carried over here by hand.
    return fail("reading prompts require between 3 and 24 items");
  }
  // Owns copies of the identities, so the entries don't depend on the items they came from.
  // Comparison is exact, which makes "Notes" and "notes" two different identities.
  std::set<std::string, std::less<>> identities;
  // Items are taken by non-const reference because trimming has to change the catalog that is
  // written out at the end.
  for (ReadingPromptPreset& item : catalog.items) {
    if (auto* custom = std::get_if<prompt_preset::Custom>(&item)) {
      // Trimming comes before valid_custom so that a name made only of whitespace becomes empty
      // and fails the minimum of 1. The trimmed part is copied into a new string before the
      // assignment, so the source isn't overwritten while it is being read. The id is not trimmed:
      // a space around it fails the character check.
      custom->name = std::string(trim_unicode_whitespace(custom->name));
      custom->instruction = std::string(trim_unicode_whitespace(custom->instruction));
      if (!valid_custom(*custom)) return fail("invalid reading prompt");
    }
    // Built-in and custom prompts share one set of identities. Listing "humanities" twice fails,
    // and so does a custom prompt whose id is "humanities" next to the built-in one.
    if (!identities.emplace(reading_prompt_identity(item)).second) {
      return fail("duplicate reading prompt identity");
    }
  }
  // Writing from the parsed catalog drops the spacing of the input, so two texts that differ only
  // in JSON whitespace come out the same and get the same revision.
  return ::bq::json::write(catalog);
}

// Hashes the bytes as given, so the argument must be the output of validate_reading_prompts or of
// the same JSON writer. A single extra space would give another revision for the same prompts.
std::string reading_prompts_revision(std::string_view normalized_text) {
  return sha256_hex(normalized_text);
}

// Maps a free-form language tag to one of the keys in kLocales. The tag is trimmed, lower-cased
// and given hyphens first, so "zh_Hant_HK" becomes "zh-hant-hk" and matches "hant-hk", while
// "pt_BR" becomes "pt-br" and yields "pt". Every result is a view of a literal, never of the local
// tag, so it stays valid after the return.
std::string_view normalize_ai_locale(std::optional<std::string_view> locale) {
  // No locale, or one without texts of its own: English, as the interface.
  if (!locale) return "en";
  // The patterns below are all lower case, so without this step "ZH-TW" or "EN" would match none
  // of them. A blank tag becomes empty here and ends at the final English return.
  std::string tag = ascii_lower(trim_unicode_whitespace(*locale));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  const auto contains = [&](std::string_view part) { return tag.find(part) != std::string::npos; };
  // The regional Chinese tests must run before the general "zh" test, which would otherwise claim
  // them. Macau tags share the Hong Kong texts. The search for "hant-hk" covers tags with a script
  // part in the middle, which the "zh-hk" prefix misses.
  if (tag.starts_with("zh-hk") || tag.starts_with("zh-mo") || contains("hant-hk") ||
      contains("hant-mo")) {
    return "zh-HK";
  }
  if (tag.starts_with("zh-tw") || contains("hant-tw")) return "zh-TW";
  // Two letters decide, so the region is ignored: "en-GB" and "en-US" both give "en". Returning
  // the loop variable is fine because it is a view copied out, and the literal behind it outlives
  // the loop.
  for (std::string_view two : {"en", "ja", "ko", "de", "fr", "es", "it", "pt", "ru"}) {
    if (tag.starts_with(two)) return two;
  }
  if (tag.starts_with("zh")) return "zh-Hans";
  return "en";
}

// Expects a key from normalize_ai_locale. Any other string, even "EN", matches no row and keeps
// the first one, so a raw tag passed here doesn't get the English default that normalization
// gives.
ReadingStyleText reading_style_texts(size_t preset_index, std::string_view locale) {
  const LocaleTexts* texts = &kLocales[0];
  for (const LocaleTexts& candidate : kLocales) {
    if (candidate.locale == locale) texts = &candidate;
  }
  // An index past the built-ins falls back to slot 0, which keeps both array reads in range. The 6
  // is the length of the arrays and has to grow with them if a preset is added.
  const size_t i = preset_index < 6 ? preset_index : 0;
  return {texts->names[i], (*texts->instructions)[i]};
}

// Builds the JSON a client needs to show and edit the catalog. It doesn't check the catalog
// itself; counts and duplicates are the concern of validate_reading_prompts. The ordered JSON type
// keeps keys in the order they are assigned, so moving an assignment moves its field in the
// output.
std::string build_reading_prompts_reply(const ReadingPromptCatalog& catalog,
                                        std::optional<std::string_view> locale) {
  const std::string_view texts_locale = normalize_ai_locale(locale);
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const ReadingPromptPreset& item : catalog.items) {
    nlohmann::ordered_json entry;
    entry["id"] = std::string(reading_prompt_identity(item));
    // Custom text goes out as the user wrote it, whatever the locale; only built-in prompts change
    // with the language.
    if (const auto* custom = std::get_if<prompt_preset::Custom>(&item)) {
      entry["name"] = custom->name;
      entry["instruction"] = custom->instruction;
    } else {
      // item.index() is the same number reading_prompt_identity uses, so id, name and instruction
      // all come from one slot.
      const ReadingStyleText text = reading_style_texts(item.index(), texts_locale);
      entry["name"] = std::string(text.name);
      entry["instruction"] = std::string(text.instruction);
    }
    // The writer returns text, so it is parsed back to nest the preset as a JSON value; assigning
    // the string directly would send it as one escaped string.
    entry["preset"] = nlohmann::ordered_json::parse(::bq::json::write(item));
    items.push_back(std::move(entry));
  }
  nlohmann::ordered_json reply;
  // Hashes the catalog as the writer prints it. For a catalog read back from validated text this
  // is the hash of that same text, and it doesn't depend on the locale, so switching language
  // leaves the revision alone.
  reply["revision"] = reading_prompts_revision(::bq::json::write(catalog));
  reply["min_items"] = kMinReadingPrompts;
  reply["max_items"] = kMaxReadingPrompts;
  reply["items"] = std::move(items);
  // -1 gives compact output on one line, and false leaves non-ASCII characters unescaped. The
  // replace handler puts U+FFFD in place of invalid UTF-8, where the library's default would throw
  // and the whole reply would be lost over one bad byte.
  return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace bq::domain
