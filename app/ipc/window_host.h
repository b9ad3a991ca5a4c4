// The windows and web views of the desktop shell, as the window commands
// use them. The shell implements it on its main thread; a handle without a
// display has none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::app {

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) const = 0;
  virtual bool has_webview(std::string_view label) const = 0;
  // The label of the window that holds the web view; empty when none does.
  virtual std::string window_of_webview(std::string_view webview_label) const = 0;

  // Each of these fails with the shell's own error text when it refuses.
  // Restoring a window that is not minimised succeeds and changes nothing.
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  // Destroys the window without asking it whether it may close.
  virtual Status destroy_window(std::string_view label) = 0;
  virtual Status set_window_title(std::string_view label, std::string_view title) = 0;

  virtual Status show_webview(std::string_view label) = 0;
  virtual Status close_webview(std::string_view label) = 0;
  virtual Status focus_webview(std::string_view label) = 0;

  // The labels of the application's window definitions, in their order.
  virtual std::vector<std::string> window_definition_labels() const = 0;
  // Builds the window of definition `index` exactly as the definition says.
  virtual Status build_window(size_t index) = 0;

  // Ends the batch reader-theme sessions owned by windows labelled `label`.
  virtual void close_batch_theme_sessions(std::string_view label) = 0;
  // The embedded reader's presented flag.
  virtual void set_embedded_reader_presented(bool presented) = 0;

  // The embedded reader: a web view "reader" held by the window "main".
  // Creation adds it hidden, sized to the main window; presenting puts the
  // reader (true) or the library view (false) in front. A reader whose books
  // may run scripts is made for the surface host of the book it will open
  // first (`book_origin`, a checked "book-..." label, or empty for none), so
  // that its page need not load again for that book.
  virtual Status create_embedded_reader(bool allow_javascript, std::string_view book_origin) = 0;
  virtual Status present_embedded_reader(bool reader) = 0;
  virtual bool has_embedded_reader() const = 0;
  // An embedded reader exists and is the view in front.
  virtual bool embedded_reader_presented() const = 0;

  // Tells the web pages the interface language chosen (a checked language
  // tag), or the system's when `language` is empty; the engine writes the
  // dates of its form fields by it.
  virtual void set_page_language(std::string_view language) = 0;
};

}  // namespace bq::app
