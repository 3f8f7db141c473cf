/*
 * Keeps one process-wide diagnostic sink behind a mutex and formats printf-style text for it,
 * falling back to the standard error while no sink is installed.
 */
#include "media/uvc/UVCLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace uvc {

namespace {

std::mutex g_sinkMutex;
DiagnosticSink g_sink;

} // namespace

DiagnosticSink setDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    DiagnosticSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

void diagnostic(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass on a copy of the arguments only measures; the second writes into the string,
    // whose size plus one covers the terminator.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);

    std::lock_guard lock(g_sinkMutex);
    if (g_sink) {
        g_sink(text);
    } else {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

} // namespace uvc
