/*
 * Shared helpers for the page row builders: finding or making a row's frame, deciding whether a
 * row is built at all, and making the switch and control lines that go into a frame's vertical
 * layout. Frames are found again by their "Setting_" object names, so when a page is built again
 * over the same layout its frames are reused, and row() tells the caller whether controls still
 * need to be added.
 */
#include "gui/PageRows.h"

#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/SettingRows.h"
#include "gui/Toolkit.h"
#include "media/CameraGrabber.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

// The services are held by reference, so the object passed in must outlive these rows.
PageRows::PageRows(MainWidget* window, const MainWidget::Services& services)
    : _window(window)
    , _services(services)
{
}

PageRows::Row PageRows::row(QVBoxLayout* layout, const QString& key, const std::function<DraggableFrame*()>& make) const
{
    const QString frameName = QStringLiteral("Setting_") + key;
    // A frame already in the layout is returned as found, with made false, so callers add its
    // controls only once.
    if (auto* frame = gui::findChildInLayout<DraggableFrame>(layout, frameName))
        return {frame, false};
    DraggableFrame* frame = make();
    frame->setObjectName(frameName);
    // The layout is the context, so the drop connection ends with it. A drop hands both frames to
    // the window, which reorders the page.
    QObject::connect(frame, &DraggableFrame::onFrameDropped, layout,
                     [window = _window, layout](DraggableFrame* original, DraggableFrame* target) {
                         window->reorderSettings(layout, original, target);
                     });
    return {frame, true};
}

PageRows::Row PageRows::row(QVBoxLayout* layout, const QString& key, const QString& icon, const QString& title) const
{
    return row(layout, key,
               [&] { return gui::createSettingLayoutEx(layout, QStringLiteral(":/assets/") + icon, title); });
}

bool PageRows::readRowSettings(QVBoxLayout* layout, const QString& name, const QString& title,
                               BaseSettings::Settings group, BaseSettings::SettingsMap& map) const
{
    // Any missing part (a title that differs from name, no layout, no store) gives false without
    // reading anything; otherwise the store's result decides and fills map.
    return name == title && layout && _services.settings && _services.settings->getSubSettings(group, map);
}

bool PageRows::cameraRunning() const
{
    return _services.grabber && _services.grabber->isRunning();
}

QCheckBox* PageRows::makeRowSwitch()
{
    auto* toggle = new QCheckBox;
    // Tab reaches it (Space toggles); a click does not take the focus.
    toggle->setFocusPolicy(Qt::TabFocus);
    gui::setButtonIconStyle(toggle, 40, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                            QStringLiteral("transparent"));
    toggle->setObjectName(QStringLiteral("toggle_button"));
    return toggle;
}

QHBoxLayout* PageRows::appendControlLine(DraggableFrame* frame, int spacing)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing);
    line->setContentsMargins(5, 0, 5, 0);
    // The frame's layout is taken to be a QVBoxLayout; the line is added below what the frame
    // already holds.
    static_cast<QVBoxLayout*>(frame->layout())->addLayout(line);
    return line;
}

QVBoxLayout* PageRows::rowLines(DraggableFrame* frame, int topSpacing)
{
    auto* lines = static_cast<QVBoxLayout*>(frame->layout());
    // With spacing set to zero, only the spacings the callers add separate the lines.
    lines->setSpacing(0);
    lines->addSpacing(topSpacing);
    return lines;
}
