/*
 * Builds, stores, prunes and lists crash reports as JSON files. format_crash_report redacts and
 * cuts the fields and writes the JSON into a caller's workspace; write_crash_report_file stores it
 * under a temporary name and renames it; prune_crash_reports then deletes the oldest. These steps
 * run inside a signal handler, so they use fixed buffers and system calls and must not allocate.
 * redact_home_directory and list_crash_reports are for ordinary code and do allocate. FixedText
 * collects the text on the signal path and drops what does not fit.
 */
#include "core/services/diagnostics/crash_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::diagnostics {

namespace fs = std::filesystem;

namespace {

// Copies `text` with every `needle` replaced by "[home]".
std::string_view replace_into(std::string_view text, std::string_view needle, char* buffer,
                              size_t capacity) {
  FixedText out{buffer, capacity};
  // An empty needle would match at every position and move nothing forward, so the loop below
  // would never end.
  if (needle.empty()) {
    out.put(text);
    return out.view();
  }
  size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at >= needle.size() && text.compare(at, needle.size(), needle) == 0) {
      out.put("[home]");
      at += needle.size();
    } else {
      out.put(text[at++]);
    }
  }
  return out.view();
}

// Two passes, the second reading what the first wrote, so a and b must be different buffers; the
// result lies in b. With home "/home/u", "/home/u/x" becomes "[home]/x".
std::string_view redact_into(std::string_view text, const HomeRedaction& homes, char* a, char* b,
                             size_t capacity) {
  const std::string_view first = replace_into(text, homes.home, a, capacity);
  return replace_into(first, homes.userprofile, b, capacity);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at `i`, or 0.
size_t utf8_sequence(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  size_t n = 0;
  uint32_t min = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only start an overlong form, and bytes above F4 a code point past 0x10FFFF, so
  // neither range is accepted.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  // The shift leaves the lead byte's value bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The
  // bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(d)) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 giving 0, and surrogates, such as ED A0 80 giving
  // 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The first `chars` characters, counted as the report writes them: a valid
// sequence is one character, and so is each byte of an invalid one (each
// becomes one U+FFFD).
std::string_view cut_chars(std::string_view text, size_t chars) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    // Tested before each character, so the cut falls between characters: "a€b" cut to 2 gives
    // "a€", 4 bytes.
    if (count == chars) return text.substr(0, i);
    const size_t n = utf8_sequence(text, i);
    i += n == 0 ? 1 : n;
    ++count;
  }
  return text;
}

// A JSON string literal; invalid UTF-8 bytes become U+FFFD.
void put_json_string(FixedText& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.put("\\\"");
          break;
        case '\\':
          out.put("\\\\");
          break;
        case '\n':
          out.put("\\n");
          break;
        case '\r':
          out.put("\\r");
          break;
        case '\t':
          out.put("\\t");
          break;
        case '\b':
          out.put("\\b");
          break;
        case '\f':
          out.put("\\f");
          break;
        default:
          if (c < 0x20) {
            out.put("\\u00");
            out.put(kHex[c >> 4]);
            out.put(kHex[c & 15]);
          } else {
            out.put(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out.put("\xEF\xBF\xBD");
      ++i;
    } else {
      out.put(text.substr(i, n));
      i += n;
    }
  }
  out.put('"');
}

void put_key(FixedText& out, std::string_view key, bool first = false) {
  if (!first) out.put(',');
  put_json_string(out, key);
  out.put(':');
}

size_t c_length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// mkdir -p with a path copy on the stack.
void create_directories(const char* dir) {
  char path[4096];
  const size_t n = c_length(dir);
  if (n == 0 || n >= sizeof(path)) return;
  std::memcpy(path, dir, n + 1);
  // Starts at 1 so that a leading slash does not give an empty path. "/a/b" makes "/a" and then
  // "/a/b". Results are ignored, since a directory that exists also gives an error and a real
  // failure shows when the file is opened.
  for (size_t i = 1; i <= n; ++i) {
    if (path[i] == '/' || path[i] == '\0') {
      const char saved = path[i];
      path[i] = '\0';
      (void)::mkdir(path, 0777);
      path[i] = saved;
    }
  }
}

bool join(char* out, size_t capacity, const char* dir, std::string_view a, std::string_view b) {
  FixedText o{out, capacity - 1};
  o.put(std::string_view(dir, c_length(dir)));
  o.put('/');
  o.put(a);
  o.put(b);
  // FixedText cuts silently, so a full buffer is taken as a path that did not fit. With capacity
  // 8, "d/a.json" is cut to 7 characters and refused.
  if (o.size >= capacity - 1) return false;
  out[o.size] = '\0';
  return true;
}

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr size_t kMaxPruneEntries = 1024;

struct PruneEntry {
  char name[256];
  int64_t mtime_ns;
};

// The pruning list lives here rather than on the (alternate, small) stack.
PruneEntry g_prune_entries[kMaxPruneEntries];

}  // namespace

void FixedText::put(char c) {
  if (size < capacity) data[size++] = c;
}

