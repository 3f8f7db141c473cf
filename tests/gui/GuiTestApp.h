#pragma once

// An App for the tests of App's wiring of the window: the simulated platform,
// a private lock and no start-up (the components are never started), with the
// appearance under the test's control. Widget tests take GuiFixture instead.
#include "GuiFixture.h"
#include "app/App.h"

#include <memory>

class GuiTestApp : public GuiTestEnvironment {
public:
    explicit GuiTestApp(const char* name)
        : GuiTestEnvironment(name)
    {
        App::Timing timing;
        timing.startAfterCheckMs = 24 * 3600 * 1000;
        timing.showWindowAfterExecMs = 24 * 3600 * 1000;
        App::setTiming(timing);
        App::setMessagePresenter([](const App::MessageRequest&) { return true; });
        _app = std::make_unique<App>(_argc, _argv);
    }

    App* app() const { return _app.get(); }
    bool ok() const { return GuiTestEnvironment::ok() && _app && _app->isSingleInstance(); }

private:
    std::unique_ptr<App> _app;
};
