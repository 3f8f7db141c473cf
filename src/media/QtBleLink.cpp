/*
 * Runs a Bluetooth Low Energy link through Qt. It scans for low-energy devices, connects as
 * central to the one chosen, and opens the configured service. It then enables notifications on
 * characteristics that carry the configured descriptor and picks the configured characteristic for
 * writes. A connection moves in steps: connected, then service discovery, then the service's
 * details, and it ends in linkReady or linkFailed. _controller and _service mark the current link;
 * disconnectLink clears both, and every handler compares against them so queued signals from a
 * dropped link do nothing. The three UUID strings are parsed when each step runs, so each step
 * uses the values configured at that moment.
 */
#include "media/QtBleLink.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QDebug>
#include <QLowEnergyController>
#include <QLowEnergyDescriptor>
#include <QLowEnergyService>
#include <QUuid>

namespace {

// A string that does not parse gives the null UUID, which must never match.
QBluetoothUuid parsed(const QString& text)
{
    return QBluetoothUuid(QUuid::fromString(text));
}

bool matches(const QBluetoothUuid& uuid, const QString& text)
{
    const QBluetoothUuid wanted = parsed(text);
    // The isNull check keeps configured text that does not parse from matching a peer UUID that is
    // itself null.
    return !wanted.isNull() && uuid == wanted;
}

} // namespace

QtBleLink::QtBleLink(QObject* parent)
    : BleLink(parent)
{
}

QtBleLink::~QtBleLink()
{
    // Tells a still-connected peer to drop the link before this object and its child controller go
    // away.
    disconnectLink();
}

void QtBleLink::configure(const QString& serviceUuid, const QString& descriptorUuid,
                          const QString& characteristicUuid)
{
    _serviceUuid = serviceUuid;
    _descriptorUuid = descriptorUuid;
    _characteristicUuid = characteristicUuid;
    // The agent is created here as well as in startScan, so its signals are wired before any scan
    // runs.
    ensureAgent();
}

void QtBleLink::ensureAgent()
{
    if (_agent)
        return;
    // Created once, parented to this, and reused for every later scan.
    _agent = new QBluetoothDeviceDiscoveryAgent(this);
    connect(_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
            [this](const QBluetoothDeviceInfo& info) { emit deviceFound(info.name(), info); });
    connect(_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &BleLink::scanFinished);
    // A scan that cannot run (no adapter, no Bluetooth service) ends like one
    // that found nothing, so the owner's retry covers it.
    connect(_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
            [this](QBluetoothDeviceDiscoveryAgent::Error error) {
                qWarning() << "BLE scan error:" << error << _agent->errorString();
                emit scanFinished();
            });
}

