/*
 * Turns the update manager's signals into message boxes and into App's own signals. Every
 * connection uses app as context, so each handler runs in app's thread. An offered update that is
 * mandatory or accepted leads to a queued download. A finished download leads to a notice, the
 * main window hidden, and a queued start of the installer. Both error signals share one box
 * builder, and the rest are plain relays.
 */
#include "app/UpdateDialogs.h"

#include "app/App.h"
#include "gui/MainWidget.h"
#include "setup/UpdateManager.h"

#include <QDebug>
#include <QPointer>

void UpdateDialogs::attach(App* app, UpdateManager* manager)
{
    // The queued steps below check this pointer, so they skip the call when the manager was
    // destroyed after the step was queued.
    const QPointer<UpdateManager> guard = manager;
    // The offered version comes from the network: escaped.
    connect(manager, &UpdateManager::onNewUpdateAvailable, app, [app, guard](const UpdateManager::UpdateInfo& ui) {
        const QString text = QStringLiteral("%1 (v%2).<br>%3<br><br>")
                                 .arg(tr("There is a new update available"), ui.version.toHtmlEscaped(),
                                      ui.mandatory ? tr("The update will start right away.")
                                                   : tr("Would you like to install now?"));
        // A mandatory update gets no "No" button and an "Ok" in place of "Yes".
        const bool yes = app->showMessage(text, ui.mandatory ? QString() : tr("No"), ui.mandatory ? tr("Ok") : tr("Yes"),
                                          QStringLiteral("(%1)").arg(tr("download will be done in background")));
        // A mandatory update goes on to the download whatever the box returned; an optional one
        // only on "Yes".
        if (!yes && !ui.mandatory)
            return;
        // Queued behind a shutdown requested while the box was open.
        App::run([app, guard, ui] {
            if (app->isQuitting() || !guard)
                return;
            guard->downloadInstaller(ui);
        }, 0);
    });
    // Shared by both error signals: `what` names the step that failed, and the error's own text
    // follows it in parentheses.
    auto errorBox = [app](const QString& what, UpdateManager::UpdateError error) {
        // The manager reports its interruption while being shut down.
        if (app->isShutdownRequested())
            return;
        // Trying again can never help a build that has no server to ask.
        if (error == UpdateManager::NotConfigured) {
            app->showMessage(tr("This build has no update server."), QString(), tr("Ok"), QString());
            return;
        }
        app->showMessage(QStringLiteral("%1 (%2).<br>%3")
                             .arg(what, UpdateManager::errorToString(error), tr("Please try again later.")),
                         QString(), tr("Ok"), QString());
    };
    connect(manager, &UpdateManager::onCheckForUpdateError, app, [errorBox](UpdateManager::UpdateError error) {
        errorBox(tr("There was an error while checking for updates"), error);
    });
    connect(manager, &UpdateManager::onUpdateError, app, [errorBox](UpdateManager::UpdateError error) {
        errorBox(tr("There was an error while updating"), error);
    });
    connect(manager, &UpdateManager::onDownloadFinished, app, [app, guard](const QString& filepath) {
        app->showMessage(tr("The update file was successfully downloaded and it will be installed."), QString(),
                         tr("Ok"), QString());
        // Only when a main window exists; it is hidden before the installer is queued.
        if (MainWidget* window = app->mainWindow())
            window->hide();
        App::run([app, guard, filepath] {
            if (app->isQuitting() || !guard)
                return;
            guard->runInstaller(filepath);
        }, 1);
    });
    // This handler and the four after it only log and pass the manager's progress on as App's
    // signals, with the same argument where there is one.
    connect(manager, &UpdateManager::onCheckForUpdatesStarted, app, [app] {
        qDebug() << "App::onCheckForUpdatesStarted";
        emit app->onUpdaterStarted();
    });
    connect(manager, &UpdateManager::onCheckForUpdatesFinished, app, [app] {
        qDebug() << "App::onCheckForUpdatesFinished";
        emit app->onUpdaterFinished();
    });
    connect(manager, &UpdateManager::onDownloadProcessStarted, app, [app] {
        qDebug() << "App::onDownloadProcessStarted";
        emit app->onDownloaderStarted();
    });
    connect(manager, &UpdateManager::onDownloadProgress, app, [app](float perc) {
        qDebug() << "App::onDownloadProgress";
        emit app->onDownloaderProgress(perc);
    });
    connect(manager, &UpdateManager::onDownloadProcessFinished, app, [app] {
        qDebug() << "App::onDownloadProcessFinished";
        emit app->onDownloaderFinished();
    });
    connect(manager, &UpdateManager::onNoUpdatesAvailable, app, [app] {
        app->showMessage(tr("You are running the latest version."), QString(), tr("Ok"), QString());
    });
}