void FixedText::put(std::string_view text) {
  // Both put methods keep size within capacity, so the subtraction cannot wrap; the part that does
  // not fit is dropped.
  const size_t n = std::min(text.size(), capacity - size);
  std::memcpy(data + size, text.data(), n);
  size += n;
}

void FixedText::put_decimal(uint64_t value) {
  // Digits come out lowest first and are printed backwards: 307 is stored as 7, 0, 3. The largest
  // value has 20 digits, and the do loop makes 0 print as "0".
  char digits[24];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) put(digits[--n]);
}

void FixedText::put_hex(uintptr_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[2 * sizeof(uintptr_t)];
  size_t n = 0;
  do {
    digits[n++] = kHex[value & 15];
    value >>= 4;
  } while (value != 0);
  put("0x");
  while (n > 0) put(digits[--n]);
}

HomeRedaction home_redaction_from_environment() {
  HomeRedaction homes;
  const char* home = std::getenv("HOME");
  if (home && is_valid_utf8(home)) homes.home = home;
  const char* profile = std::getenv("USERPROFILE");
  if (profile && is_valid_utf8(profile)) homes.userprofile = profile;
  return homes;
}

std::string redact_home_directory(std::string_view text) {
  return redact_home_directory(text, home_redaction_from_environment());
}

std::string redact_home_directory(std::string_view text, const HomeRedaction& homes) {
  auto replace = [](std::string_view in, std::string_view needle) {
    if (needle.empty()) return std::string(in);
    std::string out;
    size_t at = 0;
    for (;;) {
      const size_t found = in.find(needle, at);
      if (found == std::string_view::npos) break;
      out.append(in.substr(at, found - at));
      out += "[home]";
      at = found + needle.size();
    }
    out.append(in.substr(at));
    return out;
  };
  return replace(replace(text, homes.home), homes.userprofile);
}

// Writes at most out.size() - 1 characters and a terminator, so out must not be empty. Second 42
// gives "linux-42" and the result 8; the longest id has 26 characters.
size_t format_crash_report_id(uint64_t seconds, std::span<char> out) {
  FixedText o{out.data(), out.size() - 1};
  o.put("linux-");
  o.put_decimal(seconds);
  out[o.size] = '\0';
  return o.size;
}

size_t format_crash_report(const CrashReportFields& fields, CrashReportWorkspace& w) {
  char id[32];
  const size_t id_size = format_crash_report_id(fields.seconds, id);

  // The summary: "Panic: " + message, redacted, then cut.
  FixedText raw_summary{w.summary_raw, sizeof(w.summary_raw)};
  raw_summary.put("Panic: ");
  raw_summary.put(fields.message.empty() ? std::string_view("Panic") : fields.message);
  // Redacted before this cut, because a home path cut in half would no longer match and its
  // beginning would stay in the report.
  const std::string_view summary = cut_chars(
      redact_into(raw_summary.view(), fields.homes, w.small_a, w.small_b, sizeof(w.small_a)),
      kCrashSummaryChars);
  const std::string_view location = redact_into(fields.location.substr(0, 1024), fields.homes,
                                                w.location_a, w.location_b, sizeof(w.location_a));
  const std::string_view backtrace =
      cut_chars(redact_into(fields.backtrace.substr(0, kCrashBacktraceBytes), fields.homes,
                            w.backtrace_a, w.backtrace_b, sizeof(w.backtrace_a)),
                kCrashBacktraceChars);

  FixedText out{w.report, sizeof(w.report)};
  out.put('{');
  put_key(out, "appVersion", true);
  put_json_string(out, fields.app_version);
  put_key(out, "deviceModel");
  put_json_string(out, fields.device_model);
  put_key(out, "id");
  put_json_string(out, std::string_view(id, id_size));
  put_key(out, "occurredAt");
  out.put('"');
  out.put_decimal(fields.seconds);
  out.put('"');
  put_key(out, "osVersion");
  put_json_string(out, fields.os_version);
  put_key(out, "payload");
  out.put('{');
  put_key(out, "backtrace", true);
  put_json_string(out, backtrace);
  put_key(out, "location");
  put_json_string(out, location);
  out.put('}');
  put_key(out, "platform");
  put_json_string(out, "linux");
  put_key(out, "summary");
  put_json_string(out, summary);
  out.put('}');
  return out.size;
}

