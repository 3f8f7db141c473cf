// A message box opened while the always-on-top pop-up is shown must appear
// above it; run on a private X server with openbox stacking the windows.
#include "gui/MessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

class tst_MessageBoxOnTop : public QObject {
    Q_OBJECT
private slots:
    void boxShowsAbovePopup();
};

void tst_MessageBoxOnTop::boxShowsAbovePopup()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real X server and window manager");

    const QColor popupColour(255, 0, 0);
    QWidget popup;
    popup.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup.setStyleSheet(QStringLiteral("background: red"));
    popup.setGeometry(0, 0, 800, 600);
    popup.show();

    auto screenColourAt = [](QPoint p) {
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    // The window manager may move the pop-up when it takes it over: ask each time.
    QTRY_COMPARE_WITH_TIMEOUT(screenColourAt(popup.mapToGlobal(popup.rect().center())), popupColour, 10000);

    bool boxWasVisible = false;
    QTimer::singleShot(0, [&] {
        // Runs inside the box's modal loop.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), 10000);
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        const QPoint centre = box->frameGeometry().center();
        QVERIFY(QRect(popup.mapToGlobal(QPoint(0, 0)), popup.size()).contains(centre));
        // What the X server shows at the box's centre is the box, not the pop-up.
        QTRY_VERIFY_WITH_TIMEOUT(box && screenColourAt(centre) != popupColour, 10000);
        boxWasVisible = true;
        box->done(0);
    });
    MessageBox::Request request;
    request.text = QStringLiteral("A question over the pop-up");
    request.yesText = QStringLiteral("OK");
    MessageBox::exec(request);
    QVERIFY(boxWasVisible);
}

QTEST_MAIN(tst_MessageBoxOnTop)
#include "tst_MessageBoxOnTop.moc"
