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
  std::mt19937_64 rng(20261227);
  const std::vector<std::string> words = {"river",  "Stone", "night",  "Garden",  "silver",
                                          "Winter", "echo",  "HARBOR", "lantern", "Quiet",
                                          "ember",  "North", "atlas",  "Paper",   "salt"};
  const std::vector<std::string> folded = {"Émile", "éclair", "Ørsted", "Ärger", "ÉCOLE"};
  std::vector<std::string> uuids;
  for (int i = 0; i < kBooks; ++i) uuids.push_back(book_uuid(i, rng));

  const auto folder_of = [](int i) -> std::optional<std::string> {
    if (i == 17) return std::string("folder-deleted");
    if (i % 3 == 1 && i < 390 && i != 1) return std::string("folder-00");
    if (i % 11 == 2) return fmt::format("folder-{:02}", 1 + (i / 11) % 9);
    return std::nullopt;
  };

  for (int i = 0; i < kBooks; ++i) {
    const bool filed = folder_of(i).has_value();
    std::string title;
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
    if (rng() % 5 == 0) size = 1000 * static_cast<int64_t>(rng() % 3);
    int64_t added = 1700000000 + static_cast<int64_t>(rng() % 100000);
    if (i % 29 == 0) added = 1700050000;
    const bool pinned = i == 3 || i == 50 || i == 77 || i == 140 || i == 222 || i == 301;
    insert_book(conn, uuids[i], title, added, size, pinned, author);

    if (rng() % 10 < 6) {
      std::optional<int64_t> read;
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
      if (read && rng() % 4 == 0) finished = *read + 50;
      auto stmt = conn.prepare(
          "INSERT INTO book_stats(book_uuid, last_read_at, finished_at, reading_session_count, "
          "updated_at) VALUES(?1, ?2, ?3, ?4, ?5)");
      ASSERT_TRUE(stmt);
      stmt->bind_all(uuids[i], read, finished, static_cast<int64_t>(rng() % 4),
                     read.value_or(added));
      ASSERT_TRUE(stmt->run());
    }
    if (i % 4 == 0 && i % 8 != 4) insert_tag(conn, uuids[i], i % 3 == 0 ? "Sea" : "sea");
    if (i % 9 == 0) insert_tag(conn, uuids[i], "Quiet");
  }
  // Tag rows that were deleted.
  for (int i = 4; i < kBooks; i += 16) {
    insert_tag(conn, uuids[i], "SEA");
    exec_sql(conn, fmt::format("UPDATE book_tags SET deleted_at = 5 WHERE book_uuid = '{}' AND "
                               "normalized_name = 'sea'",
                               uuids[i]));
  }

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
    if (folder_of(i)) continue;
    exec_sql(conn, fmt::format("INSERT INTO book_folder_memberships(book_uuid, folder_uuid, "
                               "updated_at, deleted_at) VALUES('{}', NULL, 2, 2)",
                               uuids[i]));
  }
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
  exec_sql(conn, fmt::format("UPDATE books SET size = (SELECT SUM(b.size) FROM books b JOIN "
                             "book_folder_memberships m ON m.book_uuid = b.uuid WHERE "
                             "m.folder_uuid = 'folder-06') WHERE uuid = '{}'",
                             uuids[15]));
  // Fields that only some listings carry in their book records.
  exec_sql(conn,
           "UPDATE books SET publisher = 'Pub ' || (rowid % 5), description = 'About ' || "
           "title WHERE rowid % 3 = 0");
  exec_sql(conn,
           "UPDATE book_stats SET last_cfi = 'epubcfi(/6/' || (rowid % 9) || ')', "
           "last_href = 'ch.xhtml', user_comment = 'noted' WHERE rowid % 2 = 0");
  exec_sql(conn,
           "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) "
           "SELECT uuid, 'rev-' || rowid, 1 FROM books WHERE rowid % 7 = 0");
  exec_sql(conn, "COMMIT");
  for (int i : {9, 11, 15, 21}) ASSERT_FALSE(folder_of(i)) << i;
}

// One listing paged from its start and after chosen entries.
struct PagedListing {
  // The page after the given cursor (none: the first page) as text, its
  // entry anchors (the cursor `last_uuid` of each entry) and its next cursor.
  struct Page {
    std::string text;
    std::vector<std::string> anchors;
    std::vector<bool> folders;
    std::optional<std::string> next_cursor;
  };
  std::function<Page(const std::optional<std::string>&)> page;
  // The cursor that continues after the entry named by an anchor.
  std::function<std::string(const std::string&)> cursor_after;
};

