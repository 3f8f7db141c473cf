#pragma once

#include "media/CameraSetting.h"

#include <QBluetoothDeviceInfo>
#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class BaseSettings;
class BleLink;
class QTimer;
class Worker;

// Drives a Bluetooth LE lamp found by its advertised name: brightness and
// colour temperature commands out, the lamp's reports back into the settings
// group BLELight. All Bluetooth work runs on the controller's own thread; a
// supervision tick reconnects while the owner wants the lamp.
class LightController final : public QObject {
    Q_OBJECT
public:
    // Makes the link on the controller's thread.
    using LinkFactory = std::function<BleLink*()>;

    // What a lamp report says, limited to the ranges the settings hold.
    struct Report {
        int brightness = 0;  // 0 to 100
        int temperature = 0; // kelvin, 0 to 6500
    };

    static constexpr int kStatusIntervalMs = 5000;

    // The parent is not used: the controller moves into its own thread.
    LightController(BaseSettings* settings, QString deviceName, QString serviceUuid,
                    QString descriptorUuid, QString characteristicUuid, QObject* parent = nullptr);
    LightController(BaseSettings* settings, QString deviceName, QString serviceUuid,
                    QString descriptorUuid, QString characteristicUuid, LinkFactory makeLink);
    ~LightController() override;

    // Command frames; the byte sent is the low byte of the computed value.
    static QByteArray brightnessFrame(long value);
    static QByteArray temperatureFrame(long kelvin);
    // Empty unless the report is 6 bytes long; bytes 2 and 3 carry the values.
    static std::optional<Report> parseReport(const QByteArray& bytes);

    // Both callable from any thread.
    void start();
    void stop();

    bool isConnected() const;

    // False, sending nothing, while not connected. Values are clamped to
    // 0..100 and 0..6500 K.
    bool setBrightness(long value, bool autoMode);
    bool setTemperature(long value, bool autoMode);
    // Read the store; they need no connection and always succeed.
    bool getBrightness(CameraSetting& setting);
    bool getTemperature(CameraSetting& setting);

    // Period of the supervision; takes effect at once when it already runs.
    void setStatusInterval(int ms);
    // One supervision round (the timer's tick), run on the controller's thread.
    void checkStatus();

signals:
    void onStatusChanged(bool status);
    void onBrightness(long value, bool autoMode);
    void onTemperature(long value, bool autoMode);

private:
    enum class Command { Brightness, Temperature };

    void configure(const QString& deviceName, const QString& serviceUuid, const QString& descriptorUuid,
                   const QString& characteristicUuid);
    void stopInternal();
    void supervise();
    void onDeviceFound(const QString& name, const QBluetoothDeviceInfo& device);
    void connectToLamp(const QBluetoothDeviceInfo& device);
    void onScanFinished();
    void onLinkReady();
    void onLinkFailed(const QString& reason);
    void onLinkLost();
    void onNotified(const QBluetoothUuid& uuid, const QByteArray& bytes);
    bool post(Command command, long value);
    void send(Command command, long value);

    QSharedPointer<Worker> _worker;
    BleLink* _link = nullptr;
    QTimer* _statusTimer = nullptr;
    std::atomic<bool> _running{false};
    // Set on the worker when the link is ready, cleared by stopInternal.
    std::atomic<bool> _connected{false};
    BaseSettings* _settings = nullptr;

    // Worker-thread state.
    QString _deviceName;
    bool _linking = false; // a connection attempt or a connection exists
    QString _pendingDevice;
    QString _lampDevice; // the device of the first good connection
    int _statusIntervalMs = kStatusIntervalMs;
};
