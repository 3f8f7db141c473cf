// The Overlays page's "Logo" and "Text" rows: what each control stores, the
// sliders' start values, which controls are enabled, the logo file checks,
// the fill button's contrast, the dialogs (answered through their hooks) and
// screenshots of the page in both themes.
#include "CountedWrites.h"
#include "GuiFixture.h"
#include "HangGuard.h"
#include "SettingsMapStream.h"
#include "VirtualCameraPreview.h"
#include "gui/Dialogs.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/FontFamilyWidget.h"
#include "gui/MainWidget.h"
#include "gui/OverlayRows.h"
#include "gui/Theme.h"
#include "media/CameraGrabber.h"
#include "platform/sim/VirtualCameraHost.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <atomic>

namespace {

// The layout (under root) that holds w directly.
QLayout* layoutHolding(QLayout* root, QWidget* w)
{
    // Depth-first search: a layout that holds w as a direct item wins at once; otherwise each
    // nested layout, or the layout of each child widget, is searched in item order. A null root
    // ends a branch, so a spacer or a widget without a layout yields nullptr.
    if (!root)
        return nullptr;
    if (root->indexOf(w) >= 0)
        return root;
    for (int i = 0; i < root->count(); ++i) {
        QLayoutItem* item = root->itemAt(i);
        // An item is either a layout itself or a widget that may carry its own layout; both are
        // searched, which reaches the lines inside a row's frame.
        QLayout* inner = item->layout() ? item->layout() : item->widget() ? item->widget()->layout() : nullptr;
        // The first match in item order is returned; a later layout that also holds w is never
        // looked at.
        if (QLayout* found = layoutHolding(inner, w))
            return found;
    }
    return nullptr;
}

// The value text shown next to a slider of an overlay row.
QString valueNextTo(DraggableFrame* frame, QSlider* slider)
{
    // The slider's line is the innermost layout that holds it directly, not the frame's top
    // layout.
    QLayout* line = layoutHolding(frame->layout(), slider);
    // Marker strings instead of a null return let a failing QCOMPARE print what was missing rather
    // than crash.
    if (!line)
        return QStringLiteral("<no line>");
    // The value label is taken to be the line's last item. The line holds at least the slider, so
    // count() - 1 is never negative.
    auto* label = qobject_cast<QLabel*>(line->itemAt(line->count() - 1)->widget());
    return label ? label->text() : QStringLiteral("<no label>");
}

// Encodes a blank image of the given size, so the size of the bytes depends on the format and the
// pixel count, not on any picture content.
QByteArray encoded(QImage image, const char* format)
{
    // A mono image gets index 0 as black and index 1 as white, so fill(0) below makes every pixel
    // black.
    if (image.format() == QImage::Format_Mono)
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // One value in every pixel compresses well, which keeps a 20000 x 20000 picture small on disk.
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// An 8 x 8 red PNG: a valid logo whose bytes the tests compare with what the row stores.
QByteArray pngBytes()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A JPEG whose header reads well but whose first Huffman table is nonsense.
QByteArray corruptJpeg()
{
    // A 64 x 64 image of one colour, written as JPEG, supplies a well-formed header to damage.
    QByteArray bytes = encoded(QImage(64, 64, QImage::Format_RGB32), "JPG");
    // The first occurrence of the two-byte Huffman table marker.
    const qsizetype table = bytes.indexOf("\xFF\xC4");
    // With no marker found the result is empty, and the row then sees an empty file.
    if (table < 0)
        return {};
    // Skipping the two marker bytes, two length bytes and one class/id byte reaches the table's 16
    // code counts, one per bit length. Setting every count to 0xFF claims far more codes than such
    // a table can hold, while the bytes before it stay intact.
    for (qsizetype i = table + 5; i < table + 21; ++i)
        bytes[i] = char(0xFF);
    return bytes;
}

} // namespace

// Each slot builds its own MainWidget on a store shared across slots. init() clears the overlay
// groups and cleanup() clears the dialog hooks and stops the camera, so no slot sees another's
// state.
class tst_OverlayRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void slidersStoreFloats();
    void dragWritesAFewTimes();
    void startValues_data();
    void startValues();
    void enableMatrix_data();
    void enableMatrix();
    void logoFile_data();
    void logoFile();
    void fillContrast_data();
    void fillContrast();
    void colourButtons();
    void textLinesAreTrimmed();
    void alignment();
    void fontButton();
    void windowGoneDuringDialog();
    void secondBuildOnlyRefreshes();
    void screenshots();

private:
    // The services handed to every MainWidget built here; tests that need another store copy the
    // result and replace its settings.
    MainWidget::Services services();
    DraggableFrame* row(MainWidget& w, const char* name);
    BaseSettings* store() const { return _fixture->settings(); }

