#include "media/CpuSupport.h"

#include <QtGlobal>

bool CpuSupport::hasAvx2()
{
#ifdef TESSARY_TEST_SEAMS
    if (qEnvironmentVariableIsSet("TESSARY_NO_AVX2"))
        return false;
#endif
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool CpuSupport::hasAvx512()
{
#ifdef TESSARY_TEST_SEAMS
    if (qEnvironmentVariableIsSet("TESSARY_NO_AVX512"))
        return false;
#endif
#if defined(__x86_64__)
    return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}
