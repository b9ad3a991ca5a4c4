/*
 * Checks how an import error becomes a failure code, a stored message and a displayed code. Most
 * tests are tables: rows of inputs run through one function, with the expected text beside them.
 * The first covers classification by error chain, stage and extension; the next ones cover joining
 * a chain and replacing the staged path in it, then mapping stored codes for display. The last
 * test runs a real job row through claim, ingest and failure, in that order, because the job's
 * status decides the stage.
 */
#include "core/services/books/failure_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/db/rows/jobs/import_job_rows.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

// Builds a two-link chain in which the inner error keeps its own code and errno. The arguments are
// taken by value, so shared errors such as `content` can be reused in several rows.
Error with_cause(Error outer, Error inner) {
  outer.cause = std::make_shared<const Error>(std::move(inner));
  return outer;
}

TEST(FailureCodesTest, ClassifiesByChainThenStage) {
  const Error not_found = Error::from_errno(ENOENT).context("open x");
  const Error denied = Error::from_errno(EACCES);
  const Error content(std::string(kBookContentExtractionCode), "extraction failed");
  struct Case {
    Error error;
    ImportFailureStage stage;
    std::optional<std::string> ext;
    std::string expected;
  };
  // The rows fix the precedence. A recognised cause in the chain beats the stage: `content` over
  // ENOENT gives file_missing, and over ENOSPC gives disk_full. An outer truncated_archive still
  // wins over an inner EACCES. With nothing recognised, the stage decides, and at the metadata
  // stage the extension is looked at first: "docx" or none gives unsupported_format, while "EPUB"
  // passes in capitals.
  const Case cases[] = {
      {with_cause(content, not_found), ImportFailureStage::kIndex, "epub", "file_missing"},
      {denied, ImportFailureStage::kMetadata, "epub", "file_unreadable"},
      {Error("limit_exceeded", "too big").context("read"),
       ImportFailureStage::kStorage,
       {},
       "file_too_large"},
      {Error("source_changed", "changed"), ImportFailureStage::kMetadata, "epub", "file_changed"},
      {Error("duplicate_entry", "dup"), ImportFailureStage::kMetadata, "epub", "invalid_archive"},
      {Error("unsafe_entry_name", "../x"), ImportFailureStage::kMetadata, "zip", "unsafe_archive"},
      {with_cause(Error("truncated_archive", "t"), denied), ImportFailureStage::kMetadata, "epub",
       "truncated_archive"},
      {Error("plain"), ImportFailureStage::kMetadata, "docx", "unsupported_format"},
      {Error("plain"), ImportFailureStage::kMetadata, "EPUB", "metadata"},
      {Error("plain"), ImportFailureStage::kMetadata, std::nullopt, "unsupported_format"},
      {Error("plain"), ImportFailureStage::kInput, "epub", "generic"},
      {Error("plain"), ImportFailureStage::kStorage, "epub", "storage"},
      {with_cause(Error("wrap"), content), ImportFailureStage::kIndex, "epub", "content"},
      {Error("plain"), ImportFailureStage::kIndex, "epub", "index"},
      // This computer's full disk, whatever wraps it, is no fault of the
      // book's file.
      {Error::from_errno(ENOSPC).context("write book"), ImportFailureStage::kStorage, "epub",
       "disk_full"},
      {with_cause(Error("io_error", "write failed"), Error::from_errno(EDQUOT)),
       ImportFailureStage::kMetadata, "epub", "disk_full"},
      {with_cause(content, Error::from_errno(ENOSPC)), ImportFailureStage::kIndex, "epub",
       "disk_full"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_code_text(classify_book_import_error(c.error, c.stage, c.ext)), c.expected)
        << c.error.chain();
  }
}

TEST(FailureCodesTest, ChainMessageJoinsEveryLink) {
  // Each context() call wraps the error from outside, so the text added last comes first in the
  // joined message.
  Error e =
      Error("inner").context("middle").context("book source storage or database ingest failed");
  EXPECT_EQ(error_chain_message(e), "book source storage or database ingest failed: middle: inner");
}

