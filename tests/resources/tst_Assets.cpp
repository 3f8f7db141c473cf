// Every picture the window, the tray and the setup wizard name loads from the
// resources, in the one format its loader looks for, and looks the way its
// loader treats it: themed icons are pure black glyphs (they are inverted and
// tinted), the preview's stock pictures are light (they are drawn on black),
// the tutorials have the size the wizard shows them at.
//
// It also writes asset-sheet.png into its working folder: every icon at the
// sizes the window uses, at 1x and 2x, tinted as in the light and the dark
// appearance, for a person to look at.
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QtTest>

#include <algorithm>
#include <iterator>

namespace {

// Icons named without extension; setIconLabel tries .svg first, the button
// styles .png first. Either way a name must exist in exactly one format.
struct Icon
{
    const char* name;
    bool themed;
};

const Icon kIcons[] = {
    // Tabs.
    {"icon_colors", true}, {"icon_camera", true}, {"icon_microphone", true}, {"icon_logo", true},
    {"icon_settings", true},
    // Camera-control and effect rows.
    {"icon_white_balance", true}, {"icon_brightness", true}, {"icon_saturation", true},
    {"icon_exposure", true}, {"icon_backlight", true}, {"icon_skin", true}, {"icon_zoom", true},
    {"icon_sharpness", true}, {"icon_contrast", true}, {"icon_focus", true}, {"icon_blur", true},
    {"icon_rotation", true}, {"icon_fine_rotation", true}, {"icon_power_line", true},
    // Overlay rows and their tool buttons.
    {"icon_text", true}, {"icon_logo_shadow", true}, {"icon_font", true}, {"icon_bold", true},
    {"icon_text_shadow", true}, {"icon_text_fill", true}, {"icon_align_left", true},
    {"icon_align_center", true}, {"icon_align_right", true},
    // Audio and information rows.
    {"icon_volume", true}, {"icon_mute", true}, {"icon_denoise", true}, {"icon_agc", true},
    {"icon_bass", true}, {"icon_treble", true}, {"icon_compression", true}, {"icon_app_info", true},
    // Setup wizard.
    {"permissions/applications", true}, {"permissions/camera", true}, {"permissions/microphone", true},
    {"permissions/extension", true}, {"permissions/request", true}, {"permissions/check", false},
    {"app_blue", false},
    // The switch: shown as it is, in its final colours.
    {"icon_toggle", false}, {"icon_toggle_filled", false}, {"icon_toggle_disabled", false},
    {"icon_toggle_filled_disabled", false},
};

// Pictures named with their file name.
const char* const kStills[] = {"icon_drag.png", "low_power.png", "app.png", "app.ico"};
const char* const kMovies[] = {"spinner.gif", "movies/camera.gif", "movies/microphone.gif",
                               "movies/extension.gif", "movies/extension_macos15.gif"};

QString assetPath(const QString& name) { return QStringLiteral(":/assets/") + name; }

// The one file of an icon name, or empty when it has none or two.
QString iconFile(const QString& name)
{
    const bool svg = QFile::exists(assetPath(name) + ".svg");
    const bool png = QFile::exists(assetPath(name) + ".png");
    if (svg == png)
        return {};
    return assetPath(name) + (svg ? ".svg" : ".png");
}

QImage readImage(const QString& path, QSize size = {})
{
    QImageReader reader(path);
    if (size.isValid())
        reader.setScaledSize(size);
    const QImage image = reader.read();
    if (image.isNull())
        qWarning() << path << reader.errorString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Mean lightness (0..255) of the pixels at least half opaque; -1 when none.
double meanLightness(const QImage& image)
{
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() >= 128) {
                sum += c.lightness();
                ++count;
            }
        }
    return count ? sum / count : -1;
}

// How the window shows a themed icon: colour channels inverted (black turns
// white, scaled by alpha), then tinted by lightness with the text colour.
QImage themed(QImage image, const QColor& tint)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            auto inv = [a](int c) { return a * std::max(c, 255 - c) / 255; };
            const QColor c(inv(qRed(line[x])), inv(qGreen(line[x])), inv(qBlue(line[x])));
            const float l = c.lightnessF();
            line[x] = qRgba(int(tint.red() * l), int(tint.green() * l), int(tint.blue() * l), a);
        }
    }
    return image;
}

} // namespace

class tst_Assets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void icons_data();
    void icons();
    void stills_data();
    void stills();
    void movies_data();
    void movies();
    void everyFileIsNamedAndTheSetStaysSmall();
    void desktopIcon_data();
    void desktopIcon();
    void contactSheet();
};

