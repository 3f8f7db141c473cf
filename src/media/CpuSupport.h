#pragma once

// GCC 12 warns about its own AVX-512 headers (their undefined vectors):
// AVX-512 code goes between these. Clang has no such warning, and would
// warn about the unknown name instead.
#if defined(__clang__)
#define TESSARY_AVX512_BEGIN
#define TESSARY_AVX512_END
#else
#define TESSARY_AVX512_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define TESSARY_AVX512_END _Pragma("GCC diagnostic pop")
#endif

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
