// The tray on a StatusNotifierItem host: a private headless sway session with
// waybar's tray (scripts/sway-run-test.sh), the application under XWayland.
// Checked as a host sees it, over the session bus with busctl: the item
// registers with the watcher, its menu holds Open, Quit, a separator and the
// title, and Activate shows the pop-up at the pointer and hides it again.
// Such hosts tell no icon rectangle.
#include "PrivateSettings.h"
#include "app/App.h"
#include "gui/MainWidget.h"
#include "gui/Theme.h"
#include "platform/sim/CameraSystem.h"
#include "platform/sim/World.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

constexpr int kPatienceMs = 15000;
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Runs a program, the event loop turning meanwhile: the item answers the
// calls from this thread. Its standard output, or nothing with the reason in error.
std::optional<QByteArray> run(const QString& program, const QStringList& args, QString* error)
{
    QProcess p;
    p.start(program, args);
    const bool ended = QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, kPatienceMs);
    if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 %2: %3 %4")
                     .arg(program, args.join(QLatin1Char(' ')), p.errorString(),
                          QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput();
}

// busctl on the session's bus; the "data" of its JSON answer.
QJsonValue busctl(const QStringList& args, QString* error)
{
    const std::optional<QByteArray> out
        = run(QStringLiteral("busctl"),
              QStringList{QStringLiteral("--json=short"),
                          QStringLiteral("--address=") + qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                          QStringLiteral("--")}
                  + args,
              error);
    if (!out)
        return {};
    return QJsonDocument::fromJson(*out).object().value(QLatin1String("data"));
}

QJsonValue busProperty(const QString& service, const QString& path, const QString& interface, const QString& name,
                       QString* error)
{
    return busctl({QStringLiteral("get-property"), service, path, interface, name}, error);
}

// The compositor's view of an X11 window of this process: its node in sway's
// tree, or an empty object when sway does not show it.
QJsonObject swayNode(WId window)
{
    QString error;
    const std::optional<QByteArray> out = run(
        QStringLiteral("swaymsg"), {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")}, &error);
    QList<QJsonObject> pending{QJsonDocument::fromJson(out.value_or(QByteArray())).object()};
    while (!pending.isEmpty()) {
        const QJsonObject node = pending.takeLast();
        if (node.value(QLatin1String("window")).toInteger(-1) == qint64(window))
            return node;
        for (const char* key : {"nodes", "floating_nodes"})
            for (const QJsonValue child : node.value(QLatin1String(key)).toArray())
                pending << child.toObject();
    }
    return {};
}

QRect rectOf(const QJsonObject& node)
{
    const QJsonObject r = node.value(QLatin1String("rect")).toObject();
    return QRect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                 r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
}

} // namespace

class tst_TrayHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void itemRegistersWithTheWatcher();
    void menuHoldsTheFourEntries();
    void activateShowsThePopupAtThePointerAndHidesIt();

private:
    MainWidget* window() const { return _app->mainWindow(); }
    // The item's bus name, once the watcher lists it.
    QString itemService(QString* error) const;
    bool activate(QPoint at, QString* error) const;

    PrivateSettings _settings;
    QTemporaryDir _runtime;
    std::shared_ptr<platform::sim::World> _world;
    std::unique_ptr<App> _app;
    QString _service;
    int _argc = 1;
    char _arg0[16] = "tst_TrayHost";
    char* _argv[2] = {_arg0, nullptr};
};

