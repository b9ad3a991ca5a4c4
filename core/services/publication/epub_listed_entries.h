// The files an EPUB's package lists: the entries of its container that its
// manifest names. A book's pages load those alone; the container's other
// files (its container.xml, the package document, files it does not list)
// are for the reading system, which reads them itself.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "formats/archive/archive.h"

namespace bq::publication {

// The indices of the entries the package of `archive` lists in its
// manifest, each found as a reference to the entry is (its exact name, else
// the one name that matches ignoring ASCII case, else the one that matches
// once both are composed to NFC). None when the container names no package
// that can be read.
std::unordered_set<std::uint64_t> epub_listed_entries(
    const formats::archive::ArchiveIndex& archive);

}  // namespace bq::publication
