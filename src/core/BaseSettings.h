#pragma once

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

// The persistent store of every user setting: four single-integer groups and
// nine group maps merged with built-in defaults, cached in memory and stamped
// with "LastModified" on every write. Safe on any thread.
//
// Changes reach readers at once; the disk at once when the last write is a
// save interval old, otherwise when the interval has passed (a slider drag
// writes a few times a second, not at every step). flush() writes what is
// left. A failed write keeps the changes for the next one.
class BaseSettings : public QSettings {
    Q_OBJECT
public:
    enum Settings {
        SkinTone,
        BackgroundBlur,
        CameraRotation,
        FineCameraRotation,
        BLELight,
        General,
        LogoOverlay,
        TextOverlay,
        DSPCompressor,
        DSPBass,
        DSPTreble,
        DSPRNN,
        DSPAGC,
    };
    Q_ENUM(Settings)

    enum SubSettings {
        LastModified,
        Enabled,
        ImageData,
        HAlign,
        VAlign,
        Size,
        MarginX,
        MarginY,
        Opacity,
        FlipHorizontal,
        FlipVertical,
        TextLine1,
        Line1Size,
        TextLine2,
        Line2Size,
        TextHAlign,
        TextBold,
        TextShadowColor,
        LogoShadowColor,
        TextFillColor,
        TextFontFamily,
        LowPowerMode,
        StartAtLogin,
        BLEBrightness,
        BLETemperature,
        DSP_Strength,
    };
    Q_ENUM(SubSettings)

    using SettingsMap = QMap<QString, QVariant>;

    explicit BaseSettings(QObject* parent = nullptr);
    // The store in a registered format of its own (tests watch its writes).
    explicit BaseSettings(QSettings::Format format, QObject* parent = nullptr);
    ~BaseSettings() override;

    // The file the store keeps its settings in, found without opening it.
    static QString storePath();
    // This store's file (storePath() for the application's).
    QString filePath() const { return _path; }
    // The application's one store (App's own), for the code below App; null
    // while no App exists.
    static BaseSettings* application();
    static void setApplication(BaseSettings* settings);

    static QString keyText(const Settings& group);
    static QString keyText(const SubSettings& key);
    static bool holdsMap(const Settings& group);
    // The built-in defaults of a group map (empty for the single-integer groups).
    static SettingsMap defaults(const Settings& group);

    // False, leaving out unchanged, for a group that holds no map.
    bool getSubSettings(const Settings& group, SettingsMap& out);
    QVariant getSubSetting(const Settings& group, const SubSettings& key);
    static QVariant getSubSetting(const SettingsMap& map, const SubSettings& key);
    static void setSubSettingInMap(SettingsMap& map, const SubSettings& key, const QVariant& value);
    // Changes one value, stamps "LastModified" (later than any stamp before)
    // and persists the whole map; false when the store cannot be written.
    bool setSubSetting(const Settings& group, const SubSettings& key, const QVariant& value);

    QVariant getSetting(const Settings& group, const QVariant& defaultValue);
    QVariant getValue(const QString& key, const QVariant& defaultValue);
    void setSetting(const Settings& group, const QVariant& value);
    // Stores a value outside the groups (the pages' row orders) under the store's lock.
    void setValueLocked(const QString& key, const QVariant& value);

    // Removes the store's write lock when it is left over from a process that
    // died: its owner is gone, or it is empty (killed while taking it), which
    // would otherwise stall every write for half a minute. Call only while no
    // other instance can be writing.
    void removeStaleLock();

    // The least time between two writes of a burst of changes (250 ms), and
    // the monotonic milliseconds it is measured in (empty: the steady clock).
    // The clock is called with the store lock held: it must not call back.
    void setSaveTiming(int intervalMs, std::function<qint64()> clock = {});
    // Whether the last write failed, and why ("" while writes succeed).
    bool saveFailing() const;
    QString saveFailure() const;
    // Why the file is not used this run: it is no regular file and could not
    // be moved aside. The store then keeps everything in memory. "" normally.
    QString unusableFileProblem() const { return _unusable; }
    // Deletes the settings file and writes no more: the user removed the
    // application. Values stay readable for the rest of the run.
    bool removeFileAndStopSaving(QString* error = nullptr);

public slots:
    // Writes every change not on disk yet, now.
    void flush();

signals:
    // A write failed where the one before succeeded (or was the first): the
    // file and the reason. Emitted on the writing thread.
    void saveFailed(const QString& path, const QString& reason);

private:
    struct Location {
        QString path;
        QString problem; // non-empty: the file cannot be used this run
    };
    // Where the file is; a file there that is not a regular one (a FIFO would
    // block the first read for ever) is moved aside first.
    static Location locate(QSettings::Format format);
    BaseSettings(const Location& location, QSettings::Format format, QObject* parent);
    // Keeps a copy of a file that did not parse cleanly beside it, before
    // anything rewrites it.
    void keepCopyOfDefectiveFile(qsizetype valuesRead);
    // Stores a top-level value for the next write (under the store lock).
    void queue(const QString& key, const QVariant& value);
    bool event(QEvent* event) override;
    // Writes now or arms the save timer; false while writes fail.
    bool saveSoon();
    bool writeUnsaved();
    // The write itself, with the write lock held; `failure` gets the reason
    // when this write is the first of a run of failed ones.
    bool writeUnsavedLocked(std::optional<QString>& failure);
    QString describeWriteFailure() const;
    qint64 now() const;

    const QString _path;
    const QString _unusable;
    QMap<Settings, SettingsMap> _settingsCache;
    // The newest "LastModified" handed out (cache lock).
    qint64 _lastStamp = 0;
    // The cache's change count, and the change each group's stored map came from.
    quint64 _cacheChanges = 0;
    QMap<Settings, quint64> _storedChange;

    // The write state (store lock). Changes go into the base at once and are
    // written from there; without a file in use they are kept in _memory.
    bool _persist = true;
    bool _dirty = false;
    QMap<QString, QVariant> _memory;
    bool _wrote = false;
    qint64 _lastWrite = 0;
    bool _saveArmed = false;
    bool _saveFailing = false;
    QString _saveFailure;
    int _saveIntervalMs = 250;
    std::function<qint64()> _clock;
    QTimer _saveTimer;

    // Standard mutexes so ThreadSanitizer sees them. The cache lock guards
    // the cache and its change count, the store lock the write state, the
    // base lock calls on the QSettings base (disk writes go through a
    // QSettings of their own). They nest only in the order write, store,
    // base, and none is taken twice. Only the write lock is held across this
    // class's disk writes: it puts them in order, and only writers wait for
    // it, so readers of cached maps never wait for a write. No signal is
    // emitted under any of them.
    std::mutex _settingsCacheMutex;
    mutable std::mutex _storeMutex;
    std::mutex _baseMutex;
    std::mutex _writeMutex;
};
