#include "core/services/books/failure_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/db/rows/jobs/import_job_rows.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_code_text(classify_book_import_error(c.error, c.stage, c.ext)), c.expected)
        << c.error.chain();
  }
}

TEST(FailureCodesTest, ChainMessageJoinsEveryLink) {
  Error e =
      Error("inner").context("middle").context("book source storage or database ingest failed");
  EXPECT_EQ(error_chain_message(e), "book source storage or database ingest failed: middle: inner");
}

TEST(FailureCodesTest, DisplayMapsAliasesAndUnknownCodes) {
  struct Case {
    std::optional<std::string> stored;
    std::string shown;
  };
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
  EXPECT_FALSE(book_import_failure_code(false, std::string("metadata"), std::nullopt));
}

class RecordFailureTest : public test_support::BookImportTest {};

TEST_F(RecordFailureTest, StageFollowsTheJobStatusAndFinishedJobsStayAlone) {
  const std::string book = enqueue_file("a.epub", "x", "A.epub");
  auto claimed = db::claim_next_book_import_job(conn_, 110);
  ASSERT_TRUE(claimed && *claimed);
  const std::string job = (*claimed)->uuid;
  ASSERT_TRUE(db::mark_book_import_job_ingesting(conn_, job, 111));
  ASSERT_TRUE(record_book_import_failure(conn_, job, Error("disk full"), 112));
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "failed");
  EXPECT_EQ(text("SELECT failure_code FROM book_import_jobs"), "storage");
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs"), "disk full");
  // Already failed: a second record writes nothing.
  ASSERT_TRUE(record_book_import_failure(conn_, job, Error("other"), 113));
  EXPECT_EQ(text("SELECT last_error FROM book_import_jobs"), "disk full");
  EXPECT_TRUE(record_book_import_failure(conn_, "no-such-job", Error("x"), 113));
}

}  // namespace
}  // namespace bq::books
