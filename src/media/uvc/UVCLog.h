#pragma once

#include <functional>
#include <string>

namespace uvc {

// Where the type parser and the value scanner print their warnings and
// information lines (the standard error unless replaced). Tests install their
// own sink to read them. Returns the sink it replaces; an empty sink restores
// the standard error.
using DiagnosticSink = std::function<void(const std::string& text)>;
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

// printf-style line to the installed sink.
void diagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace uvc
