/*
 * Maps a Device to a UVC controller from a process-wide cache that is discovered lazily on the
 * platform's UVC bus and cleared by reset(). A Device matches on a case-insensitive name plus an
 * exact location id. Single-field values are read through their text form as long or bool, and are
 * written by scanning text into the control and then writing it to the device. The Device
 * functions take g_mutex around the whole call; the functions given a controller or control take
 * no lock.
 */
#include "media/uvc/Uvc.h"

#include "media/uvc/UVCControl.h"
#include "media/uvc/UVCController.h"
#include "platform/Platform.h"

#include <QDebug>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace uvc {

namespace {

// Filled on first use; empty also after a discovery that found nothing.
// Several grabbers may use and reset it from their threads: every use of the
// cache and of a controller from it holds this lock.
std::vector<std::shared_ptr<UVCController>> g_controllers;
std::mutex g_mutex;

const std::vector<std::shared_ptr<UVCController>>& controllers()
{
    // Discovery runs again whenever the cache is empty, so a bus that reported nothing is asked
    // again on the next call. Callers must hold g_mutex.
    if (g_controllers.empty()) {
        if (const auto bus = platform::services()->uvcBus)
            g_controllers = UVCController::uvcControllers(*bus);
    }
    return g_controllers;
}

UVCController* find(const Device& device)
{
    // The first controller matching both name and location id wins. The raw pointer stays valid
    // while the caller keeps g_mutex, since reset() clears under the same lock.
    for (const auto& c : controllers()) {
        if (c->deviceName().compare(device.name, Qt::CaseInsensitive) == 0 && c->locationId() == device.locationId)
            return c.get();
    }
    return nullptr;
}

QString automaticName(const QString& name, const QString& autoName)
{
    // An empty autoName makes "zoom" look up "auto-zoom".
    return autoName.isEmpty() ? QStringLiteral("auto-") + name : autoName;
}

} // namespace

QList<Device> listDevices()
{
    std::lock_guard lock(g_mutex);
    QList<Device> devices;
    for (const auto& c : controllers())
        devices.append({c->deviceName(), c->locationId(), c->vendorId(), c->productId()});
    return devices;
}

std::optional<Control> getControl(const Device& device, const QString& name, QString autoName)
{
    std::lock_guard lock(g_mutex);
    UVCController* controller = find(device);
    if (!controller)
        return std::nullopt;
    return controlFrom(controller, name, autoName);
}

bool setControl(const Device& device, const QString& name, long value, bool autoMode, QString autoName)
{
    std::lock_guard lock(g_mutex);
    UVCController* controller = find(device);
    if (!controller)
        return false;
    // The automatic control is written before the value. With autoMode and no automatic control,
    // the call returns true without writing anything.
    if (UVCControl* automatic = controller->controlWithName(automaticName(name, autoName))) {
        if (!setValue(automatic, automatic->controlName(), autoMode ? "true" : "false"))
            return false;
    }
    if (autoMode)
        return true;
    return setLongValue(controller, name, value);
}

void reset()
{
    std::lock_guard lock(g_mutex);
    g_controllers.clear();
}

std::optional<Control> controlFrom(UVCController* controller, const QString& name, QString autoName)
{
    if (!controller)
        return std::nullopt;
    UVCControl* control = controller->controlWithName(name);
    if (!control)
        return std::nullopt;
    // May be null; then autoMode stays empty, and it also stays empty when the automatic control's
    // current value cannot be read.
    UVCControl* automatic = controller->controlWithName(automaticName(name, autoName));

    Control record;
    record.name = control->controlName();
    // Without a range, min and max stay 0, as step and default do without theirs.
    if (control->hasRange()) {
        record.min = valueFrom(control->minimum());
        record.max = valueFrom(control->maximum());
    }
    if (control->hasStepSize())
        record.step = valueFrom(control->stepSize());
    if (control->hasDefaultValue())
        record.defaultValue = valueFrom(control->defaultValue());
    // A value that could not be read is no value: a 0 would pass for the
    // camera's own and be written back as the user's choice.
    const UVCValue* current = control->currentValue();
    if (!current)
        return std::nullopt;
    record.value = valueFrom(current);
    if (automatic)
        record.autoMode = boolValueFrom(automatic->currentValue());
    return record;
}

