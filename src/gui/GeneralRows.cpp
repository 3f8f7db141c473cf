/*
 * Builds the Settings page's General and App Information rows and keeps the update button's text
 * in step with the update manager. The switches write straight into BaseSettings and carry the
 * state Reset returns them to; the buttons call the page's Services, each of which may be absent
 * and is checked before use. The update button is held through a guarded pointer that the show
 * methods read, so they change nothing until addAppInfoRow has built it.
 */
#include "gui/GeneralRows.h"

#include "core/Version.h"
#include "gui/BlockingTask.h"
#include "gui/DraggableFrame.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "platform/InstallRoot.h"
#include "platform/Platform.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

void GeneralRows::addGeneralRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title)
{
    BaseSettings::SettingsMap map;
    // readRowSettings fills map with the stored values the switches start from; on false no row is
    // made.
    if (!readRowSettings(layout, name, title, BaseSettings::General, map))
        return;
    BaseSettings* settings = _services.settings;
    const Row row = this->row(layout, name, icon, title);
    // Nothing is added when row() made no frame.
    if (!row.made)
        return;
    QVBoxLayout* lines = rowLines(row.frame, 6);

    const auto setLaunchAtLogin = _services.setLaunchAtLogin;
    // Per switch: its label, the stored key its start state comes from, the state Reset sets it
    // to, and what a change does.
    const struct {
        const char* title;
        BaseSettings::SubSettings key;
        bool resetValue;
        std::function<void(bool)> handler;
    } switches[] = {
        {"Start at login", BaseSettings::StartAtLogin, true,
         [settings, setLaunchAtLogin](bool on) {
             settings->setSubSetting(BaseSettings::General, BaseSettings::StartAtLogin, on);
             // The launch-at-login service is called only when present; the choice is stored
             // either way.
             if (setLaunchAtLogin)
                 setLaunchAtLogin(on);
         }},
        // The overlays mirror with the preview so that they read the right way round in it.
        {"Mirror preview", BaseSettings::FlipHorizontal, false,
         [settings](bool on) {
             for (auto group : {BaseSettings::LogoOverlay, BaseSettings::TextOverlay, BaseSettings::General})
                 settings->setSubSetting(group, BaseSettings::FlipHorizontal, on);
         }},
        {"Low power mode", BaseSettings::LowPowerMode, false,
         [settings](bool on) { settings->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, on); }},
    };
    for (const auto& s : switches) {
        QCheckBox* toggle = nullptr;
        lines->addLayout(gui::createToggleSetting(
            QString::fromLatin1(s.title), BaseSettings::getSubSetting(map, s.key).toBool(), s.handler, 60, &toggle));
        // MainWidget::resetAllSettings reads this back; Start at login is the only switch that
        // resets to on.
        toggle->setProperty("settings_default_check_value", s.resetValue);
    }
}

namespace {

QString appText(const char* text)
{
    return QCoreApplication::translate("App", text);
}

QString downloadingText(float percent)
{
    // Whole percent, truncated: 99.9 is not done yet.
    return appText("Downloading update") + appText(" (%1%)...").arg(int(percent));
}

} // namespace

void GeneralRows::addAppInfoRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title)
{
    // Builds only its own row, and only into an existing layout.
    if (name != title || !layout)
        return;
    const Row row = this->row(layout, name, icon, title);
    if (!row.made)
        return;
    QVBoxLayout* lines = rowLines(row.frame, 15);

    auto* appTitle = new QLabel(QString::fromLatin1(core::kAppTitle));
    appTitle->setObjectName(QStringLiteral("app_title_label"));
    gui::setTextEditTitleStyle(appTitle, Theme::colorStr(Theme::Text), gui::gts(gui::TextSize::Small),
                               QStringLiteral("400"), QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    appTitle->setAlignment(Qt::AlignCenter);
    lines->addWidget(appTitle, 0, Qt::AlignCenter);
    lines->addSpacing(15);

    auto* update = new QPushButton(appText("Check for updates"));
    update->setObjectName(QStringLiteral("update_button"));
    update->setFocusPolicy(Qt::TabFocus);
    gui::setTextButtonStyle(update, gui::gts(gui::TextSize::Small), Theme::colorStr(Theme::UpdateButtonText),
                            QStringLiteral("400"), QStringLiteral("6px 22px 6px 22px"),
                            Theme::colorStr(Theme::UpdateButtonBackground), QStringLiteral("transparent"), false);
    lines->addWidget(update, 0, Qt::AlignCenter);
    lines->addSpacing(10);
    // Kept so the update manager's progress can rewrite the button later.
    _updateButton = update;
    QObject::connect(update, &QPushButton::clicked, _window, [this] {
        // Before the update manager exists nothing can be asked.
        const std::optional<bool> started = _services.checkForUpdate ? _services.checkForUpdate() : std::nullopt;
        if (started && !*started && _services.showMessage)
            _services.showMessage(appText("There is already an update check in progress."), QString(), appText("Ok"),
                                  QString());
    });

    auto* uninstall = new QPushButton(appText("Uninstall"));
    uninstall->setObjectName(QStringLiteral("uninstall_button"));
    uninstall->setFocusPolicy(Qt::TabFocus);
    gui::setTextButtonStyle(uninstall, gui::gts(gui::TextSize::Small), Theme::colorStr(Theme::ButtonText),
                            QStringLiteral("500"), QStringLiteral("6px 22px 6px 22px"), QStringLiteral("transparent"),
                            QStringLiteral("transparent"), true);
    lines->addWidget(uninstall, 0, Qt::AlignCenter);
    QObject::connect(uninstall, &QPushButton::clicked, _window, [this] {
        // The box and the wait run event loops that may delete the window:
        // everything needed afterwards is copied first.
        const MainWidget::Services services = _services;
        const QPointer<MainWidget> self(_window);
        // A missing message service or a refusal ends here without uninstalling.
        if (!services.showMessage
            || !services.showMessage(appText("Are you sure you want to completely uninstall the application?"),
                                     appText("No"), appText("Yes"), QString()))
            return;
        // self.data() is null if the box's loop deleted the window; a missing uninstall service
        // counts as not removed.
        const bool removed = services.uninstall && BlockingTask::run(self.data(), services.uninstall);
        // Success needs the removal reported and no installation found; without an isInstalled
        // check the removal alone counts.
        if (removed && !(services.isInstalled && services.isInstalled())) {
            // Nothing is left to run for: the devices it fed are gone.
            if (services.shutdown)
                services.shutdown(0);
            return;
        }
        // Every other outcome ends in this box, which names the install root twice.
        const QString root = platform::services()->installRoot->rootPath();
        services.showMessage(appText("There was an error while trying to uninstall the app from %1.").arg(root)
                                 + QStringLiteral("<br>")
                                 + appText("Please try to remove it manually from the %1 folder.").arg(root),
                             QString(), appText("Ok"), QString());
    });
}

void GeneralRows::showUpdateState(const QString& text, bool enabled)
{
    if (_updateButton) {
        _updateButton->setText(text);
        _updateButton->setEnabled(enabled);
    }
}

void GeneralRows::showChecking()
{
    showUpdateState(appText("Checking for update..."), false);
}

void GeneralRows::showDownloading(float percent)
{
    showUpdateState(downloadingText(percent), false);
}

void GeneralRows::showIdle()
{
    // Called when a check or download ends, so the button can be clicked again.
    showUpdateState(appText("Check for update"), true);
}
