/*
 * Builds and refreshes slider rows that each adjust one control of the camera grabber or the
 * post-processor. sliderControl finds the row's control name in a table of member-function
 * pointers and wraps them in get, set, connectChange and emitChange closures, unless the services
 * supply a lookup of their own. addSliderRow reads the current setting through get. When row()
 * makes a new frame, addSliderRow installs a handler that writes slider changes through set and
 * attaches a SliderRowRecord holding the setting that handler consults. Otherwise it refreshes
 * that record and the slider's range, then enables the row only for a good read while the camera
 * runs.
 */
#include "gui/ControlRows.h"

#include "gui/DraggableFrame.h"
#include "gui/SettingRows.h"
#include "media/CameraGrabber.h"
#include "media/CameraSetting.h"
#include "media/PostProcessor.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <memory>

namespace {

// The row handler's copy of the control's record, kept with the row frame so
// that a refresh can bring it up to date.
class SliderRowRecord : public QObject {
public:
    SliderRowRecord(std::shared_ptr<CameraSetting> record, QObject* parent)
        : QObject(parent)
        , record(std::move(record))
    {
        setObjectName(QStringLiteral("slider_row_record"));
    }
    const std::shared_ptr<CameraSetting> record;
};

// Scans only the frame's direct children; null when none of them is a record.
SliderRowRecord* sliderRowRecord(DraggableFrame* frame)
{
    const QList<QObject*> children = frame->children();
    for (QObject* child : children)
        if (auto* r = dynamic_cast<SliderRowRecord*>(child))
            return r;
    return nullptr;
}

// One table entry: the name matched against the row's control, and the component's getter, setter
// and change signal for it, as member pointers so one loop serves every control.
template <typename Component>
struct ControlBinding {
    const char* control;
    bool (Component::*get)(CameraSetting&);
    bool (Component::*set)(long, bool);
    void (Component::*changed)(long, bool);
};

// Forwards a component's change signal (long, bool) to the row frame; the
// value is narrowed to the slider's int.
template <typename Component>
void forwardChange(Component* component, void (Component::*changed)(long, bool), DraggableFrame* frame)
{
    // With the frame as context, the connection ends when the frame is destroyed.
    QObject::connect(component, changed, frame,
                     [frame](long value, bool isAuto) { emit frame->onValueHasExternallyChanged(int(value), isAuto); });
}

} // namespace

std::optional<gui::SliderControl> ControlRows::sliderControl(const gui::SliderRowEntry& entry) const
{
    // An injected lookup replaces both tables entirely, even for names they would match.
    if (_services.sliderControl)
        return _services.sliderControl(entry);
    gui::SliderControl c;
    if (entry.component == gui::SliderComponent::Grabber) {
        using G = CameraGrabber;
        // Static: built once and shared by every call. Names are compared case-sensitively against
        // entry.control.
        static const ControlBinding<G> bindings[] = {
            {"WhiteBalance", &G::getWhiteBalance, &G::setWhiteBalance, &G::onWhiteBalance},
            {"Brightness", &G::getBrightness, &G::setBrightness, &G::onBrightness},
            {"Saturation", &G::getSaturation, &G::setSaturation, &G::onSaturation},
            {"Exposure", &G::getExposure, &G::setExposure, &G::onExposure},
            {"BacklightCompensation", &G::getBacklightCompensation, &G::setBacklightCompensation,
             &G::onBacklightCompensation},
            {"Zoom", &G::getZoom, &G::setZoom, &G::onZoom},
            {"Sharpness", &G::getSharpness, &G::setSharpness, &G::onSharpness},
            {"Contrast", &G::getContrast, &G::setContrast, &G::onContrast},
            {"Focus", &G::getFocus, &G::setFocus, &G::onFocus},
            {"PowerLine", &G::getPowerLine, &G::setPowerLine, &G::onPowerLine},
        };
        for (const auto& b : bindings) {
            if (entry.control != QLatin1String(b.control))
                continue;
            // Through QPointer, the closures, which outlive this call, return false or do nothing
            // once the grabber has been destroyed.
            const QPointer<CameraGrabber> g = _services.grabber;
            c.get = [g, b](CameraSetting& s) { return g && (g->*b.get)(s); };
            c.set = [g, b](long v, bool a) { return g && (g->*b.set)(v, a); };
            c.connectChange = [g, b](DraggableFrame* frame) {
                if (g)
                    forwardChange(g.data(), b.changed, frame);
            };
            c.emitChange = [g, b](long v, bool a) {
                if (g)
                    (g->*b.changed)(v, a);
            };
            return c;
        }
        // A grabber control missing from the table yields no row at all in addSliderRow.
        return std::nullopt;
    }
    using P = PostProcessor;
    // Every component other than Grabber is looked up here.
    static const ControlBinding<P> bindings[] = {
        {"SkinTone", &P::getSkinTone, &P::setSkinTone, &P::onSkinTone},
        {"BackgroundBlur", &P::getBackgroundBlur, &P::setBackgroundBlur, &P::onBackgroundBlur},
        {"CameraRotation", &P::getCameraRotation, &P::setCameraRotation, &P::onCameraRotation},
        {"FineCameraRotation", &P::getFineCameraRotation, &P::setFineCameraRotation, &P::onFineCameraRotation},
    };
    for (const auto& b : bindings) {
        if (entry.control != QLatin1String(b.control))
            continue;
        // The chain is held only for the length of each call.
        const auto chain = _services.postProcessor;
        // Asks the services at each call, so a replaced chain is picked up; with no services
        // function the pointer is null and every closure below fails or does nothing.
        auto current = [chain] { return chain ? chain() : std::shared_ptr<PostProcessor>(); };
        c.get = [current, b](CameraSetting& s) {
            const std::shared_ptr<PostProcessor> p = current();
            return p && (p.get()->*b.get)(s);
        };
        c.set = [current, b](long v, bool a) {
            const std::shared_ptr<PostProcessor> p = current();
            return p && (p.get()->*b.set)(v, a);
        };
        c.connectChange = [current, b](DraggableFrame* frame) {
            if (const std::shared_ptr<PostProcessor> p = current())
                forwardChange(p.get(), b.changed, frame);
        };
        c.emitChange = [current, b](long v, bool a) {
            if (const std::shared_ptr<PostProcessor> p = current())
                (p.get()->*b.changed)(v, a);
        };
        return c;
    }
    return std::nullopt;
}

