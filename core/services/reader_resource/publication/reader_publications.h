// The preparation tasks that open a book for the reader: each builds the
// session's resource table and manifest, writes the manifest into the
// service's lease directory and registers the session. Blocking; failures
// are the reader error payload text.
#pragma once

#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::reader_resource {

// EPUB and CBZ, served from their ZIP container ("archive-v1").
PreparationResult build_archive_publication(const PreparationRequest& request);
// FB2 and FBZ, converted once into the reader cache ("fb2-publication-v1").
PreparationResult build_fb2_publication(const PreparationRequest& request);
// The MOBI family, indexed record by record ("mobi-transform-v1").
PreparationResult index_mobi_publication(const PreparationRequest& request);

}  // namespace bq::reader_resource
