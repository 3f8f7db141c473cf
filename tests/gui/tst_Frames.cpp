// The shadowed panel, the preview and the draggable row frame, and the clickable label.
#include "GuiFixture.h"
#include "gui/ClickableLabel.h"
#include "gui/DraggableFrame.h"
#include "gui/RenderFrame.h"
#include "gui/ShadowedFrame.h"

#include <QGraphicsEffect>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

// Paints the whole frame in one colour: shows what the clip lets through.
class FloodFrame : public ShadowedFrame {
public:
    using ShadowedFrame::ShadowedFrame;
    // Tests the shadowed panel, the preview frame, the draggable row and the clickable label,
    // mostly by grabbing a widget into an image and reading single pixels, or by counting signals.
    // The GuiFixture is built once in initTestCase and dropped in cleanupTestCase. Tests that
    // touch the fixture's FlipHorizontal setting set it back to false, so later tests see an
    // unflipped preview. FloodFrame and halves give content whose colour at a pixel shows what was
    // clipped or mirrored: a frame painted green all over, and an image red on the left and blue
    // on the right.
    void paint(QPainter* painter) override { painter->fillRect(rect(), Qt::green); }
};

// Left half red, right half blue.
QImage halves(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h, Qt::red);
    // The right half takes w - w / 2 columns, so an odd width gives blue the extra one: w = 5
    // paints red over columns 0–1 and blue over 2–4.
    painter.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    return image;
}

} // namespace

class tst_Frames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void outlineAndShadow();
    void fillAndDisabledShadow();
    void coveringRect_data();
    void coveringRect();
    void previewCoversThePanel();
    void mirroring_data();
    void mirroring();
    void framesFromAnotherThread();
    void dragDecision();
    void dragHandleStartsADrag();
    void clickableLabelSignals_data();
    void clickableLabelSignals();

private:
    std::unique_ptr<GuiFixture> _fixture;
};

void tst_Frames::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_Frames");
    QVERIFY(_fixture->ok());
}

void tst_Frames::cleanupTestCase()
{
    _fixture.reset();
}

void tst_Frames::outlineAndShadow()
{
    ShadowedFrame frame(true);
    QCOMPARE(frame.objectName(), QStringLiteral("ShadowedFrame"));
    frame.resize(100, 60);
    // grab() forces a paint, and that paint builds the outline and the shadow image; before it
    // they are not there to compare.
    frame.grab();
    // The default margin insets the panel by 8 on every side: 100 × 60 becomes 8, 8, 84 × 44.
    QCOMPARE(frame.outline().boundingRect(), QRectF(8, 8, 84, 44));
    const QImage shadow = frame.shadowImage();
    QCOMPARE(shadow.size(), QSize(100, 60));
    // The black panel, and around it a shadow of black at alpha 63 at most,
    // fading towards the edges.
    QCOMPARE(shadow.pixelColor(50, 30), QColor(Qt::black));
    int peak = 0;
    // Columns 0 to 7 of the middle row lie in the shadow margin, left of the panel.
    for (int x = 0; x < 8; ++x)
        peak = qMax(peak, shadow.pixelColor(x, 30).alpha());
    QVERIFY2(peak > 20 && peak <= 63, qPrintable(QString::number(peak)));
    // Alpha grows towards the panel, so pixel 7 (next to it) is darker than pixel 1.
    QVERIFY(shadow.pixelColor(7, 30).alpha() > shadow.pixelColor(1, 30).alpha());
    // Masking off the alpha byte leaves the colour, which must be pure black.
    QCOMPARE(shadow.pixelColor(7, 30).rgb() & 0xffffff, 0u);

    // New parameters drop the image; the next paint builds it for them.
    ShadowParams params = frame.shadowParams();
    params.margin = 4;
    frame.setShadowParams(params);
    QVERIFY(frame.shadowImage().isNull());
    frame.grab();
    // With margin 4 the panel is 100 − 2·4 by 60 − 2·4 = 92 × 52.
    QCOMPARE(frame.outline().boundingRect(), QRectF(4, 4, 92, 52));
    frame.resize(200, 60);
    frame.grab();
    // A resize also rebuilds the image at the new size on the next paint.
    QCOMPARE(frame.shadowImage().size(), QSize(200, 60));
    QCOMPARE(frame.outline().boundingRect(), QRectF(4, 4, 192, 52));
}