template <class T>
std::string error_text(const Result<T>& result) {
  return "error: " + result.error().display();
}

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
      out.anchors.push_back(manual ? fmt::format("{}:{}", folder ? "folder" : "book", uuid) : uuid);
      out.folders.push_back(folder);
    }
    out.next_cursor = page->next_cursor;
    out.text = json::write(to_shelf_page(std::move(*page)));
    return out;
  };
  listing.cursor_after = [&conn, field, order, tag](const std::string& anchor) {
    auto revision = library_projection_revision(conn, field);
    EXPECT_TRUE(revision);
    std::optional<std::string> scope;
    if (tag) scope = "tag:" + db::normalize_tag_name(*tag).value().normalized_name;
    return encode_library_page_cursor(
        LibraryPageCursor{field, order, anchor, revision.value_or(""), scope});
  };
  return listing;
}

// The pages of the listing from its start, then after every 17th entry,
// every folder and the last entry.
std::string page_through(const PagedListing& listing) {
  std::string out;
  std::vector<std::string> anchors;
  std::vector<bool> folders;
  std::optional<std::string> cursor;
  for (int n = 0; n < 12; ++n) {
    PagedListing::Page page = listing.page(cursor);
    out += fmt::format("page {}\n{}\n", n, page.text);
    anchors.insert(anchors.end(), page.anchors.begin(), page.anchors.end());
    folders.insert(folders.end(), page.folders.begin(), page.folders.end());
    if (!page.next_cursor) break;
    cursor = page.next_cursor;
  }
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (i % 17 != 0 && !folders[i] && i + 1 != anchors.size()) continue;
    out += fmt::format("after {}\n{}\n", anchors[i],
                       listing.page(listing.cursor_after(anchors[i])).text);
  }
  return out;
}

struct Case {
  std::string name;
  std::function<std::string()> pages;
};

std::vector<Case> all_cases(db::Connection& conn) {
  std::vector<Case> cases;
  for (const auto& sort : test_support::all_sort_cases()) {
    const auto field = sort.field;
    const auto order = sort.order;
    const std::string suffix = test_support::sort_case_name(sort);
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
    add_book_case("tag-Sea", "tag:Sea", [&conn, field, order](const auto& cursor) {
      return get_tag_book_page(conn, "Sea", field, order, cursor);
    });
    add_book_case("author-3", "author: Author 3", [&conn, field, order](const auto& cursor) {
      return get_author_book_page(conn, " Author 3", field, order, cursor);
    });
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
    for (std::optional<std::string> tag :
         {std::optional<std::string>(), std::optional<std::string>("Sea"),
          std::optional<std::string>("quiet")}) {
      cases.push_back(
          {fmt::format("shelf/{}/{}", tag.value_or("all"), suffix), [&conn, field, order, tag] {
             return page_through(shelf_listing(conn, field, order, tag));
           }});
    }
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
           return fmt::format("{}", fmt::join(*ids, "\n"));
         }});
  }
  return cases;
}

