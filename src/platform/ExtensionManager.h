#pragma once

#include <QString>

#include <memory>

namespace platform {

// Activates and deactivates the camera extension (a system component that
// may need the user's approval or a restart).
class ExtensionManager {
public:
    enum class Action { Activate, Deactivate };
    // The finish results the system reports.
    enum FinishResult { Completed = 0, WillCompleteAfterReboot = 1 };

    struct Version {
        QString shortVersion;
        QString build;
    };

    // Answers to one request, delivered queued on the GUI thread.
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // An activation finds another build installed; it is always replaced.
        virtual void replacing(const Version& existing, const Version& replacement) = 0;
        virtual void failed(const QString& error) = 0;
        virtual void finished(int result) = 0;
        // The request waits for the user's approval; finished() or failed() may follow.
        virtual void needsApproval() = 0;
    };

    virtual ~ExtensionManager() = default;

    // False when the request could not be built or submitted (no answer follows).
    virtual bool submit(Action action, const QString& identifier, std::shared_ptr<Delegate> delegate) = 0;
};

} // namespace platform
