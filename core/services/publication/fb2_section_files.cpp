/*
 * Turns converted sections into numbered XHTML files and entries, while Fb2SectionFiles carries
 * the count and byte total from call to call. Limits are checked before a file is written, and its
 * entry is added after the write, so entries name files that were written. An error ends the list
 * at that section; earlier files and entries stay.
 */
#include "core/services/publication/fb2_section_files.h"

#include <fmt/format.h>

#include "core/services/publication/fb2_xml_utils.h"

namespace bq::publication {

// Pads to six digits, so that names sort in reading order: position 12 gives section-000012.
std::string fb2_section_id(std::uint64_t position) {
  return fmt::format("section-{:06}", position);
}

std::string fb2_section_document(const Fb2ConvertedSection& section) {
  std::string doc;
  doc.reserve(section.xhtml.size() + 256);
  doc +=
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><link data-fb2-style=\"true\" "
      "rel=\"stylesheet\" type=\"text/css\"/></head><body";
  if (section.notes) doc += " class=\"notesBodyType\"";
  doc += '>';
  doc += section.xhtml;
  doc += "</body></html>";
  return doc;
}

Status write_fb2_section_list(std::vector<Fb2ConvertedSection> sections,
                              const std::filesystem::path& staging, Fb2SectionFiles& files) {
  for (Fb2ConvertedSection& section : sections) {
    const std::uint64_t position = files.entries.size();
    if (position >= kFb2MaxSections) {
      return pub_fail(kLimitExceeded, "convert", "FB2 section count exceeds the limit");
    }
    std::string id = fb2_section_id(position);
    std::filesystem::path path = staging / "sections" / (id + ".xhtml");
    const std::string document = fb2_section_document(section);
    if (document.size() > kFb2MaxSectionBytes) {
      return pub_fail(kLimitExceeded, "convert", "FB2 XHTML section exceeds the hard limit");
    }
    // Subtracting from the limit keeps the sum from overflowing, and the section size check above
    // ensures that the difference stays positive. A total of exactly the limit passes.
    if (files.total_bytes > kFb2MaxTotalXhtmlBytes - document.size()) {
      files.total_bytes += document.size();
      return pub_fail(kLimitExceeded, "convert", "total FB2 XHTML exceeds the limit");
    }
    files.total_bytes += document.size();
    BQ_CHECK(write_file_durably(path, document));
    std::optional<std::string> linear;
    // Notes are marked as outside the linear reading order; other sections leave the value unset.
    if (section.notes) linear = "no";
    files.entries.push_back(Fb2PublicationSection{{std::move(id), std::move(path), document.size()},
                                                  std::move(section.title),
                                                  std::move(section.ids),
                                                  std::move(section.subitems),
                                                  std::move(linear),
                                                  section.legacy_index});
  }
  return {};
}

Status write_fb2_sections(Fb2SectionWriter& writer, const std::filesystem::path& staging,
                          Fb2SectionFiles& files) {
  // Takes completed sections only; the writer's unfinished fragment stays where it is.
  if (!writer.has_completed()) return {};
  return write_fb2_section_list(writer.take_completed(), staging, files);
}

}  // namespace bq::publication
