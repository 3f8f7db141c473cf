#pragma once

// An App for widget tests: the simulated platform, a private lock and no
// start-up (the components are never started), with the appearance under the
// test's control.
#include "app/App.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/World.h"
#include "PrivateSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class GuiTestApp {
public:
    explicit GuiTestApp(const char* name)
    {
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
        _world = platform::sim::World::install();
        App::Timing timing;
        timing.startAfterCheckMs = 24 * 3600 * 1000;
        timing.showWindowAfterExecMs = 24 * 3600 * 1000;
        App::setTiming(timing);
        App::setMessagePresenter([](const App::MessageRequest&) { return true; });
        qstrncpy(_arg0, name, sizeof _arg0);
        _app = std::make_unique<App>(_argc, _argv);
    }

    App* app() const { return _app.get(); }
    bool ok() const { return _settings.ok() && _runtime.isValid() && _app && _app->isSingleInstance(); }
    void setDark(bool dark) { _world->colorScheme->setDark(dark); }
    platform::sim::World* world() const { return _world.get(); }

private:
    PrivateSettings _settings;
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    int _argc = 1;
    char _arg0[32] = {};
    char* _argv[2] = {_arg0, nullptr};
    std::unique_ptr<App> _app;
};

// The offscreen platform with the screens of `screensJson` (the plugin's
// "screens" list), written into `folder`; call before the App is created.
inline bool useOffscreenScreens(const QString& folder, const QByteArray& screensJson)
{
    const QString config = QDir(folder).filePath(QStringLiteral("screens.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly) || f.write(R"({"screens":)" + screensJson + "}") < 0)
        return false;
    f.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
    return true;
}
