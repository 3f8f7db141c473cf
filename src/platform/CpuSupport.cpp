/*
 * Picks, once, the widest pixel-loop path the processor allows: AVX2 first, then AVX-512 F and BW
 * on top of it. Test builds can force narrower paths through environment variables.
 */
#include "platform/CpuSupport.h"

#include <QtGlobal>

namespace {

// Whether a test has turned a path off with `variable`.
bool turnedOff([[maybe_unused]] const char* variable)
{
#ifdef TESSARY_TEST_SEAMS
    return qEnvironmentVariableIsSet(variable);
#else
    return false;
#endif
}

CpuSupport::Path find()
{
#if defined(__x86_64__)
    if (turnedOff("TESSARY_NO_AVX2") || !__builtin_cpu_supports("avx2"))
        return CpuSupport::Path::Plain;
    if (turnedOff("TESSARY_NO_AVX512") || !__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw"))
        return CpuSupport::Path::Avx2;
    return CpuSupport::Path::Avx512;
#else
    return CpuSupport::Path::Plain;
#endif
}

} // namespace

CpuSupport::Path CpuSupport::widest()
{
    // The function-local static is initialized once, thread-safely, so environment changes made
    // after the first call have no effect.
    static const Path path = find();
    return path;
}
