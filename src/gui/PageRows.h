#pragma once

#include "core/BaseSettings.h"
#include "gui/MainWidget.h"

#include <QString>

#include <functional>

class DraggableFrame;
class QCheckBox;
class QHBoxLayout;
class QVBoxLayout;

// What the row makers of every page share: the window the rows belong to
// (their dialogs' parent and their connections' context), its services, and
// the one way a row's frame is found or made.
class PageRows {
public:
    PageRows(MainWidget* window, const MainWidget::Services& services);

protected:
    ~PageRows() = default;

    struct Row {
        DraggableFrame* frame = nullptr;
        bool made = false; // made by this call rather than found
    };
    // The row "Setting_<key>" of layout. A missing one is made by make, named,
    // and reorders the page when another row is dropped on it.
    Row row(QVBoxLayout* layout, const QString& key, const std::function<DraggableFrame*()>& make) const;
    // The same with the usual header: the asset icon and the title.
    Row row(QVBoxLayout* layout, const QString& key, const QString& icon, const QString& title) const;

    // Whether the row for name is made at all (name equal to title, a layout,
    // a store), with its group's stored settings.
    bool readRowSettings(QVBoxLayout* layout, const QString& name, const QString& title, BaseSettings::Settings group,
                         BaseSettings::SettingsMap& map) const;

    bool cameraRunning() const;

    // The round on/off switch of a row.
    static QCheckBox* makeRowSwitch();
    // A line of controls under the row's header.
    static QHBoxLayout* appendControlLine(DraggableFrame* frame, int spacing);
    // The row's layout for lines of its own, starting topSpacing below the header.
    static QVBoxLayout* rowLines(DraggableFrame* frame, int topSpacing);

    MainWidget* const _window;
    const MainWidget::Services& _services;
};
