#pragma once

#include <functional>

class QWidget;

// Blocking work started from a window (the privileged helper's runs, which
// wait for the user's password): the work runs on a thread of its own while
// the caller waits in a local event loop with the window disabled, so the
// window keeps painting but takes no input.
class BlockingTask final {
public:
    BlockingTask() = delete;

    // Returns work's result once it has ended. window may be null, and may be
    // gone on return (the loop runs whatever else is due); the caller checks.
    static bool run(QWidget* window, const std::function<bool()>& work);
};
