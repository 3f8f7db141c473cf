/*
 * Wraps a private PulseAudio main loop and context for synchronous use. connect() and wait() both
 * spin iterate() until a state is reached. Every iteration draws on the one deadline set at
 * construction, so all calls on one session together take at most timeoutMs. Results are
 * PulseAudio error codes, with 0 for success.
 */
#include "platform/linux/PulseSession.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace platform::lnx {

PulseSession::PulseSession(int timeoutMs)
    : _deadline(timeoutMs)
{
    _loop = pa_mainloop_new();
    // Without a loop no context is made, and connect() then answers PA_ERR_INTERNAL.
    if (_loop)
        _context = pa_context_new(pa_mainloop_get_api(_loop), "TessaryControl");
}

PulseSession::~PulseSession()
{
    if (_context) {
        pa_context_disconnect(_context);
        pa_context_unref(_context);
    }
    if (_loop)
        pa_mainloop_free(_loop);
}

int PulseSession::connect()
{
    if (!_context)
        return PA_ERR_INTERNAL;
    if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return errorCode();
    // States other than ready, failed and terminated (connecting, authorizing, setting the name)
    // lead to another loop iteration until the deadline runs out.
    for (;;) {
        switch (pa_context_get_state(_context)) {
        case PA_CONTEXT_READY:
            return 0;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            return errorCode();
        default:
            break;
        }
        if (!iterate())
            return PA_ERR_TIMEOUT;
    }
}

int PulseSession::wait(pa_operation* op)
{
    if (!op)
        return errorCode();
    int status = 0;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!iterate()) {
            // The operation is cancelled before it is released, so its callback is not called
            // after the caller's userdata is gone.
            pa_operation_cancel(op);
            status = PA_ERR_TIMEOUT;
            break;
        }
    }
    pa_operation_unref(op);
    return status;
}

int PulseSession::errorCode() const
{
    const int e = _context ? pa_context_errno(_context) : PA_ERR_INTERNAL;
    // Never returns 0, so callers can treat any code as a failure even when the context recorded
    // none.
    return e != 0 ? e : PA_ERR_UNKNOWN;
}

QString PulseSession::errorText() const
{
    return QString::fromUtf8(pa_strerror(errorCode()));
}

bool PulseSession::iterate()
{
    const qint64 remainingMs = _deadline.remainingTime();
    if (remainingMs <= 0)
        return false;
    // pa_mainloop_prepare takes microseconds: 250 ms left becomes a 250000 µs limit.
    if (pa_mainloop_prepare(_loop, int(remainingMs * 1000)) < 0)
        return false;
    if (pa_mainloop_poll(_loop) < 0)
        return false;
    return pa_mainloop_dispatch(_loop) >= 0;
}

bool isPipeWire(PulseSession& session)
{
    QString server;
    auto info = [](pa_context*, const pa_server_info* i, void* userdata) {
        if (i && i->server_name)
            *static_cast<QString*>(userdata) = QString::fromUtf8(i->server_name);
    };
    // The callback fills server only when the reply carries a name. On timeout or failure it stays
    // empty, and the answer is false.
    session.wait(pa_context_get_server_info(session.context(), info, &server));
    return server.contains(QLatin1String("PipeWire"), Qt::CaseInsensitive);
}

} // namespace platform::lnx
