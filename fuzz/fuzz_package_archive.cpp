// The archive inside a package: the ustar reader, its extraction (which must
// never write outside the folder it is given) and the version it carries, as
// the installer combines it.

#include "FuzzSupport.h"

#include "helper/SignedPackage.h"
#include "helper/TarArchive.h"
#include "setup/UpdateManager.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path g_root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietQt();
    // A new folder named relative to the working folder, which scripts/fuzz.sh
    // makes for each target: no random or absolute name reaches the code under
    // test, whose comparisons guide libFuzzer's mutations. Elsewhere, a
    // temporary folder of its own.
    std::error_code ec;
    if (fs::create_directory("tessary-fuzz-archive", ec)) {
        g_root = "tessary-fuzz-archive";
        return 0;
    }
    std::string pattern = (fs::temp_directory_path() / "tessary-fuzz-archive-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    g_root = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string version = tessary::SignedPackage::version(bytes);
    (void)UpdateManager::combinedVersion(UpdateManager::parseVersionNumber(QString::fromStdString(version)));

    tessary::TarArchive archive;
    std::string error;
    if (!archive.parse(bytes, error))
        return 0;
    (void)archive.find("VERSION");
    const fs::path folder = g_root / "into";
    fs::create_directory(folder);
    archive.extractTo(folder, error);
    // Nothing may appear beside the folder.
    for (const auto& entry : fs::directory_iterator(g_root)) {
        if (entry.path() != folder)
            std::abort();
    }
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder, ignored);
    return 0;
}
