/*
 * Checks how an error becomes a reply: which code is picked along its chain of causes, and which
 * message, fields and provider values go beside it. Small builders make the error shapes: a
 * wrapper over a cause, a storage record, a database code. One test compares whole JSON bodies
 * from a table, then tries the full-disk rule and its limits. The others cover the refusal of an
 * unknown command and hold derived codes against the published list.
 */
#include "app/ipc/error_reply.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "app/ipc/error_codes.h"
#include "core/domain/cloud_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_record.h"

namespace bq::app {
namespace {

using domain::CloudRemoteError;
using domain::CloudRemoteErrorKind;

// The wrapper gets words but no code or system error of its own, so whatever code the reply shows
// must have been found further down the chain.
Error wrapped(Error inner, std::string words) {
  Error outer(std::move(words));
  outer.cause = std::make_shared<const Error>(std::move(inner));
  return outer;
}

// No code is set here either, which leaves the attached record to decide the code through its
// failure class.
Error remote(CloudRemoteError record) {
  return with_error_record(Error("file-backed remote request failed"), std::move(record));
}

// An empty status or provider code leaves its key out of the reply. The operation is set but does
// not appear in the expected bodies.
CloudRemoteError remote_record(CloudRemoteErrorKind kind, std::optional<uint16_t> status,
                               std::optional<std::string> provider_code) {
  CloudRemoteError record;
  record.provider = "s3";
  record.kind = kind;
  record.operation = "put_object";
  record.http_status = status;
  record.provider_code = std::move(provider_code);
  return record;
}

// Only the native code is set, so the error reaches the check for a busy database, which looks at
// the low byte: 517 & 0xff is 5, SQLITE_BUSY, and 6 is SQLITE_LOCKED.
Error native(int code) {
  Error e("database is locked");
  e.native_code = code;
  return e;
}

TEST(ErrorReply, EveryFailureCarriesOneStableCodeBesideItsSentence) {
  struct Case {
    const char* what;
    Error error;
    std::string body;
  };
  // Rows 6 and 9, counted from zero, are read again by index below, so a new row belongs at the
  // end. In the row of outer values, the wrapper's max of 1440 is put first, the cause's max of 9
  // is then skipped and its min of 0 added, which also fixes the key order.
  const Case cases[] = {
      {"a coded error", Error("book_not_found", "The book was not found."),
       R"({"code":"book_not_found","message":"The book was not found."})"},
      {"a wrapper's words over a coded cause",
       wrapped(Error("no_browser", "cannot open x: not supported"), "Look-up failed"),
       R"({"code":"no_browser","message":"Look-up failed"})"},
      {"the values a sentence names, the outer one first",
       wrapped(
           Error("goal_daily_out_of_range", "range").with_field("min", "0").with_field("max", "9"),
           "")
           .with_field("max", "1440"),
       R"({"code":"goal_daily_out_of_range","message":"range","max":"1440","min":"0"})"},
      {"a storage that is full",
       remote(remote_record(CloudRemoteErrorKind::StorageQuotaExceeded, 507, std::nullopt)),
       R"({"code":"storage_full","message":"file-backed remote request failed","provider":"s3",)"
       R"("kind":"storage_quota_exceeded","http_status":507})"},
      {"a refused secret, with the storage's own code",
       remote(
           remote_record(CloudRemoteErrorKind::InvalidConfiguration, 403, "SignatureDoesNotMatch")),
       R"({"code":"invalid_configuration","message":"file-backed remote request failed",)"
       R"("provider":"s3","kind":"invalid_configuration","http_status":403,)"
       R"("provider_code":"SignatureDoesNotMatch"})"},
      {"a certificate refused before any answer",
       remote(remote_record(CloudRemoteErrorKind::NetworkUnavailable, std::nullopt, "certificate")),
       R"({"code":"certificate_untrusted","message":"file-backed remote request failed",)"
       R"("provider":"s3","kind":"network_unavailable","provider_code":"certificate"})"},
      {"a store error that carries the record",
       domain::to_error(domain::file_backed::RemoteFailure{
           remote_record(CloudRemoteErrorKind::Authentication, 401, std::nullopt)}),
       ""},
      {"a busy database", wrapped(native(517), "save failed"),
       R"({"code":"library_busy","message":"save failed"})"},
      {"a locked table", native(6), R"({"code":"library_busy","message":"database is locked"})"},
      {"a system error", Error::from_errno(ENOSPC), ""},
      {"an archive error",
       [] {
         Error e("truncated_archive", "ZIP is cut short");
         e.phase = "open";
         e.entry_name = "OEBPS/a.xhtml";
         return e;
       }(),
       R"({"code":"truncated_archive","message":"ZIP is cut short","phase":"open",)"
       R"("entry":"OEBPS/a.xhtml"})"},
      {"a text alone", Error("setting is not writable: cloud.sync.enabled"),
       R"({"code":"unexpected","message":"setting is not writable: cloud.sync.enabled"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.body.empty()) EXPECT_EQ(error_reply_body(c.error), c.body);
  }
  // The two whose bodies hold platform texts: their codes and fields.
  const auto store = error_reply_object(cases[6].error);
  EXPECT_EQ(store["code"], "authentication_failed");
  EXPECT_EQ(store["http_status"], 401);
  // A full disk is said as one, also below a wrapper's words; other system
  // errors keep the general code.
  const auto disk = error_reply_object(cases[9].error);
  EXPECT_EQ(disk["code"], "disk_full");
  EXPECT_EQ(disk["os_error"], ENOSPC);
  // EDQUOT, a used-up quota, counts as a full disk just as ENOSPC does.
  EXPECT_EQ(error_reply_code(wrapped(Error::from_errno(EDQUOT), "save failed")), "disk_full");
  Error not_on_disk("io_error", "cannot put the book file on the disk");
  // io_error is one of the general codes, so the chain is searched further and the ENOSPC in the
  // cause wins over the outer code.
  not_on_disk.cause = std::make_shared<const Error>(Error::from_errno(ENOSPC));
  EXPECT_EQ(error_reply_code(not_on_disk), "disk_full");
  EXPECT_EQ(error_reply_code(Error::from_errno(EIO)), "io_error");
  // The database's write that found no room (a note saved on a full disk),
  // also below a wrapper's words; its other failures keep their code.
  Error full_database("sqlite", "database or disk is full");
  full_database.native_code = SQLITE_FULL;
  EXPECT_EQ(error_reply_code(full_database), "disk_full");
  Error saving("save note: database or disk is full");
  saving.cause = std::make_shared<const Error>(full_database);
  EXPECT_EQ(error_reply_code(saving), "disk_full");
  Error constraint("sqlite", "UNIQUE constraint failed: notes.uuid");
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT and not SQLITE_FULL, so the general code stands.
  constraint.native_code = SQLITE_CONSTRAINT_UNIQUE;
  EXPECT_EQ(error_reply_code(constraint), "sqlite");
  // A code of its own says more than the general one.
  Error download("local_disk_full", "download cut short");
  // The same ENOSPC cause as above, so only the outer code can make the difference.
  download.cause = not_on_disk.cause;
  EXPECT_EQ(error_reply_code(download), "local_disk_full");
}

TEST(ErrorReply, ACommandTheProgramDoesNotHaveIsRefusedUnderItsCode) {
  EXPECT_EQ(error_reply_body(command_not_found("nope")),
            R"({"code":"command_not_found","message":"Command nope not found"})");
  EXPECT_EQ(error_reply_body("invalid_args", "bad"), R"({"code":"invalid_args","message":"bad"})");
}

// The codes a reply is given without one of its own (a database that stayed
// busy, a system error, none at all, a provider's failure of each kind) are
// in the list the front end's sentences are keyed by, which is sorted and
// names each code once.
TEST(ErrorReply, DerivedCodesAreListed) {
  const auto codes = reply_error_codes();
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // Comparing neighbours finds every duplicate only because the list is sorted.
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
  const auto listed = is_reply_error_code;
  EXPECT_FALSE(listed("no_such_code"));
  Error errno_error("no such file");
  // Set by hand, the errno comes without a code, so io_error has to come from the last check
  // before "unexpected".
  errno_error.sys_errno = ENOENT;
  for (const Error& e : {native(5), errno_error, Error::from_errno(ENOSPC), Error("plain words")}) {
    EXPECT_TRUE(listed(error_reply_code(e))) << error_reply_code(e);
  }
  // Counts on the kinds being numbered from 0 without gaps and on Permanent being the last; a kind
  // placed after it would go untested.
  for (int k = 0; k <= static_cast<int>(CloudRemoteErrorKind::Permanent); ++k) {
    const auto kind = static_cast<CloudRemoteErrorKind>(k);
    EXPECT_TRUE(listed(sync::storage::host_error_code_for_kind(kind))) << k;
    for (std::optional<uint16_t> status :
         {std::optional<uint16_t>{}, std::optional<uint16_t>{503}}) {
      const std::string code = error_reply_code(remote(remote_record(kind, status, std::nullopt)));
      EXPECT_TRUE(listed(code)) << code;
    }
  }
}

}  // namespace
}  // namespace bq::app
