/*
 * Keeps one process-wide set of services behind a mutex: services() builds it from
 * TESSARY_PLATFORM and the attached cameras on first call, and install() swaps in another. Callers
 * get shared pointers, so a set they already hold stays alive after a replacement.
 */
#include "platform/Platform.h"

#include "platform/segmentation/ModelSegmenter.h"
#include "platform/linux/Services.h"
#include "platform/sim/World.h"

#include <QDebug>
#include <QFileInfo>

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<const Services> g_services;

std::shared_ptr<const Services> createFromEnvironment()
{
    const QString setting = qEnvironmentVariable("TESSARY_PLATFORM").trimmed().toLower();
    const QStringList cameras = lnx::attachedCameraNames();
    const Backend backend = chooseBackend(setting, cameras);
    qInfo().noquote() << "platform:" << backendName(backend)
                      << QStringLiteral("(TESSARY_PLATFORM=%1)").arg(setting.isEmpty() ? QStringLiteral("unset") : setting);
    // Only logged: whether the model file exists does not change the chosen backend.
    const QString model = ModelSegmenter::defaultModelPath();
    qInfo().noquote() << "segmentation model:" << model << (QFileInfo(model).isFile() ? "" : "(missing)");
    if (backend == Backend::Linux)
        return lnx::createServices();
    return sim::World::shared()->services();
}

} // namespace

std::shared_ptr<const Services> services()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Built under the lock, so concurrent first calls create the set once.
    if (!g_services)
        g_services = createFromEnvironment();
    return g_services;
}

void install(std::shared_ptr<const Services> services)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_services = std::move(services);
}

Backend chooseBackend(const QString& setting, const QStringList& cameraNames)
{
    // Normalised again so direct callers may pass raw values: " AUTO " with a camera named
    // "tessary camera 2" picks Linux; "auto" with no such camera picks Sim.
    const QString value = setting.trimmed().toLower();
    if (value == QLatin1String("sim"))
        return Backend::Sim;
    // Unset is how the installed application runs (menu entry, login item):
    // it drives the real system, never a simulated product.
    if (value.isEmpty() || value == QLatin1String("linux"))
        return Backend::Linux;
    if (value != QLatin1String("auto"))
        qWarning().noquote() << "platform: unknown TESSARY_PLATFORM" << value << "- choosing automatically";
    for (const QString& name : cameraNames) {
        if (name.contains(QLatin1String("Tessary Camera"), Qt::CaseInsensitive))
            return Backend::Linux;
    }
    return Backend::Sim;
}

QString backendName(Backend backend)
{
    return backend == Backend::Linux ? QStringLiteral("linux") : QStringLiteral("sim");
}

} // namespace platform
