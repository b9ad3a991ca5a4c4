// The library's managed state: the three connections to data.db, each behind
// its own lock, and the small registries that commands share.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/ipc/app_handle.h"
#include "app/runtime/serial_queue.h"
#include "app/setup.h"
#include "core/db/connection.h"
#include "core/services/reading_sessions/reading_session_runtime.h"
#include "core/services/secret_store/secret_store.h"
#include "core/services/tts/session/tts_session.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::app {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

using ConnectionLock = PoisonedMutex<db::Connection>;
using StringSetLock = PoisonedMutex<std::set<std::string>>;

struct AppState {
  AppState(db::Connection main, db::Connection second, db::Connection reader_writes)
      : main_db(std::move(main)),
        read_db(std::move(second)),
        reader_writes_db(std::move(reader_writes)),
        secrets(secret_store::open_desktop_secret_store()) {}

  // Synchronous commands and every write but the reader's queued saves.
  ConnectionLock main_db;
  // The read bodies of the page, search, note and ask-book commands.
  ConnectionLock read_db;
  // The bodies of `reader_writes`, one at a time: a save that waits there
  // for the write lock of the database (held by an import, a sync run, a
  // slow disk) holds back the saves after it but never the commands on
  // `main_db`, whose reads in WAL mode do not wait for a writer.
  ConnectionLock reader_writes_db;
  // Generation uuids whose stop was requested.
  StringSetLock ai_generation_stops;
  // Generation uuids a stream worker of this process runs; recovery leaves
  // them alone.
  StringSetLock live_ai_generations;
  // Reader concept streams cancelled by the front end.
  StringSetLock cancelled_concept_streams;
  // The one active reading session; taken after a connection's lock, never
  // before.
  reading_sessions::ReadingSessionRuntime reading_sessions;
  // The read-aloud sessions by id; locked before a connection's lock, never
  // after.
  PoisonedMutex<::bq::tts::TtsSessionRegistry> tts_sessions;
  // Where the secret settings values (API keys) live.
  std::shared_ptr<secret_store::SecretStore> secrets;
  // The reader's saves (its place, reading sessions, bookmarks,
  // highlights, finished state and review, read-aloud progress), in the
  // order the reader made them, off the window's thread on
  // `reader_writes_db`: a save that waits for a busy database holds back
  // the saves after it, never the window.
  runtime::SerialQueue reader_writes;
  // Another process of the program held the data folder at the start
  // (AppSetup::other_process_at_start).
  bool other_process_at_start = false;
};

// The connection lock, or "poisoned lock: another task failed inside" when
// an earlier holder failed inside it.
inline Result<ConnectionLock::Guard> lock_connection(ConnectionLock& lock) {
  return lock.lock_or_fail(std::string(kPoisonedLockText));
}

// Takes over the set-up's two connections (opening the second when the
// set-up has none) and opens the one of the reader's queued saves.
Result<std::shared_ptr<AppState>> open_app_state(AppSetup& setup);

// Registers AppState built from the set-up's connections with the handle.
Status register_app_state(AppHandle& app, AppSetup& setup);

// Reaches the desktop secret service on the blocking pool, beside the rest
// of the start. The first read of a secret otherwise waits for the service
// to start and for a session with it (10-15 ms), and the settings the
// library page reads before it draws anything include five secrets, read on
// the thread that draws the window.
void connect_secrets_beside_start(AppHandle& app);

// The stop registry; each does nothing (or answers false) when poisoned.
void request_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid);
bool ai_generation_stop_requested(StringSetLock& registry, std::string_view generation_uuid);
void clear_ai_generation_stop(StringSetLock& registry, std::string_view generation_uuid);

}  // namespace bq::app
