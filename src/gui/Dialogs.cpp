#include "gui/Dialogs.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>

namespace {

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

} // namespace

QString Dialogs::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (fileHook())
        return fileHook()(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, nullptr, QFileDialog::DontUseNativeDialog);
}

QColor Dialogs::getColor(const QColor& initial, QWidget* parent, const QString& title, bool alpha)
{
    if (colorHook())
        return colorHook()(initial, parent, title, alpha);
    QColorDialog::ColorDialogOptions options = QColorDialog::DontUseNativeDialog;
    if (alpha)
        options |= QColorDialog::ShowAlphaChannel;
    return QColorDialog::getColor(initial, parent, title, options);
}

int Dialogs::exec(QDialog* dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    if (execHook())
        return execHook()(dialog);
    return dialog->exec();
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
