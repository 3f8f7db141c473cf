#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QObject>
#include <QString>

// The light controller's narrow view of a Bluetooth LE central: scan, connect
// to one device, write commands, receive notifications. Every call and signal
// happens on the thread the link lives in.
class BleLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleLink() override;

    // The lamp's service, the notify characteristic's descriptor that enables
    // notifications and the characteristic the commands go to. An unparsable
    // UUID never matches.
    virtual void configure(const QString& serviceUuid, const QString& descriptorUuid,
                           const QString& characteristicUuid) = 0;

    virtual void startScan() = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const = 0;

    // Connects, finds the service and characteristics and enables
    // notifications; ends in linkReady or linkFailed (or nothing, when the
    // device never answers).
    virtual void connectTo(const QBluetoothDeviceInfo& device) = 0;
    // Drops the connection or the attempt in progress without emitting
    // anything for it.
    virtual void disconnectLink() = 0;
    virtual void writeWithoutResponse(const QByteArray& bytes) = 0;
    // The characteristic whose notifications report the lamp's state; null
    // until one has been found.
    virtual QBluetoothUuid notifyCharacteristicUuid() const = 0;

signals:
    void deviceFound(const QString& name, const QBluetoothDeviceInfo& device);
    void scanFinished();
    void linkReady();
    void linkFailed(const QString& reason);
    void linkLost();
    void notified(const QBluetoothUuid& uuid, const QByteArray& bytes);
};