void ControlRows::addSliderRow(QVBoxLayout* layout, const QString& name)
{
    const std::optional<gui::SliderRowEntry> entry = gui::sliderRowEntry(name);
    if (!layout || !entry)
        return;
    const std::optional<gui::SliderControl> control = sliderControl(*entry);
    if (!control || !control->get)
        return;

    // Zero-initialised before the read. ok is false when no component answered or the read failed,
    // and it gates the refresh, enabling and emitted change below.
    CameraSetting setting{};
    const bool ok = control->get(setting);
    // The builder runs only when row() has to make the frame.
    const Row row = this->row(layout, entry->control, [&] {
        qDebug().noquote() << "Creating" << QStringLiteral("Setting_") + entry->control;
        qDebug().noquote() << (setting.hasAuto ? "true" : "false") << (setting.isAuto ? "true" : "false") << setting.min
                           << setting.max << setting.defaultValue << setting.step << setting.value;
        // Shared by the handler and the SliderRowRecord, so a refresh that updates the record
        // changes the hasAuto and defaultValue the installed handler sees.
        auto record = std::make_shared<CameraSetting>(setting);
        const QString errorText = QStringLiteral("Error setting ") + entry->control;
        const QString format = entry->format;
        const auto set = control->set;
        // The slider is enabled only while the box is enabled and checked; auto mode is sent only
        // when the box is enabled but unchecked and the control has auto. Example: hasAuto false,
        // slider enabled, box unchecked: the slider becomes disabled, its value is reset to
        // defaultValue, and that value is sent with auto false.
        auto handler = [record, set, format, errorText](QCheckBox* box, QSlider* slider, QLabel* label) {
            const bool wasEnabled = slider->isEnabled();
            slider->setEnabled(box->isEnabled() && box->isChecked());
            if (wasEnabled && !slider->isEnabled() && !record->hasAuto) {
                // The reset emits no valueChanged; the write of the new value follows just below.
                const QSignalBlocker block(slider);
                slider->setValue(int(record->defaultValue));
            }
            const int value = slider->value();
            const bool autoMode = box->isEnabled() && !box->isChecked() && record->hasAuto;
            // A missing or failing setter is only logged; the label still shows the slider's
            // value.
            if (!set || !set(value, autoMode))
                qDebug().noquote() << errorText;
            label->setText(gui::sliderLabelText(format, value, slider->minimum(), slider->maximum(), record->hasAuto,
                                                box->isEnabled(), box->isChecked()));
        };
        DraggableFrame* made = gui::createSettingLayout(layout, entry->icon, entry->name, gui::sliderStyleFor(format),
                                                        setting.hasAuto, setting.isAuto, setting.min, setting.max,
                                                        setting.defaultValue, setting.step, setting.value, handler);
        // Parented to the frame, so it lives as long as the row and sliderRowRecord finds it on
        // later calls.
        new SliderRowRecord(record, made);
        return made;
    });
    DraggableFrame* frame = row.frame;
    if (row.made) {
        // Only a newly made frame is connected, so repeated calls do not stack duplicate
        // connections to the component's change signal.
        if (control->connectChange)
            control->connectChange(frame);
    } else if (ok) {
        // A row first built from a failed read carries the built-in range: the
        // real value would be clamped to it and written back to the device.
        if (SliderRowRecord* r = sliderRowRecord(frame)) {
            r->record->hasAuto = setting.hasAuto;
            r->record->defaultValue = setting.defaultValue;
        }
        // Blocked: a new range may move the value, and that move must write nothing. A control
        // whose min equals max hides its slider.
        if (auto* slider = frame->findChild<QSlider*>()) {
            const QSignalBlocker block(slider);
            slider->setRange(int(setting.min), int(setting.max));
            slider->setSingleStep(int(setting.step));
            slider->setVisible(setting.min != setting.max);
        }
    }

    // A failed read or a stopped camera leaves the row disabled.
    gui::enableChildren(frame, ok && cameraRunning(), {});
    // The read value goes out through the component's own change signal, reaching rows connected
    // by forwardChange, this one included.
    if (ok && cameraRunning() && control->emitChange)
        control->emitChange(setting.value, setting.isAuto);
}
