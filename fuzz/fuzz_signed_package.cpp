// Signed packages: the CMS container, its signer chain and team check, and
// the version of the archive inside. The trust anchor is a test authority
// whose key was thrown away after signing the seeds.

#include "helper/SignedPackage.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_anchor;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::ifstream file(TESSARY_FUZZ_ANCHOR);
    std::stringstream text;
    text << file.rdbuf();
    g_anchor = text.str();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view package(reinterpret_cast<const char*>(data), size);
    std::string content;
    std::string error;
    if (tessary::SignedPackage::verify(package, g_anchor, "TESSARYDEV", content, error))
        (void)tessary::SignedPackage::version(content);
    return 0;
}
