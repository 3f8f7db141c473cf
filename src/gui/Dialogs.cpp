/*
 * Runs file, colour and other dialogs modal to their parent and wide enough for their title,
 * keeping a stack of the open ones. A hook set beforehand answers in place of the matching dialog.
 * OpenScope pushes a dialog for the length of exec and pops it afterwards. When the last one
 * closes and an all-closed hook is set, that hook runs later from the event loop; rejectAll closes
 * the stacked dialogs from the innermost out.
 */
#include "gui/Dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QList>
#include <QPointer>
#include <QTimer>

namespace {

// Created on first use and empty until set; each hook lives for the rest of the program.
Dialogs::FileHook& fileHook()
{
    static Dialogs::FileHook hook;
    return hook;
}

Dialogs::ColorHook& colorHook()
{
    static Dialogs::ColorHook hook;
    return hook;
}

Dialogs::ExecHook& execHook()
{
    static Dialogs::ExecHook hook;
    return hook;
}

std::function<void()>& allClosedHook()
{
    static std::function<void()> hook;
    return hook;
}

// Innermost last. GUI thread only.
QList<QPointer<QDialog>>& openDialogs()
{
    static QList<QPointer<QDialog>> open;
    return open;
}

// Modal to its window, wide enough for its title, counted while it runs.
int runDialog(QDialog* dialog)
{
    Dialogs::makeModalToParent(dialog);
    dialog->setMinimumWidth(qMax(dialog->minimumWidth(), Dialogs::titleFitWidth(dialog->windowTitle())));
    // Counted only while exec runs: the scope pops the dialog when this function returns.
    const Dialogs::OpenScope open(dialog);
    return dialog->exec();
}

} // namespace

QString Dialogs::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (fileHook())
        return fileHook()(parent, caption, dir, filter);
    // On the heap: the parent may go while the dialog runs.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, caption, dir, filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const int result = runDialog(dialog);
    QString chosen;
    // The dialog may be deleted during exec, so it is tested before reading; a rejected or lost
    // dialog gives an empty name.
    if (dialog && result == QDialog::Accepted)
        chosen = dialog->selectedFiles().value(0);
    // Does nothing when the dialog is already gone, since deleting a null pointer has no effect.
    delete dialog.data();
    return chosen;
}

QColor Dialogs::getColor(const QColor& initial, QWidget* parent, const QString& title, bool alpha)
{
    if (colorHook())
        return colorHook()(initial, parent, title, alpha);
    QPointer<QColorDialog> dialog = new QColorDialog(parent);
    QColorDialog::ColorDialogOptions options = QColorDialog::DontUseNativeDialog;
    if (alpha)
        options |= QColorDialog::ShowAlphaChannel;
    dialog->setOptions(options);
    dialog->setWindowTitle(title);
    dialog->setCurrentColor(initial);
    const int result = runDialog(dialog);
    QColor chosen;
    if (dialog && result == QDialog::Accepted)
        chosen = dialog->selectedColor();
    delete dialog.data();
    return chosen;
}

int Dialogs::exec(QDialog* dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    if (execHook())
        return execHook()(dialog);
    return runDialog(dialog);
}

void Dialogs::setFileHook(FileHook hook)
{
    fileHook() = std::move(hook);
}

void Dialogs::setColorHook(ColorHook hook)
{
    colorHook() = std::move(hook);
}

void Dialogs::setExecHook(ExecHook hook)
{
    execHook() = std::move(hook);
}

void Dialogs::makeModalToParent(QDialog* dialog)
{
    if (dialog && dialog->parentWidget())
        dialog->setWindowModality(Qt::WindowModal);
}

int Dialogs::titleFitWidth(const QString& title)
{
    // The window manager draws the title in a font of its own, often bold,
    // beside an icon and three buttons: room for a larger font and all of them.
    QFont font = QApplication::font();
    font.setBold(true);
    // Example: a title 200 pixels wide in the bold font gives 200 * 6 / 5 + 130 = 370.
    return QFontMetrics(font).horizontalAdvance(title) * 6 / 5 + 130;
}

int Dialogs::openCount()
{
    return int(openDialogs().size());
}

void Dialogs::rejectAll()
{
    // Copied: rejecting may run handlers that change the live list while this loop walks it.
    const QList<QPointer<QDialog>> open = openDialogs();
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        if (QDialog* dialog = it->data())
            dialog->reject();
}

void Dialogs::setAllClosedHook(std::function<void()> hook)
{
    allClosedHook() = std::move(hook);
}

Dialogs::OpenScope::OpenScope(QDialog* dialog)
{
    openDialogs().append(QPointer<QDialog>(dialog));
}

Dialogs::OpenScope::~OpenScope()
{
    // Pops the last entry: scopes nest with their exec calls, so the innermost is last.
    openDialogs().removeLast();
    if (!openDialogs().isEmpty() || !allClosedHook())
        return;
    // From the loop, once the caller has gone on from the dialog's answer.
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [] {
            // Checked again: a dialog opened, or the hook cleared, before this runs cancels the
            // call.
            if (openDialogs().isEmpty() && allClosedHook())
                allClosedHook()();
        });
}
