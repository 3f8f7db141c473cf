#include "gui/MessageBox.h"

#include "gui/Dialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>

#include <mutex>

namespace {

// Copied out under the lock and called after it: a presenter runs a modal loop.
std::mutex g_presenterMutex;
MessageBox::Presenter g_presenter;

} // namespace

void MessageBox::setPresenter(Presenter presenter)
{
    std::scoped_lock lock(g_presenterMutex);
    g_presenter = std::move(presenter);
}

bool MessageBox::exec(const Request& request)
{
    Presenter presenter;
    {
        std::scoped_lock lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter)
        return presenter(request);
#ifdef TESSARY_TEST_SEAMS
    if (qEnvironmentVariableIsSet("TESSARY_MESSAGE_ANSWER")) {
        // Headless test runs of the real binary: log the box and answer it.
        // Only test builds read it: in a user's environment it would answer
        // every question, update offers included.
        qInfo().noquote() << "message box:" << request.text;
        return qEnvironmentVariable("TESSARY_MESSAGE_ANSWER").compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    }
#endif
    // On the heap: the window it belongs to may go while it is open.
    QPointer<QMessageBox> box = new QMessageBox(request.parent);
    // The pop-up stays on top of other windows; a box without that hint
    // would open underneath it.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowTitle(QCoreApplication::applicationName());
    box->setText(QString(request.text).replace(QStringLiteral("<br>"), QStringLiteral("\n")));
    box->setInformativeText(request.informativeText);
    box->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    if (!request.noText.isEmpty())
        box->addButton(request.noText, QMessageBox::NoRole);
    QPushButton* yesButton = box->addButton(request.yesText, QMessageBox::YesRole);
    box->setDefaultButton(yesButton);
    // The box sizes itself to its layout: a row as wide as the title needs
    // keeps the window manager from cutting the title.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(
            new QSpacerItem(Dialogs::titleFitWidth(box->windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    Dialogs::makeModalToParent(box);
    {
        const Dialogs::OpenScope open(box);
        box->exec();
    }
    const bool yes = box && box->clickedButton() == yesButton;
    delete box.data();
    return yes;
}
