#include "gui/MessageBox.h"

#include <QDebug>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>

namespace {

QMutex g_presenterMutex;
MessageBox::Presenter g_presenter;

} // namespace

void MessageBox::setPresenter(Presenter presenter)
{
    QMutexLocker lock(&g_presenterMutex);
    g_presenter = std::move(presenter);
}

bool MessageBox::exec(const Request& request)
{
    Presenter presenter;
    {
        QMutexLocker lock(&g_presenterMutex);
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
    QMessageBox box;
    // The pop-up stays on top of other windows; a box without that hint would
    // open underneath it. No parent: the window may be deleted while the box
    // is open (an appearance change rebuilds it).
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setText(QString(request.text).replace(QStringLiteral("<br>"), QStringLiteral("\n")));
    box.setInformativeText(request.informativeText);
    box.setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    if (!request.noText.isEmpty())
        box.addButton(request.noText, QMessageBox::NoRole);
    QPushButton* yesButton = box.addButton(request.yesText, QMessageBox::YesRole);
    box.setDefaultButton(yesButton);
    box.exec();
    return box.clickedButton() == yesButton;
}
