// The embedded reader: a second web view labelled "reader" over the whole
// client area of the main window, shown in place of the library view and
// back. Every function runs on the GTK main thread.
#pragma once

#include "core/utils/error.h"

namespace bq::app::shell {

class WebShell;

// Sent to the reader view when it is put in front.
inline constexpr const char* kReaderPresentedEvent = "reader:presented";

// Adds the hidden reader web view to window "main", sized to its inner size.
Status create_embedded_reader(WebShell& shell, bool allow_javascript);
// Puts the reader (true) or the library view (false) in front.
Status present_embedded_reader(WebShell& shell, bool reader);
// A web view "reader" held by the window "main".
bool has_embedded_reader(const WebShell& shell);
bool embedded_reader_presented(const WebShell& shell);
void set_embedded_reader_presented(bool presented);
// This desktop has no dictionary service of its own.
inline bool system_lookup_available() { return false; }

}  // namespace bq::app::shell
