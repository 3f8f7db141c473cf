#pragma once

#include "media/uvc/UVCControlTable.h"
#include "media/uvc/UVCValue.h"
#include "platform/UvcBus.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uvc {

class UVCControl;

// One USB camera with a video-control interface: learns from the interface's
// class-specific descriptors which controls its camera terminal and processing
// unit support, and sends control requests to them. Owns its controls.
class UVCController final {
public:
    // Every device on the bus that has a video-control interface.
    static std::vector<std::shared_ptr<UVCController>> uvcControllers(transport::Bus& bus);
    // Null when the device has no video-control interface.
    static std::shared_ptr<UVCController> uvcControllerWithService(transport::Bus& bus, const transport::DeviceInfo& device);
    static std::shared_ptr<UVCController> uvcControllerWithLocationId(transport::Bus& bus, quint32 locationId);
    static std::shared_ptr<UVCController> uvcControllerWithVendorId(transport::Bus& bus, quint16 vendorId, quint16 productId);

    ~UVCController();
    UVCController(const UVCController&) = delete;
    UVCController& operator=(const UVCController&) = delete;

    // Cached per name; null for a control the device does not have (also
    // cached, so it is asked for once).
    UVCControl* controlWithName(const QString& name);
    bool controlIsNotAvailable(const QString& name) const;

    // GET_INFO into the low byte of `capabilities`.
    bool capabilities(uint64_t* capabilities, size_t controlIndex);
    // GET_MIN/GET_MAX, GET_RES, GET_DEF; each value is reset when its request fails.
    void getLowValue(std::optional<UVCValue>& low, std::optional<UVCValue>& high, std::optional<UVCValue>& stepSize,
        std::optional<UVCValue>& defaultValue, uint64_t* capabilities, size_t controlIndex);
    bool getValue(UVCValue& value, size_t controlIndex);
    bool setValue(UVCValue& value, size_t controlIndex);
    bool getData(void* data, uint8_t request, uint16_t length, uint8_t selector, uint8_t unitId);
    bool setData(void* data, uint16_t length, uint8_t selector, uint8_t unitId);
    // Opens the interface when needed; a GET must move every byte it asked for.
    bool sendControlRequest(const transport::Setup& setup, void* data);

    const QString& deviceName() const { return _deviceName; }
    quint32 locationId() const { return _locationId; }
    quint16 vendorId() const { return _vendorId; }
    quint16 productId() const { return _productId; }
    quint16 uvcVersion() const { return _uvcVersion; }
    quint8 videoInterfaceIndex() const { return _videoInterfaceIndex; }
    bool isInterfaceOpen() const { return _isInterfaceOpen; }
    void setIsInterfaceOpen(bool open);
    // The id kept under a unit-id key; 0 for an unknown key.
    uint8_t unitId(const std::string& key) const;
    const std::optional<QByteArray>& terminalControlsAvailable() const { return _terminalControlsAvailable; }
    const std::optional<QByteArray>& processingUnitControlsAvailable() const { return _processingUnitControlsAvailable; }

    static const std::map<std::string, size_t>& controlMapping() { return uvcControlMapping(); }
    static const std::vector<std::string>& controlStrings() { return uvcControlStrings(); }
    static size_t controlIndexForString(const QString& name) { return uvcControlIndexForString(name.toStdString()); }
    // Bit numbers of the controls in the camera terminal's / processing unit's bitmap.
    static const std::map<std::string, int>& terminalControlEnableMapping();
    static const std::map<std::string, int>& processingUnitControlEnableMapping();

    std::string description() const;

    // Every request's time limit.
    static constexpr std::chrono::milliseconds kRequestTimeout{2000};

private:
    UVCController(quint32 locationId, quint16 vendorId, quint16 productId);
    bool findControllerInterface(transport::Bus& bus, const transport::DeviceInfo& device);
    void walkClassDescriptors(const QByteArray& bytes);

    QString _deviceName;
    quint32 _locationId;
    quint16 _vendorId;
    quint16 _productId;
    std::unique_ptr<transport::Interface> _controllerInterface;
    bool _isInterfaceOpen = false;
    bool _shouldNotCloseInterface = false;
    quint8 _videoInterfaceIndex = 0;
    // Declared after the interface so that they go first.
    std::map<QString, std::unique_ptr<UVCControl>> _controls;
    std::map<std::string, uint8_t> _unitIds;
    quint16 _uvcVersion = 0;
    std::optional<QByteArray> _terminalControlsAvailable;
    std::optional<QByteArray> _processingUnitControlsAvailable;
};

} // namespace uvc