void write_crash_report_file(const char* dir, const char* id, const char* data, size_t size) {
  create_directories(dir);
  char staged[4096];
  char final_path[4096];
  // A staged name whose extension is not "json", so that neither the list
  // nor the pruning ever takes it for a report.
  char pid_text[24];
  {
    // For process 123 and id "linux-42" the staged name becomes ".linux-42.json.123.tmp", whose
    // extension is "tmp".
    FixedText p{pid_text, sizeof(pid_text) - 1};
    p.put(".json.");
    p.put_decimal(static_cast<uint64_t>(::getpid()));
    p.put(".tmp");
    pid_text[p.size] = '\0';
  }
  if (!join(staged, sizeof(staged), dir, std::string_view(".", 1),
            std::string_view(id, c_length(id))) ||
      !join(final_path, sizeof(final_path), dir, std::string_view(id, c_length(id)), ".json")) {
    return;
  }
  // ".<id>" + ".json.<pid>.tmp"
  const size_t staged_len = c_length(staged);
  const size_t suffix_len = c_length(pid_text);
  if (staged_len + suffix_len >= sizeof(staged)) return;
  std::memcpy(staged + staged_len, pid_text, suffix_len + 1);

  const int fd = ::open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  size_t done = 0;
  bool ok = true;
  // write may take only part of the data or be interrupted by a signal, so it repeats from done
  // until all bytes are out.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok) {
    // The data must reach the disk before the rename, or a power failure could leave the final
    // name on an incomplete file.
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
  }
  ::close(fd);
  // rename replaces the target in one step, so a reader sees a whole report or none. An earlier
  // report with the same id is replaced; on failure the staged file is removed.
  if (!ok || ::rename(staged, final_path) != 0) ::unlink(staged);
}

std::string_view file_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".json" gives nothing, "a.json" gives
  // "json".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

void prune_crash_reports(const char* dir) {
  const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  size_t count = 0;
  alignas(linux_dirent64) char buffer[8192];
  for (;;) {
    // The system call is made directly because opendir allocates memory. Zero means the end of the
    // directory, a negative value an error; either way the loop ends and the entries read so far
    // count.
    const long n = ::syscall(SYS_getdents64, dfd, buffer, sizeof(buffer));
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const linux_dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name, c_length(entry->d_name));
      if (name == "." || name == ".." || file_extension(name) != "json") continue;
      if (count == kMaxPruneEntries || name.size() >= sizeof(PruneEntry::name)) continue;
      PruneEntry& kept = g_prune_entries[count++];
      std::memcpy(kept.name, name.data(), name.size());
      kept.name[name.size()] = '\0';
      struct stat st {};
      // A file whose time cannot be read counts as the oldest, so it is among the first to be
      // deleted.
      kept.mtime_ns = 0;
      if (::fstatat(dfd, kept.name, &st, 0) == 0 && st.st_mtim.tv_sec >= 0) {
        kept.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      }
    }
  }
  if (count > kCrashReportsKept) {
    // Stable insertion sort, newest first, on the static table.
    for (size_t i = 1; i < count; ++i) {
      PruneEntry moving = g_prune_entries[i];
      size_t j = i;
      // Only strictly older entries move down, so equal times keep their order. Times 10, 30, 20
      // become 30, 10, 20 and then 30, 20, 10.
      while (j > 0 && g_prune_entries[j - 1].mtime_ns < moving.mtime_ns) {
        g_prune_entries[j] = g_prune_entries[j - 1];
        --j;
      }
      g_prune_entries[j] = moving;
    }
    for (size_t i = kCrashReportsKept; i < count; ++i) {
      (void)::unlinkat(dfd, g_prune_entries[i].name, 0);
    }
  }
  ::close(dfd);
}

namespace {

// Whole milliseconds, rounded down: 5 s and 250999999 ns give 5250. A failure gives 0, which sorts
// last in the list.
uint64_t modification_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<uint64_t>(st.st_mtim.tv_nsec / 1000000);
}

}  // namespace

std::vector<CrashReportSummary> list_crash_reports(const fs::path& dir) {
  std::vector<CrashReportSummary> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (file_extension(name) != "json") continue;
    auto bytes = read_file_bytes(path);
    if (!bytes) continue;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text)) continue;
    auto parsed = json::parse(text);
    if (!parsed) continue;
    CrashReportSummary summary;
    // The time shown comes from the file, not from the report's occurredAt field.
    summary.occurredAtMs = modification_ms(path);
    const nlohmann::json& root = *parsed;
    const bool object = root.is_object();
    if (object && root.contains("id") && root["id"].is_string()) {
      summary.id = root["id"].get<std::string>();
    } else {
      // The extension check above guarantees ".json" at the end, 5 characters with something
      // before them: "a.json" gives "a".
      const std::string stem = name.substr(0, name.size() - 5);
      if (!is_valid_utf8(stem)) continue;
      summary.id = stem;
    }
    summary.summary = "Crash Report";
    if (object && root.contains("summary") && root["summary"].is_string()) {
      const auto& text_value = root["summary"].get_ref<const std::string&>();
      if (!trim_unicode_whitespace(text_value).empty()) summary.summary = text_value;
    }
    if (object && root.contains("appVersion") && root["appVersion"].is_string()) {
      summary.appVersion = root["appVersion"].get<std::string>();
    }
    out.push_back(std::move(summary));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.occurredAtMs > b.occurredAtMs; });
  return out;
}

// Letters, digits, hyphen and underscore only, in ASCII whatever the locale. Without dot and slash
// an accepted id is a single path component: "linux-42" passes, "../x" and "a.json" do not.
bool is_valid_crash_report_id(std::string_view id) {
  if (id.empty() || id.size() > 96) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

}  // namespace bq::diagnostics
