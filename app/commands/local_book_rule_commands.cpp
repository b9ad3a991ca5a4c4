/*
 * Sets, queries and lists the rules that mark books as excluded. Both commands hand their work to
 * the blocking pool, where they take AppState, lock main_db and call the mutations code. Arguments
 * are checked before that, so a bad request never waits for the lock.
 */
#include "app/commands/local_book_rule_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "app/commands/blocking_reply.h"
#include "app/commands/library_command.h"
#include "core/library/mutations/local_book_rules.h"

namespace bq::app::commands {

namespace mu = library::mutations;

void local_book_rule(AppHandle& app, InvokeRequest request) {
  auto kind = take_arg<std::string>(request, "kind");
  if (!kind) return reply_error(request, kind.error());
  auto value = take_arg<std::string>(request, "value");
  if (!value) return reply_error(request, value.error());
  auto excluded = take_optional_arg<bool>(request, "excluded");
  if (!excluded) return reply_error(request, excluded.error());
  // The kind is parsed only after all three arguments were read, so a wrongly typed excluded is
  // reported before an unknown kind.
  auto parsed = mu::parse_book_exclusion_kind(*kind);
  if (!parsed) return reply_error(request, parsed.error());
  // The rule and the flag are captured by value because the work may outlive this function's
  // locals. An empty excluded is passed on as it is, distinct from false.
  reply_from_blocking_pool(
      app, std::move(request),
      [rule = mu::LocalBookRule{*parsed, *value}, excluded = *excluded](
          AppHandle& a, const InvokeRequest& r) -> Result<std::optional<bool>> {
        const int64_t now = command_now();
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        // Declared after state, so the lock is released before state goes away.
        auto guard = BQ_TRY(lock_connection(state->main_db));
        return mu::apply_local_book_rule(*guard, rule, excluded, now);
      });
}

void list_local_book_rules(AppHandle& app, InvokeRequest request) {
  reply_from_blocking_pool(
      app, std::move(request),
      [](AppHandle& a, const InvokeRequest& r) -> Result<std::vector<mu::LocalBookRuleRow>> {
        auto state = BQ_TRY(take_state<AppState>(a, r, "state"));
        auto guard = BQ_TRY(lock_connection(state->main_db));
        return mu::list_local_book_rule_rows(*guard);
      });
}

}  // namespace bq::app::commands
