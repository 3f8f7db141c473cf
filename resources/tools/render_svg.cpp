// Renders an SVG of ours to a PNG at a given size (build-time asset generation).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Any argument count other than three prints usage and returns 2, apart from the 1 used for
    // read and save failures.
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_svg IN.svg OUT.png SIZE\n");
        return 2;
    }
    // Set before the QGuiApplication is built, so rendering needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_svg: cannot read %s\n", argv[1]);
        return 1;
    }
    // Non-numeric SIZE gives 0, a null image whose save fails, returning 1.
    const int size = QString::fromLocal8Bit(argv[3]).toInt();
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Areas the SVG leaves unpainted stay transparent in the PNG.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
