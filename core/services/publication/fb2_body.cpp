/*
 * Converts an FB2 document into section files, resource files and metadata. convert_fb2_body maps
 * the source and passes the view to convert_fb2_body_text, which runs check_fb2_section_count over
 * the text and then BodyConverter over the same text. BodyConverter::run sends tokenizer events to
 * on_start, on_end and on_text, which share the stack of open elements, the writer of the open
 * body and the writer of the open binary. Sections are handed to write_fb2_sections while the run
 * goes on, and the first failure ends it.
 */
#include "core/services/publication/fb2_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/services/publication/fb2_description.h"
#include "core/services/publication/fb2_xml_utils.h"
#include "core/services/publication/xml_text_events.h"
#include "core/utils/text.h"
#include "formats/xml/xml_text.h"

namespace bq::publication {
namespace {

namespace xml = formats::xml;

Error parse_error(std::string message) {
  return pub_error(kInvalidFb2, "parse", std::move(message));
}

// Holds the state of one conversion. A converter serves a single run, which moves the collected
// sections and resources out at its end.
class BodyConverter {
 public:
  BodyConverter(std::string_view document, const std::filesystem::path& staging)
      : doc_(document), staging_(staging) {}

  Result<Fb2BodyResult> run();

 private:
  Status on_start(const xml::Event& e, bool empty);
  Status on_end(std::string_view qualified_name);
  Status on_text(std::string_view text);
  Status hand_on_sections();
  Status start_binary(const xml::Event& e);
  Status finish_binary();
  // True for direct children of the main body, each of which forms a unit of its own. With the
  // body at depth 2, a section at depth 3 qualifies and its paragraphs at depth 4 do not. In other
  // bodies only the closing body tag ends a unit.
  bool top_level_of_main(std::size_t depth) const {
    return writer_ && main_body_ && depth == body_depth_ + 1;
  }

