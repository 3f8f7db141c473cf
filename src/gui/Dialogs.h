#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// The file, colour and custom dialogs the settings rows open. They are Qt's
// own dialogs, not the desktop's: a desktop dialog deactivates the
// application, which hides the pop-up window under it. Tests answer through
// the hooks instead of a modal loop. Callers re-check their window after
// every call: the loop may have deleted it.
class Dialogs {
public:
    using FileHook = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                           const QString& filter)>;
    using ColorHook = std::function<QColor(const QColor& initial, QWidget* parent, const QString& title,
                                           bool alpha)>;
    // Returns the dialog's result code; the dialog is left for the caller to read.
    using ExecHook = std::function<int(QDialog* dialog)>;

    // The chosen file; empty when cancelled.
    static QString openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
    // The chosen colour; invalid when cancelled.
    static QColor getColor(const QColor& initial, QWidget* parent, const QString& title, bool alpha);
    static int exec(QDialog* dialog);

    // A null hook restores the real dialog.
    static void setFileHook(FileHook hook);
    static void setColorHook(ColorHook hook);
    static void setExecHook(ExecHook hook);
};
