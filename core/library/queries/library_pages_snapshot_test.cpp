// Every library page over one generated library, compared with digests
// recorded from an earlier build: each case pages a listing from its start,
// then again after a sample of its entries (and after every folder), in one
// order and direction. A changed digest means some page of the case differs
// item for item or in its cursor, revision or flags.
//
// BQ_PAGES_SNAPSHOT_DUMP=<dir> writes the pages of every case to
// <dir>/<case>.txt, for comparing two builds with diff.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/db/rows/shelf/tag_rows.h"
#include "core/db/schema.h"
#include "core/library/queries/library_book_pages.h"
#include "core/library/queries/library_rows_test_support.h"
#include "core/library/queries/library_selection.h"
#include "core/library/queries/library_shelf_page.h"
#include "core/library/queries/queries_test_support.h"
#include "core/utils/sha256.h"

namespace bq::library::queries {
namespace {

using domain::LibrarySortField;
using domain::LibrarySortOrder;
using test_support::exec_sql;
using test_support::insert_book;
using test_support::insert_folder;
using test_support::insert_membership;
using test_support::insert_tag;

constexpr int kBooks = 420;

std::string book_uuid(int i, std::mt19937_64& rng) {
  // The random half makes uuid order differ from index order, so ties broken by uuid do not follow
  // insertion. The suffix keeps uuids distinct even if two random halves agree, and lets a reader
  // of a dump find the index: b017 is book 17.
  return fmt::format("{:08x}-b{:03}", rng() & 0xffffffff, i);
}

// A library with clashing keys in every order: equal titles in several
// letter cases, equal times, sizes and reading times, blank and padded
// authors, statistics rows without a reading time or with 0, pinned books in
// and out of folders, a folder whose name equals a book's title, a folder
// whose latest reading equals a book's, tombstoned and dangling memberships,
// an empty and a deleted folder, and tags typed in several cases, some
// deleted. Titles with letters that only a full lower-casing folds stay
// inside folders.
void fill_library(db::Connection& conn) {
  exec_sql(conn, "BEGIN");
  // The fixed seed gives the same sequence on each run. Every rng() call takes the next value, so
  // adding, removing or moving one, or changing a branch that contains one, alters the books that
  // follow and with them the digests.
  std::mt19937_64 rng(20261227);
  const std::vector<std::string> words = {"river",  "Stone", "night",  "Garden",  "silver",
                                          "Winter", "echo",  "HARBOR", "lantern", "Quiet",
                                          "ember",  "North", "atlas",  "Paper",   "salt"};
  // SQLite's own lower() and NOCASE fold ASCII letters alone, so É and é stay different there.
  // Only filed books get these words.
  const std::vector<std::string> folded = {"Émile", "éclair", "Ørsted", "Ärger", "ÉCOLE"};
  std::vector<std::string> uuids;
  for (int i = 0; i < kBooks; ++i) uuids.push_back(book_uuid(i, rng));

  // Decides the folder from the index alone, so the title step, the inserts and the final check
  // agree. The rules are tried in order: book 17 goes to the deleted folder, book 13 meets both
  // later rules and goes to folder-00, book 24 gets 1 + 2 % 9 and so folder-03, and book 1 stays
  // unfiled. folder-10 is out of reach, since 1 + n % 9 is at most 9.
  const auto folder_of = [](int i) -> std::optional<std::string> {
    if (i == 17) return std::string("folder-deleted");
    if (i % 3 == 1 && i < 390 && i != 1) return std::string("folder-00");
    if (i % 11 == 2) return fmt::format("folder-{:02}", 1 + (i / 11) % 9);
    return std::nullopt;
  };

  for (int i = 0; i < kBooks; ++i) {
    const bool filed = folder_of(i).has_value();
    std::string title;
    // The branches are tried in order and draw zero, one or two random values. Book 9 equals the
    // name of folder-00 apart from case. Books 0, 41 and 82 get the three spellings of Same Title,
    // and books 37 and 222 both become 河流 2.
    if (i == 9) {
      title = "harbor";
    } else if (i % 41 == 0) {
      const char* same[] = {"Same Title", "same title", "SAME TITLE"};
      title = same[(i / 41) % 3];
    } else if (i % 37 == 0) {
      title = fmt::format("河流 {}", i % 5);
    } else if (filed && i % 7 == 0) {
      title = fmt::format("{} {}", folded[rng() % folded.size()], i % 4);
    } else {
      title = fmt::format("{} {}", words[rng() % words.size()], words[rng() % words.size()]);
    }
    std::optional<std::string> author;
    // About one book in ten each has no author, an empty one, a padded Author 3 and a lower-case
    // one. The rest spread over Author 0 to Author 11, so a plain Author 3 can come up there too.
    switch (rng() % 10) {
      case 0:
        break;
      case 1:
        author = "";
        break;
      case 2:
        author = "  Author 3 ";
        break;
      case 3:
        author = "author 3";
        break;
      default:
        author = fmt::format("Author {}", rng() % 12);
    }
    int64_t size = static_cast<int64_t>(rng() % 5000000);
    // Roughly a fifth of the books get a size of 0, 1000 or 2000 in place of the random one, which
    // produces many equal sizes.
    if (rng() % 5 == 0) size = 1000 * static_cast<int64_t>(rng() % 3);
    int64_t added = 1700000000 + static_cast<int64_t>(rng() % 100000);
    if (i % 29 == 0) added = 1700050000;
    // Four of these are unfiled (3, 50, 77 and 140), while 222 lies in folder-03 and 301 in
    // folder-00, so pinned books occur both outside and inside folders.
    const bool pinned = i == 3 || i == 50 || i == 77 || i == 140 || i == 222 || i == 301;
    insert_book(conn, uuids[i], title, added, size, pinned, author);

    // Some four in ten books get no statistics row here, which is a different case from a row
    // whose reading time is null or 0.
    if (rng() % 10 < 6) {
      std::optional<int64_t> read;
      // One draw in eight each gives a time of 0, no time at all (case 1 leaves read empty) and a
      // time shared with other books. The remaining times lie at or after the moment the book was
      // added, by less than 300000.
      switch (rng() % 8) {
        case 0:
          read = 0;
          break;
        case 1:
          break;
        case 2:
          read = 1700200000;
          break;
        default:
          read = added + static_cast<int64_t>(rng() % 300000);
      }
      std::optional<int64_t> finished;
      // The draw happens only when there is a reading time, because && stops at an empty read. A
      // time of 0 counts as present, since the test asks whether the optional holds a value, and
      // gives a finish at 50.
      if (read && rng() % 4 == 0) finished = *read + 50;
      auto stmt = conn.prepare(
          "INSERT INTO book_stats(book_uuid, last_read_at, finished_at, reading_session_count, "
          "updated_at) VALUES(?1, ?2, ?3, ?4, ?5)");
      ASSERT_TRUE(stmt);
      stmt->bind_all(uuids[i], read, finished, static_cast<int64_t>(rng() % 4),
                     read.value_or(added));
      ASSERT_TRUE(stmt->run());
    }
    // The condition comes down to i % 8 == 0: book 0 is tagged Sea, book 8 sea and book 24 Sea
    // again, spellings that share one normalized name. Multiples of 72 get Quiet as well.
    if (i % 4 == 0 && i % 8 != 4) insert_tag(conn, uuids[i], i % 3 == 0 ? "Sea" : "sea");
    if (i % 9 == 0) insert_tag(conn, uuids[i], "Quiet");
  }
  // Tag rows that were deleted.
  for (int i = 4; i < kBooks; i += 16) {
    // Books 4, 20, 36 and so on leave remainder 4 when divided by 8, so the loop above gave them
    // no sea tag, and the row deleted here is their only one for that name.
    insert_tag(conn, uuids[i], "SEA");
    exec_sql(conn, fmt::format("UPDATE book_tags SET deleted_at = 5 WHERE book_uuid = '{}' AND "
                               "normalized_name = 'sea'",
                               uuids[i]));
  }

  // The position in this list becomes the uuid, so Harbor is folder-00 and empty is folder-10;
  // reordering the list would give the books of a folder another name. folder-02 and folder-03
  // share a time, and the names mix cases so that byte order and case-blind order differ.
  const std::vector<std::pair<std::string, int64_t>> folders = {
      {"Harbor", 1700001000},     {"amber shelf", 1700002000}, {"Zebra", 1700003000},
      {"河流 shelf", 1700003000}, {"quiet", 1700004000},       {"Night", 1700005000},
      {"salt", 1700006000},       {"Ember", 1700007000},       {"paper trail", 1700008000},
      {"Atlas", 1700009000},      {"empty", 1700010000}};
  for (size_t f = 0; f < folders.size(); ++f) {
    insert_folder(conn, fmt::format("folder-{:02}", f), folders[f].first, folders[f].second);
  }
  insert_folder(conn, "folder-deleted", "Gone", 1700000500);
  exec_sql(conn, "UPDATE book_folders SET deleted_at = 9 WHERE uuid = 'folder-deleted'");

  for (int i = 0; i < kBooks; ++i) {
    if (auto folder = folder_of(i)) insert_membership(conn, uuids[i], *folder);
  }
  // Tombstones of books taken out of a folder, and a live row without a folder.
  for (int i = 5; i < kBooks; i += 13) {
    // A filed book already has its row from the loop above. Book 5 gets a tombstone, while book 31
    // is in folder-00 and is skipped.
    if (folder_of(i)) continue;
    exec_sql(conn, fmt::format("INSERT INTO book_folder_memberships(book_uuid, folder_uuid, "
                               "updated_at, deleted_at) VALUES('{}', NULL, 2, 2)",
                               uuids[i]));
  }
  // Book 21 is not among the books of the loop above (5, 18, 31 and so on), so this is its one
  // row. With deleted_at unset it is live, yet it names no folder.
  exec_sql(conn, fmt::format("INSERT INTO book_folder_memberships(book_uuid, folder_uuid, "
                             "updated_at) VALUES('{}', NULL, 3)",
                             uuids[21]));

  // Book 11 (unfiled) was last read at the same second as the latest book of
  // folder 5, and book 15 (unfiled) is as large as all of folder 6.
  exec_sql(conn, fmt::format("INSERT INTO book_stats(book_uuid, last_read_at, updated_at) "
                             "VALUES('{}', 1700777777, 1700777777) ON CONFLICT(book_uuid) DO "
                             "UPDATE SET last_read_at = 1700777777",
                             uuids[11]));
  exec_sql(conn,
           "INSERT INTO book_stats(book_uuid, last_read_at, updated_at) "
           "SELECT book_uuid, 1700777777, 1700777777 FROM book_folder_memberships "
           "WHERE folder_uuid = 'folder-05' ORDER BY book_uuid LIMIT 1 "
           "ON CONFLICT(book_uuid) DO UPDATE SET last_read_at = 1700777777");
  // The members of folder-06 are books 57, 156, 255 and 354, so the sum does not include book 15
  // or depend on its old size. The sizes have to be final by now; changing one of them later would
  // break the tie.
  exec_sql(conn, fmt::format("UPDATE books SET size = (SELECT SUM(b.size) FROM books b JOIN "
                             "book_folder_memberships m ON m.book_uuid = b.uuid WHERE "
                             "m.folder_uuid = 'folder-06') WHERE uuid = '{}'",
                             uuids[15]));
  // Fields that only some listings carry in their book records.
  exec_sql(conn,
           "UPDATE books SET publisher = 'Pub ' || (rowid % 5), description = 'About ' || "
           "title WHERE rowid % 3 = 0");
  // Runs once the statistics rows are all in place, including those added by the upserts above.
  // Choosing by rowid remainder leaves some records with these fields and others without.
  exec_sql(conn,
           "UPDATE book_stats SET last_cfi = 'epubcfi(/6/' || (rowid % 9) || ')', "
           "last_href = 'ch.xhtml', user_comment = 'noted' WHERE rowid % 2 = 0");
  exec_sql(conn,
           "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) "
           "SELECT uuid, 'rev-' || rowid, 1 FROM books WHERE rowid % 7 = 0");
  exec_sql(conn, "COMMIT");
  // The statements above count on these books being unfiled. If folder_of changes so that one of
  // them gets a folder, this names the book instead of leaving only changed digests to explain.
  for (int i : {9, 11, 15, 21}) ASSERT_FALSE(folder_of(i)) << i;
}

// One listing paged from its start and after chosen entries.
struct PagedListing {
  // The page after the given cursor (none: the first page) as text, its
  // entry anchors (the cursor `last_uuid` of each entry) and its next cursor.
  struct Page {
    // Holds the whole page as JSON, or the error text if the page could not be read; this is what
    // ends up in the digest.
    std::string text;
    std::vector<std::string> anchors;
    // Runs parallel to anchors, true for a folder entry; page_through reads both with one index,
    // so they must have the same length.
    std::vector<bool> folders;
    // Empty on the last page and also after an error, so paging stops in both cases.
    std::optional<std::string> next_cursor;
  };
  std::function<Page(const std::optional<std::string>&)> page;
  // The cursor that continues after the entry named by an anchor.
  std::function<std::string(const std::string&)> cursor_after;
};

template <class T>
std::string error_text(const Result<T>& result) {
  // An error becomes ordinary snapshot text, so a listing that is refused has a digest like the
  // others and a changed message shows up.
  return "error: " + result.error().display();
}

// Wraps one book query as a PagedListing. The closures copy the query, the order and the scope but
// hold the connection by reference, so it must outlive the listing. The scope must match what the
// query expects, because cursor_after writes it into cursors without asking the query.
PagedListing book_listing(
    db::Connection& conn,
    const std::function<Result<LibraryBookPage>(const std::optional<std::string>&)>& get,
    LibrarySortField field, LibrarySortOrder order, std::optional<std::string> scope) {
  PagedListing listing;
  listing.page = [get](const std::optional<std::string>& cursor) {
    PagedListing::Page out;
    auto page = get(cursor);
    if (!page) {
      out.text = error_text(page);
      return out;
    }
    out.text = json::write(*page);
    for (const auto& book : page->items) {
      out.anchors.push_back(book.uuid);
      out.folders.push_back(false);
    }
    out.next_cursor = page->next_cursor;
    return out;
  };
  listing.cursor_after = [&conn, field, order, scope](const std::string& anchor) {
    // The revision is read afresh for each cursor. As long as nothing writes between pages, it
    // equals the one of the pages already read. If it cannot be read, the test fails and an empty
    // revision goes into the cursor.
    auto revision = library_projection_revision(conn, field);
    EXPECT_TRUE(revision);
    return encode_library_page_cursor(
        LibraryPageCursor{field, order, anchor, revision.value_or(""), scope});
  };
  return listing;
}

PagedListing shelf_listing(db::Connection& conn, LibrarySortField field, LibrarySortOrder order,
                           std::optional<std::string> tag) {
  PagedListing listing;
  const bool manual = field == LibrarySortField::kManual;
  listing.page = [&conn, field, order, tag, manual](const std::optional<std::string>& cursor) {
    PagedListing::Page out;
    auto page = tag ? get_tagged_library_shelf_page(conn, *tag, field, order, cursor)
                    : get_library_shelf_page(conn, field, order, cursor, std::nullopt);
    if (!page) {
      out.text = error_text(page);
      return out;
    }
    for (const auto& entry : page->entries) {
      const bool folder = std::holds_alternative<LibraryFolderSummary>(entry);
      const std::string& uuid = shelf_entry_uuid(entry);
      // In manual order an anchor carries its kind, as in folder:folder-00; in the other orders it
      // is the plain uuid. cursor_after takes these strings unchanged, so the prefix has to be
      // added here.
      out.anchors.push_back(manual ? fmt::format("{}:{}", folder ? "folder" : "book", uuid) : uuid);
      out.folders.push_back(folder);
    }
    // The cursor is copied and the entries are walked before the next line moves the page into
    // to_shelf_page; reading them afterwards would use a moved-from object.
    out.next_cursor = page->next_cursor;
    out.text = json::write(to_shelf_page(std::move(*page)));
    return out;
  };
  listing.cursor_after = [&conn, field, order, tag](const std::string& anchor) {
    auto revision = library_projection_revision(conn, field);
    EXPECT_TRUE(revision);
    std::optional<std::string> scope;
    // The shelf cursor carries the normalized tag, so a request for Sea uses the scope tag:sea.
    // Calling value() presumes a tag that can be normalized.
    if (tag) scope = "tag:" + db::normalize_tag_name(*tag).value().normalized_name;
    return encode_library_page_cursor(
        LibraryPageCursor{field, order, anchor, revision.value_or(""), scope});
  };
  return listing;
}

// The pages of the listing from its start, then after every 17th entry,
// every folder and the last entry.
std::string page_through(const PagedListing& listing) {
  // The first loop gathers the entries of the pages it reads, and the second restarts the listing
  // after some of them. An empty listing gives just page 0.
  std::string out;
  std::vector<std::string> anchors;
  std::vector<bool> folders;
  std::optional<std::string> cursor;
  // At most 12 pages are read, which also ends the loop if a cursor keeps leading back to the same
  // page. Entries past the twelfth page are neither listed nor used as anchors.
  for (int n = 0; n < 12; ++n) {
    PagedListing::Page page = listing.page(cursor);
    out += fmt::format("page {}\n{}\n", n, page.text);
    anchors.insert(anchors.end(), page.anchors.begin(), page.anchors.end());
    folders.insert(folders.end(), page.folders.begin(), page.folders.end());
    if (!page.next_cursor) break;
    cursor = page.next_cursor;
  }
  for (size_t i = 0; i < anchors.size(); ++i) {
    // With 40 books and no folders, this continues after entries 0, 17, 34 and 39. These positions
    // need not be page ends, so they test starting points that following next_cursor alone would
    // not reach.
    if (i % 17 != 0 && !folders[i] && i + 1 != anchors.size()) continue;
    out += fmt::format("after {}\n{}\n", anchors[i],
                       listing.page(listing.cursor_after(anchors[i])).text);
  }
  return out;
}

struct Case {
  // Serves as the key in expected_digests and, with slashes replaced, as the name of the dump
  // file, so it must be unique.
  std::string name;
  // Runs the queries only when called, so a failure is reported under the name of its case.
  std::function<std::string()> pages;
};

// Builds the list without reading the library. Each sort case adds seven book listings, three
// shelves and one list of folder summaries; the five selections take no sort order and are added
// once at the end. The closures refer to conn, which must stay open until they have run.
std::vector<Case> all_cases(db::Connection& conn) {
  std::vector<Case> cases;
  for (const auto& sort : test_support::all_sort_cases()) {
    const auto field = sort.field;
    const auto order = sort.order;
    const std::string suffix = test_support::sort_case_name(sort);
    // This helper is called at once and may capture by reference, but the closure it stores runs
    // after the loop has moved on. That one therefore copies the query, the order and the scope.
    const auto add_book_case =
        [&](std::string scope_name, std::optional<std::string> scope,
            std::function<Result<LibraryBookPage>(const std::optional<std::string>&)> get) {
          cases.push_back(
              {fmt::format("book/{}/{}", scope_name, suffix), [&conn, get, field, order, scope] {
                 return page_through(book_listing(conn, get, field, order, scope));
               }});
        };
    add_book_case("all", std::nullopt, [&conn, field, order](const auto& cursor) {
      return get_library_book_page(conn, field, order, cursor);
    });
    // The scope is the tag as typed, tag:Sea, while the tagged folder and tagged shelf cases use
    // the normalized sea.
    add_book_case("tag-Sea", "tag:Sea", [&conn, field, order](const auto& cursor) {
      return get_tag_book_page(conn, "Sea", field, order, cursor);
    });
    add_book_case("author-3", "author: Author 3", [&conn, field, order](const auto& cursor) {
      return get_author_book_page(conn, " Author 3", field, order, cursor);
    });
    // folder-00 is the large folder with 129 books, folder-03 holds books 24, 123, 222 and 321,
    // and folder-deleted is a deleted folder that a membership still points at.
    for (const char* folder : {"folder-00", "folder-03", "folder-deleted"}) {
      add_book_case(folder, fmt::format("folder:{}", folder),
                    [&conn, field, order, folder = std::string(folder)](const auto& cursor) {
                      return get_folder_book_page(conn, folder, field, order, cursor);
                    });
    }
    add_book_case(
        "folder-00-tag-SEA", "folder:folder-00:tag:sea", [&conn, field, order](const auto& cursor) {
          return get_tagged_folder_book_page(conn, "folder-00", "SEA", field, order, cursor);
        });
    // No tag means the shelf of the whole library, named all. The tags are asked for as Sea and
    // quiet, although the books carry Sea, sea and Quiet, so matching has to ignore case.
    for (std::optional<std::string> tag :
         {std::optional<std::string>(), std::optional<std::string>("Sea"),
          std::optional<std::string>("quiet")}) {
      cases.push_back(
          {fmt::format("shelf/{}/{}", tag.value_or("all"), suffix), [&conn, field, order, tag] {
             return page_through(shelf_listing(conn, field, order, tag));
           }});
    }
    // Summaries come in one piece without a cursor, so each becomes a line of text, with recent_at
    // written after its JSON.
    cases.push_back({fmt::format("folder-summaries/{}", suffix), [&conn, field, order] {
                       auto summaries = get_book_folder_summaries(conn, field, order);
                       if (!summaries) return error_text(summaries);
                       std::string out;
                       for (auto& summary : *summaries) {
                         out += json::write(summary) + fmt::format(" {}\n", summary.recent_at);
                       }
                       return out;
                     }});
  }
  // folder-10 exists but has no books. The tag is given once with padding and once in lower case,
  // and the padding stays in the case name, so that digest key contains the spaces too.
  for (auto [folder, tag] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
           {std::nullopt, std::nullopt},
           {"folder-00", std::nullopt},
           {std::nullopt, " Sea "},
           {"folder-00", "sea"},
           {"folder-10", std::nullopt}}) {
    cases.push_back(
        {fmt::format("selectable/{}/{}", folder.value_or("unfiled"), tag.value_or("untagged")),
         [&conn, folder, tag] {
           auto ids = get_selectable_library_book_ids(conn, folder, tag);
           if (!ids) return error_text(ids);
           // The ids are joined in the order returned, so a different order changes the digest
           // just as a missing id does.
           return fmt::format("{}", fmt::join(*ids, "\n"));
         }});
  }
  return cases;
}

// Recorded from the build before the pages were read from their keys
// tables; a case that changes on purpose is recorded again from the
// failure message.
const std::map<std::string, std::string>& expected_digests() {
  // Built on the first call and shared by both tests. It has 137 entries: eleven listings for each
  // of twelve orders, plus five selections. Keys must equal the case names character by character.
  // Cases with the same text have the same digest, as book/tag-Sea/manual does ascending and
  // descending.
  static const std::map<std::string, std::string> kDigests = {
      {"book/all/recent_read/ascending",
       "fd698467b7488d0fd646746b184a464eb0edee59ce8f4d938598f5dac8abf42d"},
      {"book/tag-Sea/recent_read/ascending",
       "53c63d250e993007be593881d1bc1cb380366d428749fe695050048ef2d65602"},
      {"book/author-3/recent_read/ascending",
       "8209f03895a7cebab673ea715bcc86aa5e6cc16c6442a65ecb62ea26e29c1c64"},
      {"book/folder-00/recent_read/ascending",
       "5f8a6bca5043cf44d9c021ea1fd281817e6335219d7c8d9a56fd111ce74bf0fd"},
      {"book/folder-03/recent_read/ascending",
       "317836af377c59b29f0c9762d3c8d611da16be7116525091f1e46b622e2e94c7"},
      {"book/folder-deleted/recent_read/ascending",
       "d92f8e52f72bdd74e41331184a5511a92e69fb5336ffcbf18e9d5e59ab534435"},
      {"book/folder-00-tag-SEA/recent_read/ascending",
       "0d9b8f130311e15a23b9cad1808b818694d5417724f6dfce432dfb51949d7280"},
      {"shelf/all/recent_read/ascending",
       "2d12ea0b815f51ca9a67972027a5a53ff14fe861d33e79841b6c3bb62fdb973a"},
      {"shelf/Sea/recent_read/ascending",
       "bc1cd2ba2ebd3cc351286ba79ea99a0d86dc022e7ecdd5807d763f8cb67811e7"},
      {"shelf/quiet/recent_read/ascending",
       "c21b8130ff8d570ae48fd9342cb5a545619957740203ceaec98c0fb582dad423"},
      {"folder-summaries/recent_read/ascending",
       "502e9644c79dfbeb4a6b2223221235df6877b10b1e100d17ff693242f2059788"},
      {"book/all/recent_read/descending",
       "a59a9357476051e401d3341246e28d7664863c5d2e115aa566a86926538928ae"},
      {"book/tag-Sea/recent_read/descending",
       "18bbbf13078fde11ed26f9fc4c132ef5417cc6d6f15768add0ef5a4d03d52eeb"},
      {"book/author-3/recent_read/descending",
       "b32756c6d72b204192e59cdaa1b9e7c287746e3e6968e78e707c90c8c5b2ca57"},
      {"book/folder-00/recent_read/descending",
       "eaf62a1dd35ee08b6df0244e3a0fd2bcf078f6fa4f7ccd217d01442ff4312151"},
      {"book/folder-03/recent_read/descending",
       "f29269f3b4123994a4a0662c791631a6d676ead7819556a86a441bcb26c54d72"},
      {"book/folder-deleted/recent_read/descending",
       "d92f8e52f72bdd74e41331184a5511a92e69fb5336ffcbf18e9d5e59ab534435"},
      {"book/folder-00-tag-SEA/recent_read/descending",
       "98852b227c5fabe048cbe18f9f6cea31c86995ee2165ee5787dfdd10795e67bd"},
      {"shelf/all/recent_read/descending",
       "0061e059ff3050fd6ff92ee42b2be7faa2e1e0cbfddb4482a3445fd8c76b8244"},
      {"shelf/Sea/recent_read/descending",
       "e599ff1ca0abbf42b7181f0cb3595d0a7225b08c2e17d62e288b101870cb0148"},
      {"shelf/quiet/recent_read/descending",
       "0917eab8a7e738bb32ba58b16c06137b744e31e6fe17862d32dea50f1be1a453"},
      {"folder-summaries/recent_read/descending",
       "795fb81c09bf9ab2c505fd7b323c4ac13428477474fb4de49a846f21a7b1c600"},
      {"book/all/added_time/ascending",
       "c82ce8ab5e8ccd1e19744832c8ff2c19b7a81cda162439ab2f8e34e1e0a9e148"},
      {"book/tag-Sea/added_time/ascending",
       "37ff33215fe2d31970c352e91360755f86286954e89898531229cd75cafc673d"},
      {"book/author-3/added_time/ascending",
       "70a439e65af9f0f6da61cb8d46905d3e7823d7a7b08680fb47c2baf9d9e29d17"},
      {"book/folder-00/added_time/ascending",
       "5fbd6f4d99627fb2ee0d7e4baf8fef8f990727088a43c743223f83a67c181f06"},
      {"book/folder-03/added_time/ascending",
       "781a980f1f26dea03217bd3ed38323c98cd92afca104552c8b9a10793d55a8c0"},
      {"book/folder-deleted/added_time/ascending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/added_time/ascending",
       "87a96dae4546b58d8cefb4f02ff60c8377e53a38fb3db2b32a796f1bf99a03e5"},
      {"shelf/all/added_time/ascending",
       "aae01b9c430fae10b3cdf7b5edeb5e13f6f9ba534d2ed05977f5cf53136a77f9"},
      {"shelf/Sea/added_time/ascending",
       "37b8b156440e2a099fa229038774bc33a599b7ca39b4d77e9919928061bbd2c9"},
      {"shelf/quiet/added_time/ascending",
       "5e9d07ac9d31ac4607c6ba52908b7b69f1cad108cfa430ac0f26e48aa98b212c"},
      {"folder-summaries/added_time/ascending",
       "ce489ffa74c620252f55251394b46a652a7ccf3410877df60f99b72b45cf89af"},
      {"book/all/added_time/descending",
       "869f272a1bbf479daf91d618186cff5d9ef1b7d9a3ed983b78a9259c3c349b42"},
      {"book/tag-Sea/added_time/descending",
       "95246850fce0a65b2b62b9940fba895d5b6d766b7df99f1a01e0c3fdb9a82533"},
      {"book/author-3/added_time/descending",
       "4659b8aaa822837cf9e9fb9d69dcd0cc19ce3a4fb39ae7b322af388ba78939e7"},
      {"book/folder-00/added_time/descending",
       "04466be024563eab17139862ad8951ce83d1c804fc14a9edb8e0b3003fe70d63"},
      {"book/folder-03/added_time/descending",
       "2cb49140e5faf6e5ffdb45d2fdd424b854c34693ab148ee228eaac1003d7a199"},
      {"book/folder-deleted/added_time/descending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/added_time/descending",
       "3ca1d3fd61bb45b448d039510cb7114d87d415b29916f17d65c92f03c3e81dcb"},
      {"shelf/all/added_time/descending",
       "d30424a7f6908c6c04641600a5b1693280213f55ac4deb303d69eeeb8752d8fc"},
      {"shelf/Sea/added_time/descending",
       "bd69ffa7fbd0b5da39adead11f60a8a80d4cdec04832945887f1010f741b73ca"},
      {"shelf/quiet/added_time/descending",
       "595050a8037056b04d9a93058b23c82b1c2dd295093536ce063a36cb390dcc79"},
      {"folder-summaries/added_time/descending",
       "f96c344f3012cab00a4a8ba327ac67ea0c758ae125b3db6c9b142c5f2029b0c9"},
      {"book/all/title/ascending",
       "cd2c4c0f378fff7fc871cb1b7568a8b069aaf60cf63a98044f77e1c4b41ecf84"},
      {"book/tag-Sea/title/ascending",
       "32c812f9b52e202cf256331f14060ae808649d9674c1aa5ed4a89cee36ad4016"},
      {"book/author-3/title/ascending",
       "b55d8e0f1442607a29a6a35cfa92dff4c9607a89b1b56699c09724183ffdf306"},
      {"book/folder-00/title/ascending",
       "0cf20b959dad0c281617560762aff54c52c3cb080041998b5b7d465c64884a47"},
      {"book/folder-03/title/ascending",
       "6f83df9d2002a07872dc4021660e52ae88e6e1b01bb1c1a1f6bf007f8b514132"},
      {"book/folder-deleted/title/ascending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/title/ascending",
       "d511f81884105bc3184082546cfdfe4b9fd30410bbeff98550c6acb6aef7c38a"},
      {"shelf/all/title/ascending",
       "9a4a1c4c0a07da414655a07fad401783759e01bcb1ef15224bfdc634683cef94"},
      {"shelf/Sea/title/ascending",
       "75d1fdf665544823badb831e9bb4f68130a6a3a059f6ea23cb7c429a6bf18154"},
      {"shelf/quiet/title/ascending",
       "5231e84921d4342a5223eee5400840c566135d8dc12f72ee9f2e316e4c3a0429"},
      {"folder-summaries/title/ascending",
       "266c9e163c8fde39349dcba4f1ab6e154b2487ac25e73713f2673fea44a010e4"},
      {"book/all/title/descending",
       "3b423b6c3dc9a54ad61150ad2d7401fc1cfd50d805ae55e935d842c8831610f1"},
      {"book/tag-Sea/title/descending",
       "a00bb8ce2bfe7bbe1b219e877dc7f05e6c44ed60dd51fe8e92566b602d366212"},
      {"book/author-3/title/descending",
       "0ea911eb48583189ca3f4d386d870f527825b7c0984df7e87e376f01a1d52dab"},
      {"book/folder-00/title/descending",
       "28c07344c1ee989ca68124703e9b6c543cd9a5861ea52a7d71a944c0095b3971"},
      {"book/folder-03/title/descending",
       "a765aea9e1b60e55adf436e1c11196517b179b2d7a150fc14cdc054b8b2cd209"},
      {"book/folder-deleted/title/descending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/title/descending",
       "a4efac9bed7230c4ab43da45e33a29823ae496486497e4d3b440e2db749f6532"},
      {"shelf/all/title/descending",
       "116cf586dcbc59b5bdeed208d4a4dea631bf38e6930d6c7d86be5478f0d22f90"},
      {"shelf/Sea/title/descending",
       "75dfbb94ba456b964b88c1ee07fc13704b97045e3fd57dbab559617fa4eb54e5"},
      {"shelf/quiet/title/descending",
       "c9d7fbdfb8422bf68711fed001e2b44f857e5ba1688819db81129ee5f3468ad5"},
      {"folder-summaries/title/descending",
       "494599a3f34395c757aa32751762d18b7d3c44c79e45fa7eaf3b653b30c636ef"},
      {"book/all/author/ascending",
       "ebe5f64620f992f8ea968b0d492c0eef0e04100b666effd481c15df21ebca7f1"},
      {"book/tag-Sea/author/ascending",
       "54daec891c59b6a3f820cce0c0e7d4f1871024f83ef82ee7a6206b0df9a31dbb"},
      {"book/author-3/author/ascending",
       "fb66f1bba8106cb651c54c09450dc087860ef10580c8df224fc4a9c9c65a68bd"},
      {"book/folder-00/author/ascending",
       "e9da0e466131e6237c2f5299e6e3ad1be25d18b1d59d0f432e83d345d8f1f71d"},
      {"book/folder-03/author/ascending",
       "2cb49140e5faf6e5ffdb45d2fdd424b854c34693ab148ee228eaac1003d7a199"},
      {"book/folder-deleted/author/ascending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/author/ascending",
       "9ab8537fee216f79f42c2e3051a7089d8657a22d01d66f382d57d131351d99b8"},
      {"shelf/all/author/ascending",
       "995ff7de3bc7598342a74290d8fc8970b4cbe849c44f22fce352564cdaa139c3"},
      {"shelf/Sea/author/ascending",
       "7bcf48a21f08cd5346a5d22897282ef5c015dd2bd164749c476f4ced5d771e1f"},
      {"shelf/quiet/author/ascending",
       "85407874e3e3dd9c822a9b84caaf987c640b664428cbf11c471366ca33405cc1"},
      {"folder-summaries/author/ascending",
       "415b82a35f724e1849ff6bd3d2b035e6de2155ac6033643b9ac0d0703463dbf0"},
      {"book/all/author/descending",
       "3b5372acd60d3b13672249ae354ef07d58d6d63d8cfa1dbe42deed819d0cf8fd"},
      {"book/tag-Sea/author/descending",
       "2c4b9bf4de0bf8f2e1bfa016cead2c49a61082c8febd4404b422921c65aac47d"},
      {"book/author-3/author/descending",
       "221fd37b8f1e721fc4f03e7cc9a5d0f7a59b251626feebaa29a7c25f6c38f4b4"},
      {"book/folder-00/author/descending",
       "50ef37a704535adafb93911f2d9eb46f33aa9c4e5fcd00ffee34f7850ca1e1fe"},
      {"book/folder-03/author/descending",
       "781a980f1f26dea03217bd3ed38323c98cd92afca104552c8b9a10793d55a8c0"},
      {"book/folder-deleted/author/descending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/author/descending",
       "ac32410053359fa6e3ce4e8a1ac75f936411775c634479ec56c5257b4bc1af4c"},
      {"shelf/all/author/descending",
       "06e789a4f832495d5a04927219045fc82e021113cc88e812ab5b36a81ae67e61"},
      {"shelf/Sea/author/descending",
       "890ed22ef84d4c3d91c26ce0908152642c1dfda979c24c9588007cf4f39c5230"},
      {"shelf/quiet/author/descending",
       "f20986b5e012bd41ad885c49cd42e0f8ef3653feef4cb95218545a0cb4381945"},
      {"folder-summaries/author/descending",
       "48ac2edd7c2380e13979de90a64d70e97830c74990db9476647b7eb7e3638838"},
      {"book/all/size/ascending",
       "9b50ad821610e57f59c8e2aab8cd4b5fa5e86cdac586ee67d39e051a27ffd333"},
      {"book/tag-Sea/size/ascending",
       "aa62ad0c8105d78a3eb618b91e09906ecf4c702c170b4fe309ad056442e95114"},
      {"book/author-3/size/ascending",
       "b0ceb1043f079ac2b7310687132277b8577cf2f1560ce8f57575e4a7544a7c79"},
      {"book/folder-00/size/ascending",
       "1c24d239f7c26e18f1b9104c393377fb673201be33733d2a317f88f9debe3b10"},
      {"book/folder-03/size/ascending",
       "6f83df9d2002a07872dc4021660e52ae88e6e1b01bb1c1a1f6bf007f8b514132"},
      {"book/folder-deleted/size/ascending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/size/ascending",
       "ea9fda47a42ad74630620ae3505380703bebc2930ae454f80a6ba25e94870379"},
      {"shelf/all/size/ascending",
       "dfed107f8004ae5af3a89f8714e1f874002dd23285be2b598679b0c4deb09905"},
      {"shelf/Sea/size/ascending",
       "344cffd7f67b20023404b526c632b51b19fa6eb0e93b9de4cf7f610945aec458"},
      {"shelf/quiet/size/ascending",
       "3c6608da0ac80d7301ba869f6751707eae678a7018022b6b850a874895c3f2be"},
      {"folder-summaries/size/ascending",
       "ab392848f2e47a2cc2c8fd55478e2340c539e1b3ff0a7ae1de2379b52c62f2ae"},
      {"book/all/size/descending",
       "33687d569c22c535cff2be27696a82e24b4348b14c7b448a9115891cb6ad67a5"},
      {"book/tag-Sea/size/descending",
       "872d3900b72635002cf4a5f176c612729e050c1f3c8ace029d545342815ceb6e"},
      {"book/author-3/size/descending",
       "946efefbbaffaa8bc59ac573cdf33d083727997d2b9e5c95dc8690af8ece925d"},
      {"book/folder-00/size/descending",
       "c22f809b631276523305948039a2948c3c91c3b777cb63eb7e6442a94c807dcd"},
      {"book/folder-03/size/descending",
       "a765aea9e1b60e55adf436e1c11196517b179b2d7a150fc14cdc054b8b2cd209"},
      {"book/folder-deleted/size/descending",
       "a1458fab64ed1295045c168fccdf920da93037e1ebf02e7805510ce7bd9455b4"},
      {"book/folder-00-tag-SEA/size/descending",
       "8aabaee080cb610b9cc20b8756792739a6245ef4ee7daa02936ccea02d43bdf2"},
      {"shelf/all/size/descending",
       "0b5897afea56162b57800429b91ac4e2254a639e9ac8e1b947a86625d28d6b1b"},
      {"shelf/Sea/size/descending",
       "451c60ec94af14878cdd4813cfd54248fcc2307d4d747082d0a3a06a1c566740"},
      {"shelf/quiet/size/descending",
       "a31e2e07995a632a1b7f6bebde8acdd5ad444c9c95a629c158d0d9e7ff40c8b4"},
      {"folder-summaries/size/descending",
       "69ae31d4259b8bfafedda69b1949de0dfecc8ace26dc4da54794298c0648727f"},
      {"book/all/manual/ascending",
       "bd8ab77049452e35767299160c60a4b5f6c98b01d5b4989828f4db2faff49e0f"},
      {"book/tag-Sea/manual/ascending",
       "160cb36b26f5c28efac1bf846d5f4ed88da2b09a1f2cef287bd4dc2e04c85ea2"},
      {"book/author-3/manual/ascending",
       "8cd4d3c277ea75b4af2cdd9a2da657db6ea3d1ee1f62f75bda0a421a8e905b6f"},
      {"book/folder-00/manual/ascending",
       "3ae6f3c65ab91139aaffaa17d173de6e8d177fc1959b1115008f707c655ed74f"},
      {"book/folder-03/manual/ascending",
       "fac1dce48306f3d1b2286198363080439e2d2756bf0a6bd35048ba6bb24643dd"},
      {"book/folder-deleted/manual/ascending",
       "c6f7a41f18d2e4318ba73a21ec56cda60523a0d44b296be1b648d32d9c652dda"},
      {"book/folder-00-tag-SEA/manual/ascending",
       "3a98e74018f834d56a44b9539c16f3edef2d65856dc3e31f213d6d08731fbfbe"},
      {"shelf/all/manual/ascending",
       "330267df3704482a988df05fa1f862b3652f165e812b0ce032e3586fb6721eee"},
      {"shelf/Sea/manual/ascending",
       "c989ae8499ac9e4a77497f21eb25fcd296245630bedf38f6916217c26e0688ff"},
      {"shelf/quiet/manual/ascending",
       "4cedf58bcf8ab02885bf848971e830ff8f2aa84f5fef61cfc3bc262db26cbf56"},
      {"folder-summaries/manual/ascending",
       "415116d679eb0dd305451601fa1cb3ea1e8225e0b4f62463d826d3ed4c87fb34"},
      {"book/all/manual/descending",
       "5340c11cfe16b7c55ae9005ba3fe77c1abd70f95c6d0058524fb0604af645d2a"},
      {"book/tag-Sea/manual/descending",
       "160cb36b26f5c28efac1bf846d5f4ed88da2b09a1f2cef287bd4dc2e04c85ea2"},
      {"book/author-3/manual/descending",
       "8cd4d3c277ea75b4af2cdd9a2da657db6ea3d1ee1f62f75bda0a421a8e905b6f"},
      {"book/folder-00/manual/descending",
       "98f96a87366f5880246e2520855fb5179a4eee118e7789654c70675eee8b7ca9"},
      {"book/folder-03/manual/descending",
       "fac1dce48306f3d1b2286198363080439e2d2756bf0a6bd35048ba6bb24643dd"},
      {"book/folder-deleted/manual/descending",
       "c6f7a41f18d2e4318ba73a21ec56cda60523a0d44b296be1b648d32d9c652dda"},
      {"book/folder-00-tag-SEA/manual/descending",
       "3a98e74018f834d56a44b9539c16f3edef2d65856dc3e31f213d6d08731fbfbe"},
      {"shelf/all/manual/descending",
       "2512abb8de24334c9a356479d534381374b13305675c06ee56cd9c945cc2fb09"},
      {"shelf/Sea/manual/descending",
       "c989ae8499ac9e4a77497f21eb25fcd296245630bedf38f6916217c26e0688ff"},
      {"shelf/quiet/manual/descending",
       "4cedf58bcf8ab02885bf848971e830ff8f2aa84f5fef61cfc3bc262db26cbf56"},
      {"folder-summaries/manual/descending",
       "415116d679eb0dd305451601fa1cb3ea1e8225e0b4f62463d826d3ed4c87fb34"},
      {"selectable/unfiled/untagged",
       "fcbaea281cc70e071fee97070fdf4acef805a422f2136a64385b4fc7ceee0612"},
      {"selectable/folder-00/untagged",
       "6252eb2a57adaf646d8456cc7476de6bbc771d55281fa94959760dca92adb7a3"},
      {"selectable/unfiled/ Sea ",
       "ed34beb20fb7b77f8072a264c3d0ae23a89eefc8d981c001ae32c15e6be4a38b"},
      {"selectable/folder-00/sea",
       "1437ae943b5dcbb093798e5c0fc127bf85004440b7ddd6491c396218777ec0da"},
      {"selectable/folder-10/untagged",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  return kDigests;
}

void expect_recorded_pages(db::Connection& conn) {
  // Null unless the variable is set. The directory it names must exist already, because
  // std::ofstream creates files but not directories.
  const char* dump = std::getenv("BQ_PAGES_SNAPSHOT_DUMP");
  std::set<std::string> seen;
  for (const Case& c : all_cases(conn)) {
    SCOPED_TRACE(c.name);
    const std::string pages = c.pages();
    // A listing must leave no read transaction open; one left over would be joined by the pages of
    // later cases, which would not end it either.
    EXPECT_FALSE(conn.in_transaction());
    if (dump) {
      // Slashes in a case name would be taken for directories, so book/all/title/ascending goes to
      // book_all_title_ascending.txt. The file is written before the comparison, so failing cases
      // are dumped too.
      std::string file = c.name;
      std::replace(file.begin(), file.end(), '/', '_');
      std::ofstream(std::filesystem::path(dump) / (file + ".txt")) << pages;
    }
    const std::string digest = sha256_hex(pages);
    seen.insert(c.name);
    auto expected = expected_digests().find(c.name);
    // A new case fails until it is recorded. The message has the form of a map entry, ready to be
    // pasted into expected_digests once the pages have been looked at.
    if (expected == expected_digests().end()) {
      ADD_FAILURE() << "no recorded digest: {\"" << c.name << "\", \"" << digest << "\"},";
    } else {
      EXPECT_EQ(digest, expected->second) << "{\"" << c.name << "\", \"" << digest << "\"},";
    }
  }
  // The reverse check: without it, a renamed or removed case would leave its digest behind
  // unnoticed.
  for (const auto& [name, digest] : expected_digests()) {
    EXPECT_TRUE(seen.contains(name)) << "recorded case no longer runs: " << name;
  }
}

db::Connection library_schema() {
  auto opened = db::Connection::open_in_memory();
  EXPECT_TRUE(opened);
  // The connection is moved out of the result and belongs to the caller. Since this helper returns
  // a value it has to use EXPECT, as the ASSERT macros of GoogleTest need a void function.
  db::Connection conn = std::move(*opened);
  EXPECT_TRUE(db::initialize_library_schema(conn));
  return conn;
}

TEST(LibraryPagesSnapshot, EveryPageMatchesTheRecordedOne) {
  db::Connection conn = library_schema();
  // The schema is complete before the first insert, so the tables that the next test drops are in
  // place while these rows arrive.
  fill_library(conn);
  expect_recorded_pages(conn);
}

// The same library written before the pages kept their sort keys, whose keys
// are filled from its rows when the schema is brought up to date.
TEST(LibraryPagesSnapshot, PagesOfAnUpgradedLibraryMatchTheRecordedOnes) {
  db::Connection conn = library_schema();
  std::vector<std::string> added;
  {
    // Finds the objects behind the sort keys by name. Tables come last, since type = 'table' is 0
    // for the other types: dropping a table takes its indexes and triggers with it, and a later
    // DROP of one of those would fail.
    auto stmt = conn.prepare(
        "SELECT type, name FROM sqlite_master WHERE name LIKE 'library_keys_%' OR name IN "
        "('library_book_keys', 'library_folder_totals', 'library_listing_totals', "
        "'library_folder_recency', 'library_book_rows', "
        "'idx_books_trimmed_author') ORDER BY type = 'table'");
    ASSERT_TRUE(stmt);
    // The names are collected first and the statement ends with this block, because SQLite refuses
    // to drop a table while a query on the same connection is still being read.
    while (*stmt->step())
      added.push_back(fmt::format("DROP {} {}", *stmt->text(0), *stmt->text(1)));
  }
  // Guards against names that no longer match the schema; with nothing dropped, this test would
  // only repeat the one above.
  ASSERT_GT(added.size(), 3u);
  for (const std::string& drop : added) exec_sql(conn, drop);
  // The rows go in while the key tables are missing, so the second call of
  // initialize_library_schema has to derive the keys from rows that already exist.
  fill_library(conn);
  ASSERT_TRUE(db::initialize_library_schema(conn));
  // The digests are those of the library that had its key tables from the start, so the keys
  // filled in later must give the same order, cursors and revisions.
  expect_recorded_pages(conn);
}

}  // namespace
}  // namespace bq::library::queries
