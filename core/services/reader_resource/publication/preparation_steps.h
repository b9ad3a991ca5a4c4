// The steps that every preparation task shares: the failure payload, the
// leased book cache directory, the cache key of a source state and the
// registration of a finished session with its manifest.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::reader_resource {

// A preparation step that fails with the reader error payload text.
template <class T>
using PreparationStep = tl::expected<T, std::string>;

// The payload of an archive, MOBI or FB2 failure: its code and phase.
tl::unexpected<std::string> failure_payload(const Error& error);
tl::unexpected<std::string> failure_payload(std::string_view code, std::string_view phase);

// A new session on the book's cache directory, leased under the gate: a fresh
// session id, the key and the lease. A failure is "io_error" with the error's
// text as phase.
PreparationStep<std::shared_ptr<ReaderResourceSession>> new_book_session(
    const ReaderResourceService& service, std::string key);

// Makes "entries" inside the leased directory (with its parents) the
// session's entries directory.
PreparationStep<void> create_entries_dir(ReaderResourceSession& session);

// Lowercase hex SHA-256 over `parts`, the source path and the fingerprint as
// the reader cache hashes them, without separators. A changed source file
// therefore gets another key.
std::string source_state_key(std::initializer_list<std::string_view> parts,
                             const std::filesystem::path& source_path,
                             const formats::archive::SourceFingerprint& fingerprint);

// Writes `manifest` to the session's manifest path, lists it in the session's
// table under a fresh resource id and registers the session.
PreparationResult register_session(ReaderResourceService& service,
                                   std::shared_ptr<ReaderResourceSession> session,
                                   std::string_view manifest, ReaderFormat format);

}  // namespace bq::reader_resource
