/*
 * Runs the import commands from call to finished job against real files, a database and the
 * background runtime. Test files are written to a "picked" folder, imported through call(), and
 * then judged by the reply, the emitted events, the database rows and the number of staged copies
 * left on disk. A reply only shows what was queued, so a test has to wait for the background work
 * before it looks at a job's final state. Refusals are checked for leaving no staged copy behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "app/commands/command_test_support.h"
#include "app/commands/import_commands.h"
#include "app/runtime/runtime.h"
#include "core/db/connection.h"
#include "formats/archive/zip_writer.h"
#include "formats/fb2/fb2_text.h"
#include "testing/memory/peak_rss.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;

class ImportCommandTest : public CommandTest {
 protected:
  // The "picked" folder lies beside the "app" data folder, not in it, so the test's own source
  // files are not counted by staged_count.
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    fs::create_directories(dir_ / "picked");
  }
  fs::path pick(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / "picked" / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the path is handed to a command.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A ZIP archive of stored entries, name and content, under picked/.
  fs::path pick_zip(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path p = dir_ / "picked" / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    formats::archive::ZipFileWriter zip(fd, {});
    for (const auto& [entry, content] : entries) EXPECT_TRUE(zip.add_stored(entry, content));
    EXPECT_TRUE(zip.finish());
    ::close(fd);
    return p;
  }
  // Counts the copies waiting for import, at whatever depth. Zero after a refusal or a finished
  // job means that nothing was left behind.
  size_t staged_count() {
    size_t n = 0;
    // With an error code the constructor does not throw when the folder has not been created yet;
    // the loop is then skipped and the count is 0.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ / "app/src/incoming", ec);
         !ec && it != fs::recursive_directory_iterator(); ++it) {
      // The bool adds 1 for a regular file and 0 for a directory, so empty folders that remain do
      // not count.
      n += it->is_regular_file();
    }
    return n;
  }
  // Reads one column as text, which is why the counts in the tests are cast to TEXT. No row and a
  // NULL column both give nullopt, so a comparison with a string fails for either.
  std::optional<std::string> text(const std::string& sql) {
    auto guard = state_->main_db.lock();
    auto v =
        db::query_optional<std::optional<std::string>>(*guard, sql, &db::Statement::optional_text);
    return v && *v ? **v : std::nullopt;
  }
  // To be called before reading final job states, books or staged copies: the import command
  // returns while its jobs may still be queued or running.
  void wait_for_background() { runtime::Runtime::shared().wait_idle(); }
};

// A good book is always listed first beside the bad path, so a check made file by file while
// copying would leave that book staged and fail the counts of 0.
TEST_F(ImportCommandTest, FormatCheckRefusesTheWholeCallBeforeCopying) {
  const std::string refused =
      "Unsupported book format. Choose an EPUB, MOBI, AZW, AZW3, KF8, FB2, FBZ, CBZ, TXT, MD, PDF "
      "or ZIP file.";
  fs::path good = pick("Book.EPUB", "x");
  fs::create_directories(dir_ / "picked" / "folder");
  // These are a last extension that is not supported, no extension, a name that is nothing but a
  // dot and letters, and a directory.
  for (const std::string bad : {"book.tar.gz", "README", ".epub", "folder"}) {
    // "folder" exists as a directory already and cannot be written as a file.
    if (bad != "folder") pick(bad, "y");
    auto r = call("import_and_process_books",
                  {{"filePaths", {good.string(), (dir_ / "picked" / bad).string()}}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(error_text(r), refused) << bad;
    EXPECT_EQ(error_code(r), "unsupported_book_format") << bad;
  }
  EXPECT_EQ(staged_count(), 0u);
  auto empty = call("import_and_process_books", {{"filePaths", nlohmann::json::array()}});
  EXPECT_EQ(error_json("no_importable_files", "No importable book files were found."), empty.json);
  // The extension is accepted here, so the call gets past the format check and fails on the absent
  // file. The error names the file without its folder.
  auto missing =
      call("import_and_process_books", {{"filePaths", {(dir_ / "picked" / "gone.epub").string()}}});
  EXPECT_EQ(error_code(missing), "import_file_missing");
  EXPECT_EQ(error_text(missing), "gone.epub: The book's source file does not exist.");
  EXPECT_EQ(nlohmann::json::parse(missing.json)["name"], "gone.epub");
  // A folder named like a book (an unpacked EPUB) is named the same way.
  fs::create_directories(dir_ / "picked" / "Unpacked.epub");
  auto folder =
      call("import_and_process_books",
           {{"filePaths", {good.string(), (dir_ / "picked" / "Unpacked.epub").string()}}});
  EXPECT_EQ(error_code(folder), "import_file_missing");
  EXPECT_EQ(nlohmann::json::parse(folder.json)["name"], "Unpacked.epub");
  EXPECT_EQ(staged_count(), 0u);
}

// The back end speaks one language: a Chinese system locale and a Chinese
// interface get the same English sentence and code as an English one; the
// interface says it in its own language from the code.
TEST_F(ImportCommandTest, ARefusalIsTheSameWhateverTheLocaleAndTheInterfaceLanguage) {
  const fs::path bad = pick("notes.docx", "x");
  const nlohmann::json import = {{"filePaths", {bad.string()}}};
  // The first body becomes the yardstick for all six pairs of locale and language, so any
  // difference between them shows up whichever pair causes it.
  std::optional<std::string> first;
  for (const char* locale : {"zh_CN.UTF-8", "C.UTF-8"}) {
    for (const char* language : {"zh-Hans", "en", ""}) {
      SCOPED_TRACE(std::string(locale) + " / " + language);
      ::setenv("LC_ALL", locale, 1);
      ok("update_setting", {{"key", "app.language"}, {"value", language}});
      const std::string body = call("import_and_process_books", import).json;
      // Every byte of a non-ASCII character in UTF-8 has its high bit set, so this fails on a
      // single Chinese character anywhere in the body.
      EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](char c) { return (c & 0x80) == 0; }))
          << body;
      if (!first) first = body;
      EXPECT_EQ(body, *first);
    }
  }
  // Equal bodies alone would also pass if each call failed in the same wrong way, so the code is
  // checked too.
  EXPECT_EQ(nlohmann::json::parse(*first)["code"], "unsupported_book_format");
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
}

TEST_F(ImportCommandTest, ImportsInTheBackgroundAndAReimportAttaches) {
  fs::path md = pick("Notes.md", "# Title\n\nBody text.\n");
  auto r =
      call("import_and_process_books", {{"filePaths", {md.string()}}, {"importBatchId", "b1"}});
  ASSERT_TRUE(r.ok) << r.json;
  auto reply = nlohmann::json::parse(r.json);
  ASSERT_EQ(reply.size(), 1u);
  const std::string book = reply[0]["book_uuid"];
  EXPECT_TRUE(book.starts_with("sha256-"));
  EXPECT_EQ(reply[0]["already_imported"], false);
  // Taken before the wait, so the first event is the one emitted by the command itself, carrying
  // the snapshot of the job as it was queued.
  auto events = app_->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].event, "book_import_queue_changed");
  EXPECT_EQ(events[0].payload["active_jobs"][0]["status"], "Queued");
  EXPECT_EQ(events[0].payload["active_jobs"][0]["raw_status"], "queued");
  wait_for_background();
  // The title comes from the file name Notes.md, not from the "# Title" heading inside it.
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = '" + book + "'"), "Notes");
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "done");
  EXPECT_EQ(staged_count(), 0u);

  // The same bytes lead to the same book_uuid, so the second import finds the book of the first
  // and its staged copy must go as well.
  auto again = call("import_and_process_books", {{"filePaths", {md.string()}}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(nlohmann::json::parse(again.json)[0]["book_uuid"], book);
  // The reply says the book was in the library already, so the interface can say so.
  EXPECT_EQ(nlohmann::json::parse(again.json)[0]["already_imported"], true);
  wait_for_background();
  EXPECT_EQ(staged_count(), 0u);
}

TEST_F(ImportCommandTest, ArchiveEntriesAndTheSyncChoice) {
  // Only notes.txt and story.md count as books. The __MACOSX entry is left out although it ends in
  // .epub, as are the directory and the picture, and story.md is listed without its folder.
  const fs::path archive = pick_zip("books.zip", {{"__MACOSX/._a.epub", "fork"},
                                                  {"dir/", ""},
                                                  {"notes.txt", "note text"},
                                                  {"dir/story.md", "# Story"},
                                                  {"cover.png", "png"}});
  exec(
      "INSERT OR REPLACE INTO settings (key, value) VALUES "
      "('cloud.local_books.import_sync_mode', 'ask'), ('cloud.sync.enabled', '1')");
  auto names = call("local_import_choice_names", {{"paths", {archive.string()}}});
  ASSERT_TRUE(names.ok) << names.json;
  EXPECT_EQ(nlohmann::json::parse(names.json), nlohmann::json({"notes.txt", "story.md"}));
  // In "ask" mode an import without a selection is refused. Staging comes before that decision in
  // the command, so the count of 0 below shows that the staged copies are removed again.
  auto refused = call("import_and_process_books", {{"filePaths", {archive.string()}}});
  EXPECT_EQ(error_text(refused), "book_import_sync_choice_required");
  EXPECT_EQ(staged_count(), 0u);
  // The selection needs an entry for each listed name: one entry for two books is refused, as the
  // choice no longer matches the files.
  auto short_selection = call("import_and_process_books",
                              {{"filePaths", {archive.string()}}, {"selection", {"notes.txt"}}});
  EXPECT_EQ(error_text(short_selection), "import selection changed");
  auto chosen = call("import_and_process_books",
                     {{"filePaths", {archive.string()}}, {"selection", {"notes.txt", ""}}});
  ASSERT_TRUE(chosen.ok) << chosen.json;
  EXPECT_EQ(nlohmann::json::parse(chosen.json).size(), 2u);
  wait_for_background();
  // Both books enter the library whatever was chosen; the choice only decides which of them is
  // also recorded in local_only_books.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM books"), "2");
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM local_only_books"), "1");
  EXPECT_EQ(staged_count(), 0u);
}

// What an import leaves out is named after the books of its reply: a ZIP
// archive inside a picked one and a second copy of a file.
TEST_F(ImportCommandTest, TheReplyNamesTheFilesLeftOut) {
  // A ZIP archive without entries is just its 22-byte end record: the 4-byte signature and 18 zero
  // bytes. The zeros are added as a std::string because a plain literal would be cut at the first
  // one.
  const std::string empty_zip = "PK\x05\x06" + std::string(18, '\0');
  const fs::path archive =
      pick_zip("books.zip", {{"story.md", "# Story"}, {"old/more.zip", empty_zip}});
  const fs::path first = pick("Notes.md", "# Notes\n");
  const fs::path second = pick("Notes copy.md", "# Notes\n");
  // Three picks give four entries: books for Notes.md and story.md, then more.zip, then "Notes
  // copy.md". The copy has another name, so it is its content that marks it as a duplicate.
  auto r = call("import_and_process_books",
                {{"filePaths", {first.string(), archive.string(), second.string()}}});
  ASSERT_TRUE(r.ok) << r.json;
  auto reply = nlohmann::json::parse(r.json);
  ASSERT_EQ(reply.size(), 4u) << r.json;
  EXPECT_TRUE(reply[0]["book_uuid"].is_string());
  EXPECT_TRUE(reply[1]["book_uuid"].is_string());
  EXPECT_EQ(reply[2],
            nlohmann::json::parse(R"({"book_uuid":null,"already_imported":false,)"
                                  R"("skipped_file":"more.zip","skip_reason":"nested_archive"})"));
  EXPECT_EQ(reply[3], nlohmann::json::parse(
                          R"({"book_uuid":null,"already_imported":false,)"
                          R"("skipped_file":"Notes copy.md","skip_reason":"duplicate_file"})"));
  // For an imported book the key is missing altogether, not null as book_uuid is for a skipped
  // file.
  EXPECT_FALSE(reply[0].contains("skipped_file"));
  wait_for_background();
  EXPECT_EQ(staged_count(), 0u);

  // With no book beside the nested archive there is nothing to import, so the same finding that
  // was a reply entry above is now an error for the whole call.
  const fs::path nested_only = pick_zip("nested.zip", {{"inner.zip", empty_zip}});
  auto refused = call("import_and_process_books", {{"filePaths", {nested_only.string()}}});
  EXPECT_EQ(refused.json,
            error_json("nested_archives_only",
                       "inner.zip: a ZIP archive inside a ZIP archive is not unpacked",
                       {{"names", "inner.zip"}}));
  EXPECT_EQ(staged_count(), 0u);
}

// Leaves FictionBook unclosed so that a caller can add binary elements first; each caller must
// append the closing tag. The text refers to the entity w, which is declared only when a doctype
// passes it in.
std::string fb2_book(const std::string& title, const std::string& doctype = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + doctype +
         "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
         "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>" +
         title + "</book-title><coverpage><image l:href=\"#p\"/></coverpage></title-info>" +
         "</description><body><section><p>Text of " + title + " &w;.</p></section></body>";
}

// Hostile FB2 books: one that declares entities imports (it opens with the
// declarations passed over); one whose picture decodes past the bound the
// reader opens is refused at import, without holding the file several times
// over; a file that is no book fails naming the file the user picked, not
// the copy in the data folder; and the next good book imports.
TEST_F(ImportCommandTest, HostileBooksImportOrFailNamingTheUsersFile) {
  const fs::path declared =
      pick("Declared.fb2",
           fb2_book("Declared", "<!DOCTYPE FictionBook [<!ENTITY w \"<i>a</i><i>a</i>\">]>") +
               "</FictionBook>");
  // Base64 of one byte more than the bound, written out in pieces.
  const fs::path picture = dir_ / "picked" / "Picture.fb2";
  {
    std::ofstream out(picture, std::ios::binary);
    out << fb2_book("Picture") << "<binary id=\"p\" content-type=\"image/png\">";
    // Base64 takes 4 digits for every 3 bytes, rounded up. With the limit of 134217728 named in
    // the expected message, 134217731 / 3 gives 44739243 groups, or 178956972 digits, which decode
    // to 134217729 bytes, one over the limit.
    const std::uint64_t digits = (formats::fb2::kFb2BinaryLimit + 1 + 2) / 3 * 4;
    // Writing 1 MiB at a time keeps the test from holding the whole picture itself. Here that
    // makes 170 full pieces and a last one of 699052 digits.
    const std::string piece(std::size_t{1} << 20, 'A');
    for (std::uint64_t left = digits; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, piece.size());
      out.write(piece.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    out << "</binary></FictionBook>";
  }
  // Begins with the signature of a ZIP entry and then breaks off, so it fails as
  // "truncated_archive", while the file without any signature in
  // FailedJobIsListedRetriedAndCleared fails as "invalid_archive".
  const fs::path broken = pick("Broken.epub", "PK\x03\x04 not a whole archive");

  // VmHWM only ever grows until it is reset, so without this it could report a peak from an
  // earlier test or from building the files.
  ASSERT_TRUE(test_memory::reset_peak_resident_bytes());
  const std::uint64_t before = test_memory::resident_bytes("VmRSS");
  // The call succeeds although two of the books are bad, because their contents are read by the
  // background jobs.
  auto r = call("import_and_process_books",
                {{"filePaths", {declared.string(), picture.string(), broken.string()}}});
  ASSERT_TRUE(r.ok) << r.json;
  wait_for_background();
  const std::uint64_t peak = test_memory::resident_bytes("VmHWM");
  // The file is read once and the picture refused before it is collected.
  EXPECT_LT(peak - std::min(peak, before), fs::file_size(picture) * 5 / 4);

  struct Outcome {
    const char* title;
    const char* status;
    const char* failure_code;
    const char* detail;
  };
  // The rows stand in the order of the picked files, because reply[i] is matched with outcomes[i].
  // The detail is compared as a prefix, so what follows the file name may vary.
  const Outcome outcomes[] = {
      {"Declared", "done", "", ""},
      {"Picture.fb2", "failed", "file_too_large",
       "FB2 binary (picture) holds more than 134217728 bytes"},
      {"Broken.epub", "failed", "truncated_archive", "cannot open EPUB zip: Broken.epub: "},
  };
  const auto reply = nlohmann::json::parse(r.json);
  auto listed = nlohmann::json::parse(call("list_activity_jobs").json);
  for (std::size_t i = 0; i < std::size(outcomes); ++i) {
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(o.title);
    const std::string book = reply[i]["book_uuid"];
    EXPECT_EQ(text("SELECT status FROM book_import_jobs WHERE book_uuid = '" + book + "'"),
              o.status);
    if (std::string_view(o.status) == "done") {
      EXPECT_EQ(text("SELECT title FROM books WHERE uuid = '" + book + "'"), o.title);
      continue;
    }
    // Looked up by book_uuid, since the list holds no promise of following the order of the picks.
    const auto job = std::find_if(listed.begin(), listed.end(),
                                  [&](const auto& j) { return j["book_uuid"] == book; });
    ASSERT_NE(job, listed.end()) << listed.dump();
    // A failed job is listed under the picked file's name: "Picture.fb2", not the title "Picture"
    // inside the book.
    EXPECT_EQ((*job)["title"], o.title);
    EXPECT_EQ((*job)["failure_code"], o.failure_code);
    const std::string detail = (*job)["error_detail"];
    EXPECT_TRUE(detail.starts_with(o.detail)) << detail;
    // Neither the data folder's path nor the name of its staging folder may show up in the
    // message, and the stored last_error must be the same text as the listed one.
    EXPECT_EQ(detail.find((dir_ / "app").string()), std::string::npos) << detail;
    EXPECT_EQ(detail.find("incoming"), std::string::npos) << detail;
    EXPECT_EQ(text("SELECT last_error FROM book_import_jobs WHERE book_uuid = '" + book + "'"),
              detail);
  }
  // Only "Declared" became a book; the failed jobs leave no row in books.
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM books"), "1");

  // Without a doctype the entity w is undeclared here, and the book has to import all the same.
  auto next =
      call("import_and_process_books",
           {{"filePaths", {pick("Next.fb2", fb2_book("Next") + "</FictionBook>").string()}}});
  ASSERT_TRUE(next.ok) << next.json;
  wait_for_background();
  const std::string book = nlohmann::json::parse(next.json)[0]["book_uuid"];
  EXPECT_EQ(text("SELECT title FROM books WHERE uuid = '" + book + "'"), "Next");
}

TEST_F(ImportCommandTest, FailedJobIsListedRetriedAndCleared) {
  fs::path broken = pick("broken.epub", "not a zip at all");
  auto r = call("import_and_process_books", {{"filePaths", {broken.string()}}});
  ASSERT_TRUE(r.ok) << r.json;
  const std::string book = nlohmann::json::parse(r.json)[0]["book_uuid"];
  wait_for_background();
  auto listed = call("list_activity_jobs");
  ASSERT_TRUE(listed.ok) << listed.json;
  auto list = nlohmann::json::parse(listed.json);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "Failed");
  EXPECT_EQ(list[0]["failure_code"], "invalid_archive");
  // Drops the events of the import, so that events[0] below belongs to the retry.
  app_->take_events();
  auto retried = call("retry_book_import_job", {{"bookUuid", book}});
  ASSERT_TRUE(retried.ok) << retried.json;
  auto events = app_->take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].payload["active_jobs"].size(), 1u);
  wait_for_background();
  // The file is still broken, so the retry fails again. The staged copy stays through both
  // failures and is removed only when the failed job is cleared.
  EXPECT_EQ(text("SELECT status FROM book_import_jobs"), "failed");
  EXPECT_EQ(staged_count(), 1u);
  auto cleared = call("clear_failed_activity_jobs");
  ASSERT_TRUE(cleared.ok) << cleared.json;
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_import_jobs"), "0");
  EXPECT_EQ(staged_count(), 0u);
}

}  // namespace
}  // namespace bq::app::testing