    // Its path goes to useOffscreenScreens, and the directory lives as long as the test object.
    QTemporaryDir _dir;
    std::unique_ptr<GuiFixture> _fixture;
    std::unique_ptr<CameraGrabber> _grabber;
    // One entry per message the window asks to show, its four strings joined by '|'.
    QStringList _messages;
};

void tst_OverlayRows::initTestCase()
{
    // A single 3840 x 2400 offscreen screen at 96 dpi, set up before the fixture is built.
    QVERIFY(useOffscreenScreens(_dir.path(),
                                R"([{"name":"tall","x":0,"y":0,"width":3840,"height":2400,"logicalDpi":96}])"));
    _fixture = std::make_unique<GuiFixture>("tst_OverlayRows");
    QVERIFY(_fixture->ok());
    // No Qt parent; the unique_ptr alone owns the grabber.
    _grabber = std::make_unique<CameraGrabber>(nullptr);
}

void tst_OverlayRows::cleanupTestCase()
{
    // Torn down in reverse order of creation: the grabber before the fixture.
    _grabber.reset();
    _fixture.reset();
}

void tst_OverlayRows::init()
{
    // Removing the three groups makes every slot and data row start from the defaults rather than
    // from values an earlier one stored.
    _messages.clear();
    store()->remove(QStringLiteral("Overlays"));
    store()->remove(QStringLiteral("LogoOverlay"));
    store()->remove(QStringLiteral("TextOverlay"));
}

void tst_OverlayRows::cleanup()
{
    // Hooks capture a slot's locals by reference; clearing them here keeps a later dialog from
    // calling into a finished slot's stack.
    Dialogs::setFileHook({});
    Dialogs::setColorHook({});
    Dialogs::setExecHook({});
    // enableMatrix and secondBuildOnlyRefreshes rely on the camera being stopped unless a slot
    // starts it.
    _grabber->stopCamera();
}

MainWidget::Services tst_OverlayRows::services()
{
    MainWidget::Services s;
    s.grabber = _grabber.get();
    s.settings = store();
    // Recorded as text|noText|yesText|info; a plain notice such as the logo errors therefore reads
    // "message||Ok|". Returning true answers every question as accepted.
    s.showMessage = [this](const QString& text, const QString& noText, const QString& yesText, const QString& info) {
        _messages << text + QLatin1Char('|') + noText + QLatin1Char('|') + yesText + QLatin1Char('|') + info;
        return true;
    };
    // An empty placing area and a shutdown that does nothing keep the window from moving or
    // quitting the test.
    s.placingArea = [](QWidget*) { return QRect(); };
    s.shutdown = [](int) {};
    // Zero delay, so a reconnect is attempted without waiting.
    s.reconnectDelayMs = 0;
    return s;
}

DraggableFrame* tst_OverlayRows::row(MainWidget& w, const char* name)
{
    // Rows are found by object name "Setting_" + name in the Overlays page's layout; the result is
    // null if the page has no such row, which callers check with QVERIFY.
    return gui::findChildInLayout<DraggableFrame>(w.pageLayout(MainWidget::Overlays),
                                                  QStringLiteral("Setting_") + QLatin1String(name));
}

