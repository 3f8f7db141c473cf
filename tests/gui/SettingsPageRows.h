#pragma once

// The Settings page's rows as the user finds them: a row by its name, and a
// switch of the general row by the title on its line.
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/MainWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QString>

inline DraggableFrame* settingsPageRow(MainWidget& w, const QString& name)
{
    return gui::findChildInLayout<DraggableFrame>(w.pageLayout(MainWidget::Settings), QStringLiteral("Setting_") + name);
}

// The switch on the line whose title label reads title.
inline QCheckBox* settingsSwitch(MainWidget& w, const QString& title)
{
    DraggableFrame* frame = settingsPageRow(w, QStringLiteral("Settings"));
    if (!frame)
        return nullptr;
    for (int i = 0; i < frame->layout()->count(); ++i) {
        QLayout* line = frame->layout()->itemAt(i)->layout();
        if (!line || line->count() < 3)
            continue;
        auto* label = qobject_cast<QLabel*>(line->itemAt(0)->widget());
        if (label && label->text() == title)
            return gui::findChildInLayout<QCheckBox>(line, QStringLiteral("toggle_button"));
    }
    return nullptr;
}
