#pragma once

#include <QMap>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

// The persistent store of every user setting: four single-integer groups and
// nine group maps merged with built-in defaults, cached in memory and stamped
// with "LastModified" on every write. Safe on any thread.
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

    // The file the store keeps its settings in.
    static QString storePath();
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
    // Changes one value, stamps "LastModified" and persists the whole map;
    // false when the store could not be written.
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

private:
    // An unparsable settings file is renamed to <file>.<timestamp>.bak before
    // the store opens it; returns parent.
    static QObject* setAsideUnreadableFile(QObject* parent);
    // sync() under the store lock; a failed write is logged once.
    bool syncAndCheck();

    bool _writeFailureLogged = false;
    QMap<Settings, SettingsMap> _settingsCache;
    // The cache's change count, and the change each group's stored map came from.
    quint64 _cacheChanges = 0;
    QMap<Settings, quint64> _storedChange;
    // Standard mutexes so ThreadSanitizer sees them. The cache lock guards
    // the cache and its change count, the store lock the underlying file and
    // the stored changes. Neither is held while taking the other, so readers
    // of cached maps never wait for a disk write.
    std::recursive_mutex _settingsCacheMutex;
    std::recursive_mutex _storeMutex;
};
