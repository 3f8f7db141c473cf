/*
 * Stands in for the BLE link: each override records its arguments or bumps a counter in one Record
 * instead of touching a radio, and record() hands the test a copy. One mutex guards every member,
 * so the controller's thread and the test may call in concurrently.
 */
#pragma once

#include "media/BleLink.h"

#include <QList>

#include <mutex>

// Records what the controller asks of the link; the test emits the link's
// signals on the controller's thread.
class FakeBleLink final : public BleLink {
    Q_OBJECT
public:
    // Copied out whole by record(), so later calls never change a snapshot the test already holds.
    struct Record {
        QString serviceUuid;
        QString descriptorUuid;
        QString characteristicUuid;
        int scansStarted = 0;
        bool scanning = false;
        QList<QBluetoothDeviceInfo> connects;
        int linksDropped = 0; // disconnects of an attempt or a connection
        QList<QByteArray> writes;
    };

    void configure(const QString& serviceUuid, const QString& descriptorUuid,
                   const QString& characteristicUuid) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record.serviceUuid = serviceUuid;
        _record.descriptorUuid = descriptorUuid;
        _record.characteristicUuid = characteristicUuid;
    }
    // Counts each call, even one made while already scanning.
    void startScan() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_record.scansStarted;
        _record.scanning = true;
    }
    void stopScan() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record.scanning = false;
    }
    bool isScanning() const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _record.scanning;
    }
    void connectTo(const QBluetoothDeviceInfo& device) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record.connects.append(device);
        _linked = true;
    }
    void disconnectLink() override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Only a disconnect after connectTo counts; a repeated disconnect, or one with no attempt
        // before it, adds nothing.
        if (_linked)
            ++_record.linksDropped;
        _linked = false;
    }
    void writeWithoutResponse(const QByteArray& bytes) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _record.writes.append(bytes);
    }
    QBluetoothUuid notifyCharacteristicUuid() const override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _notifyUuid;
    }

    // Test-only setter outside BleLink; until it is called, notifyCharacteristicUuid returns a
    // default-constructed uuid.
    void setNotifyCharacteristicUuid(const QBluetoothUuid& uuid)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _notifyUuid = uuid;
    }
    Record record() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _record;
    }

private:
    // Mutable so the const readers can lock it too.
    mutable std::mutex _mutex;
    Record _record;
    bool _linked = false;
    QBluetoothUuid _notifyUuid;
};