void QtBleLink::startScan()
{
    ensureAgent();
    // Only low-energy devices are reported; each QBluetoothDeviceInfo emitted with deviceFound is
    // what connectTo later expects.
    _agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtBleLink::stopScan()
{
    // Only an active scan is stopped, so a call with no scan running does nothing.
    if (_agent && _agent->isActive())
        _agent->stop();
}

bool QtBleLink::isScanning() const
{
    return _agent && _agent->isActive();
}

void QtBleLink::connectTo(const QBluetoothDeviceInfo& device)
{
    // Dropping the earlier link first leaves exactly one current controller.
    disconnectLink();
    QLowEnergyController* controller = QLowEnergyController::createCentral(device, this);
    _controller = controller;
    // Each handler also checks that its controller is still the current one:
    // a signal already queued from a dropped controller must not act.
    connect(controller, &QLowEnergyController::connected, this, [this, controller] {
        if (controller == _controller)
            controller->discoverServices();
    });
    connect(controller, &QLowEnergyController::disconnected, this, [this, controller] {
        if (controller == _controller)
            emit linkLost();
    });
    connect(controller, &QLowEnergyController::serviceDiscovered, this,
            [this, controller](const QBluetoothUuid& uuid) {
                if (controller == _controller)
                    onServiceDiscovered(uuid);
            });
    connect(controller, &QLowEnergyController::discoveryFinished, this, [this, controller] {
        if (controller == _controller)
            onServiceSearchFinished();
    });
    connect(controller, &QLowEnergyController::errorOccurred, this,
            [controller](QLowEnergyController::Error error) {
                // Controller errors are only logged; no failure signal comes from here.
                qWarning() << "BLE controller error:" << error << controller->errorString();
            });
    controller->connectToDevice();
}

void QtBleLink::disconnectLink()
{
    if (_service) {
        // Removing this object's connections means the old service's queued signals no longer
        // reach any handler.
        disconnect(_service, nullptr, this, nullptr);
        _service = nullptr;
    }
    if (_controller) {
        QLowEnergyController* controller = _controller;
        // Cleared before teardown, so the current-controller checks in connectTo's handlers fail
        // for this controller from now on.
        _controller = nullptr;
        disconnect(controller, nullptr, this, nullptr);
        // A link that is connected, discovering or discovered keeps the lamp
        // connected (and so no longer advertising) until it is told to go.
        const auto state = controller->state();
        if (state != QLowEnergyController::UnconnectedState
            && state != QLowEnergyController::ClosingState)
            controller->disconnectFromDevice();
        // deleteLater rather than delete lets a signal already being delivered by the controller
        // finish first.
        controller->deleteLater();
    }
    // Invalidating the write target makes writeWithoutResponse drop bytes until the next link is
    // ready.
    _writeCharacteristic = QLowEnergyCharacteristic();
}

void QtBleLink::writeWithoutResponse(const QByteArray& bytes)
{
    // Bytes sent before linkReady, or after the link is dropped, are discarded, and no write
    // confirmation is requested.
    if (_service && _writeCharacteristic.isValid())
        _service->writeCharacteristic(_writeCharacteristic, bytes, QLowEnergyService::WriteWithoutResponse);
}

QBluetoothUuid QtBleLink::notifyCharacteristicUuid() const
{
    // The UUID of the last characteristic whose notifications were enabled, or a null UUID if
    // there is none.
    return _notifyCharacteristic.uuid();
}

void QtBleLink::onServiceDiscovered(const QBluetoothUuid& uuid)
{
    qDebug() << "BLE Service Discovered: " << uuid;
    // Every service is logged, but only the configured one gets a service object.
    if (!matches(uuid, _serviceUuid))
        return;
    qDebug() << "BLE Service Found" << uuid.toString() << "creating service...";
    // If the configured service is reported again, the handlers on the earlier object are detached
    // before it is replaced.
    if (_service)
        disconnect(_service, nullptr, this, nullptr);
    // Owned by the connection, so it goes with it.
    QLowEnergyService* service = _controller->createServiceObject(uuid, _controller);
    _service = service;
    // When no object can be created, _service stays null, so onServiceSearchFinished reports the
    // service as not found.
    if (!service)
        return;

    auto hex = [](const QByteArray& value) { return value.toHex(' '); };
    connect(service, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic& c, const QByteArray& value) { emit notified(c.uuid(), value); });
    connect(service, &QLowEnergyService::characteristicRead, this,
            [hex](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                qDebug() << "BLE characteristicRead:" << c.uuid() << hex(value);
            });
    connect(service, &QLowEnergyService::characteristicWritten, this,
            [hex](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                qDebug() << "BLE characteristicWritten:" << c.uuid() << hex(value);
            });
    connect(service, &QLowEnergyService::descriptorRead, this,
            [hex](const QLowEnergyDescriptor& d, const QByteArray& value) {
                qDebug() << "BLE descriptorRead:" << d.uuid() << hex(value);
            });
    connect(service, &QLowEnergyService::descriptorWritten, this,
            [hex](const QLowEnergyDescriptor& d, const QByteArray& value) {
                qDebug() << "BLE descriptorWritten:" << d.uuid() << hex(value);
            });
    connect(service, &QLowEnergyService::errorOccurred, this,
            [](QLowEnergyService::ServiceError error) { qDebug() << "BLE errorOccurred:" << error; });
    connect(service, &QLowEnergyService::stateChanged, this,
            [this, service](QLowEnergyService::ServiceState state) {
                // Details arrive asynchronously; only the current service, once it reaches
                // RemoteServiceDiscovered, goes on to characteristic selection.
                if (service == _service && state == QLowEnergyService::RemoteServiceDiscovered)
                    onServiceDetails();
            });
    service->discoverDetails(QLowEnergyService::FullDiscovery);
}

void QtBleLink::onServiceSearchFinished()
{
    // Failure is reported only if discovery ended without any matching service object.
    if (!_service)
        emit linkFailed(QStringLiteral("BLE Service not found!"));
}

void QtBleLink::onServiceDetails()
{
    const QBluetoothUuid descriptorUuid = parsed(_descriptorUuid);
    const auto characteristics = _service->characteristics();
    for (const QLowEnergyCharacteristic& c : characteristics) {
        qDebug() << "BLE Characteristic: " << c.name() << c.uuid();
        const auto properties = c.properties();
        if (properties & QLowEnergyCharacteristic::Write)
            qDebug() << "BLE Characteristic Supports Write";
        if (properties & QLowEnergyCharacteristic::WriteNoResponse)
            qDebug() << "BLE Characteristic Supports WriteNoResponse";
        if (properties & QLowEnergyCharacteristic::Notify)
            qDebug() << "BLE Characteristic Supports Notify";
        if (properties & QLowEnergyCharacteristic::Read)
            qDebug() << "BLE Characteristic Supports Read";
        const auto descriptors = c.descriptors();
        for (const QLowEnergyDescriptor& d : descriptors)
            qDebug() << "BLE descriptor:" << d.name() << d.type() << d.uuid() << d.value().toHex(' ');

        // With no parseable descriptor UUID configured, characteristics are only logged and no
        // notifications are enabled.
        if (descriptorUuid.isNull())
            continue;
        const QLowEnergyDescriptor notification = c.descriptor(descriptorUuid);
        if (notification.isValid() && (properties & QLowEnergyCharacteristic::Notify)) {
            qDebug() << "BLE Notification Descriptor found, enabling notifications for" << notification.uuid();
            // The bytes 01 00 are the standard notification-enable value for a client
            // characteristic configuration descriptor.
            _service->writeDescriptor(notification, QByteArray::fromHex("0100"));
            // If several characteristics qualify, the last one in the service's order is the one
            // kept.
            _notifyCharacteristic = c;
        }
    }

    const QBluetoothUuid characteristicUuid = parsed(_characteristicUuid);
    // The write target is looked up on its own, independent of whether any notification
    // characteristic was found.
    _writeCharacteristic = characteristicUuid.isNull() ? QLowEnergyCharacteristic()
                                                       : _service->characteristic(characteristicUuid);
    if (!_writeCharacteristic.isValid()) {
        emit linkFailed(QStringLiteral("BLE Characteristic not found!"));
        return;
    }
    qDebug() << "BLE Characteristic found!";
    // Readiness requires only a valid write characteristic; notifications may still be absent.
    emit linkReady();
}