void tst_OverlayRows::slidersStoreFloats()
{
    MainWidget w(services());
    // Builds the Overlays page without showing the window.
    w.updateOverlaysPage();
    DraggableFrame* logo = row(w, "Logo");
    QVERIFY(logo);
    QCOMPARE(logo->property("setting_name").toString(), QStringLiteral("Logo"));
    // The indices below rely on findChildren returning the sliders in the order the row creates
    // them.
    const QList<QSlider*> sliders = logo->findChildren<QSlider*>();
    QCOMPARE(sliders.size(), 4); // size, opacity, horizontal, vertical
    // Size and opacity start at 1; the two position sliders start at 0.
    QCOMPARE(sliders.at(0)->minimum(), 1);
    QCOMPARE(sliders.at(1)->minimum(), 1);
    QCOMPARE(sliders.at(2)->minimum(), 0);
    QCOMPARE(sliders.at(3)->minimum(), 0);

    // 37 on the slider becomes 37 / 100 = 0.37, stored as a float rather than a double, and the
    // label reads "37%".
    sliders.at(1)->setValue(37);
    const QVariant opacity = store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity);
    QCOMPARE(opacity.metaType().id(), int(QMetaType::Float));
    QCOMPARE(opacity.toFloat(), 0.37f);
    QCOMPARE(valueNextTo(logo, sliders.at(1)), QStringLiteral("37%"));
    // Zero is allowed on a position slider: it stores 0.0 and shows "0%".
    sliders.at(2)->setValue(0);
    QCOMPARE(store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::MarginX).toFloat(), 0.0f);
    QCOMPARE(valueNextTo(logo, sliders.at(2)), QStringLiteral("0%"));

    DraggableFrame* text = row(w, "Text");
    QVERIFY(text);
    const QList<QSlider*> textSliders = text->findChildren<QSlider*>();
    QCOMPARE(textSliders.size(), 5); // line 1 size, line 2 size, opacity, horizontal, vertical
    textSliders.at(1)->setValue(12);
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::Line2Size).toFloat(), 0.12f);
}

void tst_OverlayRows::dragWritesAFewTimes()
{
    QTemporaryDir folder;
    // The counting format writes under a temporary folder, so the count reflects only this slot's
    // writes.
    QSettings::setPath(CountedWrites::format(), QSettings::UserScope, folder.path());
    qint64 clock = 0;
    BaseSettings counted(CountedWrites::format());
    // The store takes its time only from clock, which the slot advances by hand, so the result
    // does not depend on how fast the machine runs.
    counted.setSaveTiming(250, [&clock] { return clock; });
    MainWidget::Services s = services();
    s.settings = &counted;
    MainWidget w(s);
    w.updateOverlaysPage();
    QSlider* opacity = row(w, "Logo")->findChildren<QSlider*>().at(1);
    // Writes left from building the page are pushed out and the clock is moved 1000 ahead, well
    // past 250, before the baseline count is taken.
    counted.flush();
    clock += 1000;
    const int before = CountedWrites::count();

    // A quarter-second drag, a step every 4 ms: the effect sees every step,
    // each with a newer stamp; the disk only the first until the slider is let go.
    opacity->setSliderDown(true);
    // LastModified stamps must rise strictly from one step to the next.
    qint64 stamp = 0;
    // 61 steps from 20 to 80, each 4 ticks apart: the last comes 240 ticks after the first, still
    // inside the 250-tick timing.
    for (int v = 20; v <= 80; ++v) {
        opacity->setValue(v);
        // The store follows each step at once, as value / 100.
        QCOMPARE(counted.getSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity).toFloat(), float(v) / 100.0f);
        const qint64 next = counted.getSubSetting(BaseSettings::LogoOverlay, BaseSettings::LastModified).toLongLong();
        QVERIFY(next > stamp);
        stamp = next;
        clock += 4;
    }
    // While the slider is held, only the first step reached the disk.
    QCOMPARE(CountedWrites::count() - before, 1);
    opacity->setSliderDown(false);
    // Letting go writes once more, bringing the total to two.
    QCOMPARE(CountedWrites::count() - before, 2);
    // Read through value() on the raw group map, so the written value is checked, not only the
    // sub-setting accessor.
    QCOMPARE(counted.value(QStringLiteral("LogoOverlay")).toMap().value(QStringLiteral("Opacity")).toFloat(), 0.8f);
}

void tst_OverlayRows::startValues_data()
{
    QTest::addColumn<float>("stored");
    QTest::addColumn<int>("position");
    QTest::newRow("0.4") << 0.4f << 40;
    // The stored float × 100 in single precision, truncated: 53 and 59 come back one lower.
    QTest::newRow("0.53") << 0.53f << 52;
    // 0.59f is 0.58999997...; times 100 that is 58.99..., cut to 58.
    QTest::newRow("0.59") << 0.59f << 58;
    // 99.9 also truncates to 99, so the slider never shows 100 for anything below 1.
    QTest::newRow("0.999") << 0.999f << 99;
    // 1.0 is exact in single precision and gives 100.
    QTest::newRow("1") << 1.0f << 100;
}

