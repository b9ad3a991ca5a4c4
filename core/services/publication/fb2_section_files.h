// Writes each completed FB2 section as one XHTML document of the staging
// directory and records it as a section entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/services/publication/fb2_section_writer.h"
#include "core/services/publication/fb2_staged_file.h"
#include "formats/fb2/fb2_text.h"

namespace bq::publication {

inline constexpr std::uint64_t kFb2MaxSections = formats::fb2::kFb2SectionLimit;
inline constexpr std::uint64_t kFb2MaxSectionBytes = 2097152;
inline constexpr std::uint64_t kFb2MaxTotalXhtmlBytes = 1073741824;

struct Fb2PublicationSection : Fb2StagedFile {
  std::string title;
  std::vector<std::string> ids;
  std::vector<Fb2Subitem> subitems;
  std::optional<std::string> linear;
  std::uint64_t legacy_index = 0;
};

// "section-" + six-digit position.
std::string fb2_section_id(std::uint64_t position);
// The whole XHTML document of one section.
std::string fb2_section_document(const Fb2ConvertedSection& section);

// Running state of the section files of one build.
struct Fb2SectionFiles {
  std::vector<Fb2PublicationSection> entries;
  std::uint64_t total_bytes = 0;
};

Status write_fb2_sections(Fb2SectionWriter& writer, const std::filesystem::path& staging,
                          Fb2SectionFiles& files);
// The same for sections already taken from a writer.
Status write_fb2_section_list(std::vector<Fb2ConvertedSection> sections,
                              const std::filesystem::path& staging, Fb2SectionFiles& files);

}  // namespace bq::publication