void tst_TrayHost::initTestCase()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("SWAYSOCK")
        || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a sway session with a StatusNotifier host (scripts/sway-run-test.sh)");
    QVERIFY(_settings.ok());
    QVERIFY(_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", _runtime.path().toUtf8());
    // No sound server of the other tests.
    qputenv("PULSE_SERVER", ("unix:" + _runtime.filePath(QStringLiteral("no-sound-server"))).toUtf8());
    _world = platform::sim::World::install();
    _world->cameraSystem->setClock(platform::sim::CameraSystem::Clock::Realtime);
    App::Timing timing;
    timing.startAfterCheckMs = 1;
    timing.updateManagerAfterStartMs = 1;
    App::setTiming(timing);
    App::setMessagePresenter([](const App::MessageRequest&) { return true; });
    _app = std::make_unique<App>(_argc, _argv);
    QVERIFY(_app->isSingleInstance());
    QTRY_VERIFY_WITH_TIMEOUT(window(), kPatienceMs);
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void tst_TrayHost::cleanupTestCase()
{
    _app.reset();
}

QString tst_TrayHost::itemService(QString* error) const
{
    // Entries are "bus name/object path"; ours is the one this process owns.
    const QJsonArray items = busProperty(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                         QStringLiteral("RegisteredStatusNotifierItems"), error)
                                 .toArray();
    for (const QJsonValue item : items) {
        const QString name = item.toString().section(QLatin1Char('/'), 0, 0);
        const QJsonValue pid = busctl({QStringLiteral("call"), QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("GetConnectionUnixProcessID"), QStringLiteral("s"), name},
                                      error);
        if (pid.toArray().at(0).toInteger() == QCoreApplication::applicationPid())
            return name;
    }
    if (error->isEmpty())
        *error = QStringLiteral("not among the watcher's items: %1")
                     .arg(QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact)));
    return {};
}

bool tst_TrayHost::activate(QPoint at, QString* error) const
{
    // What a host sends on a click, with the pointer there.
    return run(QStringLiteral("busctl"),
               {QStringLiteral("--address=") + qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("--"),
                QStringLiteral("call"), _service, kItemPath, kItemInterface, QStringLiteral("Activate"),
                QStringLiteral("ii"), QString::number(at.x()), QString::number(at.y())},
               error)
        .has_value();
}

void tst_TrayHost::itemRegistersWithTheWatcher()
{
    QString error;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     error.clear();
                     _service = itemService(&error);
                     return !_service.isEmpty();
                 },
                 kPatienceMs),
             qPrintable(error));
    const auto itemProperty = [this, &error](const char* name) {
        return busProperty(_service, kItemPath, kItemInterface, QLatin1String(name), &error);
    };
    QCOMPARE(itemProperty("Id").toString(), QStringLiteral("TessaryControl"));
    QCOMPARE(itemProperty("Status").toString(), QStringLiteral("Active"));
    // The icon goes as pixels: sizes with ARGB data, some of it opaque.
    const QJsonArray pixmaps = itemProperty("IconPixmap").toArray();
    QVERIFY2(!pixmaps.isEmpty(), qPrintable(error));
    const QJsonArray first = pixmaps.first().toArray();
    const int width = first.at(0).toInt();
    const int height = first.at(1).toInt();
    const QJsonArray argb = first.at(2).toArray();
    QVERIFY(width > 0 && height > 0);
    QCOMPARE(argb.size(), width * height * 4);
    int opaque = 0;
    for (int i = 0; i < argb.size(); i += 4)
        opaque += argb.at(i).toInt() == 255;
    QVERIFY2(opaque > width * height / 4, qPrintable(QString::number(opaque)));
    qInfo().noquote() << QStringLiteral("check 1: StatusNotifierItem %1%2 (Id %3, icon %4x%5) registered with %6")
                             .arg(_service, kItemPath)
                             .arg(itemProperty("Id").toString())
                             .arg(width)
                             .arg(height)
                             .arg(kWatcher);
}