void tst_OverlayRows::startValues()
{
    QFETCH(float, stored);
    QFETCH(int, position);
    // Stored before the window exists, so the slider's position can only come from the store.
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Opacity, stored));
    MainWidget w(services());
    w.updateOverlaysPage();
    DraggableFrame* text = row(w, "Text");
    QVERIFY(text);
    // Index 2 is the text row's opacity slider, after the two line-size sliders.
    QSlider* opacity = text->findChildren<QSlider*>().at(2);
    QCOMPARE(opacity->value(), position);
    QCOMPARE(valueNextTo(text, opacity), QStringLiteral("%1%").arg(position));
    // Showing the start value stores nothing.
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::Opacity).toFloat(), stored);
}

void tst_OverlayRows::enableMatrix_data()
{
    // All four combinations of camera running and overlays switched on.
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("on");
    QTest::newRow("running, on") << true << true;
    QTest::newRow("running, off") << true << false;
    QTest::newRow("stopped, on") << false << true;
    QTest::newRow("stopped, off") << false << false;
}

void tst_OverlayRows::enableMatrix()
{
    QFETCH(bool, running);
    QFETCH(bool, on);
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, on));
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, on));
    // The camera runs before the window is built, so the page is built with the camera already
    // running.
    if (running)
        QVERIFY(startOnVirtualCamera(*_grabber));
    MainWidget w(services());
    w.updateOverlaysPage();
    for (const char* name : {"Logo", "Text"}) {
        DraggableFrame* frame = row(w, name);
        QVERIFY(frame);
        auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button"));
        QVERIFY(toggle);
        QCOMPARE(toggle->isChecked(), on);
        // The switch follows the camera; everything else follows the switch.
        QCOMPARE(toggle->isEnabled(), running);
        // Only sliders, push buttons and line edits are checked; labels and other widgets are
        // skipped.
        for (QWidget* control : frame->findChildren<QWidget*>()) {
            if (control == toggle
                || !(qobject_cast<QSlider*>(control) || qobject_cast<QPushButton*>(control)
                     || qobject_cast<QLineEdit*>(control)))
                continue;
            QVERIFY2(control->isEnabled() == on, qPrintable(QLatin1String(name) + QLatin1Char(' ')
                                                            + control->metaObject()->className()));
        }
        // Building the page leaves the stored Enabled value as it was.
        QCOMPARE(store()->getSubSetting(name == QLatin1String("Logo") ? BaseSettings::LogoOverlay
                                                                       : BaseSettings::TextOverlay,
                                        BaseSettings::Enabled)
                     .toBool(),
                 on);
    }
    // With the camera stopped the switch is disabled, so the flip below is tried only while
    // running.
    if (!running)
        return;
    // Switching the text overlay off disables every text control but the switch, and stores it.
    DraggableFrame* text = row(w, "Text");
    auto* toggle = gui::findChildInLayout<QCheckBox>(text->layout(), QStringLiteral("toggle_button"));
    // setChecked emits the change, which the row both stores and applies to its controls.
    toggle->setChecked(!on);
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled).toBool(), !on);
    // findChild returns the row's first line edit, which stands for the row's other controls.
    QCOMPARE(text->findChild<QLineEdit*>()->isEnabled(), !on);
    QVERIFY(toggle->isEnabled());
}

void tst_OverlayRows::logoFile_data()
{
    QTest::addColumn<QString>("kind");
    // An empty message means no message may be shown at all.
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<bool>("stored");
    QTest::newRow("image") << "png" << "" << true;
    QTest::newRow("upper-case extension") << "PNG" << "" << true;
    QTest::newRow("empty file") << "empty" << "Invalid image data!" << false;
    QTest::newRow("not an image") << "text" << "Invalid image data!" << false;
    // Pictures the overlay would never draw: refused, not stored.
    QTest::newRow("20000 x 20000 in a small file") << "huge"
                                                   << "Invalid image data!" << false;
    QTest::newRow("corrupt JPEG") << "corrupt jpeg"
                                  << "Invalid image data!" << false;
    QTest::newRow("directory") << "directory" << "Unable to read file!" << false;
    QTest::newRow("fifo") << "fifo" << "Unable to read file!" << false;
    QTest::newRow("unreadable") << "unreadable" << "Unable to read file!" << false;
    QTest::newRow("too large") << "large" << "Unable to read file!" << false;
    // A path the dialog returns that names no file: nothing shown and nothing stored.
    QTest::newRow("gone") << "missing" << "" << false;
    // The dialog gives back an empty path, as it does when cancelled.
    QTest::newRow("cancelled") << "cancel" << "" << false;
}