void tst_Assets::initTestCase()
{
    Q_INIT_RESOURCE(tessary);
    QVERIFY2(QImageReader::supportedImageFormats().contains("svg"),
             "Qt's SVG image plugin (libqt6svg6) is missing");
    QVERIFY(QImageReader::supportedImageFormats().contains("gif"));
    QVERIFY(QImageReader::supportedImageFormats().contains("ico"));
}

void tst_Assets::icons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isThemed");
    for (const Icon& icon : kIcons)
        QTest::newRow(icon.name) << QString::fromLatin1(icon.name) << icon.themed;
}

void tst_Assets::icons()
{
    QFETCH(QString, name);
    QFETCH(bool, isThemed);

    const QString file = iconFile(name);
    QVERIFY2(!file.isEmpty(), qPrintable(name + " must exist as exactly one of .svg and .png"));
    const QImage image = readImage(file);
    QVERIFY2(!image.isNull(), qPrintable(file));
    QCOMPARE(image.width(), image.height());

    if (file.endsWith(".svg")) {
        QSvgRenderer svg(file);
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBoxF().width(), svg.viewBoxF().height());
        QVERIFY2(svg.defaultSize().width() >= 48 && svg.defaultSize().width() <= 64,
                 qPrintable(QString("intrinsic size %1").arg(svg.defaultSize().width())));
    }

    // Something is drawn, and not just a speck.
    qint64 opaque = 0, notBlack = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            if (qAlpha(p) >= 128)
                ++opaque;
            if (qRed(p) || qGreen(p) || qBlue(p))
                ++notBlack;
        }
    QVERIFY2(opaque >= image.width() * image.height() / 20, qPrintable(QString::number(opaque)));

    if (isThemed)
        QVERIFY2(notBlack == 0, qPrintable(QString("%1 pixels are not black").arg(notBlack)));
    else // shown as it is on light and dark panels: a black glyph would vanish on dark
        QVERIFY2(notBlack > opaque / 4, "an untinted picture needs its own colours");
}

void tst_Assets::stills_data()
{
    QTest::addColumn<QString>("file");
    for (const char* still : kStills)
        QTest::newRow(still) << QString::fromLatin1(still);
}

void tst_Assets::stills()
{
    QFETCH(QString, file);
    const QString path = assetPath(file);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QImage image = readImage(path);
    QVERIFY(!image.isNull());

    if (file == "icon_drag.png") {
        // Shown at 20 % opacity, inverted in dark mode: a black glyph.
        QVERIFY(meanLightness(image) >= 0);
        QVERIFY(meanLightness(image) < 10);
    } else if (file == "low_power.png") {
        // Drawn square on the black preview.
        QCOMPARE(image.width(), image.height());
        QVERIFY(meanLightness(image) > 128);
    } else if (file == "app.png") {
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.width() >= 128); // the tray scales it to 128
    } else if (file == "app.ico") {
        QImageReader reader(path);
        QSet<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage entry = reader.read();
            QVERIFY(!entry.isNull());
            sizes << entry.width();
        }
        QVERIFY2(sizes.contains(16) && sizes.contains(32) && sizes.contains(256),
                 "window icons need the small and the large sizes");
    }
}

void tst_Assets::movies_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size"); // invalid: any square
    QTest::newRow("spinner") << QString("spinner.gif") << QSize();
    for (int i = 1; i < int(std::size(kMovies)); ++i)
        QTest::newRow(kMovies[i]) << QString::fromLatin1(kMovies[i]) << QSize(408, 335);
}

void tst_Assets::movies()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);

    QMovie movie(assetPath(file));
    QVERIFY2(movie.isValid(), qPrintable(file));
    QVERIFY(movie.frameCount() > 1);
    QVERIFY(movie.jumpToFrame(0));
    const QSize frameSize = movie.currentImage().size();
    if (size.isValid())
        QCOMPARE(frameSize, size);
    else
        QCOMPARE(frameSize.width(), frameSize.height());

    int frames = 0;
    do {
        const QImage frame = movie.currentImage();
        QVERIFY2(!frame.isNull(), qPrintable(QString("frame %1").arg(frames)));
        QCOMPARE(frame.size(), frameSize);
        if (!size.isValid()) // the spinner is a light glyph for the black preview
            QVERIFY(meanLightness(frame.convertToFormat(QImage::Format_ARGB32)) > 100);
        ++frames;
    } while (movie.jumpToNextFrame() && frames < movie.frameCount());
    QCOMPARE(frames, movie.frameCount());
}

