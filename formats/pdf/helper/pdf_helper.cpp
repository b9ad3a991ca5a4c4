/*
 * Runs PDF reading in a separate helper process and turns its reply, or the way it ended, into the
 * results and errors a caller would get in process. The public functions pass an operation name to
 * helper_reply, which starts the program, parses its output and sorts what went wrong into reading
 * errors and process failures. Text and page drawing need a whole reply. Metadata and layout can
 * also use a partial one, because the helper sends the essential fields before the riskier cover
 * or outline.
 */
#include "formats/pdf/helper/pdf_helper.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/utils/error_codes.h"
#include "core/utils/helper_process.h"
#include "core/utils/log.h"
#include "formats/pdf/helper/pdf_helper_reply.h"
#include "formats/pdf/pdf_metadata.h"
#include "formats/pdf/pdf_text.h"
#include "formats/pdf/pdfium_library.h"

namespace bq::formats::pdf {
namespace {

namespace bx = book_extractor;
using Clock = std::chrono::steady_clock;

// The longest reply: a book's text within its limit, its notes and framing,
// or an outline's titles within theirs.
constexpr std::size_t kReplyLimit = 256u << 20;
constexpr std::size_t kStderrKept = 8192;

using Ended = HelperEnded;
using HelperRun = HelperProcessRun;

// Fails when the program is missing or cannot be started. A helper that starts and then dies still
// gives a run, whose ending helper_reply judges.
Result<HelperRun> run_helper(std::string_view operation, const std::filesystem::path& path,
                             const PdfHelperLimits& limits, const PdfHelperCancel& cancelled) {
  const auto program = pdf_helper_program();
  if (!program)
    return fail(fmt::format("the PDF reader program {} is missing", kPdfHelperProgramName));
  const std::string library =
      configured_pdfium_library_path().value_or(std::filesystem::path()).string();
  HelperProcessRequest request;
  request.program = *program;
  // The order is the helper's argv[1] to argv[5], and it refuses another count. An empty library
  // string makes it skip configuring a library path. The processor limit is raised to at least one
  // second.
  request.args = {std::string(operation), path.string(), library,
                  std::to_string(limits.memory_bytes),
                  std::to_string(std::max<std::uint64_t>(1, limits.cpu_seconds))};
  request.reply_limit = kReplyLimit;
  request.stderr_kept = kStderrKept;
  request.wall = limits.wall;
  request.cancelled = cancelled;
  auto run = run_helper_process(request);
  if (!run) {
    return fail(run.error().context(
        fmt::format("cannot start the PDF reader program {}", program->string())));
  }
  return run;
}

// The lines this program's code logged in the helper (a page left out, a
// cover not drawn), without the library's own chatter about the file.
void forward_own_log_lines(std::string_view err) {
  constexpr std::string_view kOwn = "[Brindlequay]";
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    // A last line without a newline counts too; at then passes the end and stops the loop.
    if (end == std::string_view::npos) end = err.size();
    const std::string_view line = err.substr(at, end - at);
    if (line.starts_with(kOwn)) log::write_verbatim(line);
    at = end + 1;
  }
}

// Looks for several spellings because the text may come from the helper's own bad_alloc handler,
// which writes "out of memory", or from other code in that process. The match is case-sensitive.
bool said_out_of_memory(std::string_view err) {
  for (std::string_view mark : {"out of memory", "Out of memory", "bad_alloc", "failed to allocate",
                                "Cannot allocate memory"}) {
    if (err.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// What the helper sent: its fields (all it meant to send, or those it sent
// before it died), the error it met reading the file, worded as the same
// reading in this process would word it, and the failure of the helper
// itself.
struct HelperReply {
  // The two below are kept apart because callers weigh them differently: a failure after the
  // essential fields can still leave a usable book.
  PdfHelperReply sent;
  std::optional<Error> error;
  std::optional<Error> failure;
};

// Words the ending of a run that was not whole. The order matters: first the endings imposed from
// this side, then signs of memory shortage, then the signals of the processor limit, and last the
// plain signal or status.
Error helper_failure(const HelperRun& run, std::string_view operation,
                     const std::filesystem::path& path, const PdfHelperLimits& limits) {
  const auto limit_error = [](std::string text) {
    return Error(error_code::kPdfHelperLimit, std::move(text));
  };
  switch (run.ended) {
    case Ended::kCancelled:
      return Error(error_code::kCancelled, "PDF reading was cancelled");
    case Ended::kTimedOut:
      return limit_error(fmt::format("PDF reading took longer than the {:g} s it may take",
                                     std::chrono::duration<double>(limits.wall).count()));
    case Ended::kTooLarge:
      return Error("the PDF reader process sent a reply larger than allowed");
    // Covers death by a signal as well as a normal exit; the wait status tells them apart below.
    case Ended::kExited:
      break;
  }
  if (!run.err.empty()) {
    log::write_verbatim(fmt::format("[Brindlequay][PDF helper] {} of {} ended: {}", operation,
                                    display_path(path), run.err));
  }
  const int status = run.status;
  // Comes before the signal tests, since a process short of memory may also die by a signal, and
  // the memory limit is the more useful reason.
  if (said_out_of_memory(run.err)) {
    return limit_error(fmt::format("PDF reading needed more memory than the {} MiB it may use",
                                   limits.memory_bytes >> 20));
  }
  // The helper sets its soft processor limit to the given seconds and the hard one a second later,
  // so SIGXCPU comes first and SIGKILL follows if that did not end it.
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
    return limit_error(fmt::format(
        "PDF reading took more than the {} s of processor time it may use", limits.cpu_seconds));
  }
  if (WIFSIGNALED(status)) {
    return Error(
        fmt::format("the PDF reader process ended by signal {} without a reply", WTERMSIG(status)));
  }
  // Also reached with status 0, when the helper exited normally but its reply was incomplete.
  return Error(fmt::format("the PDF reader process ended with status {} without a reply",
                           WIFEXITED(status) ? WEXITSTATUS(status) : status));
}

// The helper's reply; fails only where the helper could not be run.
Result<HelperReply> helper_reply(std::string_view operation, const std::filesystem::path& path,
                                 const PdfHelperLimits& limits, const PdfHelperCancel& cancelled) {
  const HelperRun run = BQ_TRY(run_helper(operation, path, limits, cancelled));
  HelperReply reply;
  // Parsed before the exit status is looked at, so that fields sent by a helper that later died
  // are kept.
  auto sent = parse_helper_reply(run.out);
  if (!sent) {
    reply.failure = std::move(sent).error();
    return reply;
  }
  reply.sent = std::move(*sent);
  reply.error = decode_helper_error(reply.sent.fields);
  // A clean exit is not enough: the reply must also be marked complete, or a cut one would pass
  // for the full result.
  const bool whole = run.ended == Ended::kExited && WIFEXITED(run.status) &&
                     WEXITSTATUS(run.status) == 0 && reply.sent.complete;
  if (!whole) {
    reply.failure = helper_failure(run, operation, path, limits);
  } else {
    // Done for whole runs alone, since helper_failure handles the error output of the others.
    forward_own_log_lines(run.err);
  }
  return reply;
}

// The whole reply's fields, or what went wrong.
Result<std::vector<PdfHelperField>> whole_reply(Result<HelperReply> reply) {
  // A process failure goes before a reading error, and either one discards the fields already
  // received.
  if (!reply) return fail(std::move(reply).error());
  if (reply->failure) return fail(std::move(*reply->failure));
  if (reply->error) return fail(std::move(*reply->error));
  return std::move(reply->sent.fields);
}

}  // namespace

std::optional<std::filesystem::path> pdf_helper_program() {
  std::vector<std::filesystem::path> candidates;
  if (auto library = configured_pdfium_library_path()) {
    push_unique_path(candidates, library->parent_path() / kPdfHelperProgramName);
  }
  std::error_code ec;
  // A program at /usr/bin/x gives /usr/bin and then /usr/lib/brindlequay as places to look. If the
  // link cannot be read, both are skipped.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    push_unique_path(candidates, exe.parent_path() / kPdfHelperProgramName);
    push_unique_path(candidates, exe.parent_path().parent_path() / "lib" / "brindlequay" /
                                     kPdfHelperProgramName);
  }
#ifdef BQ_PDF_HELPER_BUILD_PROGRAM
  push_unique_path(candidates, BQ_PDF_HELPER_BUILD_PROGRAM);
#endif
  for (const auto& candidate : candidates) {
    // The first regular file with execute permission wins. A candidate whose status cannot be read
    // counts as no file, and the search goes on.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<bx::ExtractedBookMetadata> read_pdf_metadata_in_helper(const std::filesystem::path& path,
                                                              const PdfHelperLimits& limits,
                                                              const PdfHelperCancel& cancelled) {
  // Three outcomes are told apart in this order: a reading error reported by a helper that ended
  // properly, a failure after the metadata was sent, and the rest. A cancelled read is kept out of
  // the second, so giving up does not return a book without its cover.
  auto reply = helper_reply("metadata", path, limits, cancelled);
  // The helper's own failure of reading is worded already.
  if (reply && !reply->failure && reply->error) return fail(std::move(*reply->error));
  // The helper ended drawing the cover: the book is read without one.
  if (reply && reply->failure && !reply->error && reply->failure->code != error_code::kCancelled &&
      helper_metadata_before_cover(reply->sent.fields)) {
    log::write_verbatim(fmt::format("[Brindlequay][PDF helper] first-page cover of {} left out: {}",
                                    display_path(path), reply->failure->chain()));
    auto metadata = decode_helper_metadata_without_cover(reply->sent.fields);
    if (!metadata) return fail(pdf_metadata_error(path, std::move(metadata).error()));
    return metadata;
  }
  // The lambda gives BQ_TRY a place to return to, so failures to start, process failures and
  // decoding errors all get the same wording below.
  auto metadata = [&]() -> Result<bx::ExtractedBookMetadata> {
    return decode_helper_metadata(BQ_TRY(whole_reply(std::move(reply))));
  }();
  if (!metadata) return fail(pdf_metadata_error(path, std::move(metadata).error()));
  return metadata;
}

Result<bx::ExtractedBookText> extract_pdf_text_in_helper(const std::filesystem::path& path,
                                                         const PdfHelperLimits& limits,
                                                         const PdfHelperCancel& cancelled) {
  // Taken before the helper starts, so the start time handed on covers the helper's run as well as
  // the assembly.
  const auto start = Clock::now();
  auto texts = [&]() -> Result<PdfPageTexts> {
    // Text is taken from a whole reply or not at all; pages received before a failure are dropped.
    return decode_helper_page_texts(
        BQ_TRY(whole_reply(helper_reply("text", path, limits, cancelled))));
  }();
  if (!texts) {
    return fail(std::move(texts).error().context(
        fmt::format("cannot extract PDF text from {}", display_path(path))));
  }
  return assemble_pdf_book_text(std::move(*texts), start);
}

Result<PdfBookLayout> read_pdf_book_layout_in_helper(const std::filesystem::path& path,
                                                     const PdfHelperLimits& limits,
                                                     const PdfHelperCancel& cancelled) {
  const auto context = [&](Error error) {
    return std::move(error).context(fmt::format("cannot open PDF book {}", display_path(path)));
  };
  auto reply = helper_reply("layout", path, limits, cancelled);
  if (!reply) return fail(context(std::move(reply).error()));
  const bool cancel = reply->failure && reply->failure->code == "cancelled";
  // Decoded even when the run failed: the helper writes the page count before it starts on the
  // outline, so a book may be there already.
  auto book = decode_helper_book_layout(reply->sent.fields);
  if (!book || cancel) {
    // An error the helper met while reading goes out as it came, while process failures and
    // undecodable replies get the "cannot open" context.
    if (reply->error && !reply->failure) return fail(std::move(*reply->error));
    if (reply->failure) return fail(context(std::move(*reply->failure)));
    return fail(context(std::move(book).error()));
  }
  if (reply->failure || reply->error) {
    // The book opens without the outline that cost the helper its limit.
    const Error& why = reply->failure ? *reply->failure : *reply->error;
    log::write_verbatim(fmt::format("[Brindlequay][PDF helper] outline of {} left out: {}",
                                    display_path(path), why.chain()));
    // Drops whatever was decoded of the outline, so the reader gets either a full outline or none.
    book->outline.clear();
  }
  return book;
}

Result<PdfPagePixels> draw_pdf_page_pixels(const std::filesystem::path& path, int index,
                                           const PageImageBox& box, const PageDrawingBound& bound) {
  auto here = render_pdf_page_pixels(path, index, box, bound);
  // Success and ordinary errors end here; the helper is tried for this one code.
  if (here || here.error().code != kPdfPageDrawnApart) return here;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(bound.most);
  // The time is rounded up to whole seconds and one is added for the processor, while the wall
  // clock gets four more. A bound of 2.5 s gives 4 s of processor time and 6.5 s in all.
  const PdfHelperLimits limits{1024ull << 20, static_cast<std::uint64_t>(seconds.count()) + 1,
                               bound.most + std::chrono::seconds(4)};
  const std::atomic<bool>* unwanted = bound.cancelled;
  // The helper splits this at the colons, so the order of the fields must match its page_reply;
  // "page:0:800:600:2" asks for the first page.
  const std::string operation =
      fmt::format("page:{}:{}:{}:{}", index, box.width, box.height, box.pixel_ratio);
  auto pixels = [&]() -> Result<PdfPagePixels> {
    // A null flag means that nobody can cancel. The flag is read again at each poll, so it must
    // outlive this call.
    return decode_helper_page_pixels(BQ_TRY(whole_reply(helper_reply(
        operation, path, limits, [unwanted] { return unwanted != nullptr && unwanted->load(); }))));
  }();
  if (!pixels) {
    // Pages are counted from 0 in the code and from 1 in the message.
    return fail(
        std::move(pixels).error().context(fmt::format("cannot draw PDF page {} apart", index + 1)));
  }
  return pixels;
}

Result<PdfPageImage> draw_pdf_page_image(const std::filesystem::path& path, int index,
                                         const PageImageBox& box, const PageDrawingBound& bound) {
  // Encoding happens in this process, whichever process drew the pixels.
  return encode_page_image(BQ_TRY(draw_pdf_page_pixels(path, index, box, bound)));
}

}  // namespace bq::formats::pdf
