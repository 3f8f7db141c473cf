#pragma once

#include "media/uvc/UVCControlTable.h"

#include <QList>
#include <QString>

#include <optional>

namespace uvc {

class UVCControl;
class UVCController;
class UVCValue;

// A USB Video Class device, identified by its name (any case) together with
// its location id; the vendor and product ids are informative.
struct Device {
    QString name;
    quint32 locationId = 0;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

// One control's state; the numbers are 0 where the device reports none.
struct Control {
    QString name;
    long min = 0;
    long max = 0;
    long step = 0;
    long defaultValue = 0;
    long value = 0; // read when the record is made; 0 when the read fails
    std::optional<bool> autoMode; // empty: no automatic control
};

namespace controls::names {
inline const QString brightness = QString::fromLatin1(UVCProcessingUnitControlBrightness);
inline const QString contrast = QString::fromLatin1(UVCProcessingUnitControlContrast);
inline const QString saturation = QString::fromLatin1(UVCProcessingUnitControlSaturation);
inline const QString sharpness = QString::fromLatin1(UVCProcessingUnitControlSharpness);
inline const QString zoom = QString::fromLatin1(UVCTerminalControlZoomAbsolute);
inline const QString focus = QString::fromLatin1(UVCTerminalControlFocusAbsolute);
inline const QString autoFocus = QString::fromLatin1(UVCTerminalControlAutoFocus);
inline const QString whiteBalance = QString::fromLatin1(UVCProcessingUnitControlWhiteBalanceTemperature);
inline const QString exposureTime = QString::fromLatin1(UVCTerminalControlExposureTimeAbsolute);
inline const QString exposureMode = QString::fromLatin1(UVCTerminalControlAutoExposureMode);
inline const QString backlightCompensation = QString::fromLatin1(UVCProcessingUnitControlBacklightCompensation);
inline const QString powerLine = QString::fromLatin1(UVCProcessingUnitControlPowerLineFrequency);
} // namespace controls::names

// The functions keep one process-wide list of controllers, discovered on the
// bus of the installed platform at first use and kept until reset(). The
// device functions (listDevices, getControl, setControl, reset, listSettings)
// hold one process-wide recursive lock over that list and the controller they
// use, so several grabbers may call them from their threads; the functions
// taking a controller or a control hold no lock: their caller owns it.
// `autoName` names the automatic control; empty means "auto-" followed by
// `name`.

QList<Device> listDevices();
std::optional<Control> getControl(const Device& device, const QString& name, QString autoName = {});
// Writes the automatic control first when there is one (a failure there ends
// the call); with `autoMode` the value itself is not written.
bool setControl(const Device& device, const QString& name, long value, bool autoMode, QString autoName = {});
// Releases the controllers, which closes their interfaces.
void reset();

std::optional<Control> controlFrom(UVCController* controller, const QString& name, QString autoName = {});
long valueFrom(const UVCValue* value);
std::optional<bool> boolValueFrom(const UVCValue* value);
bool setValue(UVCControl* control, const QString& name, const char* text);
bool setLongValue(UVCController* controller, const QString& name, long value);
std::optional<bool> setAuto(UVCController* controller, const QString& name, bool autoMode, QString autoName = {});
QList<Control> listControls(UVCController* controller);
void listSettings(const Device& device);

} // namespace uvc