void tst_OverlayRows::logoFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(bool, stored);
    QTemporaryDir dir;
    // The file is logo.PNG for the upper-case row and logo.png otherwise; a directory or FIFO
    // takes the same name.
    QString path = dir.filePath(QStringLiteral("logo.") + (kind == QLatin1String("PNG") ? "PNG" : "png"));
    QByteArray content;
    // The lower- and upper-case rows share the same valid PNG bytes.
    if (kind.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        content = pngBytes();
    else if (kind == QLatin1String("text"))
        content = "this is not a picture";
    else if (kind == QLatin1String("large"))
        content = pngBytes() + QByteArray(10 * 1024 * 1024, '\0');
    else if (kind == QLatin1String("unreadable"))
        content = pngBytes();
    else if (kind == QLatin1String("huge"))
        content = encoded(QImage(20000, 20000, QImage::Format_Mono), "PNG");
    else if (kind == QLatin1String("corrupt jpeg"))
        content = corruptJpeg();
    // Only the regular-file rows write content; directory, FIFO, missing and cancel create nothing
    // there.
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("logo.png")));
    } else if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading blocks until a writer comes: the row must not open it.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind != QLatin1String("missing") && kind != QLatin1String("cancel")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        if (kind == QLatin1String("unreadable")) {
            // Owner write only, so reading should fail.
            QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
            // If the file still opens for reading, the process can read anything and this row
            // cannot be tested.
            if (QFile(path).open(QIODevice::ReadOnly))
                QSKIP("running as root: every file is readable");
        }
    }
    // The hook then returns an empty path, as a cancelled dialog does.
    if (kind == QLatin1String("cancel"))
        path.clear();

    // Stored first, so a refused or cancelled file can be told apart from one that was stored.
    const QByteArray previous = "previous logo";
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, previous));
    // The switch on and the camera running leave the image button enabled, as enableMatrix shows.
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true));
    QVERIFY(startOnVirtualCamera(*_grabber));
    MainWidget w(services());
    w.updateOverlaysPage();
    auto* button = row(w, "Logo")->findChild<QPushButton*>(QStringLiteral("logoImageButton"));
    QVERIFY(button && button->isEnabled());
    QStringList asked;
    // Records caption, start directory and filter, and marks any call whose parent is not the
    // window.
    Dialogs::setFileHook([&](QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
        asked << caption << start << filter;
        if (parent != &w)
            asked << QStringLiteral("wrong parent");
        return path;
    });
    button->click();
    // The start directory is empty, and the filter lists each extension in both lower and upper
    // case.
    QCOMPARE(asked, (QStringList{QStringLiteral("Open Image File"), QString(),
                                 QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.PNG *.JPG *.JPEG *.BMP "
                                                "*.GIF)")}));
    if (message.isEmpty())
        QVERIFY2(_messages.isEmpty(), qPrintable(_messages.join(',')));
    else
        QCOMPARE(_messages, QStringList{message + QStringLiteral("||Ok|")});
    // The stored value is the file's exact bytes, not a re-encoding of the picture.
    QCOMPARE(store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData).toByteArray(),
             stored ? content : previous);
}

void tst_OverlayRows::fillContrast_data()
{
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("contrast");
    // The threshold is on r + g + b: 255 + 224 + 0 = 479 gets white text, and 255 + 225 + 0 = 480
    // gets black.
    QTest::newRow("sum 479") << QColor(255, 224, 0) << QColor(Qt::white);
    QTest::newRow("sum 480") << QColor(255, 225, 0) << QColor(Qt::black);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    // An invalid colour, as when nothing is stored, gets white.
    QTest::newRow("nothing stored") << QColor() << QColor(Qt::white);
}