void tst_Frames::fillAndDisabledShadow()
{
    ShadowedFrame frame(true);
    frame.resize(100, 60);
    ShadowParams params;
    params.fillColor = QColor(Qt::red);
    frame.setShadowParams(params);
    QImage shown = frame.grab().toImage();
    QCOMPARE(shown.pixelColor(50, 30), QColor(Qt::red));
    // Pixel (16, 8) lies on the panel's top edge but past the corner's rounding; (8, 8) is the
    // exact corner and falls outside the round.
    QCOMPARE(shown.pixelColor(16, 8), QColor(Qt::red));
    QVERIFY(shown.pixelColor(8, 8) != QColor(Qt::red)); // the rounded corner

    // Clipped to the panel with the shadow on; everything without it.
    FloodFrame flood(true);
    flood.resize(100, 60);
    shown = flood.grab().toImage();
    QCOMPARE(shown.pixelColor(50, 30), QColor(Qt::green));
    // With the shadow on, the paint is clipped to the panel, so the margin at (2, 2) is not
    // flooded.
    QVERIFY(shown.pixelColor(2, 2) != QColor(Qt::green));
    params = ShadowParams();
    params.enabled = false;
    flood.setShadowParams(params);
    shown = flood.grab().toImage();
    QCOMPARE(shown.pixelColor(2, 2), QColor(Qt::green));
    QCOMPARE(shown.pixelColor(0, 0), QColor(Qt::green));
}

void tst_Frames::coveringRect_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSizeF>("panel");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("expected");
    // The picture covers the panel at the larger of the two scales: max(304/640, 164/360) = 0.475
    // gives 304 × 171, centred in the 320 × 180 frame at x = (320 − 304)/2 = 8, y = (180 − 171)/2
    // = 4. The taller panel takes 200/360, giving 355 × 200 at x = (116 − 355)/2 = −119.
    QTest::newRow("16:9 into a wider panel") << QSize(640, 360) << QSizeF(304, 164) << QSize(320, 180)
                                             << QRect(8, 4, 304, 171);
    QTest::newRow("portrait fills the width") << QSize(360, 640) << QSizeF(304, 164) << QSize(320, 180)
                                              << QRect(8, -180, 304, 540);
    QTest::newRow("taller panel fills the height") << QSize(640, 360) << QSizeF(100, 200) << QSize(116, 216)
                                                   << QRect(-119, 8, 355, 200);
    QTest::newRow("upscaled") << QSize(32, 18) << QSizeF(304, 164) << QSize(320, 180) << QRect(8, 4, 304, 171);
    // An empty image yields a null rect rather than a division by zero.
    QTest::newRow("empty image") << QSize(0, 0) << QSizeF(304, 164) << QSize(320, 180) << QRect();
}

void tst_Frames::coveringRect()
{
    QFETCH(QSize, image);
    QFETCH(QSizeF, panel);
    QFETCH(QSize, frame);
    QFETCH(QRect, expected);
    QCOMPARE(RenderFrame::coveringRect(image, panel, frame), expected);
}

void tst_Frames::previewCoversThePanel()
{
    RenderFrame frame;
    QCOMPARE(frame.objectName(), QStringLiteral("RenderFrame"));
    frame.resize(320, 180);
    const QImage empty = frame.grab().toImage();
    // Before any frame arrives, only the black panel is painted.
    QVERIFY(empty.pixelColor(160, 90) == QColor(Qt::black)); // only the panel of the shadow so far

    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    // The temporary painter ends with the statement, so the cyan strip is in the picture before it
    // is handed over.
    QPainter(&picture).fillRect(0, 0, 640, 8, Qt::cyan); // cut off above the panel
    frame.onNewFrame(picture, true);
    // QTRY_COMPARE keeps processing events until the colour matches, which allows the new frame to
    // reach the paint later.
    QTRY_COMPARE(frame.grab().toImage().pixelColor(160, 90), QColor(Qt::yellow));
    const QImage shown = frame.grab().toImage();
    // Drawn at (8, 4) 304 × 171: the top 8 rows (3.8 pixels) lie above the panel's top at 8.
    QCOMPARE(shown.pixelColor(160, 9), QColor(Qt::yellow));
    QCOMPARE(shown.pixelColor(16, 170), QColor(Qt::yellow));
    QCOMPARE(shown.pixelColor(9, 90), QColor(Qt::yellow));
    QVERIFY(shown.pixelColor(160, 176) != QColor(Qt::yellow)); // clipped to the panel
}

void tst_Frames::mirroring_data()
{
    QTest::addColumn<bool>("flip");
    QTest::addColumn<bool>("ignoreMirroring");
    QTest::addColumn<QColor>("left");
    // The left pixel turns blue only when flipping is on and the image is not marked to ignore
    // mirroring.
    QTest::newRow("no flip") << false << false << QColor(Qt::red);
    QTest::newRow("flip") << true << false << QColor(Qt::blue);
    QTest::newRow("flip, stock image") << true << true << QColor(Qt::red);
    QTest::newRow("no flip, stock image") << false << true << QColor(Qt::red);
}

void tst_Frames::mirroring()
{
    QFETCH(bool, flip);
    QFETCH(bool, ignoreMirroring);
    QFETCH(QColor, left);
    // The setting is read while painting, so it must be set before the frame is drawn; it is set
    // back to false at the end.
    QVERIFY(_fixture->settings()->setSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal, flip));
    RenderFrame frame;
    frame.resize(320, 180);
    frame.onNewFrame(halves(640, 360), ignoreMirroring);
    QTRY_COMPARE(frame.grab().toImage().pixelColor(20, 90), left);
    // Whatever shows on the left, the other colour must show on the right.
    QCOMPARE(frame.grab().toImage().pixelColor(300, 90), left == QColor(Qt::red) ? QColor(Qt::blue) : QColor(Qt::red));
    QVERIFY(_fixture->settings()->setSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal, false));
}