long valueFrom(const UVCValue* value)
{
    if (!value || !value->valueType())
        return 0;
    // Only one-field types convert; a multi-field value gives 0 with a warning.
    if (value->valueType()->fieldCount() > 1) {
        qWarning() << "Unsupported value type with field count > 1";
        return 0;
    }
    const QString text = QString::fromStdString(value->stringValue().value_or(std::string()));
    bool ok = false;
    // The text form is parsed base 10, so "-3" gives -3; any text that is not a decimal number
    // gives 0 with a warning.
    const long number = text.toLong(&ok, 10);
    if (!ok) {
        qWarning() << "Failed to convert value to long: " << text;
        return 0;
    }
    return number;
}

std::optional<bool> boolValueFrom(const UVCValue* value)
{
    if (!value || !value->valueType())
        return std::nullopt;
    if (value->valueType()->fieldCount() > 1) {
        qWarning() << "Unsupported value type with field count > 1";
        return std::nullopt;
    }
    // Any text other than "true" in any case, including the empty text of a value that renders
    // nothing, counts as false.
    return QString::fromStdString(value->stringValue().value_or(std::string()))
               .compare(QLatin1String("true"), Qt::CaseInsensitive)
        == 0;
}

// `name` is used only in the log messages. The text is scanned into the control's current value
// with warnings shown, and then written to the device; either failure returns false.
bool setValue(UVCControl* control, const QString& name, const char* text)
{
    if (!control)
        return false;
    if (!control->setCurrentValueFromCString(text, kUVCScanFlagShowWarnings)) {
        qWarning() << "invalid value for control" << name << text;
        return false;
    }
    if (!control->writeFromCurrentValue()) {
        qWarning() << "unable to write new value to control" << name << text;
        return false;
    }
    return true;
}

bool setLongValue(UVCController* controller, const QString& name, long value)
{
    UVCControl* control = controller ? controller->controlWithName(name) : nullptr;
    if (!control)
        return false;
    // The temporary QByteArray lives until the end of the full expression, so the pointer stays
    // valid through setValue.
    return setValue(control, name, QByteArray::number(qlonglong(value), 10).constData());
}

std::optional<bool> setAuto(UVCController* controller, const QString& name, bool autoMode, QString autoName)
{
    UVCControl* automatic = controller ? controller->controlWithName(automaticName(name, autoName)) : nullptr;
    if (!automatic)
        return std::nullopt;
    // Empty means there is no automatic control, false means the write failed; callers can tell
    // the two apart.
    return setValue(automatic, automatic->controlName(), autoMode ? "true" : "false");
}

QList<Control> listControls(UVCController* controller)
{
    QList<Control> list;
    if (!controller)
        return list;
    QStringList names;
    // Names follow controlStrings() order, kept only when this controller has such a control.
    for (const std::string& name : UVCController::controlStrings()) {
        const QString n = QString::fromStdString(name);
        if (controller->controlWithName(n))
            names << n;
    }
    // Stable, so manual names keep their order ahead of the "auto-" names, which the loop then
    // skips: each automatic control appears in its manual control's record.
    std::stable_partition(names.begin(), names.end(), [](const QString& n) { return !n.startsWith(QLatin1String("auto-")); });
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String("auto-")))
            continue;
        const auto record = controlFrom(controller, name);
        // Controls whose current value cannot be read are left out of the list.
        if (!record)
            continue;
        list.append(*record);
        qDebug() << "Control: " << name << "auto"
                 << (record->autoMode ? (*record->autoMode ? "true" : "false") : "N/A") << "range" << record->min
                 << record->max << "step" << record->step << "default" << record->defaultValue << record->value;
    }
    return list;
}

void listSettings(const Device& device)
{
    std::lock_guard lock(g_mutex);
    // Only the log lines are wanted here; the returned list is dropped.
    if (UVCController* controller = find(device))
        listControls(controller);
}

} // namespace uvc
