#pragma once

// What the processor offers the hand-written pixel loops.
class CpuSupport final {
public:
    // Whether AVX2 paths may run. Tests can force the plain paths, which give
    // the same pixels.
    static bool hasAvx2();
    // Whether the AVX-512 paths (F and BW) may run: never where AVX2's may
    // not. Tests can force the AVX2 paths beneath them.
    static bool hasAvx512();
};
