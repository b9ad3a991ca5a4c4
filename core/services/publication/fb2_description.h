// Picks the book's metadata, annotation and cover reference out of an FB2
// document's description while the body conversion streams it.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/publication/fb2_section_writer.h"
#include "formats/xml/tokenizer.h"

namespace bq::publication {

inline constexpr std::size_t kFb2AnnotationLimit = 4194304;

struct Fb2Person {
  std::string first_name;
  std::string middle_name;
  std::string last_name;
  std::string nickname;
};

// A plain text for a nickname, else {"name", "sortAs"}.
nlohmann::json fb2_person_value(const Fb2Person& person);

class Fb2DescriptionReader {
 public:
  Fb2DescriptionReader();
  ~Fb2DescriptionReader();

  // `path` holds the lower-cased local names of the open elements, the new
  // element included; depth == path.size().
  Status start(const std::vector<std::string>& path, const formats::xml::Event& tag,
               const Fb2AttributeMap& attributes);
  Status text(const std::vector<std::string>& path, std::string_view piece);
  // The closing element is still on `path`.
  Status end(const std::vector<std::string>& path);
  void comment(std::string_view text);

  nlohmann::json finish() const;
  const std::optional<std::string>& cover_id() const { return cover_id_; }

 private:
  enum class PersonKind { kAuthor, kTranslator, kDocumentAuthor };

  std::string title_;
  std::string identifier_;
  std::string language_;
  std::string publisher_;
  std::string title_date_;
  std::string document_date_;
  std::vector<std::string> genres_;
  std::vector<Fb2Person> authors_;
  std::vector<Fb2Person> translators_;
  std::vector<Fb2Person> document_authors_;
  std::vector<std::string> programs_;
  std::optional<std::string> annotation_;
  std::optional<std::string> cover_id_;
  std::optional<Fb2Person> person_;
  std::size_t person_depth_ = 0;
  PersonKind person_kind_ = PersonKind::kAuthor;
  std::unique_ptr<Fb2SectionWriter> capture_;
  std::size_t capture_depth_ = 0;
  bool annotation_seen_ = false;
};

}  // namespace bq::publication
