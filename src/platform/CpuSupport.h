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

// What the processor offers the hand-written pixel loops. Each file of them
// picks all its loops from this once, in its own `kernels()`, and calls them
// through what it picked.
class CpuSupport final {
public:
    enum class Path { Plain, Avx2, Avx512 };

    // The widest loops that may run, found once. Tests can force narrower
    // ones, which give the same pixels: the plain loops, or AVX2's beneath
    // AVX-512's (F and BW).
    static Path widest();
};
