/*
 * Declares a BleLink built on Qt Bluetooth. configure keeps three UUID strings. Scanning goes
 * through a device discovery agent, and connecting goes through a low energy controller. The found
 * service's characteristics are kept for writes and for reporting the notify UUID. The controller
 * and service sit in QPointer, which reads null once its object is deleted.
 */
#pragma once

#include "media/BleLink.h"

#include <QLowEnergyCharacteristic>
#include <QPointer>

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;
class QLowEnergyService;

// BleLink on Qt Bluetooth (BlueZ over D-Bus on Linux). Create it on the thread
// that will use it: the scanner and connections are made there.
class QtBleLink final : public BleLink {
    Q_OBJECT
public:
    explicit QtBleLink(QObject* parent = nullptr);
    ~QtBleLink() override;

    void configure(const QString& serviceUuid, const QString& descriptorUuid,
                   const QString& characteristicUuid) override;
    void startScan() override;
    void stopScan() override;
    bool isScanning() const override;
    void connectTo(const QBluetoothDeviceInfo& device) override;
    void disconnectLink() override;
    void writeWithoutResponse(const QByteArray& bytes) override;
    QBluetoothUuid notifyCharacteristicUuid() const override;

private:
    void ensureAgent();
    void onServiceDiscovered(const QBluetoothUuid& uuid);
    void onServiceSearchFinished();
    void onServiceDetails();

    QString _serviceUuid;
    QString _descriptorUuid;
    QString _characteristicUuid;
    // A plain pointer, null until set: unlike the controller and the service, nothing here tracks
    // its deletion.
    QBluetoothDeviceDiscoveryAgent* _agent = nullptr;
    QPointer<QLowEnergyController> _controller;
    QPointer<QLowEnergyService> _service;
    // Two separate handles: the characteristic written to and the one whose UUID
    // notifyCharacteristicUuid reports.
    QLowEnergyCharacteristic _writeCharacteristic;
    QLowEnergyCharacteristic _notifyCharacteristic;
};
