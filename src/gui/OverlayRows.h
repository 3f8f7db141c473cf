#pragma once

#include "core/BaseSettings.h"
#include "gui/PageRows.h"

#include <QColor>
#include <QString>
#include <QStringList>

class DraggableFrame;
class QHBoxLayout;
class QVBoxLayout;

// The Overlays page's rows: the logo and the text drawn over the virtual
// camera's picture.
class OverlayRows final : public PageRows {
public:
    using PageRows::PageRows;

    // Each acts only on its own row name (name equal to title).
    void addLogoRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title);
    void addTextRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title);

    // The icon colour on the text fill button: white on dark fills, black on light ones.
    static QColor fillContrastColor(const QColor& fill);

private:
    // The controls both overlay rows have: any of "toggle", "size", "opacity",
    // "horizontal", "vertical", always in that order. Returns the frame's layout.
    QVBoxLayout* addCommonControls(DraggableFrame* frame, BaseSettings::Settings group,
                                   const BaseSettings::SettingsMap& settings, const QStringList& controls,
                                   QHBoxLayout** toggleLine);
    // Enabled with the camera; the switch's state applied again.
    void finishRow(DraggableFrame* frame);
    void chooseLogoImage();
};