void tst_OverlayRows::fillContrast()
{
    QFETCH(QColor, fill);
    QFETCH(QColor, contrast);
    QCOMPARE(OverlayRows::fillContrastColor(fill), contrast);
}

void tst_OverlayRows::colourButtons()
{
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true));
    // Both overlays on and the camera running, so every colour button is enabled.
    QVERIFY(startOnVirtualCamera(*_grabber));
    MainWidget w(services());
    w.updateOverlaysPage();
    QColor answer;
    QList<bool> alphas;
    QStringList titles;
    // The hook answers with whatever answer holds at the time of the click, and records each
    // call's title and alpha flag.
    Dialogs::setColorHook([&](const QColor&, QWidget*, const QString& title, bool alpha) {
        titles << title;
        alphas << alpha;
        return answer;
    });

    auto* fill = row(w, "Text")->findChild<QPushButton*>(QStringLiteral("textFillButton"));
    QVERIFY(fill && fill->isEnabled());
    answer = QColor(255, 225, 0);
    fill->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor).value<QColor>(), answer);
    // The button shows the picked fill as its background, with the colour written in lower-case
    // hex.
    QVERIFY2(fill->styleSheet().contains(QStringLiteral("background: #ffe100")), qPrintable(fill->styleSheet()));
    // Cancelled: nothing stored.
    answer = QColor();
    // An invalid colour is read as a cancelled dialog, so the store keeps 255, 225, 0.
    fill->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor).value<QColor>(),
             QColor(255, 225, 0));

    // Alpha 40 checks that the shadows keep their transparency when stored.
    answer = QColor(10, 20, 30, 40);
    row(w, "Text")->findChild<QPushButton*>(QStringLiteral("textShadowButton"))->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextShadowColor).value<QColor>(), answer);
    row(w, "Logo")->findChild<QPushButton*>(QStringLiteral("logoShadowButton"))->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::LogoShadowColor).value<QColor>(), answer);
    // The fill is opaque; the shadows have an alpha channel.
    QCOMPARE(alphas, (QList<bool>{false, false, true, true}));
    // Four calls in all: two for the fill and one for each shadow.
    QCOMPARE(titles, QStringList(4, QStringLiteral("Choose a color")));

    auto* bold = row(w, "Text")->findChild<QPushButton*>(QStringLiteral("textBoldButton"));
    // Bold is a checkable button; each click stores the opposite of its previous state.
    const bool wasBold = bold->isChecked();
    bold->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextBold).toBool(), !wasBold);
}

void tst_OverlayRows::textLinesAreTrimmed()
{
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    MainWidget w(services());
    w.updateOverlaysPage();
    const QList<QLineEdit*> fields = row(w, "Text")->findChildren<QLineEdit*>();
    QCOMPARE(fields.size(), 2);
    // clear() is a programmatic change, so nothing is stored by it.
    fields.at(0)->clear();
    fields.at(1)->clear();
    // Each typed character is an edit; the store gets the trimmed text, while the field keeps the
    // spaces as typed.
    QTest::keyClicks(fields.at(0), QStringLiteral("  Hello there  "));
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1).toString(),
             QStringLiteral("Hello there"));
    QCOMPARE(fields.at(0)->text(), QStringLiteral("  Hello there  "));
    QTest::keyClicks(fields.at(1), QStringLiteral(" x"));
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine2).toString(), QStringLiteral("x"));
    // A programmatic change is not an edit.
    fields.at(0)->setText(QStringLiteral("other"));
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1).toString(),
             QStringLiteral("Hello there"));
}

void tst_OverlayRows::alignment()
{
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    // 8 matches none of the three buttons (right stores 2 and centre 4, as the clicks below show),
    // so none starts checked.
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign, 8));
    MainWidget w(services());
    w.updateOverlaysPage();
    DraggableFrame* text = row(w, "Text");
    auto* left = text->findChild<QPushButton*>(QStringLiteral("icon_align_left"));
    auto* centre = text->findChild<QPushButton*>(QStringLiteral("icon_align_center"));
    auto* right = text->findChild<QPushButton*>(QStringLiteral("icon_align_right"));
    QVERIFY(left && centre && right);
    QVERIFY(!left->isChecked() && !centre->isChecked() && !right->isChecked());
    right->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign).toInt(), 2);
    centre->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign).toInt(), 4);
    QVERIFY(!right->isChecked());
    // In an exclusive group a click on the checked button leaves it checked, and the stored 4
    // stays.
    centre->click(); // exclusive: stays checked
    QVERIFY(centre->isChecked());
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign).toInt(), 4);
}

