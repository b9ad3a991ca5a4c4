// The chapter label a migrated thought carries: the target's table of
// contents (the navigation document, else the NCX) read into one record per
// spine section, and the entry in force at a place of a section's text.
// Everything here is best effort: a missing or unreadable table of contents
// only leaves labels absent.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/archive/archive.h"

namespace bq::note_migration {

struct ChapterText;

struct NavEntry {
  std::string label;
  std::string path;
  std::optional<std::string> fragment;
};

struct SectionLabels {
  // (fragment, label) in table-of-contents order.
  std::vector<std::pair<std::optional<std::string>, std::string>> entries;
  // The label of the entry before the section's first one.
  std::optional<std::string> label_before;
  // The section has no entry of its own and carries an earlier section's.
  bool inherited = false;
};

std::vector<NavEntry> load_navigation_entries(const formats::archive::ArchiveIndex& archive,
                                              const std::optional<std::string>& nav_path,
                                              const std::optional<std::string>& ncx_path);

std::vector<std::optional<SectionLabels>> build_section_labels(
    const std::vector<std::string>& section_paths, const std::vector<NavEntry>& entries);

std::optional<std::string> label_at(const std::optional<SectionLabels>& labels,
                                    const ChapterText& chapter, size_t index);

}  // namespace bq::note_migration