void tst_TrayHost::menuHoldsTheFourEntries()
{
    QVERIFY(!_service.isEmpty());
    QString error;
    const QString menu = busProperty(_service, kItemPath, kItemInterface, QStringLiteral("Menu"), &error).toString();
    QVERIFY2(!menu.isEmpty(), qPrintable(error));
    // As a host opens it: the whole tree below the root, every property.
    const QJsonValue tree = busctl({QStringLiteral("call"), _service, menu, QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("GetLayout"), QStringLiteral("iias"), QStringLiteral("0"),
                                    QStringLiteral("-1"), QStringLiteral("0")},
                                   &error);
    QVERIFY2(tree.isArray(), qPrintable(error));
    // (revision, (id, properties, children)); each child a variant of the same.
    const QJsonArray children = tree.toArray().at(1).toArray().at(2).toArray();
    QStringList entries;
    for (const QJsonValue child : children) {
        const QJsonObject properties = child.toObject().value(QLatin1String("data")).toArray().at(1).toObject();
        const auto value = [&](const char* key) {
            return properties.value(QLatin1String(key)).toObject().value(QLatin1String("data"));
        };
        if (value("visible") == QJsonValue(false))
            continue;
        entries << (value("type").toString() == QLatin1String("separator") ? QStringLiteral("<separator>")
                                                                           : value("label").toString());
    }
    QCOMPARE(entries,
             (QStringList{QStringLiteral("Open"), QStringLiteral("Quit"), QStringLiteral("<separator>"),
                          App::getAppTitle()}));
    qInfo().noquote()
        << QStringLiteral("check 2: menu %1 of %2 holds %3").arg(menu, _service, entries.join(QLatin1String(", ")));
}

void tst_TrayHost::activateShowsThePopupAtThePointerAndHidesIt()
{
    QVERIFY(!_service.isEmpty());
    MainWidget* w = window();
    w->hide();
    QTRY_VERIFY_WITH_TIMEOUT(swayNode(w->winId()).isEmpty(), kPatienceMs);

    // The pointer on the panel at the bottom right, where the host draws the
    // tray: no icon rectangle, so the click tells where the icon is.
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QPoint click = screen->geometry().bottomRight() - QPoint(30, 12);
    QString error;
    QVERIFY2(run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(click.x()), QString::number(click.y())}, &error)
                 .has_value(),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), click, kPatienceMs);
    QVERIFY(_app->findChild<QSystemTrayIcon*>()->geometry().isEmpty());

    QVERIFY2(activate(click, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), kPatienceMs);
    QJsonObject node;
    // The compositor shows it.
    QTRY_VERIFY_WITH_TIMEOUT((node = swayNode(w->winId())).value(QLatin1String("visible")).toBool(), kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(w->height(), 785, kPatienceMs);
    // Hanging from the click, pushed inside the screen: at its bottom, above
    // the panel, rather than in the top right corner.
    const QRect expected = Theme::placePopup(QRect(click, QSize(1, 1)), w->size(), screen->availableGeometry());
    QCOMPARE(expected.bottom(), screen->availableGeometry().bottom());
    QCOMPARE(_app->computePopupPlacingArea(w), expected);
    const QString shown = QStringLiteral("check 3: Activate(%1, %2) showed the pop-up for a pointer at %1,%2, "
                                         "placed at %3,%4 %5x%6 (sway, which places floating windows itself, "
                                         "shows it at %7,%8)")
                              .arg(click.x())
                              .arg(click.y())
                              .arg(expected.x())
                              .arg(expected.y())
                              .arg(expected.width())
                              .arg(expected.height())
                              .arg(rectOf(node).x())
                              .arg(rectOf(node).y());

    // The pointer moves on, into the window: the window placed again (as a
    // page change does) still hangs from the click.
    const QPoint inside = w->geometry().center();
    QVERIFY2(run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(inside.x()), QString::number(inside.y())}, &error)
                 .has_value(),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), inside, kPatienceMs);
    QCOMPARE(_app->computePopupPlacingArea(w), expected);

    QVERIFY2(activate(click, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(swayNode(w->winId()).isEmpty(), kPatienceMs);
    qInfo().noquote() << shown + QStringLiteral("; a second Activate hid it");
}

int main(int argc, char** argv)
{
    tst_TrayHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TrayHost.moc"