void tst_OverlayRows::fontButton()
{
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    // The stored family must come up preselected in the dialog.
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily,
                                   QStringLiteral("Liberation Serif")));
    MainWidget w(services());
    w.updateOverlaysPage();
    auto* font = row(w, "Text")->findChild<QPushButton*>(QStringLiteral("textFontButton"));
    QVERIFY(font);
    QString preselected;
    int answer = QDialog::Accepted;
    // Stands in for the dialog's exec: it reads the preselected family, picks another, and returns
    // answer. Any dialog other than the font chooser is rejected.
    Dialogs::setExecHook([&](QDialog* dialog) {
        auto* chooser = qobject_cast<FontFamilyWidget*>(dialog);
        if (!chooser)
            return int(QDialog::Rejected);
        preselected = chooser->_familyCombo->currentText();
        chooser->_familyCombo->setCurrentText(QStringLiteral("Liberation Mono"));
        return answer;
    });
    answer = QDialog::Rejected;
    // Rejected: the combo was changed, but nothing is stored.
    font->click();
    QCOMPARE(preselected, QStringLiteral("Liberation Serif"));
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily).toString(),
             QStringLiteral("Liberation Serif"));
    answer = QDialog::Accepted;
    // Accepted: the combo's new family is stored.
    font->click();
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily).toString(),
             QStringLiteral("Liberation Mono"));
    // The dialog does not outlive its answer.
    QVERIFY(w.findChildren<FontFamilyWidget*>().isEmpty());
}

void tst_OverlayRows::windowGoneDuringDialog()
{
    // An appearance change rebuilds the window while a dialog is open.
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true));
    // "A" is the value that must survive; the hook below picks a different entry before the window
    // goes.
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily, QStringLiteral("A")));
    // A real, valid logo, so only the window's deletion can stop it being stored.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pngBytes());
    }
    // Allocated on the heap so the hooks can delete it while its dialog is open; each window is
    // deleted by its own hook.
    auto* w = new MainWidget(services());
    w->updateOverlaysPage();
    Dialogs::setExecHook([&](QDialog* dialog) {
        qobject_cast<FontFamilyWidget*>(dialog)->_familyCombo->setCurrentIndex(0);
        delete w;
        return int(QDialog::Accepted);
    });
    row(*w, "Text")->findChild<QPushButton*>(QStringLiteral("textFontButton"))->click();
    // The answer arrived after the window was gone, so the row stored nothing.
    QCOMPARE(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily).toString(),
             QStringLiteral("A"));

    w = new MainWidget(services());
    w->updateOverlaysPage();
    Dialogs::setColorHook([&](const QColor&, QWidget*, const QString&, bool) {
        delete w;
        return QColor(Qt::red);
    });
    row(*w, "Text")->findChild<QPushButton*>(QStringLiteral("textFillButton"))->click();
    // The colour dialog's answer is dropped the same way.
    QVERIFY(store()->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor).value<QColor>()
            != QColor(Qt::red));

    w = new MainWidget(services());
    w->updateOverlaysPage();
    Dialogs::setFileHook([&](QWidget*, const QString&, const QString&, const QString&) {
        delete w;
        return path;
    });
    row(*w, "Logo")->findChild<QPushButton*>(QStringLiteral("logoImageButton"))->click();
    // Neither is the chosen logo file stored.
    QVERIFY(store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData).toByteArray() != pngBytes());
}

