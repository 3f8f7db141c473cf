#pragma once

// The whole application on a private X server with openbox
// (scripts/xvfb-run-test.sh): the simulated product on its realtime clock,
// its camera showing the photograph of a person, no sound server. Helpers for
// what a user does there (xdotool) and for what the window manager is told
// (xprop). Screenshots land in TESSARY_SCREENSHOT_DIR.
#include "PrivateSettings.h"
#include "app/App.h"
#include "gui/DraggableFrame.h"
#include "gui/MainWidget.h"
#include "gui/Theme.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/ColorScheme.h"
#include "platform/sim/PersonScene.h"
#include "platform/sim/World.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>

// The top-level windows' shows, hides, moves, resizes and activations, and
// the application's, with their times: what a failure about the window
// manager's answers needs to be read.
class WindowEventLog final : public QObject {
public:
    WindowEventLog()
    {
        _clock.start();
        qApp->installEventFilter(this);
    }
    QString recent() const { return _lines.join(QLatin1Char('\n')); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        auto* widget = qobject_cast<QWidget*>(watched);
        QString what;
        if (type == QEvent::ApplicationStateChange) {
            QDebug(&what) << static_cast<QApplicationStateChangeEvent*>(event)->applicationState();
        } else if (widget && widget->isWindow() && widget->internalWinId()
                   && (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move || type == QEvent::Resize
                       || type == QEvent::WindowActivate || type == QEvent::WindowDeactivate)) {
            QDebug(&what) << type << widget->metaObject()->className() << (widget->internalWinId())
                          << widget->frameGeometry();
        }
        if (!what.isEmpty()) {
            _lines << QStringLiteral("%1 ms %2").arg(_clock.elapsed()).arg(what);
            if (_lines.size() > 120)
                _lines.removeFirst();
        }
        return false;
    }

private:
    QElapsedTimer _clock;
    QStringList _lines;
};

class DesktopSession {
public:
    static constexpr int kPatienceMs = 15000;

    // Skips unless on an X display; fails when the application does not start.
    bool start(const char* name)
    {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        if (!_runtime.isValid())
            return false;
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
        // The virtual microphone finds no sound server here rather than
        // playing into the one the audio tests share meanwhile.
        qputenv("PULSE_SERVER", ("unix:" + _runtime.filePath(QStringLiteral("no-sound-server"))).toUtf8());
        _world = platform::sim::World::install();
        _world->cameraSystem->setClock(platform::sim::CameraSystem::Clock::Realtime);
        _world->cameraSystem->setPersonScene(
            platform::sim::PersonScene::load(platform::sim::PersonScene::defaultPicturePath()));
        App::Timing timing;
        timing.checkAnswerMs = 1;
        timing.startAfterCheckMs = 1;
        timing.updateManagerAfterStartMs = 1; // the window opens then
        // Any tray click right after a hide on deactivation counts as the click that caused it.
        timing.trayClickAfterHideMs = 60000;
        App::setTiming(timing);
        // Boxes answered yes; a test that looks at real ones clears this.
        App::setMessagePresenter([](const App::MessageRequest&) { return true; });
        qstrncpy(_arg0, name, sizeof _arg0);
        _app = std::make_unique<App>(_argc, _argv);
        _events = std::make_unique<WindowEventLog>();
        return _app->isSingleInstance();
    }
    static bool onXDisplay() { return qgetenv("QT_QPA_PLATFORM") == "xcb" && !qEnvironmentVariableIsEmpty("DISPLAY"); }

    void stop()
    {
        _events.reset();
        _app.reset();
    }
    // The latest window events, for a failure's message.
    QString recentWindowEvents() const { return _events ? _events->recent() : QString(); }
    App* app() const { return _app.get(); }
    MainWidget* window() const { return _app ? _app->mainWindow() : nullptr; }
    QSystemTrayIcon* tray() const { return _app ? _app->findChild<QSystemTrayIcon*>() : nullptr; }
    platform::sim::World* world() const { return _world.get(); }