void tst_Frames::framesFromAnotherThread()
{
    // Set explicitly so that this test does not depend on the state another test left behind.
    QVERIFY(_fixture->settings()->setSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal, false));
    RenderFrame frame;
    frame.resize(160, 90);
    frame.show();
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage green(64, 36, QImage::Format_RGB32);
    green.fill(Qt::green);

    // The grabber's thread hands in frames while the window paints.
    std::atomic<bool> done{false};
    // The thread sends 200 frames in alternation and ends with green, so the last picture is known
    // whatever order the paints came in.
    std::thread grabber([&] {
        for (int i = 0; i < 200; ++i)
            frame.onNewFrame(i % 2 ? green : red, false);
        frame.onNewFrame(green, false);
        done = true;
    });
    // The main thread keeps painting and handling events while frames arrive; done is atomic, so
    // the loop sees the thread's final write.
    while (!done) {
        frame.repaint();
        QCoreApplication::processEvents();
    }
    grabber.join();
    QTRY_COMPARE(frame.grab().toImage().pixelColor(80, 45), QColor(Qt::green));
}

void tst_Frames::dragDecision()
{
    DraggableFrame a;
    DraggableFrame b;
    QLabel stranger;
    QVERIFY(a.acceptDrops());
    QSignalSpy droppedOnA(&a, &DraggableFrame::onFrameDropped);
    QSignalSpy droppedOnB(&b, &DraggableFrame::onFrameDropped);

    // A frame dragged over itself is accepted but emits no reorder signal.
    QVERIFY(a.dragEnteredBy(&a)); // over itself: accepted, nothing to reorder
    QCOMPARE(droppedOnA.count(), 0);

    QVERIFY(b.dragEnteredBy(&a));
    QCOMPARE(droppedOnB.count(), 1);
    // The signal carries the dragged frame first and the target second.
    QCOMPARE(droppedOnB.at(0).at(0).value<DraggableFrame*>(), &a);
    QCOMPARE(droppedOnB.at(0).at(1).value<DraggableFrame*>(), &b);

    // Anything that is not a DraggableFrame, and null, is refused without a signal.
    QVERIFY(!b.dragEnteredBy(&stranger));
    QVERIFY(!b.dragEnteredBy(nullptr));
    QCOMPARE(droppedOnB.count(), 1);

    QVERIFY(DraggableFrame::acceptsDropFrom(&a));
    QVERIFY(!DraggableFrame::acceptsDropFrom(&stranger));
    QCOMPARE(droppedOnA.count(), 0);
}

void tst_Frames::dragHandleStartsADrag()
{
    // A left press on the handle runs the drag (it returns at once headless)
    // and leaves the row as it was; other buttons start nothing.
    QWidget window;
    auto* row = new DraggableFrame(&window);
    row->resize(200, 60);
    auto* handle = new QLabel(row);
    handle->resize(30, 25);
    // The row filters the handle's events, which is how a press on the handle reaches it.
    handle->installEventFilter(row);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mousePress(handle, Qt::RightButton);
    // Neither press leaves a graphics effect on the row.
    QVERIFY(!row->graphicsEffect());
    QTest::mousePress(handle, Qt::LeftButton);
    QVERIFY(!row->graphicsEffect());
}

void tst_Frames::clickableLabelSignals_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QStringList>("afterPress");
    QTest::addColumn<QStringList>("afterRelease");
    // Only the left button emits: pressed on the press, then clicked before released on the
    // release.
    QTest::newRow("left") << Qt::LeftButton << QStringList{"pressed"} << QStringList{"pressed", "clicked", "released"};
    QTest::newRow("right") << Qt::RightButton << QStringList{} << QStringList{};
    QTest::newRow("middle") << Qt::MiddleButton << QStringList{} << QStringList{};
}

void tst_Frames::clickableLabelSignals()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QStringList, afterPress);
    QFETCH(QStringList, afterRelease);
    gui::ClickableLabel label;
    QStringList seen;
    // The lambdas record the order of emission; this is the context object for the connections.
    connect(&label, &gui::ClickableLabel::pressed, this, [&] { seen << "pressed"; });
    connect(&label, &gui::ClickableLabel::clicked, this, [&] { seen << "clicked"; });
    connect(&label, &gui::ClickableLabel::released, this, [&] { seen << "released"; });
    QTest::mousePress(&label, button);
    QCOMPARE(seen, afterPress);
    QTest::mouseRelease(&label, button);
    QCOMPARE(seen, afterRelease);
}

QTEST_APPLESS_MAIN(tst_Frames)
#include "tst_Frames.moc"
