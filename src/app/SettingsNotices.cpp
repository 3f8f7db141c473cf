/*
 * Connects the settings' save-failure signal to app's message box, and schedules one box at once
 * when the settings file is already unusable when attach is called.
 */
#include "app/SettingsNotices.h"

#include "app/App.h"
#include "core/BaseSettings.h"

void SettingsNotices::attach(App* app, BaseSettings* settings)
{
    // Queued, so the box opens later from app's event loop, even when saveFailed is emitted on
    // another thread or in the middle of a save.
    connect(
        settings, &BaseSettings::saveFailed, app,
        [app](const QString& path, const QString& reason) {
            app->showMessage(tr("Your settings could not be saved to %1 (%2).").arg(path, reason), QString(),
                             QStringLiteral("Ok"),
                             tr("The application keeps your changes while it runs and saves them with your next "
                                "change once the file can be written again."));
        },
        Qt::QueuedConnection);
    const QString problem = settings->unusableFileProblem();
    if (problem.isEmpty())
        return;
    // A 0 ms delay leaves the box to the event loop, so attach returns before the box is shown.
    App::run(
        [app, problem] {
            app->showMessage(tr("Your settings cannot be kept: %1.").arg(problem), QString(), QStringLiteral("Ok"),
                             tr("The application runs with default settings, and changes made now are lost when it "
                                "quits. Remove that file to have your settings kept again."));
        },
        0);
}
