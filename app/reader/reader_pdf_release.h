// The PDF documents the reader keeps open between its asks (pages drawn,
// their text) are closed once it has asked for nothing for a while: their
// parsed objects and fonts are 2 MB and more of this process for as long as
// a page is read. The reader draws the next page ahead, so a turn after the
// pause shows a page made already, and the drawing ahead opens the file
// again.
#pragma once

#include <chrono>

namespace bq::app {

inline constexpr std::chrono::milliseconds kReaderPdfIdleRelease{5000};

// The reader has just used a PDF document: its documents are closed (and
// the freed heap given back to the system) kReaderPdfIdleRelease after its
// last use, unless the runtime stops first.
void note_reader_pdf_use();

}  // namespace bq::app
