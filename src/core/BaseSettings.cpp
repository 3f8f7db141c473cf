#include "core/BaseSettings.h"

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaEnum>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace {

const QString kOrganization = QStringLiteral("halvern");
const QString kApplication = QStringLiteral("TessaryControl");
std::atomic<BaseSettings*> g_application{nullptr};

// A free name beside path for a file kept aside: <file>.<time stamp>.bak.
QString backupName(const QString& path)
{
    const QString stem
        = path + QLatin1Char('.') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = stem + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = stem + QStringLiteral("-%1.bak").arg(n);
    return name;
}

// A copy kept beside path at an earlier start that holds the same bytes.
QString identicalBackup(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfoList kept = file.dir().entryInfoList({file.fileName() + QStringLiteral(".*.bak")}, QDir::Files);
    QByteArray content;
    bool read = false;
    for (const QFileInfo& copy : kept) {
        if (copy.size() != file.size())
            continue;
        if (!read) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return QString();
            content = f.readAll();
            read = true;
        }
        QFile c(copy.filePath());
        if (c.open(QIODevice::ReadOnly) && c.readAll() == content)
            return copy.filePath();
    }
    return QString();
}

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
    : BaseSettings(locate(format), format, parent)
{
}

// Without a usable file the base gets no file name: it then reads and writes nothing.
BaseSettings::BaseSettings(const Location& location, QSettings::Format format, QObject* parent)
    : QSettings(location.problem.isEmpty() ? location.path : QString(), format, parent)
    , _path(location.path)
    , _unusable(location.problem)
    , _persist(location.problem.isEmpty())
{
    qDebug() << "Settings at" << _path;
    _saveTimer.setSingleShot(true);
    connect(&_saveTimer, &QTimer::timeout, this, [this] { writeUnsaved(); });
    if (!_persist)
        return;
    qsizetype valuesRead = 0;
    bool defective = false;
    {
        std::lock_guard lock(_baseMutex);
        // Qt parses a file's sections only when they are first read: its
        // status tells about the whole file only after everything was read.
        valuesRead = allKeys().size();
        defective = status() != QSettings::NoError;
    }
    if (defective)
        keepCopyOfDefectiveFile(valuesRead);
}

BaseSettings::~BaseSettings()
{
    flush();
}

QString BaseSettings::storePath()
{
    return locate(QSettings::NativeFormat).path;
}

