// The records that command replies are made of, by the names the reply
// shapes of the command table use (app/ipc/reply_shapes.h). The front end's
// reply types are written from these (bq-ipc-names), and the command tests
// hold every reply to them.
#pragma once

#include <span>

#include "app/ipc/reply_shapes.h"

namespace bq::app::commands {

std::span<const ReplyRecord> reply_records();

// The records parsed, once.
const ReplyShapes& reply_shapes();

}  // namespace bq::app::commands