// Recorded from the build before the pages were read from their keys
// tables; a case that changes on purpose is recorded again from the
// failure message.
const std::map<std::string, std::string>& expected_digests() {
  static const std::map<std::string, std::string> kDigests = {
      {"book/all/recent_read/ascending",
       "2c5e0d7ce385036c4f2783f0433513723e5075eb61cfda16cb6f62d30fe5214c"},
      {"book/tag-Sea/recent_read/ascending",
       "de90203aa1c10d46798940d5659da5be1edeb5b6a7d2dd6e0513d18cb383e45e"},
      {"book/author-3/recent_read/ascending",
       "5993cae1c653a4100d9fd26022d71701d1f0eb78d4c6646f539784a62048dece"},
      {"book/folder-00/recent_read/ascending",
       "ce8ab638bbffce0bdb27464d96fde50f475c027211f968644ded18190d5c3e79"},
      {"book/folder-03/recent_read/ascending",
       "9566c248c07041817832d4f10201997b11987d466efb2802f0e07d9ef8a8be17"},
      {"book/folder-deleted/recent_read/ascending",
       "4194a5a92cbbb4fa1d79403564d3a31f3c9cc3b5264e1d33fb5096cbeae05a07"},
      {"book/folder-00-tag-SEA/recent_read/ascending",
       "a286d11d61241c29d08d15ce10634d41ddfe4da3d0c1d09cf7228e50c4ea2817"},
      {"shelf/all/recent_read/ascending",
       "76bd14f10b95ee0a95bfdb6dd9c33bd863258055b9747ed69de84a0376b3677d"},
      {"shelf/Sea/recent_read/ascending",
       "a56dc1fd3565d28ed05a76941728826ff6b7fe48f77b7eb7a1ebc603fe38a068"},
      {"shelf/quiet/recent_read/ascending",
       "3e44197aecc3d46e44b72c250afd5c6faa00b6c72addc1328271ca7d81467336"},
      {"folder-summaries/recent_read/ascending",
       "abe0c65df1c92a0f6a63a28a7e81e9132ccac91c3c41b6e437ddab2aefe33c96"},
      {"book/all/recent_read/descending",
       "acf4cee06ea16336e4bb258066cb44d1c3072a104141cf7e0e4b1ff0c3c3fb9a"},
      {"book/tag-Sea/recent_read/descending",
       "a4c0854871a5aff63663452807da0cd6c04fae8ee79d675866abd86dd31e6bc9"},
      {"book/author-3/recent_read/descending",
       "c50838d2309246059377d6270abb08bf42d3d69c94ec9d2bd424f5167f40e4e6"},
      {"book/folder-00/recent_read/descending",
       "319b72dac2b839e7ee984bcd30ae356888d18bce95982e3c750c6b7236bbf37a"},
      {"book/folder-03/recent_read/descending",
       "03caca0a2487284014ba8f5a72eddf16101f4def7a1ce1084a9b2b8af2874a13"},
      {"book/folder-deleted/recent_read/descending",
       "4194a5a92cbbb4fa1d79403564d3a31f3c9cc3b5264e1d33fb5096cbeae05a07"},
      {"book/folder-00-tag-SEA/recent_read/descending",
       "defcf9ca7ae32d72d2b27c66c3a080bd711dd6b5a11a8d3e180df0164a1712a2"},
      {"shelf/all/recent_read/descending",
       "b1b832c8741ba1b99428eeb0825f4a2dbaa3f18399633f0bcd3453973864fa8a"},
      {"shelf/Sea/recent_read/descending",
       "545ea7e0c1df536744f87e5b3c821f255a6422f02edbd75c2f50b993529d2148"},
      {"shelf/quiet/recent_read/descending",
       "5898a23eb901fddd258a8fea50ab160d17d633b25da2491c0f5dce5ef19cea7e"},
      {"folder-summaries/recent_read/descending",
       "78b6d3728084f5616c60eb09ce06db659fde1f0a328c33dcaca19615d2b2db7b"},
      {"book/all/added_time/ascending",
       "a1c5ec6847192dd68a937dbde132253dce7ba2d0dbac079027250ba0577aa1c3"},
      {"book/tag-Sea/added_time/ascending",
       "a79dfe7f00797540071f42ad40bd1e5ff25f29b87181599cdf8135c79dbc6c7b"},
      {"book/author-3/added_time/ascending",
       "c00f484393dda14bb4137e25775b2b81283a2874b4b9de202f78bbd4d8bc803b"},
      {"book/folder-00/added_time/ascending",
       "4bd7f5f0b3e49109a8c902ed707855331444f3f70588bee31fad0d563a3a20d5"},
      {"book/folder-03/added_time/ascending",
       "d5b23bb5a295860dfea045950b8ad6932fcbff2e0231b1b6af8659a88a698d30"},
      {"book/folder-deleted/added_time/ascending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/added_time/ascending",
       "75620a8f85ed41868a666e5870aee1f6bb5740988a79f7721893576e6eb88d02"},
      {"shelf/all/added_time/ascending",
       "1ad039fca612d177fea531b57d302efcc9ff3ae22634e4e1a69fd9e840dece7d"},
      {"shelf/Sea/added_time/ascending",
       "acd004fb1f8bea3a1c01d4b791a0f75d8c58ca8ad6d707969b0ec93deffe5b3f"},
      {"shelf/quiet/added_time/ascending",
       "a522d45c59dcd85d4aa3dd2c410b37b7160f379933374b41ead5abe2fa17d92d"},
      {"folder-summaries/added_time/ascending",
       "bb2c1d15748688df6b42d4b1341483bd07a7111d76d39e060a066e5e32688294"},
      {"book/all/added_time/descending",
       "451509831fb22b72e15628b19b07c2f500d04ef3e3838423fbf98967e2a50985"},
      {"book/tag-Sea/added_time/descending",
       "13cee0b306cb712a9c672a3a26814c66830c1e17e8cb4072108741b74c568e8a"},
      {"book/author-3/added_time/descending",
       "53d5c5b36201c30041a7863ee5553b2a258cbf4bf5fda72acb790b572778b99e"},
      {"book/folder-00/added_time/descending",
       "1a72743467cbf975029c67d0c354f2611ed90ea4caafc1b6e8fc26fce25b6321"},
      {"book/folder-03/added_time/descending",
       "13d7731378105018f8670710d600633e0cb8b1240710378ea04b1d1bb32dc570"},
      {"book/folder-deleted/added_time/descending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/added_time/descending",
       "01f22ccfe225613982692755277a7c10299508377655a2b086f5a07d016dc368"},
      {"shelf/all/added_time/descending",
       "0817311bb5c57aef04f20112de200f951d335097d650584ce64daccb1b9f091e"},
      {"shelf/Sea/added_time/descending",
       "b7b11161ed3df7547f53b836469ea2a6a5a31256c3e4d8f2467bb4c1e8483659"},
      {"shelf/quiet/added_time/descending",
       "762cf432f0121f8e53ce86044c1d1339702781b8e7e81e76803200c626904734"},
      {"folder-summaries/added_time/descending",
       "7527f72b895ad1aa5c5a20e3d91def82e24480a7657911528da5d79deab606a0"},
      {"book/all/title/ascending",
       "00603aeacf8c4846098f37cf4a2f0440d42243e964b7e582d1ea660a574f151a"},
      {"book/tag-Sea/title/ascending",
       "70c3c119ec82bd67bd24a1d502bede95e5bc6abe294d36e857a752a4f22c82af"},
      {"book/author-3/title/ascending",
       "c32023a4e6fb5f42b95153c327b371c78690fd056af413157d26fc78dfdf9c24"},
      {"book/folder-00/title/ascending",
       "0b0f65d6ad68cd296a421704d0da780702fc5ecc9f4a80ecec798c439f674508"},
      {"book/folder-03/title/ascending",
       "cc74444ecb3412bd818fe2671abdeeee098fc4b292919de0c57e3de1b498fcba"},
      {"book/folder-deleted/title/ascending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/title/ascending",
       "81edf433bb30a07c638b5f009a06e9184287a739a3afe25ef969d491c1a7833a"},
      {"shelf/all/title/ascending",
       "63eda7913bbcd1cb4e3ac3d818ab8825483fee4ec09cf9b78d406d9f1284bec4"},
      {"shelf/Sea/title/ascending",
       "de6422c34c419b4012096ff4fd81f0e0d3804104eee7e46b1a0ecd3f61746ebc"},
      {"shelf/quiet/title/ascending",
       "0962ed6e89db7354ca2972d759503298e387019d74a064f5fe8515db42813da2"},
      {"folder-summaries/title/ascending",
       "a5e999b6075d827177f8cfcd8ae7fd5ed8f37f9ec2fcf8240514579351cb73b7"},
      {"book/all/title/descending",
       "27073abe43d134fbae6bf53b9b873202a4f65e505bcc213465daaa187c7bd860"},
      {"book/tag-Sea/title/descending",
       "729a437f2e2be2b26cd3a3061a1167d0aad99a3884765f3f0dba0fe2002b7df9"},
      {"book/author-3/title/descending",
       "631128b6b86f2313d26af34f1c7ac5d7408b748ec7ae099ee83004075f9a0d90"},
      {"book/folder-00/title/descending",
       "e4857f2fd1ccbf9fd9df5b5644496a7587bb5b3493abb2747acc026982dedd93"},
      {"book/folder-03/title/descending",
       "2c8b440b5abe7f63cf9242f6776173d7f7d847a19163e3b2c7bb93e31ec66d54"},
      {"book/folder-deleted/title/descending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/title/descending",
       "64e5a1c42cd52383c492b59f68cbfb51dd75daf4e14e047ac0e00df76e1a1d52"},
      {"shelf/all/title/descending",
       "3743159851b4eb58f326ae729624f13922a4ad8e7b3c10ec1185956a827a9af7"},
      {"shelf/Sea/title/descending",
       "9cc917b00f3307adc43a2733977ba8c9b0afbd406521d4f930702d73d6cae561"},
      {"shelf/quiet/title/descending",
       "8165f58b29312e5412f2e2f749360356c0ed897faab8804ea69748a4b84f9902"},
      {"folder-summaries/title/descending",
       "704458fc9091ac189fadddaa0eded5d413157a52928d4e9b207560cfa3d58547"},
      {"book/all/author/ascending",
       "eb7a14b5b9608059bab8a2273bf79d531c435917d77bd55410aff3e1df62a40f"},
      {"book/tag-Sea/author/ascending",
       "ac65992d54692ec851a1ca5186dc7eb186693886d9d4741a800014712f8afafe"},
      {"book/author-3/author/ascending",
       "ad94ab466c3133429152fd1ce7af04679d41ce1ff44f029134e2406acab36d70"},
      {"book/folder-00/author/ascending",
       "28798373ab3cf54d9aa316d983135d71ad82b19ab03bf845fa2b8abdb46a5bc7"},
      {"book/folder-03/author/ascending",
       "13d7731378105018f8670710d600633e0cb8b1240710378ea04b1d1bb32dc570"},
      {"book/folder-deleted/author/ascending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/author/ascending",
       "dd5c867e45df5718e2484147b0f2918c5300f1843fc22bf2b7311fe1005b173f"},
      {"shelf/all/author/ascending",
       "cb32b9d28cdbad22100fb2f594e6090eee35a0900c191a7535a3b82a1986d747"},
      {"shelf/Sea/author/ascending",
       "8a5d94358369a586585c17e701b91d4c5c317722bd58b778cf8808a95b09f9a9"},
      {"shelf/quiet/author/ascending",
       "918dab6d72b952e980112069b0dbe754d89bd62a9b11465afde8443c7d67b996"},
      {"folder-summaries/author/ascending",
       "5dc6c9c3d58106fa83ff3ed24871bf229842e9f18fd6ebcb8c0b4450bf29253d"},
      {"book/all/author/descending",
       "93f87d3030ce6f0582daf7a8fe27f67bf9258436542c254bde057a85fbfb4d52"},
      {"book/tag-Sea/author/descending",
       "e9b7582ad277f4eaaab66f7a7e0f19c8069ebf7112c6ba302587d9e07f84a05b"},
      {"book/author-3/author/descending",
       "cd03c601f350c9b9c9d05a908fdd50a9bc9e42ddf4c4e2f3e1ce768db18c8086"},
      {"book/folder-00/author/descending",
       "a8f9412abc2fff0d69dc039b482e3aeb8a3dca7131b49b079036034a1b7690c3"},
      {"book/folder-03/author/descending",
       "d5b23bb5a295860dfea045950b8ad6932fcbff2e0231b1b6af8659a88a698d30"},
      {"book/folder-deleted/author/descending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/author/descending",
       "0dd6053bfe27939a26d15ea0f2ad77c203a0d276e146da91e2f9ecf28c63c46e"},
      {"shelf/all/author/descending",
       "22f444c3abd3cc614d150400d3a746b6900874351d5b8f7f3e471dbddce7c97a"},
      {"shelf/Sea/author/descending",
       "7c5c06740b9888ac5a42daf298d029e1d9404f3be3abf0e5e4cd57f8582938f9"},
      {"shelf/quiet/author/descending",
       "2069efddd62938e9dbcd78d887196fb73736e07b7269be9d23b471d0c079ee00"},
      {"folder-summaries/author/descending",
       "516479f73c9bef169f31caff09e2941b293adeff805ec6308270349c4082d4a3"},
      {"book/all/size/ascending",
       "dce1f9f18cdc5766b342dd80c2a5df777df9547af690af83439f15e354280fcc"},
      {"book/tag-Sea/size/ascending",
       "04128e96f034a046370decd10ab9fbaf626a2a03275d462c498ce59e76faac3a"},
      {"book/author-3/size/ascending",
       "e667cf45e270dfc3b62933f779dd44b1fb19fbd3f1e21d6d65dea1c903cd59ae"},
      {"book/folder-00/size/ascending",
       "c991000f5d51f01b3177172f76eedee835ce5dc3de8d7ba5b460c362bc6831b8"},
      {"book/folder-03/size/ascending",
       "cc74444ecb3412bd818fe2671abdeeee098fc4b292919de0c57e3de1b498fcba"},
      {"book/folder-deleted/size/ascending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/size/ascending",
       "ff0650abc4471cc3f4ac6c6bf2d0f9e21e2247ad68b23597eebc9f1f620589f7"},
      {"shelf/all/size/ascending",
       "6ba06b947e0fbd20a01b7716347811b026a4ed7922a20deb56aaee0d541872ee"},
      {"shelf/Sea/size/ascending",
       "58a4dc2a52c4240690345030d0534108c8af74fd099130badbf21f07646f27f8"},
      {"shelf/quiet/size/ascending",
       "accb33b8387b36c7f5270871d6b21c945f9d3f2c9ecd6258c115def94c4b57c0"},
      {"folder-summaries/size/ascending",
       "3e8fa00f1a09166d59e461ada0aa5287557862521cb46dc911a033bd600a5e41"},
      {"book/all/size/descending",
       "aa08291cbf3897d637079bee651609f90026c493be252dd166411143bae464f0"},
      {"book/tag-Sea/size/descending",
       "a5a464973d417c13fa2a8642cc766e37dfa81b2b0459cbe4e19abad2c0f4979c"},
      {"book/author-3/size/descending",
       "83decfd590d3c39e20d1c773a5bc0b9b16e76c81b4a27e5ba2ef7f8bbf691954"},
      {"book/folder-00/size/descending",
       "881b0de2af9894f0a2832e8cbadf431c1398de8ed3c9e437da02e5e32ef98427"},
      {"book/folder-03/size/descending",
       "2c8b440b5abe7f63cf9242f6776173d7f7d847a19163e3b2c7bb93e31ec66d54"},
      {"book/folder-deleted/size/descending",
       "bc1047245759339a5a364904a2d77220124b692914dee1c00a1f185690b83b66"},
      {"book/folder-00-tag-SEA/size/descending",
       "54b72c5bd04b26d29cd7a4c527c8dc3db571a4eb97091469dddbb4bc8aec037a"},
      {"shelf/all/size/descending",
       "8155bbb0e4622911a671077437b979b4d731f542ba6926c2d8799bb937b12fb5"},
      {"shelf/Sea/size/descending",
       "5225ab31ffd8378073cbc7a90bed52b4b6c159282bde70ddfcbb30601a2bc663"},
      {"shelf/quiet/size/descending",
       "fc3fc4e51eccf3cfedfd7f677007ac663cbe77c58f20b307977aa4835ea1a721"},
      {"folder-summaries/size/descending",
       "37899cdf9807ad377c85dfab4977a2076e3bc5a05f2c9fe94d5b9a198b4fe085"},
      {"book/all/manual/ascending",
       "1cde60472c26367dbce1199935b79b3da0f53e97fe5611264a99fe5d23e7eaf3"},
      {"book/tag-Sea/manual/ascending",
       "130d571a97952f8c0841b74fa74243258a2100e5e2af422a53f9ca76f2156878"},
      {"book/author-3/manual/ascending",
       "0a120a141e98794daf9c0cd949998154fc32022cb6720f929678ed33bc75c41d"},
      {"book/folder-00/manual/ascending",
       "e38d36eb4f8817a6522efdea82bd3303c8bd6cb442f76af97f45e55664f06e6e"},
      {"book/folder-03/manual/ascending",
       "ac61ac4fad88ec5526fb588882e5085ec91c743886b34eedfc6ddac8342a0e92"},
      {"book/folder-deleted/manual/ascending",
       "f84197603c6020f60b169dcf271c21ac8efffc207e231fef5b8365e89df4aef0"},
      {"book/folder-00-tag-SEA/manual/ascending",
       "4f5aabb2121516efe80f6477de7b2d078333905221d6e66b0ce2e26be3fac0dc"},
      {"shelf/all/manual/ascending",
       "83ae4d8db651ddd6c6496eb0035d55cb717da9169eba72722afd96ebca926f0d"},
      {"shelf/Sea/manual/ascending",
       "ec2908d3e8925db644f671beefa59a7e2d433d9e43b40271d6726ac8820aa742"},
      {"shelf/quiet/manual/ascending",
       "c66dfde0a8f2793d9290644954d93936a07659da1a61a596b508ae9ceff7be03"},
      {"folder-summaries/manual/ascending",
       "4b2eea4294e611e5f6852234b6822ae456b83cab76d7cdef37e8cd2d73c302b2"},
      {"book/all/manual/descending",
       "f1a6f682f4fae1687b958081d154ff679297a33c0cb98aa069968063d331b24b"},
      {"book/tag-Sea/manual/descending",
       "130d571a97952f8c0841b74fa74243258a2100e5e2af422a53f9ca76f2156878"},
      {"book/author-3/manual/descending",
       "0a120a141e98794daf9c0cd949998154fc32022cb6720f929678ed33bc75c41d"},
      {"book/folder-00/manual/descending",
       "1dba5e25ede878382b8c0ff097a896295b15390452d923b7dbfa21b675e86804"},
      {"book/folder-03/manual/descending",
       "ac61ac4fad88ec5526fb588882e5085ec91c743886b34eedfc6ddac8342a0e92"},
      {"book/folder-deleted/manual/descending",
       "f84197603c6020f60b169dcf271c21ac8efffc207e231fef5b8365e89df4aef0"},
      {"book/folder-00-tag-SEA/manual/descending",
       "4f5aabb2121516efe80f6477de7b2d078333905221d6e66b0ce2e26be3fac0dc"},
      {"shelf/all/manual/descending",
       "53418e3c7d25bd90a48a0c3513ec2e41762a3ce925eb79ad556d3f56c03ad8cf"},
      {"shelf/Sea/manual/descending",
       "ec2908d3e8925db644f671beefa59a7e2d433d9e43b40271d6726ac8820aa742"},
      {"shelf/quiet/manual/descending",
       "c66dfde0a8f2793d9290644954d93936a07659da1a61a596b508ae9ceff7be03"},
      {"folder-summaries/manual/descending",
       "4b2eea4294e611e5f6852234b6822ae456b83cab76d7cdef37e8cd2d73c302b2"},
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
  const char* dump = std::getenv("BQ_PAGES_SNAPSHOT_DUMP");
  std::set<std::string> seen;
  for (const Case& c : all_cases(conn)) {
    SCOPED_TRACE(c.name);
    const std::string pages = c.pages();
    EXPECT_FALSE(conn.in_transaction());
    if (dump) {
      std::string file = c.name;
      std::replace(file.begin(), file.end(), '/', '_');
      std::ofstream(std::filesystem::path(dump) / (file + ".txt")) << pages;
    }
    const std::string digest = sha256_hex(pages);
    seen.insert(c.name);
    auto expected = expected_digests().find(c.name);
    if (expected == expected_digests().end()) {
      ADD_FAILURE() << "no recorded digest: {\"" << c.name << "\", \"" << digest << "\"},";
    } else {
      EXPECT_EQ(digest, expected->second) << "{\"" << c.name << "\", \"" << digest << "\"},";
    }
  }
  for (const auto& [name, digest] : expected_digests()) {
    EXPECT_TRUE(seen.contains(name)) << "recorded case no longer runs: " << name;
  }
}

db::Connection library_schema() {
  auto opened = db::Connection::open_in_memory();
  EXPECT_TRUE(opened);
  db::Connection conn = std::move(*opened);
  EXPECT_TRUE(db::initialize_library_schema(conn));
  return conn;
}

TEST(LibraryPagesSnapshot, EveryPageMatchesTheRecordedOne) {
  db::Connection conn = library_schema();
  fill_library(conn);
  expect_recorded_pages(conn);
}

// The same library written before the pages kept their sort keys, whose keys
// are filled from its rows when the schema is brought up to date.
TEST(LibraryPagesSnapshot, PagesOfAnUpgradedLibraryMatchTheRecordedOnes) {
  db::Connection conn = library_schema();
  std::vector<std::string> added;
  {
    auto stmt = conn.prepare(
        "SELECT type, name FROM sqlite_master WHERE name LIKE 'library_keys_%' OR name IN "
        "('library_book_keys', 'library_folder_totals', 'library_listing_totals', "
        "'library_folder_recency', 'library_book_rows', "
        "'idx_books_trimmed_author') ORDER BY type = 'table'");
    ASSERT_TRUE(stmt);
    while (*stmt->step())
      added.push_back(fmt::format("DROP {} {}", *stmt->text(0), *stmt->text(1)));
  }
  ASSERT_GT(added.size(), 3u);
  for (const std::string& drop : added) exec_sql(conn, drop);
  fill_library(conn);
  ASSERT_TRUE(db::initialize_library_schema(conn));
  expect_recorded_pages(conn);
}

}  // namespace
}  // namespace bq::library::queries