BaseSettings::Location BaseSettings::locate(QSettings::Format format)
{
    Location location;
    {
        // QSettings names the file only once it has opened it, and there is
        // no other way to learn the folder QSettings::setPath chose: ask for
        // a sibling organisation's file, which does not exist.
        const QSettings probe(format, QSettings::UserScope, kOrganization + QStringLiteral(".path-probe"),
                              kApplication);
        const QFileInfo sibling(probe.fileName());
        location.path = QDir::cleanPath(sibling.absolutePath() + QStringLiteral("/../") + kOrganization
                                        + QLatin1Char('/') + sibling.fileName());
    }
    const QByteArray native = QFile::encodeName(location.path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return location;
    // A FIFO, socket, device or folder: opening it for reading may block for
    // ever, and it holds no settings.
    const QString aside = backupName(location.path);
    if (::rename(native.constData(), QFile::encodeName(aside).constData()) == 0) {
        qWarning().noquote() << "Settings file" << location.path << "is not a regular file: moved it aside as" << aside
                             << "and starting from defaults";
        return location;
    }
    location.problem
        = QCoreApplication::translate("BaseSettings", "%1 is not a regular file and cannot be moved aside (%2)")
              .arg(location.path, qt_error_string(errno));
    qWarning().noquote() << "Settings kept in memory only:" << location.problem;
    return location;
}

void BaseSettings::keepCopyOfDefectiveFile(qsizetype valuesRead)
{
    QString copy = identicalBackup(_path);
    if (copy.isEmpty()) {
        const QString name = backupName(_path);
        if (QFile::copy(_path, name))
            copy = name;
    }
    const QString what = valuesRead > 0 ? QStringLiteral("the %1 values it could read are kept").arg(valuesRead)
                                        : QStringLiteral("nothing in it could be read: starting from defaults");
    if (copy.isEmpty())
        qWarning().noquote() << "Settings file" << _path << "has errors and no copy of it could be kept;" << what;
    else
        qWarning().noquote() << "Settings file" << _path << "has errors: kept a copy as" << copy << "and" << what;
}

void BaseSettings::setSaveTiming(int intervalMs, std::function<qint64()> clock)
{
    std::lock_guard lock(_storeMutex);
    _saveIntervalMs = std::max(intervalMs, 0);
    _clock = std::move(clock);
}

qint64 BaseSettings::now() const
{
    if (_clock)
        return _clock();
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

bool BaseSettings::saveFailing() const
{
    std::lock_guard lock(_storeMutex);
    return _saveFailing;
}

QString BaseSettings::saveFailure() const
{
    std::lock_guard lock(_storeMutex);
    return _saveFailing ? _saveFailure : QString();
}

void BaseSettings::queue(const QString& key, const QVariant& value)
{
    if (!_persist) {
        _memory.insert(key, value);
        return;
    }
    // Into the base at once, which every reader asks; to disk with the next write.
    std::lock_guard base(_baseMutex);
    QSettings::setValue(key, value);
    _dirty = true;
}

bool BaseSettings::event(QEvent* event)
{
    // QSettings writes its changes at the next turn of the event loop, which
    // a slider drag reaches at every step: this store decides when.
    if (event->type() == QEvent::UpdateRequest)
        return true;
    return QSettings::event(event);
}

bool BaseSettings::saveSoon()
{
    int wait = 0;
    {
        std::lock_guard lock(_storeMutex);
        if (!_persist)
            return true;
        if (_saveArmed)
            return !_saveFailing;
        const qint64 t = now();
        if (_wrote && t - _lastWrite < _saveIntervalMs) {
            wait = int(_saveIntervalMs - (t - _lastWrite));
            _saveArmed = true;
        } else {
            // This caller writes: one that comes meanwhile waits its turn.
            _wrote = true;
            _lastWrite = t;
        }
    }
    if (wait == 0)
        return writeUnsaved();
    if (QThread::currentThread() == thread())
        _saveTimer.start(wait);
    else
        QMetaObject::invokeMethod(
            this, [this, wait] { _saveTimer.start(wait); }, Qt::QueuedConnection);
    return !saveFailing();
}

void BaseSettings::flush()
{
    {
        std::lock_guard lock(_storeMutex);
        if (!_dirty)
            return;
    }
    writeUnsaved();
    if (QThread::currentThread() == thread())
        _saveTimer.stop();
}

bool BaseSettings::writeUnsaved()
{
    std::optional<QString> failure;
    bool ok = false;
    {
        std::lock_guard writing(_writeMutex);
        ok = writeUnsavedLocked(failure);
    }
    // With the write lock released: a slot on this thread may change a
    // setting, and that writes.
    if (failure)
        emit saveFailed(_path, *failure);
    return ok;
}

bool BaseSettings::writeUnsavedLocked(std::optional<QString>& failure)
{
    {
        std::lock_guard lock(_storeMutex);
        _saveArmed = false;
        if (!_persist)
            return true;
        _wrote = true;
        _lastWrite = now();
        if (!_dirty)
            return !_saveFailing;
        _dirty = false;
    }
    bool ok = false;
    {
        // A QSettings of its own for each write: QSettings keeps the first
        // error it met for good, and this one's status is this write's. It
        // shares the file's contents and the changes not written yet with
        // the base; a failed write keeps them for the next.
        QSettings writer(_path, format());
        writer.sync();
        ok = writer.status() != QSettings::AccessError;
    }
    bool failedNow = false;
    bool recovered = false;
    {
        std::lock_guard lock(_storeMutex);
        if (ok) {
            recovered = std::exchange(_saveFailing, false);
        } else {
            _dirty = true;
            failedNow = !std::exchange(_saveFailing, true);
        }
    }
    if (recovered)
        qInfo().noquote() << "Settings written to" << _path << "again";
    if (failedNow) {
        const QString reason = describeWriteFailure();
        {
            std::lock_guard lock(_storeMutex);
            _saveFailure = reason;
        }
        qWarning().noquote() << "Settings could not be written to" << _path << "-" << reason;
        failure = reason;
    }
    return ok;
}

// QSettings says only that the write failed: ask the file system why.
QString BaseSettings::describeWriteFailure() const
{
    const QFileInfo file(_path);
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (QFileInfo::exists(folder))
            return QStringLiteral("%1 is not a folder").arg(folder);
        return QStringLiteral("cannot create it in %1").arg(QFileInfo(folder).absolutePath());
    }
    if (file.exists() && !file.isFile())
        return QStringLiteral("it is not a regular file");
    if (file.exists()) {
        QFile f(_path);
        if (!f.open(QIODevice::ReadWrite))
            return f.errorString();
    }
    QTemporaryFile probe(folder + QStringLiteral("/.") + file.fileName() + QStringLiteral(".XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    // What the file takes, up to a bound: a nearly full disk refuses it.
    const QByteArray block(int(std::clamp<qint64>(file.size(), 4096, 1 << 20)), '\n');
    if (probe.write(block) != block.size() || !probe.flush())
        return probe.errorString();
    probe.close();
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() < file.size() + 4096)
        return QStringLiteral("there is not enough free space in %1").arg(folder);
    QLockFile lock(_path + QStringLiteral(".lock"));
    if (!lock.tryLock(0))
        return QStringLiteral("another program holds %1.lock").arg(_path);
    return QStringLiteral("the write failed");
}

bool BaseSettings::removeFileAndStopSaving(QString* error)
{
    std::lock_guard writing(_writeMutex);
    {
        std::lock_guard lock(_storeMutex);
        if (!_persist)
            return true;
        _persist = false;
        _saveArmed = false;
    }
    {
        // Changes held back are written first: otherwise QSettings would
        // write them when the store goes, and the file would be back.
        QSettings writer(_path, format());
        writer.sync();
    }
    QFile file(_path);
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(_path, file.errorString());
    return false;
}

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
        // Strictly later than the stamp before: the overlays rebuild only for
        // a newer stamp, and two changes may come within a millisecond.
        _lastStamp = std::max(QDateTime::currentMSecsSinceEpoch(), _lastStamp + 1);
        setSubSettingInMap(map, LastModified, _lastStamp);
        _settingsCache.insert(group, map);
        change = ++_cacheChanges;
    }
    // The disk write follows with the cache lock released, so per-frame and
    // per-block readers of the cache never wait for it. Two writers of one
    // group may reach the store in either order: the older map is not
    // written over the newer one.
    {
        std::lock_guard storeLock(_storeMutex);
        quint64& stored = _storedChange[group];
        if (stored > change)
            return !_saveFailing;
        stored = change;
        queue(keyText(group), map);
    }
    return saveSoon();
}

QVariant BaseSettings::getSetting(const Settings& group, const QVariant& defaultValue)
{
    return getValue(keyText(group), defaultValue);
}

QVariant BaseSettings::getValue(const QString& key, const QVariant& defaultValue)
{
    {
        std::lock_guard lock(_storeMutex);
        const auto kept = _memory.constFind(key);
        if (kept != _memory.cend())
            return *kept;
    }
    std::lock_guard lock(_baseMutex);
    if (contains(key))
        return value(key);
    return defaultValue;
}

void BaseSettings::setSetting(const Settings& group, const QVariant& value)
{
    setValueLocked(keyText(group), value);
}

void BaseSettings::setValueLocked(const QString& key, const QVariant& value)
{
    {
        std::lock_guard lock(_storeMutex);
        queue(key, value);
    }
    saveSoon();
}

void BaseSettings::removeStaleLock()
{
    if (!_unusable.isEmpty())
        return;
    std::lock_guard writing(_writeMutex);
    const QString path = _path + QStringLiteral(".lock");
    if (!QFileInfo(path).isFile())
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
