/*
 * Gathers a book's metadata from a stream of parse events and turns it into one JSON object.
 * Values are picked by the last two names on the path of open elements. A start event opens a
 * person or the annotation capture and notes its depth, text events fill what is open, and the end
 * event at the same depth stores the result. Calls must follow document order, with finish last,
 * since it reads what the earlier events stored.
 */
#include "core/services/publication/fb2_description.h"

namespace bq::publication {
namespace {

std::string normalized(std::string_view text) { return normalize_whitespace(text).value_or(""); }

// Counts back from the innermost element: for a path of a, b, c, 0 gives c and 2 gives a. Past the
// outermost element it gives an empty view, so callers can compare names without checking the
// depth. The view must not outlive path.
std::string_view at(const std::vector<std::string>& path, std::size_t from_end) {
  if (path.size() <= from_end) return {};
  return path[path.size() - 1 - from_end];
}

}  // namespace

// A usable nickname wins over the real names, so first name X with nickname Nick gives just the
// string Nick. Otherwise the parts present are joined with single spaces; without a last name
// sortAs is null, and without given names it is the last name alone.
nlohmann::json fb2_person_value(const Fb2Person& person) {
  if (auto nick = normalize_whitespace(person.nickname)) return *nick;
  const std::string first = normalized(person.first_name);
  const std::string middle = normalized(person.middle_name);
  const std::string last = normalized(person.last_name);
  std::string given = first;
  if (!middle.empty()) given += given.empty() ? middle : " " + middle;
  std::string name = given;
  if (!last.empty()) name += name.empty() ? last : " " + last;
  nlohmann::json value = nlohmann::json::object();
  value["name"] = name;
  if (last.empty()) {
    value["sortAs"] = nullptr;
  } else if (given.empty()) {
    value["sortAs"] = last;
  } else {
    value["sortAs"] = last + ", " + given;
  }
  return value;
}

Fb2DescriptionReader::Fb2DescriptionReader() = default;
Fb2DescriptionReader::~Fb2DescriptionReader() = default;

Status Fb2DescriptionReader::start(const std::vector<std::string>& path,
                                   const formats::xml::Event& tag,
                                   const Fb2AttributeMap& attributes) {
  const std::size_t depth = path.size();
  const std::string_view element = at(path, 0);
  const std::string_view parent = at(path, 1);
  // annotation_seen_ stays set after the capture is released, so a second annotation is ignored.
  // The annotation element itself is not handed to the writer; the branch below passes on just the
  // elements deeper than it.
  if (!capture_ && !annotation_seen_ && depth >= 2 && parent == "title-info" &&
      element == "annotation") {
    capture_ = std::make_unique<Fb2SectionWriter>("section", false, false, true, 0);
    capture_depth_ = depth;
    annotation_seen_ = true;
  } else if (capture_ && depth > capture_depth_) {
    BQ_CHECK(capture_->start_element(element, attributes, depth));
  }
  if ((element == "author" && (parent == "title-info" || parent == "document-info")) ||
      (element == "translator" && parent == "title-info")) {
    person_ = Fb2Person{};
    person_depth_ = depth;
    person_kind_ = element == "translator"  ? PersonKind::kTranslator
                   : parent == "title-info" ? PersonKind::kAuthor
                                            : PersonKind::kDocumentAuthor;
  }
  if (element == "image" && parent == "coverpage") {
    // Each cover image first drops the earlier id, so the last one decides, even when its href has
    // no '#'. The id is what follows the first '#': #cover.jpg gives cover.jpg.
    cover_id_.reset();
    if (auto href = fb2_attribute_value(tag, "href")) {
      if (const std::size_t hash = href->find('#'); hash != std::string::npos) {
        cover_id_ = href->substr(hash + 1);
      }
    }
  }
  if (element == "date" && (parent == "document-info" || parent == "title-info")) {
    // The attribute replaces what was stored, or clears it when absent; text then fills the date
    // only while it is empty. A value of 2004-05-12 thus wins over the text 12 May 2004.
    std::string value = fb2_attribute_value(tag, "value").value_or("");
    (parent == "title-info" ? title_date_ : document_date_) = std::move(value);
  }
  return {};
}

Status Fb2DescriptionReader::text(const std::vector<std::string>& path, std::string_view piece) {
  if (capture_) BQ_CHECK(capture_->append_text(piece));
  const std::string_view element = at(path, 0);
  const std::string_view parent = at(path, 1);
  if (person_) {
    if (element == "nickname") person_->nickname += piece;
    if (element == "last-name") person_->last_name += piece;
    if (element == "first-name") person_->first_name += piece;
    if (element == "middle-name") person_->middle_name += piece;
  }
  if (parent == "document-info") {
    if (element == "id") identifier_ += piece;
    if (element == "program-used") programs_.emplace_back(piece);
  }
  if (parent == "publish-info" && element == "publisher") publisher_ += piece;
  if (parent == "title-info") {
    if (element == "book-title") title_ += piece;
    if (element == "lang") language_ += piece;
    if (element == "genre") {
      // Repeated genres are kept, each as its own subject.
      if (auto genre = normalize_whitespace(piece)) genres_.push_back(std::move(*genre));
    }
  }
  if (element == "date") {
    std::string& target = parent == "title-info" ? title_date_ : document_date_;
    if (target.empty()) target = std::string(piece);
  }
  return {};
}

Status Fb2DescriptionReader::end(const std::vector<std::string>& path) {
  const std::size_t depth = path.size();
  if (capture_) {
    if (depth > capture_depth_) {
      BQ_CHECK(capture_->end_element(at(path, 0), depth));
    } else if (depth == capture_depth_) {
      capture_->end_unit();
      std::string xhtml;
      std::size_t total = 0;
      for (const Fb2ConvertedSection& s : capture_->take_completed()) {
        total += s.xhtml.size();
        // Checked before appending, so the joined text cannot grow beyond the limit; exactly
        // kFb2AnnotationLimit bytes still pass.
        if (total > kFb2AnnotationLimit) {
          return pub_fail(kLimitExceeded, "metadata", "FB2 description exceeds the limit");
        }
        xhtml += s.xhtml;
      }
      // Set even when the text is empty, which lets finish tell an empty annotation from a missing
      // one.
      annotation_ = std::move(xhtml);
      capture_.reset();
    }
  }
  // Name parts close at a greater depth, so the person is stored when the author or translator
  // element itself ends.
  if (person_ && depth == person_depth_) {
    switch (person_kind_) {
      case PersonKind::kAuthor:
        authors_.push_back(std::move(*person_));
        break;
      case PersonKind::kTranslator:
        translators_.push_back(std::move(*person_));
        break;
      case PersonKind::kDocumentAuthor:
        document_authors_.push_back(std::move(*person_));
        break;
    }
    person_.reset();
  }
  return {};
}

void Fb2DescriptionReader::comment(std::string_view text) {
  if (capture_) capture_->append_comment(text);
}

nlohmann::json Fb2DescriptionReader::finish() const {
  nlohmann::json meta = nlohmann::json::object();
  meta["title"] = normalized(title_);
  meta["identifier"] = normalized(identifier_);
  meta["language"] = normalized(language_);
  nlohmann::json authors = nlohmann::json::array();
  for (const Fb2Person& p : authors_) authors.push_back(fb2_person_value(p));
  meta["author"] = std::move(authors);
  nlohmann::json translators = nlohmann::json::array();
  for (const Fb2Person& p : translators_) translators.push_back(fb2_person_value(p));
  meta["translator"] = std::move(translators);
  nlohmann::json contributors = nlohmann::json::array();
  for (const Fb2Person& p : document_authors_) {
    nlohmann::json value = fb2_person_value(p);
    // A role needs an object to sit in, so a person who is just a nickname is wrapped: maker
    // becomes an object with that name and no sortAs.
    if (value.is_string()) value = nlohmann::json{{"name", value.get<std::string>()}};
    value["role"] = "bkp";
    contributors.push_back(std::move(value));
  }
  for (const std::string& program : programs_) {
    if (auto name = normalize_whitespace(program)) {
      contributors.push_back(nlohmann::json{{"name", *name}, {"role", "bkp"}});
    }
  }
  meta["contributor"] = std::move(contributors);
  meta["publisher"] = normalized(publisher_);
  meta["published"] = normalized(title_date_);
  meta["modified"] = normalized(document_date_);
  meta["description"] = annotation_ ? nlohmann::json(*annotation_) : nlohmann::json(nullptr);
  nlohmann::json subjects = nlohmann::json::array();
  for (const std::string& g : genres_) subjects.push_back(g);
  meta["subject"] = std::move(subjects);
  return meta;
}

}  // namespace bq::publication
