#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

// The file, colour and custom dialogs the settings rows open. They are Qt's
// own dialogs, not the desktop's: a desktop dialog deactivates the
// application, which hides the pop-up window under it. Opened from a window,
// a dialog is modal to that window only (the tray keeps working), transient
// for it and placed over it. Tests answer through the hooks instead of a
// modal loop. Callers re-check their window after every call: the loop may
// have deleted it.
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

    // Modal to its parent window alone when it has one, so that other
    // windows (the tray icon's among them) keep taking input.
    static void makeModalToParent(QDialog* dialog);
    // The narrowest a window may be for the window manager to show its
    // whole title beside its buttons.
    static int titleFitWidth(const QString& title);

    // The dialogs and message boxes open now, nested ones counted each; GUI thread.
    static int openCount();
    // Rejects every open one, innermost first; their callers see a cancel.
    static void rejectAll();
    // Runs each time the last open one has closed and its caller has
    // returned to the loop that opened it.
    static void setAllClosedHook(std::function<void()> hook);

    // Counts a dialog or message box as open for its lifetime (MessageBox
    // opens its boxes under one).
    class OpenScope {
    public:
        explicit OpenScope(QDialog* dialog);
        ~OpenScope();
        OpenScope(const OpenScope&) = delete;
        OpenScope& operator=(const OpenScope&) = delete;
    };
};