  // A view, not a copy: the caller's text must stay alive until run returns.
  std::string_view doc_;
  std::filesystem::path staging_;
  // Local names of the open elements, outermost first; its size is the current depth.
  std::vector<std::string> path_;
  // Set exactly while a body with content is open, so a null pointer means that text belongs to no
  // section.
  std::unique_ptr<Fb2SectionWriter> writer_;
  bool main_body_ = false;
  std::size_t body_depth_ = 0;
  std::uint64_t bodies_ = 0;
  // Carried from one body's writer to the next, so numbering goes on: after main sections 0 and 1
  // the first notes section gets 2.
  std::uint64_t legacy_index_ = 0;
  std::optional<Fb2BinaryWriter> binary_;
  // Doubles as the index in the next resource's file name, which therefore follows document order.
  std::uint64_t finished_binaries_ = 0;
  std::set<std::string> binary_ids_;
  std::uint64_t binary_total_ = 0;
  std::vector<Fb2BinaryResource> resources_;
  Fb2DescriptionReader description_;
  Fb2SectionFiles files_;
};

Status BodyConverter::hand_on_sections() {
  if (!writer_) return {};
  return write_fb2_sections(*writer_, staging_, files_);
}

Status BodyConverter::start_binary(const xml::Event& e) {
  // Tested before the new binary is opened, so exactly kFb2MaxBinaries are accepted.
  if (finished_binaries_ >= kFb2MaxBinaries) {
    return pub_fail(kLimitExceeded, "binary", "FB2 binary resource count exceeds the limit");
  }
  std::optional<std::string> id = fb2_attribute_value(e, "id");
  if (!id || id->empty()) return pub_fail(kInvalidFb2, "binary", "binary ID is missing");
  if (id->size() > kFb2BinaryIdLimit) {
    return pub_fail(kLimitExceeded, "binary", "binary ID exceeds the limit");
  }
  // The set keeps its own copy because the string moves into the writer below. Comparison is
  // exact, so "c" and "C" are two different IDs.
  if (!binary_ids_.insert(*id).second) {
    return pub_fail(kInvalidFb2, "binary", "duplicate binary ID");
  }
  const std::string content_type = fb2_attribute_value(e, "content-type").value_or("");
  // What is left of the total for all binaries: after 500000000 bytes, 36870912 remain. begin
  // lowers this further to the bound for a single binary.
  const std::uint64_t limit =
      binary_total_ > kFb2TotalBinaryLimit ? 0 : kFb2TotalBinaryLimit - binary_total_;
  binary_ = BQ_TRY(Fb2BinaryWriter::begin(
      staging_, finished_binaries_, std::move(*id),
      content_type.empty() ? std::string_view("application/octet-stream") : content_type, limit));
  return {};
}

Status BodyConverter::finish_binary() {
  Fb2BinaryResource resource = BQ_TRY(binary_->finish());
  // From here on, text events go to the description and the sections again instead of the Base64
  // decoder.
  binary_.reset();
  ++finished_binaries_;
  // Capping the total first keeps the unsigned subtraction from wrapping.
  if (resource.size > kFb2TotalBinaryLimit - std::min(binary_total_, kFb2TotalBinaryLimit)) {
    return pub_fail(kLimitExceeded, "binary", "total binary output exceeds the limit");
  }
  binary_total_ += resource.size;
  resources_.push_back(std::move(resource));
  return {};
}

Status BodyConverter::on_start(const xml::Event& e, bool empty) {
  // The new element is not on the stack yet, so 255 open elements still admit one more and the
  // 257th is refused.
  if (path_.size() > kFb2MaxOpenElements) {
    return pub_fail(kLimitExceeded, "parse", "FB2 XML nesting exceeds the limit");
  }
  BQ_CHECK(validate_fb2_attributes(doc_, e));
  std::string name = fb2_local_name(e.name);
  path_.push_back(name);
  const std::size_t depth = path_.size();
  const Fb2AttributeMap attributes = fb2_attribute_map(e);
  // The description reader sees the path with the element on it, both here and in the matching end
  // call, which therefore comes before the pop.
  BQ_CHECK(description_.start(path_, e, attributes));
  // A self-closed body opens no writer and is not counted, so a later body with content can still
  // be the main one.
  if (name == "body" && !empty) {
    if (writer_) return pub_fail(kInvalidFb2, "parse", "nested FB2 bodies are invalid");
    main_body_ = bodies_ == 0;
    writer_ = std::make_unique<Fb2SectionWriter>("body", main_body_, !main_body_, !main_body_,
                                                 legacy_index_);
    body_depth_ = depth;
    ++bodies_;
  } else if (name == "binary") {
    if (!empty && binary_) {
      return pub_fail(kInvalidFb2, "binary", "nested FB2 binary resources are invalid");
    }
    BQ_CHECK(start_binary(e));
    // No end event follows a self-closed tag, so the binary is finished at once as an empty
    // resource.
    if (empty) BQ_CHECK(finish_binary());
  } else if (writer_) {
    // The unit opens before its element and closes after it, so the element's own tags fall inside
    // the unit.
    if (top_level_of_main(depth)) writer_->begin_unit();
    BQ_CHECK(writer_->start_element(name, attributes, depth));
    if (empty) {
      BQ_CHECK(writer_->end_element(name, depth));
      if (top_level_of_main(depth)) writer_->end_unit();
    }
  }
  if (empty) {
    BQ_CHECK(description_.end(path_));
    path_.pop_back();
  }
  return hand_on_sections();
}

Status BodyConverter::on_end(std::string_view qualified_name) {
  const std::string name = fb2_local_name(qualified_name);
  // The closing element is still on the stack, so this is the same depth on_start gave it.
  const std::size_t depth = path_.size();
  if (name == "body") {
    if (!writer_) return pub_fail(kInvalidFb2, "parse", "body state is invalid");
    // Order matters: the last unit is ended first, then the index is saved and the sections are
    // handed on, because the reset below destroys the writer. The call at the end of this method
    // then does nothing for a body.
    writer_->end_unit();
    legacy_index_ = writer_->legacy_index();
    BQ_CHECK(hand_on_sections());
    writer_.reset();
  } else if (name == "binary") {
    if (!binary_) return pub_fail(kInvalidFb2, "binary", "binary state is invalid");
    BQ_CHECK(finish_binary());
  } else if (writer_) {
    BQ_CHECK(writer_->end_element(name, depth));
    if (top_level_of_main(depth)) writer_->end_unit();
  }
  if (!path_.empty()) {
    BQ_CHECK(description_.end(path_));
    path_.pop_back();
  }
  return hand_on_sections();
}

Status BodyConverter::on_text(std::string_view text) {
  BQ_CHECK(description_.text(path_, text));
  if (writer_) BQ_CHECK(writer_->append_text(text));
  return {};
}

Result<Fb2BodyResult> BodyConverter::run() {
  xml::TokenizerLimits limits;
  limits.max_input_bytes = std::size_t{1} << 30;
  // Going past this limit ends in the same limit_exceeded message as the check in on_start; see
  // the error case below.
  limits.max_depth = kFb2MaxOpenElements + 2;
  xml::Tokenizer tokenizer(doc_, limits);
  for (;;) {
    const xml::Event& e = tokenizer.next();
    switch (e.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag:
        BQ_CHECK(on_start(e, e.kind == xml::EventKind::kEmptyTag));
        break;
      case xml::EventKind::kEndTag:
        BQ_CHECK(on_end(e.name));
        break;
      case xml::EventKind::kText:
        // Binary text skips line-end handling, as append_base64 drops line breaks anyway, and it
        // reaches neither the description nor a section.
        if (binary_) {
          BQ_CHECK(binary_->append_base64(e.content));
        } else {
          BQ_CHECK(on_text(normalize_line_ends(e.content)));
          // Sections are handed on after text too, since one long paragraph can be cut into
          // several sections before any tag closes.
          BQ_CHECK(hand_on_sections());
        }
        break;
      case xml::EventKind::kCData:
        if (binary_) {
          BQ_CHECK(binary_->append_base64(e.content));
        } else {
          BQ_CHECK(on_text(e.content));
          BQ_CHECK(hand_on_sections());
        }
        break;
      case xml::EventKind::kReference:
        // Character references are refused as well, even where they would stand for a valid Base64
        // character.
        if (binary_) {
          return pub_fail(kInvalidFb2, "binary",
                          "entity references are not allowed in binary data");
        }
        BQ_CHECK(on_text(resolve_reference_text(e.name)));
        break;
      case xml::EventKind::kComment:
        // A comment inside a binary only splits its text into two events, which pending_ joins
        // again: QU and JD decode as QUJD.
        description_.comment(e.content);
        if (writer_) writer_->append_comment(e.content);
        break;
      // A document type declaration is passed over unread, as the import's reading of the
      // book passes it over: nothing it declares is expanded or fetched, and a reference to
      // an entity it declares stays in the text as written, like any unknown reference.
      case xml::EventKind::kDeclaration:
      case xml::EventKind::kProcessingInstruction:
      case xml::EventKind::kDocType:
        break;
      case xml::EventKind::kError:
        // The depth error is known only by the tokenizer's wording. If that text changes, the
        // failure turns into invalid_fb2.
        if (e.error.find("nest deeper") != std::string::npos) {
          return pub_fail(kLimitExceeded, "parse", "FB2 XML nesting exceeds the limit");
        }
        return fail(parse_error(e.error));
      case xml::EventKind::kEnd: {
        if (binary_ || writer_ || !path_.empty()) {
          return pub_fail(kInvalidFb2, "parse", "FB2 XML is truncated");
        }
        if (files_.entries.empty()) {
          return pub_fail(kInvalidFb2, "convert", "FB2 contains no readable sections");
        }
        // Braced initializers are evaluated left to right, so finish runs before cover_id.
        return Fb2BodyResult{std::move(files_.entries), std::move(resources_),
                             description_.finish(), description_.cover_id()};
      }
    }
  }
}

// A read-only mapping of the whole file; pages are read by the kernel as
// the tokenizer reaches them.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ != nullptr && data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  // Returns 0 or the errno of the step that failed. The view is valid only as long as this object
  // lives.
  int open(const std::filesystem::path& path) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file stays unmapped and gives an empty view.
    if (size_ > 0) {
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data_ == MAP_FAILED) {
        // Saved first, because close may change errno.
        const int err = errno;
        data_ = nullptr;
        ::close(fd);
        return err;
      }
      ::madvise(data_, size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
    // The mapping outlives its descriptor, which is closed by now.
    return 0;
  }
  std::string_view view() const {
    return data_ == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

Status check_fb2_section_count(std::string_view document, std::uint64_t limit) {
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  xml::TokenizerLimits limits;
  limits.max_input_bytes = std::size_t{1} << 30;
  limits.max_depth = kFb2MaxOpenElements + 2;
  xml::Tokenizer tokenizer(document, limits);
  std::size_t depth = 0;
  std::size_t body_depth = 0;  // depth of the main body while inside it
  bool main_body_seen = false;
  std::size_t skip_depth = 0;  // depth of an unmapped element whose content is dropped
  bool unit_has_content = false;
  std::uint64_t units = 0;
  // Called at the end of each direct child of the main body. Children without content are not
  // counted, and with a limit of 2 the third that has content fails.
  auto unit_ends = [&]() -> Status {
    if (unit_has_content && ++units > limit) {
      return pub_fail(kLimitExceeded, "convert", "FB2 section count exceeds the limit");
    }
    unit_has_content = false;
    return {};
  };
  // Text lying directly in the body is at the body's own depth and does not count.
  auto content_counts = [&] { return body_depth != 0 && depth > body_depth && skip_depth == 0; };
  for (;;) {
    const xml::Event& e = tokenizer.next();
    switch (e.kind) {
      case xml::EventKind::kStartTag:
      case xml::EventKind::kEmptyTag: {
        ++depth;
        const std::string name = fb2_local_name(e.name);
        if (body_depth == 0 && !main_body_seen && name == "body" &&
            e.kind == xml::EventKind::kStartTag) {
          body_depth = depth;
          main_body_seen = true;
        } else if (content_counts()) {
          // Reached only while nothing is being skipped, so skip_depth keeps the outermost
          // unmapped element and those nested in it cannot end the skip early.
          if (!is_fb2_content_element(name)) {
            skip_depth = depth;
          } else if (name == "image") {
            unit_has_content = true;
          }
        }
        if (e.kind == xml::EventKind::kEmptyTag) {
          // The skip and the unit are both closed at the element's own depth, so the decrement
          // must come last.
          if (skip_depth == depth) skip_depth = 0;
          if (body_depth != 0 && depth == body_depth + 1) BQ_CHECK(unit_ends());
          --depth;
        }
        break;
      }
      case xml::EventKind::kEndTag:
        if (depth == 0) return {};
        if (skip_depth == depth) skip_depth = 0;
        if (body_depth != 0 && depth == body_depth + 1) BQ_CHECK(unit_ends());
        if (depth == body_depth) body_depth = 0;
        --depth;
        break;
      case xml::EventKind::kText:
      case xml::EventKind::kCData:
        // Testing the flag first saves scanning further text once the unit is known to have
        // content.
        if (!unit_has_content && content_counts() && !is_blank(e.content)) unit_has_content = true;
        break;
      case xml::EventKind::kReference:
        if (!unit_has_content && content_counts() && !is_blank(resolve_reference_text(e.name))) {
          unit_has_content = true;
        }
        break;
      case xml::EventKind::kEnd:
      case xml::EventKind::kError:
        return {};
      default:
        break;
    }
  }
}

Result<Fb2BodyResult> convert_fb2_body_text(std::string_view document,
                                            const std::filesystem::path& staging) {
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  // Runs before the converter exists, so a refused document leaves the staging directory
  // untouched.
  BQ_CHECK(check_fb2_section_count(document, kFb2MaxSections));
  BodyConverter converter(document, staging);
  return converter.run();
}

Result<Fb2BodyResult> convert_fb2_body(const std::filesystem::path& source,
                                       const std::filesystem::path& staging) {
  // Must outlive the conversion, which reads the document through a view of this mapping.
  MappedFile file;
  if (const int err = file.open(source); err != 0) return fail(fb2_io_error("parse", err));
  return convert_fb2_body_text(file.view(), staging);
}

}  // namespace bq::publication