void tst_OverlayRows::secondBuildOnlyRefreshes()
{
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true));
    MainWidget w(services());
    w.updateOverlaysPage();
    DraggableFrame* logo = row(w, "Logo");
    auto* toggle = gui::findChildInLayout<QCheckBox>(logo->layout(), QStringLiteral("toggle_button"));
    // The camera is not running yet, so the switch starts disabled.
    QVERIFY(!toggle->isEnabled());
    QVERIFY(startOnVirtualCamera(*_grabber));
    // Stored off behind the row's back: the refresh stores the switch's state again.
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, false));
    // A second build on the same window refreshes the existing rows rather than adding new ones.
    w.updateOverlaysPage();
    QCOMPARE(row(w, "Logo"), logo);
    // Still four sliders: the row's controls were not built twice.
    QCOMPARE(logo->findChildren<QSlider*>().size(), 4);
    QVERIFY(toggle->isEnabled());
    // The refresh wrote the switch's checked state back over the false stored behind its back.
    QCOMPARE(store()->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled).toBool(), true);
    int frames = 0;
    QVBoxLayout* layout = w.pageLayout(MainWidget::Overlays);
    // Counts the rows the page holds directly; exactly two, Logo and Text, means none was
    // duplicated.
    for (int i = 0; i < layout->count(); ++i)
        frames += qobject_cast<DraggableFrame*>(layout->itemAt(i)->widget()) ? 1 : 0;
    QCOMPARE(frames, 2);
}

void tst_OverlayRows::screenshots()
{
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Enabled, true));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Enabled, true));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine1, QStringLiteral("Jane Doe")));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextLine2,
                                   QStringLiteral("Head of Product Design, Example Corporation")));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::Line2Size, 0.25f));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign, 1));
    QVERIFY(store()->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::Opacity, 0.8f));
    QVERIFY(store()->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor, QColor(250, 200, 40)));
    // A directory fixed at build time through a compile definition, created here if it does not
    // exist.
    const QString dir = QStringLiteral(TESSARY_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // One screenshot in the light theme, then one in the dark.
    for (bool dark : {false, true}) {
        // The fixture and Theme are switched together so the window is built in the theme under
        // test.
        _fixture->setDark(dark);
        Theme::setDark(dark);
        MainWidget w(services());
        w.show();
        // Only the shown window starts the camera; the text row enables its controls once it is
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(_grabber->isRunning(), kHangGuardMs);
        QTRY_VERIFY_WITH_TIMEOUT(row(w, "Text") && row(w, "Text")->findChild<QLineEdit*>()->isEnabled(),
                                 kHangGuardMs);
        // The Overlays page is reached through its tab button, as a user would open it.
        w.findChild<QPushButton*>(QStringLiteral("tab_Overlays"))->click();
        QTRY_COMPARE(w.mainStack()->currentIndex(), int(MainWidget::Overlays));
        // Pending events get 100 ms before the page is rendered.
        QTest::qWait(100);
        const qreal dpr = w.devicePixelRatioF();
        // Sized in device pixels; the device pixel ratio set on the image lets the painter work in
        // logical coordinates.
        QImage shot(w.size() * dpr, QImage::Format_ARGB32);
        shot.setDevicePixelRatio(dpr);
        // render() with only DrawChildren paints no window background, so this fill supplies one.
        shot.fill(dark ? QColor(40, 40, 40) : QColor(230, 230, 230));
        QPainter painter(&shot);
        w.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        // With a ratio of 1 this gives page-overlays-dark-1x.png, for example.
        const QString file = QStringLiteral("%1/page-overlays-%2-%3x.png").arg(dir, dark ? "dark" : "light").arg(dpr);
        QVERIFY(shot.save(file));
        qInfo().noquote() << "screenshot" << file;
        // Nothing of the text row is cut off at the window's right edge.
        DraggableFrame* text = row(w, "Text");
        auto* right = text->findChild<QPushButton*>(QStringLiteral("icon_align_right"));
        // The right-align button's bottom-right corner, in the text row's coordinates, must lie
        // within the row's width.
        const QPoint corner = right->mapTo(text, QPoint(right->width(), right->height()));
        QVERIFY2(corner.x() <= text->width(), qPrintable(QStringLiteral("%1 > %2").arg(corner.x()).arg(text->width())));
        w.hide();
    }
    // Both switches go back to light, the state the other slots were built in.
    _fixture->setDark(false);
    Theme::setDark(false);
}

// The generated main creates no application object; the fixture built in initTestCase supplies
// what the widgets need.
QTEST_APPLESS_MAIN(tst_OverlayRows)
#include "tst_OverlayRows.moc"
