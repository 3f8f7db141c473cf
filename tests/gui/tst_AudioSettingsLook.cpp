// The Audio and Settings pages of the main window on a real X server, light
// and dark: screenshots go into the build folder, and every text of their
// rows must fit its widget inside the window's width.
#include "GuiFixture.h"
#include "gui/Theme.h"

#include "gui/DraggableFrame.h"
#include "gui/MainWidget.h"
#include "platform/DesktopCompositing.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

class tst_AudioSettingsLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pages_data();
    void pages();

private:
    std::unique_ptr<GuiFixture> _fixture;
};

void tst_AudioSettingsLook::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_AudioSettingsLook");
    QVERIFY(_fixture->ok());
}

void tst_AudioSettingsLook::cleanupTestCase()
{
    _fixture.reset();
}

void tst_AudioSettingsLook::pages_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("page");
    QTest::newRow("audio light") << false << int(MainWidget::Audio);
    QTest::newRow("audio dark") << true << int(MainWidget::Audio);
    QTest::newRow("settings light") << false << int(MainWidget::Settings);
    QTest::newRow("settings dark") << true << int(MainWidget::Settings);
}

void tst_AudioSettingsLook::pages()
{
    QFETCH(bool, dark);
    QFETCH(int, page);
    _fixture->setDark(dark);
    QCOMPARE(Theme::isDark(), dark);
    BaseSettings* store = _fixture->settings();
    // One filter off, to show both states.
    store->setSubSetting(BaseSettings::DSPBass, BaseSettings::Enabled, false);
    store->setSubSetting(BaseSettings::DSPRNN, BaseSettings::Enabled, true);

    // What shapes the window's look of the services the application hands it.
    MainWidget::Services services;
    services.settings = store;
    services.desktopComposites = [] { return platform::desktopComposites(); };
    services.placingArea = [](QWidget*) { return QRect(0, 0, 392, 920); };
    // The pop-up as it shows beside a tray icon (this desktop has no tray).
    services.trayAvailable = [] { return true; };
    MainWidget w(services);
    w.updateAllPages();
    const auto p = MainWidget::Page(page);
    auto* tab = w.findChild<QPushButton*>(QStringLiteral("tab_") + MainWidget::pageKey(p));
    QVERIFY(tab);
    tab->click();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A short screen (at pixel ratio 2) cuts the window to its height.
    const int height = qMin(p == MainWidget::Settings ? 920 : 785, w.screen()->availableGeometry().height());
    QTRY_COMPARE(w.height(), height);
    // Let the rows settle (their switches re-announce themselves after 1 ms).
    QTest::qWait(50);

    QImage shot(w.size() * w.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(w.devicePixelRatioF());
    // A desktop behind the translucent shadow.
    shot.fill(dark ? QColor(0x30, 0x30, 0x30) : QColor(0xd0, 0xd0, 0xd0));
    {
        QPainter painter(&shot);
        w.render(&painter);
    }
    const QString dir = qEnvironmentVariable("TESSARY_SCREENSHOT_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    const QString file = QStringLiteral("%1/page-%2-%3-%4x.png")
                             .arg(dir, MainWidget::pageKey(p).toLower(), dark ? "dark" : "light")
                             .arg(w.devicePixelRatioF());
    QVERIFY(shot.save(file));
    qInfo().noquote() << "screenshot" << file;

    // Every row text is shown whole, inside the window's panel (rows below
    // the page's end scroll into view).
    QVBoxLayout* layout = w.pageLayout(p);
    QVERIFY(layout);
    QWidget* pageWidget = layout->parentWidget();
    const QList<DraggableFrame*> rows = pageWidget->findChildren<DraggableFrame*>();
    QVERIFY(rows.size() >= 2);
    // The panel: the window less its shadow margins.
    const int panelLeft = 30;
    const int panelRight = w.width() - 30;
    for (DraggableFrame* row : rows) {
        QVERIFY2(row->isVisible(), qPrintable(row->objectName()));
        for (QWidget* child : row->findChildren<QWidget*>()) {
            if (!child->isVisible())
                continue;
            const QRect r(child->mapTo(&w, QPoint()), child->size());
            QVERIFY2(r.left() >= panelLeft && r.right() < panelRight,
                     qPrintable(row->objectName() + QLatin1Char(' ') + child->objectName()));
            QString text;
            if (auto* label = qobject_cast<QLabel*>(child))
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(child))
                text = button->text();
            if (text.isEmpty())
                continue;
            const int needed = child->fontMetrics().horizontalAdvance(text) + child->contentsMargins().left()
                + child->contentsMargins().right();
            QVERIFY2(child->width() >= needed, qPrintable(QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                                                              .arg(row->objectName(), text)
                                                              .arg(needed)
                                                              .arg(child->width())));
        }
    }
}

QTEST_APPLESS_MAIN(tst_AudioSettingsLook)
#include "tst_AudioSettingsLook.moc"
