#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace platform::lnx {

// One connection to the user's sound server on a private, blocking main loop,
// bounded by one deadline and closed on destruction. Never starts a server.
// Each call of the audio backends opens its own, so they are safe on any thread.
class PulseSession {
public:
    explicit PulseSession(int timeoutMs);
    ~PulseSession();

    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_context* context() const { return _context; }

    // 0 once ready, otherwise PulseAudio's error code.
    int connect();
    // Runs the loop until the operation ends; 0 when it completed, PA_ERR_TIMEOUT otherwise.
    int wait(pa_operation* op);
    int errorCode() const;
    QString errorText() const;

private:
    // One poll of the loop within the deadline; false on timeout or failure.
    bool iterate();

    QDeadlineTimer _deadline;
    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
};

// Whether the server is PipeWire's PulseAudio server (pipewire-pulse).
bool isPipeWire(PulseSession& session);

} // namespace platform::lnx
