#pragma once

#include "media/uvc/UVCLog.h"

#include <QByteArray>

// Collects what the UVC type parser and value scanner print while it lives.
class DiagnosticCapture {
public:
    DiagnosticCapture()
    {
        _previous = uvc::setDiagnosticSink([this](const std::string& text) { _text.append(text.c_str()); });
    }
    ~DiagnosticCapture() { uvc::setDiagnosticSink(std::move(_previous)); }
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

    QByteArray text() const { return _text; }
    void clear() { _text.clear(); }

private:
    uvc::DiagnosticSink _previous;
    QByteArray _text;
};
