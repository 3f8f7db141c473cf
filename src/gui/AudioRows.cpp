#include "gui/AudioRows.h"

#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "media/CameraSetting.h"
#include "media/VMic.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString percentText(int v)
{
    return QStringLiteral("%1%").arg(v);
}

// The filter slider's text; with store, the strength is written as the whole
// slider value (the filter divides it).
QString filterStrengthText(BaseSettings* settings, BaseSettings::Settings group, int v, bool store)
{
    if (store && settings)
        settings->setSubSetting(group, BaseSettings::DSP_Strength, v);
    return percentText(v);
}

// The volume slider's text; with store, the microphone's input volume is set.
QString volumeText(VMic* mic, int v, bool store)
{
    if (store && mic)
        mic->setVolume(v, false);
    return percentText(v);
}

QSlider* makeRowSlider()
{
    auto* slider = new QSlider(Qt::Horizontal);
    gui::setSliderStyle(slider, Theme::colorStr(Theme::SliderFill), Theme::colorStr(Theme::SliderGroove),
                        Theme::colorStr(Theme::SliderHandle));
    slider->setFocusPolicy(Qt::TabFocus);
    return slider;
}

// Text, icon and enabled state of the volume row for its switch: the slider
// works only while the microphone is on.
void showVolumeState(DraggableFrame* frame, const std::pair<QString, QString>& icons)
{
    auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button"));
    auto* slider = frame->findChild<QSlider*>();
    auto* value = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));
    auto* icon = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("icon_label"));
    if (!toggle || !slider || !value || !icon)
        return;
    const bool on = toggle->isChecked();
    gui::enableChildren(frame, on, {toggle});
    value->setText(on ? percentText(slider->value()) : QStringLiteral("Muted"));
    gui::setIconLabel(icon, 15, QStringLiteral(":/assets/") + (on ? icons.first : icons.second), true);
}

} // namespace

void AudioRows::addFilterRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title,
                             BaseSettings::Settings group)
{
    BaseSettings::SettingsMap map;
    if (!readRowSettings(layout, name, title, group, map))
        return;
    BaseSettings* settings = _services.settings;
    const Row row = this->row(layout, name, icon, title);
    if (!row.made)
        return;
    DraggableFrame* frame = row.frame;
    QHBoxLayout* line = appendControlLine(frame, 6);
    auto* valueLabel = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));

    QCheckBox* toggle = makeRowSwitch();
    toggle->setChecked(BaseSettings::getSubSetting(map, BaseSettings::Enabled).toBool());
    if (group == BaseSettings::DSPAGC)
        toggle->setProperty("settings_default_check_value", true);

    QSlider* slider = makeRowSlider();
    slider->setRange(0, 100);
    slider->setValue(BaseSettings::getSubSetting(map, BaseSettings::DSP_Strength).toInt());
    valueLabel->setText(percentText(slider->value()));
    QObject::connect(slider, &QSlider::valueChanged, valueLabel, [settings, group, valueLabel](int v) {
        valueLabel->setText(filterStrengthText(settings, group, v, true));
    });

    QObject::connect(toggle, &QCheckBox::toggled, frame,
                     [settings, group, frame, toggle, slider, valueLabel](bool checked) {
                         settings->setSubSetting(group, BaseSettings::Enabled, checked);
                         if (checked)
                             emit slider->valueChanged(slider->value());
                         else
                             valueLabel->setText(QStringLiteral("Off"));
                         gui::enableChildren(frame, checked, {toggle});
                     });
    QTimer::singleShot(1, toggle, [toggle] { emit toggle->toggled(toggle->isChecked()); });

    line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
    line->addSpacing(10);
    line->addWidget(slider, 0, Qt::AlignVCenter);
}

void AudioRows::addVolumeRow(QVBoxLayout* layout, const QString& name, const std::pair<QString, QString>& icons,
                             const QString& title)
{
    if (name != title || !layout)
        return;
    VMic* mic = _services.vMic ? _services.vMic() : nullptr;
    // A failed read leaves the setting as the component filled it: not
    // muted, volume 0 of 0..100.
    CameraSetting mute;
    const bool muteRead = mic && mic->getMute(mute);
    CameraSetting volume;
    const bool volumeRead = mic && mic->getVolume(volume);
    if (!mic) {
        volume.max = 100;
        volume.step = 1;
    }

    const Row row = this->row(layout, name, icons.first, title);
    DraggableFrame* frame = row.frame;
    if (row.made) {
        QHBoxLayout* line = appendControlLine(frame, 6);
        auto* valueLabel = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));

        QCheckBox* toggle = makeRowSwitch();
        toggle->setProperty("settings_default_check_value", true);
        toggle->setChecked(!mute.isAuto);

        QSlider* slider = makeRowSlider();
        slider->setRange(int(volume.min), int(volume.max));
        slider->setValue(int(volume.value));
        valueLabel->setText(percentText(slider->value()));
        // Asked at each change: the virtual microphone may come and go.
        const std::function<VMic*()> vMic = _services.vMic;
        QObject::connect(slider, &QSlider::valueChanged, valueLabel, [vMic, valueLabel](int v) {
            valueLabel->setText(volumeText(vMic ? vMic() : nullptr, v, true));
        });
        // Only the user's change (or Reset) writes the mute; a refresh never does.
        QObject::connect(toggle, &QCheckBox::toggled, frame, [vMic, frame, icons](bool checked) {
            if (VMic* current = vMic ? vMic() : nullptr)
                current->setMute(0, !checked);
            showVolumeState(frame, icons);
        });

        line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
        line->addSpacing(10);
        line->addWidget(slider, 0, Qt::AlignVCenter);
    } else {
        // Shows what the device holds now (a mute or volume changed elsewhere,
        // the level an output start set), writing nothing back; a failed read
        // is unknown and keeps what the row shows.
        auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button"));
        auto* slider = frame->findChild<QSlider*>();
        if (toggle && muteRead) {
            const QSignalBlocker blocker(toggle);
            toggle->setChecked(!mute.isAuto);
        }
        if (slider && volumeRead) {
            const QSignalBlocker blocker(slider);
            slider->setRange(int(volume.min), int(volume.max));
            slider->setValue(int(volume.value));
        }
    }
    // The switch works whenever the microphone is there, playing or not (the
    // virtual microphone stops while nobody watches); the slider follows the switch.
    gui::enableChildren(frame, muteRead || volumeRead);
    showVolumeState(frame, icons);
}