void tst_Assets::everyFileIsNamedAndTheSetStaysSmall()
{
    QSet<QString> expected;
    for (const Icon& icon : kIcons)
        expected << iconFile(QString::fromLatin1(icon.name));
    for (const char* still : kStills)
        expected << assetPath(QString::fromLatin1(still));
    for (const char* movie : kMovies)
        expected << assetPath(QString::fromLatin1(movie));

    qint64 bytes = 0;
    QDirIterator it(":/assets", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(expected.contains(path), qPrintable(path + " is not named by any caller"));
        bytes += QFileInfo(path).size();
    }
    QVERIFY2(bytes < 1500 * 1024, qPrintable(QString("%1 bytes of pictures").arg(bytes)));
}

// The application icon installed into the desktop's icon theme: a picture of
// the size its folder promises, and the scalable form.
void tst_Assets::desktopIcon_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("size"); // 0: scalable
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QString::number(size))) << QString("%1x%1").arg(size) << size;
    QTest::newRow("scalable") << QString("scalable") << 0;
}

void tst_Assets::desktopIcon()
{
    QFETCH(QString, folder);
    QFETCH(int, size);
    const QString path = QString(TESSARY_ICON_THEME_DIR "/%1/apps/TessaryControl.%2")
                             .arg(folder, size ? "png" : "svg");
    const QImage image = readImage(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.width(), image.height());
    if (size)
        QCOMPARE(image.width(), size);
}

void tst_Assets::contactSheet()
{
    // Sizes the window uses: rows 15, tabs 20, panels 25; and 24 for a look.
    const int sizes[] = {15, 20, 24};
    const struct
    {
        QColor background, tint;
    } themes[] = {{QColor("#ececed"), QColor("#474749")}, {QColor("#2e2e30"), QColor("#ffffff")}};

    // Each icon gets a block: its three sizes side by side, 1x above, 2x below.
    const int blockWidth = 140, blockHeight = 90, perRow = 8;
    const int iconCount = int(std::size(kIcons));
    const int bandHeight = ((iconCount + perRow - 1) / perRow) * blockHeight + 8;
    const int stillsHeight = 110;
    QImage sheet(perRow * blockWidth + 16, int(std::size(themes)) * (bandHeight + stillsHeight),
                 QImage::Format_ARGB32);
    QPainter p(&sheet);
    for (int t = 0; t < int(std::size(themes)); ++t) {
        const int top = t * (bandHeight + stillsHeight);
        p.fillRect(0, top, sheet.width(), bandHeight + stillsHeight, themes[t].background);
        for (int i = 0; i < iconCount; ++i) {
            const QString file = iconFile(QString::fromLatin1(kIcons[i].name));
            int x = 8 + (i % perRow) * blockWidth;
            const int y = top + 8 + (i / perRow) * blockHeight;
            for (int s : sizes) {
                for (int scale = 1; scale <= 2; ++scale) {
                    QImage img = readImage(file, QSize(s * scale, s * scale));
                    if (kIcons[i].themed)
                        img = themed(img, themes[t].tint);
                    p.drawImage(x, y + (scale - 1) * 30, img);
                }
                x += 2 * s + 6;
            }
        }

        // Below the icons, the pictures as their places show them: the drag
        // handle at 20 % (inverted in dark mode), the tray icon at 22 and 44,
        // and the preview's stock pictures on black at the preview's scale.
        const int y = top + bandHeight;
        QImage drag = readImage(assetPath("icon_drag.png"));
        QImage alpha(drag.size(), QImage::Format_Alpha8);
        alpha.fill(int(0.2 * 255));
        drag.setAlphaChannel(alpha);
        if (t == 1)
            drag.invertPixels();
        p.drawImage(QRect(8, y + 10, 30, 25), drag);
        p.drawImage(QRect(8, y + 45, 60, 50), drag);
        const QImage app = readImage(assetPath("app.png"));
        p.drawImage(QRect(90, y + 10, 22, 22), app);
        p.drawImage(QRect(90, y + 45, 44, 44), app);
        QMovie spinner(assetPath("spinner.gif"));
        spinner.jumpToFrame(0);
        const QImage stocks[] = {spinner.currentImage(), readImage(assetPath("low_power.png"))};
        for (int i = 0; i < 2; ++i) {
            const QRect preview(160 + i * 200, y + 5, 180, 100);
            p.fillRect(preview, Qt::black);
            const int side = int(preview.height() * (i == 0 ? 0.5 : 0.45));
            p.drawImage(QRect(preview.center().x() - side / 2, preview.center().y() - side / 2, side, side),
                        stocks[i]);
        }
    }
    p.end();
    const QString out = QDir::current().absoluteFilePath("asset-sheet.png");
    QVERIFY(sheet.save(out));
    qInfo() << "contact sheet:" << out;
}

QTEST_MAIN(tst_Assets)
#include "tst_Assets.moc"
