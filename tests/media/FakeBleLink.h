#pragma once

#include "media/BleLink.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

// Records what the controller asks of the link; the test emits the link's
// signals on the controller's thread.
class FakeBleLink final : public BleLink {
    Q_OBJECT
public:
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
        QMutexLocker lock(&_mutex);
        _record.serviceUuid = serviceUuid;
        _record.descriptorUuid = descriptorUuid;
        _record.characteristicUuid = characteristicUuid;
    }
    void startScan() override
    {
        QMutexLocker lock(&_mutex);
        ++_record.scansStarted;
        _record.scanning = true;
    }
    void stopScan() override
    {
        QMutexLocker lock(&_mutex);
        _record.scanning = false;
    }
    bool isScanning() const override
    {
        QMutexLocker lock(&_mutex);
        return _record.scanning;
    }
    void connectTo(const QBluetoothDeviceInfo& device) override
    {
        QMutexLocker lock(&_mutex);
        _record.connects.append(device);
        _linked = true;
    }
    void disconnectLink() override
    {
        QMutexLocker lock(&_mutex);
        if (_linked)
            ++_record.linksDropped;
        _linked = false;
    }
    void writeWithoutResponse(const QByteArray& bytes) override
    {
        QMutexLocker lock(&_mutex);
        _record.writes.append(bytes);
    }
    QBluetoothUuid notifyCharacteristicUuid() const override
    {
        QMutexLocker lock(&_mutex);
        return _notifyUuid;
    }

    void setNotifyCharacteristicUuid(const QBluetoothUuid& uuid)
    {
        QMutexLocker lock(&_mutex);
        _notifyUuid = uuid;
    }
    Record record() const
    {
        QMutexLocker lock(&_mutex);
        return _record;
    }

private:
    mutable QMutex _mutex;
    Record _record;
    bool _linked = false;
    QBluetoothUuid _notifyUuid;
};
