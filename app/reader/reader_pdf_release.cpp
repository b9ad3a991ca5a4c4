#include "app/reader/reader_pdf_release.h"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <optional>

#include "app/runtime/runtime.h"
#include "core/utils/log.h"
#include "formats/pdf/pdfium_library.h"

namespace bq::app {

namespace {

struct IdleRelease {
  std::mutex mutex;
  // On the runtime's I/O context; dropped when the runtime stops, before
  // the context goes.
  std::optional<boost::asio::steady_timer> timer;
  bool stopped = false;
};

IdleRelease& idle_release() {
  static IdleRelease release;
  return release;
}

void release_documents() {
  const std::size_t closed = formats::pdf::close_kept_pdf_documents();
  if (closed == 0) return;
  malloc_trim(0);
  log::debug("[Brindlequay][Reader] {} PDF document(s) closed after {} ms without an ask", closed,
             kReaderPdfIdleRelease.count());
}

}  // namespace

void note_reader_pdf_use() {
  runtime::Runtime& runtime = runtime::Runtime::shared();
  IdleRelease& release = idle_release();
  // Outside the lock: a runtime stopping already runs the hook at once.
  static std::once_flag hooked;
  std::call_once(hooked, [&] {
    runtime.add_stop_hook([&release] {
      std::lock_guard lock(release.mutex);
      release.stopped = true;
      release.timer.reset();
    });
  });
  std::lock_guard lock(release.mutex);
  if (release.stopped || runtime.stopping()) return;
  if (!release.timer) release.timer.emplace(runtime.io_context());
  // A new deadline cancels the wait for the old one.
  release.timer->expires_after(kReaderPdfIdleRelease);
  release.timer->async_wait([&runtime](const boost::system::error_code& ec) {
    if (ec) return;
    runtime.post_blocking(release_documents, [](std::optional<std::string>) {});
  });
}

}  // namespace bq::app
