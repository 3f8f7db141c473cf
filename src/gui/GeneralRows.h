#pragma once

#include "gui/PageRows.h"

#include <QPointer>
#include <QPushButton>
#include <QString>

class QVBoxLayout;

// The Settings page's own rows: the general switches, and the application's
// name with its update and uninstall buttons.
class GeneralRows final : public PageRows {
public:
    using PageRows::PageRows;

    // Each acts only on its own row name (name equal to title).
    void addGeneralRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title);
    void addAppInfoRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title);

    // The update button; null while the page has none.
    QPushButton* updateButton() const { return _updateButton; }
    // What the update button says while the update manager checks, downloads or waits.
    void showChecking();
    void showDownloading(float percent);
    void showIdle();

private:
    // The button's text and whether it can be clicked; nothing before the row exists.
    void showUpdateState(const QString& text, bool enabled);

    QPointer<QPushButton> _updateButton;
};
