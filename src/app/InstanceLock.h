#pragma once

#include <QLockFile>

// The single-instance lock. It lives where only this user can create files:
// the runtime folder, or else a folder of the user's own cache made 0700 (a
// fixed name in the shared temporary folder would let anyone's file there
// block the application).
class InstanceLock final {
public:
    InstanceLock();
    // True when no other instance holds the lock, or when no private place
    // for it exists: better to run unguarded than not at all.
    bool acquire();

private:
    QLockFile _file;
};
