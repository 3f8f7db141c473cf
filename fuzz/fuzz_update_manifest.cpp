// The update manifest: JSON from the update server, read into the offered
// updates.

#include "FuzzSupport.h"

#include "setup/UpdateManager.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

// No manager: its worker thread would run code of its own while inputs run,
// and libFuzzer counts that code's edges for whichever input it overlaps,
// so two runs of one seed would keep different inputs.
UpdateManager::Config g_config;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::quietQt();
    new QCoreApplication(*argc, *argv);
    g_config.manifestUrl = QUrl(QStringLiteral("https://updates.tessary.test/TessaryControl/update_manifest.json"));
    g_config.ownVersionNumber = 25004;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument doc
        = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;
    UpdateManager::UpdateError error = UpdateManager::NoError;
    const auto list = UpdateManager::convertToList(doc.object(), g_config, error);
    for (const auto& info : list) {
        // Only newer versions are offered, under their own combined number.
        if (info.versionNumber <= g_config.ownVersionNumber
            || UpdateManager::combinedVersion({info.major, info.minor, info.patch}) != info.versionNumber)
            std::abort();
    }
    return 0;
}
