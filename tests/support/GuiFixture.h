#pragma once

// What a widget test needs of the application, without App: a QApplication
// set up as App sets itself up (the resources, the focus ring, the name, no
// quitting with the last window), the simulated platform, a settings store
// and a runtime folder of the test's own, the theme following the simulated
// appearance, and message boxes answered yes. Link tessary_gui,
// tessary_platform and tessary_resources.
#include "PrivateSettings.h"
#include "core/BaseSettings.h"
#include "core/Version.h"
#include "gui/FocusMark.h"
#include "gui/MessageBox.h"
#include "gui/Theme.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/World.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// The process around a widget test: a settings folder and a runtime folder of
// its own, the simulated platform, and the arguments for the application
// object.
class GuiTestEnvironment {
public:
    explicit GuiTestEnvironment(const char* name)
    {
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
        _world = platform::sim::World::install();
        qstrncpy(_arg0, name, sizeof _arg0);
    }

    bool ok() const { return _privateSettings.ok() && _runtime.isValid(); }
    platform::sim::World* world() const { return _world.get(); }
    // The system's appearance, as the user switches it.
    void setDark(bool dark) { _world->colorScheme->setDark(dark); }

protected:
    int _argc = 1;
    char* _argv[2] = {_arg0, nullptr};

private:
    PrivateSettings _privateSettings;
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    char _arg0[32] = {};
};

class GuiFixture : public GuiTestEnvironment {
public:
    explicit GuiFixture(const char* name)
        : GuiTestEnvironment(name)
        , _app(std::make_unique<QApplication>(_argc, _argv))
        , _settings(std::make_unique<BaseSettings>())
    {
        initResources();
        BaseSettings::setApplication(_settings.get());
        QApplication::setQuitOnLastWindowClosed(false);
        gui::FocusMark::install();
        QApplication::setApplicationName(QString::fromLatin1(core::kAppName));
        QApplication::setApplicationVersion(QString::fromLatin1(core::kVersionString));
        Theme::setDark(world()->colorScheme->isDark());
        QObject::connect(world()->colorScheme.get(), &platform::ColorScheme::darkChanged, _app.get(),
                         [](bool dark) { Theme::setDark(dark); });
        MessageBox::setPresenter([](const MessageBox::Request&) { return true; });
    }

    ~GuiFixture()
    {
        MessageBox::setPresenter({});
        if (BaseSettings::application() == _settings.get())
            BaseSettings::setApplication(nullptr);
        _settings.reset();
        _app.reset();
    }

    BaseSettings* settings() const { return _settings.get(); }

private:
    static void initResources() { Q_INIT_RESOURCE(tessary); }

    std::unique_ptr<QApplication> _app;
    std::unique_ptr<BaseSettings> _settings;
};

// The offscreen platform with the screens of `screensJson` (the plugin's
// "screens" list), written into `folder`; call before the application object is made.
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
