// The update manifest: JSON from the update server, read into the offered
// updates.

#include "FuzzSupport.h"

#include "setup/UpdateManager.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

UpdateManager* g_manager = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::quietQt();
    new QCoreApplication(*argc, *argv);
    UpdateManager::Config config;
    config.manifestUrl = QUrl(QStringLiteral("https://updates.tessary.test/TessaryControl/update_manifest.json"));
    config.ownVersionNumber = 25004;
    g_manager = new UpdateManager(config);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument doc
        = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc.isObject())
        return 0;
    UpdateManager::UpdateError error = UpdateManager::NoError;
    const auto list = g_manager->convertToList(doc.object(), error);
    for (const auto& info : list) {
        // Only newer versions are offered, under their own combined number.
        if (info.versionNumber <= g_manager->config().ownVersionNumber
            || UpdateManager::combinedVersion({info.major, info.minor, info.patch}) != info.versionNumber)
            std::abort();
    }
    return 0;
}
