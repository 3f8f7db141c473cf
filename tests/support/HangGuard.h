#pragma once

// How long a test waits for something that is bound to come (frames or audio
// of a real-time clock, a retry of a timer, a daemon's answer) before it
// counts as hung. Not a speed budget: tests wait for a count of frames or a
// condition, and a slow or loaded machine under the sanitizers must never
// come near it. Test binaries that use it run with a ctest timeout above it.
constexpr int kHangGuardMs = 60000;