// The stored message names the file the user picked: the staged copy's path
// in the data folder means nothing to them (and tells where their data lies).
TEST(FailureCodesTest, ImportMessageNamesTheUsersFileNotTheStagedCopy) {
  struct Case {
    std::string staged;
    std::optional<std::string> original;
    std::string message;
    std::string expected;
  };
  const std::string copy = "/data/src/incoming/0e9b.epub";
  // The staged path is matched in its absolute, normalised form, so "src/./incoming/0e9b.epub"
  // under "/data" still matches `copy`. The replacement is the last component of the original
  // name, or the staged file's own name when there is no original.
  const Case cases[] = {
      {"src/incoming/0e9b.epub", "My Book.epub", "cannot open EPUB zip: " + copy + ": truncated",
       "cannot open EPUB zip: My Book.epub: truncated"},
      {copy, "/home/u/Books/My Book.epub", "read " + copy + " then \"" + copy + "\"",
       "read My Book.epub then \"My Book.epub\""},
      {"src/./incoming/0e9b.epub", "a.epub", "open " + copy, "open a.epub"},
      {"src/incoming/0e9b.epub", std::nullopt, "open " + copy, "open 0e9b.epub"},
      // A relative form alone could be any word of the message.
      {"p", "a.epub", "pdf parse error", "pdf parse error"},
      {"src/incoming/0e9b.epub", "a.epub", "bad table", "bad table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BookIngestInput input;
    // The "p" row has no app directory, so its staged path stays relative. Replacing it anyway
    // would turn "pdf parse error" into "a.epubdf a.epubarse error".
    input.app_directory = c.staged == "p" ? "" : "/data";
    input.incoming_source_path = c.staged;
    input.original_filename = c.original;
    EXPECT_EQ(import_failure_message(Error(c.message), input), c.expected);
  }
  // Every link of the chain.
  BookIngestInput input;
  input.app_directory = "/data";
  input.incoming_source_path = copy;
  input.original_filename = "b.fb2";
  EXPECT_EQ(
      import_failure_message(with_cause(Error("outer " + copy), Error("inner " + copy)), input),
      "outer b.fb2: inner b.fb2");
}

TEST(FailureCodesTest, DisplayMapsAliasesAndUnknownCodes) {
  struct Case {
    std::optional<std::string> stored;
    std::string shown;
  };
  // Codes from lower layers are shown under a broader code, and a missing code, or one not meant
  // for this display, falls back to "generic".
  const Case cases[] = {{"duplicate_entry", "invalid_archive"},
                        {"io_error", "file_unreadable"},
                        {"metadata", "metadata"},
                        {"default_cover_pending", "generic"},
                        {std::nullopt, "generic"},
                        {"limit_exceeded", "file_too_large"}};
  for (const auto& c : cases) {
    auto display = book_import_failure_code(true, c.stored, std::string("boom"));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->failure_code, c.shown);
    EXPECT_EQ(display->user_message_key, "activity.import.error." + c.shown);
    EXPECT_EQ(display->error_detail, "boom");
  }
  // With false as the first argument there is no failure to show, even though a code is stored.
  EXPECT_FALSE(book_import_failure_code(false, std::string("metadata"), std::nullopt));
}

class RecordFailureTest : public test_support::BookImportTest {};

TEST_F(RecordFailureTest, StageFollowsTheJobStatusAndFinishedJobsStayAlone) {
  const std::string book = enqueue_file("a.epub", "x", "A.epub");
  auto claimed = db::claim_next_book_import_job(conn_, 110);
  ASSERT_TRUE(claimed && *claimed);
  const std::string job = (*claimed)->uuid;
  ASSERT_TRUE(db::mark_book_import_job_ingesting(conn_, job, 111));
  // This error carries no errno, and its wording is not interpreted: the ingesting status makes
  // the code "storage", not "disk_full".
  ASSERT_TRUE(record_book_import_failure(conn_, job, Error("disk full"), 112));
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "failed");
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs"), "storage");
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs"), "disk full");
  // Already failed: a second record writes nothing.
  ASSERT_TRUE(record_book_import_failure(conn_, job, Error("other"), 113));
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs"), "disk full");
  // An unknown job is not an error: the call succeeds, just as it does for a job that has already
  // failed.
  EXPECT_TRUE(record_book_import_failure(conn_, "no-such-job", Error("x"), 113));
}

}  // namespace
}  // namespace bq::books
