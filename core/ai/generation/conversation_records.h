// The conversation an ask-book answer is given: the thread's recent
// messages and the summary of its older turns, as the ask-book store reads
// and writes them.
#pragma once

#include "core/library/ask_book/ask_book_inputs.h"

namespace bq::ai {

using library::ask_book::AskBookConversationContext;
using library::ask_book::AskBookConversationMemory;
using library::ask_book::AskBookConversationMessage;

}  // namespace bq::ai
