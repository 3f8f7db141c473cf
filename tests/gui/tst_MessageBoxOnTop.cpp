// A message box opened while the always-on-top pop-up is shown must appear
// above it; opened for the pop-up, it belongs to it: transient for it, over
// it, modal to it alone (the tray icon's window keeps taking clicks), its
// whole title shown. Run on a private X server with openbox stacking the
// windows.
#include "gui/Dialogs.h"
#include "gui/MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// The pop-up, painted red by hand: a style sheet would pass its colour on to the box.
class RedPopup : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// A window that counts the clicks it gets, as the tray icon's does.
class ClickCounter : public QWidget {
public:
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

QString xprop(WId window, const char* property)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QLatin1String(property)});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class tst_MessageBoxOnTop : public QObject {
    Q_OBJECT
private slots:
    void boxShowsAbovePopup_data();
    void boxShowsAbovePopup();
};

void tst_MessageBoxOnTop::boxShowsAbovePopup_data()
{
    QTest::addColumn<bool>("owned"); // opened for the pop-up, or for nothing in particular
    QTest::addColumn<QString>("text");
    QTest::newRow("for nothing") << false << "A question over the pop-up";
    // Shorter than its title.
    QTest::newRow("for the pop-up") << true << "Invalid image data!";
}

void tst_MessageBoxOnTop::boxShowsAbovePopup()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real X server and window manager");
    QFETCH(bool, owned);
    QFETCH(QString, text);

    const QColor popupColour(255, 0, 0);
    RedPopup popup;
    popup.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup.setGeometry(0, 0, 800, 600);
    popup.show();
    ClickCounter other;
    other.setGeometry(900, 100, 120, 120);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    auto screenColourAt = [](QPoint p) {
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    // The window manager may move the pop-up when it takes it over: ask each time.
    QTRY_COMPARE_WITH_TIMEOUT(screenColourAt(popup.mapToGlobal(popup.rect().center())), popupColour, 10000);

    bool boxWasVisible = false;
    QTimer::singleShot(0, [&] {
        // Runs inside the box's modal loop; whatever fails, the box closes.
        QPointer<QMessageBox> box;
        const auto close = qScopeGuard([&] {
            if (box)
                box->done(0);
        });
        QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(box->windowHandle()->isExposed(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            QRect(popup.mapToGlobal(QPoint(0, 0)), popup.size()).contains(box->frameGeometry().center()), 10000);
        // What the X server shows at the box's centre is the box, not the pop-up.
        QTRY_VERIFY_WITH_TIMEOUT(box && screenColourAt(box->frameGeometry().center()) != popupColour, 10000);
        // The title the window manager shows has room beside its buttons.
        const QString name = xprop(box->winId(), "_NET_WM_NAME");
        const QString title = name.section(QLatin1Char('"'), 1, -2);
        QVERIFY2(!title.isEmpty(), qPrintable(name));
        QVERIFY2(box->width() >= Dialogs::titleFitWidth(title),
                 qPrintable(QStringLiteral("%1 px for \"%2\"").arg(box->width()).arg(title)));
        if (owned) {
            const QString transient = xprop(box->winId(), "WM_TRANSIENT_FOR");
            QVERIFY2(transient.endsWith(QStringLiteral("0x%1").arg(popup.winId(), 0, 16)), qPrintable(transient));
            // Other windows of the application still take clicks.
            const QPoint at = other.mapToGlobal(other.rect().center());
            QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                                      {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
                    == 0);
            QTRY_COMPARE_WITH_TIMEOUT(other.clicks, 1, 10000);
        }
        boxWasVisible = true;
    });
    MessageBox::Request request;
    request.text = text;
    request.yesText = QStringLiteral("OK");
    if (owned)
        request.parent = &popup;
    MessageBox::exec(request);
    QVERIFY(boxWasVisible);
}

QTEST_MAIN(tst_MessageBoxOnTop)
#include "tst_MessageBoxOnTop.moc"
