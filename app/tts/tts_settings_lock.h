// The speech settings read with the main library connection locked; the
// lock is released before the caller goes to the network.
#pragma once

#include <utility>

#include "app/ipc/command_frame.h"
#include "app/state/app_state.h"
#include "core/services/settings/settings_store.h"

namespace bq::app::commands {

template <class Read>
auto read_tts_settings_locked(AppHandle& app, const InvokeRequest& request, Read&& read)
    -> decltype(read(std::declval<const settings::SettingsStore&>())) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto guard = BQ_TRY(lock_connection(state->main_db));
  return read(settings::SettingsStore{*guard, *state->secrets});
}

}  // namespace bq::app::commands
