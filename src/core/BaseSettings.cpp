#include "core/BaseSettings.h"

#include <QColor>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaEnum>

#include <atomic>

namespace {

const QString kOrganization = QStringLiteral("halvern");
const QString kApplication = QStringLiteral("TessaryControl");
std::atomic<BaseSettings*> g_application{nullptr};

} // namespace

BaseSettings* BaseSettings::application()
{
    return g_application.load();
}

void BaseSettings::setApplication(BaseSettings* settings)
{
    g_application.store(settings);
}

BaseSettings::BaseSettings(QObject* parent)
    : BaseSettings(QSettings::NativeFormat, parent)
{
}

BaseSettings::BaseSettings(QSettings::Format format, QObject* parent)
    : QSettings(format, QSettings::UserScope, kOrganization, kApplication, setAsideUnreadableFile(parent))
{
    qDebug() << "Settings at" << fileName();
    std::lock_guard lock(_storeMutex);
    syncAndCheck();
}

QString BaseSettings::storePath()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication).fileName();
}

QObject* BaseSettings::setAsideUnreadableFile(QObject* parent)
{
    // A file QSettings cannot parse would be rewritten from what little it
    // understood on the next write: the user's file is kept beside it first.
    QString path;
    {
        const QSettings probe(QSettings::NativeFormat, QSettings::UserScope, kOrganization, kApplication);
        if (probe.status() != QSettings::FormatError)
            return parent;
        path = probe.fileName();
    }
    const QString backup = path + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) + QStringLiteral(".bak");
    if (QFile::rename(path, backup))
        qWarning().noquote() << "Settings file" << path << "could not be read; kept as" << backup
                             << "and starting from defaults";
    else
        qWarning().noquote() << "Settings file" << path << "could not be read, nor kept as" << backup;
    return parent;
}

bool BaseSettings::syncAndCheck()
{
    sync();
    if (status() != QSettings::AccessError)
        return true;
    // QSettings keeps the error: once failed, every later write fails too.
    if (!_writeFailureLogged) {
        _writeFailureLogged = true;
        const QString path = fileName();
        QString reason;
        QFile file(path);
        if (file.exists())
            reason = file.open(QIODevice::Append | QIODevice::ExistingOnly) ? QStringLiteral("the write failed")
                                                                            : file.errorString();
        else
            reason = QStringLiteral("cannot create it in %1").arg(QFileInfo(path).absolutePath());
        qWarning().noquote() << "Settings could not be written to" << path << "-" << reason;
    }
    return false;
}

BaseSettings::~BaseSettings() = default;

QString BaseSettings::keyText(const Settings& group)
{
    return QString::fromLatin1(QMetaEnum::fromType<Settings>().valueToKey(group));
}

QString BaseSettings::keyText(const SubSettings& key)
{
    return QString::fromLatin1(QMetaEnum::fromType<SubSettings>().valueToKey(key));
}

bool BaseSettings::holdsMap(const Settings& group)
{
    return group >= BLELight && group <= DSPAGC;
}

BaseSettings::SettingsMap BaseSettings::defaults(const Settings& group)
{
    SettingsMap map;
    auto set = [&map](SubSettings key, const QVariant& value) { setSubSettingInMap(map, key, value); };
    switch (group) {
    case BLELight:
        set(BLEBrightness, 50);
        set(BLETemperature, 50);
        break;
    case General:
        set(FlipHorizontal, false);
        set(LowPowerMode, false);
        set(StartAtLogin, true);
        break;
    case LogoOverlay:
    case TextOverlay:
        set(Enabled, false);
        set(HAlign, 1);
        set(VAlign, 32);
        set(Size, 0.4);
        set(MarginX, 0.0);
        set(MarginY, 0.0);
        set(Opacity, 1.0);
        set(FlipHorizontal, false);
        set(FlipVertical, false);
        set(LogoShadowColor, QColor(Qt::black));
        if (group == TextOverlay) {
            set(MarginX, 0.5);
            set(MarginY, 0.5);
            set(TextLine1, QStringLiteral("Add text here"));
            set(TextLine2, QStringLiteral("Add text here"));
            set(TextHAlign, 4);
            set(Line1Size, 0.4);
            set(Line2Size, 0.2);
            set(TextBold, true);
            set(TextShadowColor, QColor(Qt::black));
            set(TextFillColor, QColor(Qt::white));
            set(TextFontFamily, QStringLiteral("Arial"));
        }
        break;
    case DSPCompressor:
        set(Enabled, false);
        set(DSP_Strength, 60);
        break;
    case DSPBass:
    case DSPTreble:
        set(Enabled, false);
        set(DSP_Strength, 50);
        break;
    case DSPRNN:
        set(Enabled, false);
        set(DSP_Strength, 100);
        break;
    case DSPAGC:
        set(Enabled, true);
        set(DSP_Strength, 50);
        break;
    default:
        break;
    }
    return map;
}