    static bool xdotool(const QStringList& arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }
    // Moves the pointer there and clicks (1 left, 3 right). xdotool's --sync
    // waits long for a move to where the pointer already is: then it only clicks.
    static bool clickAt(QPoint at, int button = 1)
    {
        if (QCursor::pos() == at)
            return xdotool({QStringLiteral("click"), QString::number(button)});
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QString::number(button)});
    }
    // Keys as xdotool names them ("Tab", "Escape", "space", "Return") to the focused window.
    static bool key(const QString& name) { return xdotool({QStringLiteral("key"), name}); }
    // A click on the tray icon. Clicks in a row land a few pixels apart, as a
    // user's do: two at one spot within the double-click time are a double click.
    bool clickTray(int button = 1)
    {
        if (!tray())
            return false;
        _trayClickSide = -_trayClickSide;
        return clickAt(tray()->geometry().center() + QPoint(4 * _trayClickSide, 0), button);
    }

    // A property of a window as the window manager sees it ("" when unset).
    static QString xprop(WId window, const QString& property)
    {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
        if (!p.waitForFinished(kPatienceMs))
            return {};
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return out.contains(QLatin1String("not found")) || out.contains(QLatin1String("no such atom")) ? QString()
                                                                                                       : out;
    }
    // What the X server and the window manager hold, for a failure's message:
    // the focus, the active window and the window tree (with `window`'s own
    // attributes when given).
    static QString describeX(WId window = 0)
    {
        QList<QStringList> commands{{"xdotool", "getwindowfocus", "getwindowname"},
                                    {"xprop", "-root", "_NET_ACTIVE_WINDOW"},
                                    {"xwininfo", "-root", "-tree"}};
        if (window)
            commands.prepend({"xwininfo", "-id", QString::number(window)});
        QString text;
        for (const QStringList& command : commands) {
            QProcess p;
            p.start(command.first(), command.mid(1));
            p.waitForFinished(kPatienceMs);
            text += QStringLiteral("$ %1\n%2%3")
                        .arg(command.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardOutput()),
                             QString::fromUtf8(p.readAllStandardError()));
        }
        return text;
    }
    // A property of the root window, where the window manager lists its windows.
    static QString rootXprop(const QString& property)
    {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), property});
        return p.waitForFinished(kPatienceMs) ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
    }
    // The value of a text property as xprop prints it: name(TYPE) = "value".
    static QString quotedValue(const QString& xpropLine)
    {
        const int first = xpropLine.indexOf(QLatin1Char('"'));
        const int last = xpropLine.lastIndexOf(QLatin1Char('"'));
        return first >= 0 && last > first ? xpropLine.mid(first + 1, last - first - 1) : QString();
    }
    // The window in this appearance, shown and active, its current page built.
    bool showInAppearance(bool dark)
    {
        world()->colorScheme->setDark(dark);
        if (!QTest::qWaitFor([&] { return Theme::isDark() == dark && window(); }, kPatienceMs))
            return false;
        MainWidget* w = window();
        if (!w->isVisible()) {
            // Qt misses the activation of a window mapped again at once: let the focus go first.
            if (!QTest::qWaitFor([] { return !QGuiApplication::focusWindow(); }, kPatienceMs))
                return false;
            app()->showMainWindow();
        }
        return QTest::qWaitFor([w] { return w->isActiveWindow() && rowsShown(w); }, kPatienceMs);
    }
    // The current page's rows are built and shown (a row added to a shown
    // page shows a moment later).
    static bool rowsShown(MainWidget* w)
    {
        const QList<DraggableFrame*> rows = w->mainStack()->currentWidget()->findChildren<DraggableFrame*>();
        return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [](QWidget* r) { return r->isVisible(); });
    }

    // The window's frame as openbox draws it: left, right, top, bottom.
    static QList<int> frameExtents(WId window)
    {
        const QString value = xprop(window, QStringLiteral("_NET_FRAME_EXTENTS")).section(QLatin1Char('='), 1);
        QList<int> extents;
        for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            extents << part.trimmed().toInt();
        return extents;
    }

    // The window's frame where the window manager shows it: the window and
    // the frame extents it announces. Qt's frameGeometry() may keep a 1x1
    // frame it read while the window manager was still building the frame.
    static QRect shownFrame(const QWidget* window)
    {
        const QList<int> e = frameExtents(window->winId());
        return e.size() == 4 ? window->geometry().marginsAdded(QMargins(e.at(0), e.at(2), e.at(1), e.at(3))) : QRect();
    }
    // Whether the window manager has given the focus to this window.
    static bool activeWindowIs(WId window)
    {
        return rootXprop(QStringLiteral("_NET_ACTIVE_WINDOW")).endsWith(QStringLiteral("0x%1").arg(window, 0, 16));
    }

    static QString screenshotPath(const QString& name)
    {
        const QString dir = qEnvironmentVariable("TESSARY_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return {};
        QDir().mkpath(dir);
        return QDir(dir).filePath(name + QStringLiteral(".png"));
    }
    // The screen as the X server shows it, once the application's windows
    // have painted what they hold now.
    static bool saveScreen(const QString& name)
    {
        const QString path = screenshotPath(name);
        if (path.isEmpty())
            return true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->repaint();
        return QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    }
    static QRgb screenPixel(QPoint at)
    {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
    }

private:
    int _trayClickSide = 1;
    PrivateSettings _settings;
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<App> _app;
    std::unique_ptr<WindowEventLog> _events;
    int _argc = 1;
    char _arg0[32] = {};
    char* _argv[2] = {_arg0, nullptr};
};