bool BaseSettings::getSubSettings(const Settings& group, SettingsMap& out)
{
    {
        std::lock_guard lock(_settingsCacheMutex);
        const auto cached = _settingsCache.constFind(group);
        if (cached != _settingsCache.constEnd()) {
            out = cached.value();
            return true;
        }
    }
    if (!holdsMap(group))
        return false;

    // Read without the cache lock: a reader of another cached map must not
    // wait while this one waits for a disk write to finish.
    const SettingsMap defaultsMap = defaults(group);
    // A stored value that is not a map converts to an empty map.
    SettingsMap map = getSetting(group, defaultsMap).toMap();
    for (auto it = defaultsMap.constBegin(); it != defaultsMap.constEnd(); ++it) {
        if (!map.contains(it.key()))
            map.insert(it.key(), it.value());
    }
    std::lock_guard lock(_settingsCacheMutex);
    // Whatever reached the cache meanwhile is at least as new as the store.
    const auto cached = _settingsCache.constFind(group);
    out = cached != _settingsCache.constEnd() ? cached.value() : *_settingsCache.insert(group, map);
    return true;
}

QVariant BaseSettings::getSubSetting(const Settings& group, const SubSettings& key)
{
    SettingsMap map;
    if (!getSubSettings(group, map))
        return {};
    return getSubSetting(map, key);
}

QVariant BaseSettings::getSubSetting(const SettingsMap& map, const SubSettings& key)
{
    return map.value(keyText(key));
}

void BaseSettings::setSubSettingInMap(SettingsMap& map, const SubSettings& key, const QVariant& value)
{
    map.insert(keyText(key), value);
}

bool BaseSettings::setSubSetting(const Settings& group, const SubSettings& key, const QVariant& value)
{
    SettingsMap map;
    if (!getSubSettings(group, map))
        return true;
    quint64 change;
    {
        std::lock_guard cacheLock(_settingsCacheMutex);
        map = _settingsCache.value(group);
        setSubSettingInMap(map, key, value);
        setSubSettingInMap(map, LastModified, QDateTime::currentMSecsSinceEpoch());
        _settingsCache.insert(group, map);
        change = ++_cacheChanges;
    }
    // The disk write follows with the cache lock released, so per-frame and
    // per-block readers of the cache never wait for it. Two writers of one
    // group may reach the store in either order: the older map is not
    // written over the newer one.
    std::lock_guard storeLock(_storeMutex);
    quint64& stored = _storedChange[group];
    if (stored > change)
        return true;
    stored = change;
    setValue(keyText(group), map);
    return syncAndCheck();
}

QVariant BaseSettings::getSetting(const Settings& group, const QVariant& defaultValue)
{
    return getValue(keyText(group), defaultValue);
}

QVariant BaseSettings::getValue(const QString& key, const QVariant& defaultValue)
{
    std::lock_guard lock(_storeMutex);
    if (contains(key))
        return value(key);
    return defaultValue;
}

void BaseSettings::setSetting(const Settings& group, const QVariant& value)
{
    std::lock_guard lock(_storeMutex);
    setValue(keyText(group), value);
    syncAndCheck();
}

void BaseSettings::setValueLocked(const QString& key, const QVariant& value)
{
    std::lock_guard lock(_storeMutex);
    setValue(key, value);
    syncAndCheck();
}

void BaseSettings::removeStaleLock()
{
    std::lock_guard lock(_storeMutex);
    const QString path = fileName() + QStringLiteral(".lock");
    if (!QFileInfo::exists(path))
        return;
    QLockFile leftOver(path);
    qint64 pid = 0;
    QString host;
    QString app;
    bool removed = false;
    if (leftOver.getLockInfo(&pid, &host, &app)) {
        // Readable: taking it succeeds only when its owner on this machine is gone.
        removed = leftOver.tryLock(0);
        if (removed)
            leftOver.unlock();
    } else {
        // Empty or garbled: its age is all that would tell. A writer still
        // holding it keeps it.
        removed = leftOver.removeStaleLockFile();
    }
    if (removed)
        qDebug() << "Removed a stale settings lock" << path;
}
