// Settings values through the effects: an overlay group's map as a
// hand-edited settings file may hold it, and the rotation, skin-tone and blur
// controls with any value, applied to a small frame.
//
// Input: lines "Key=text" (the value as the file's text), or "Key:d=",
// ":i=", ":b=", ":c=" (double, int, bool, colour) and ":x=" (hex bytes);
// the keys are the group's (MarginX, TextLine1, ...) plus "Group" (Logo or
// Text) and "Rotation", "FineRotation", "SkinTone", "Blur".

#include "FuzzSupport.h"

#include "core/BaseSettings.h"
#include "media/CameraSetting.h"
#include "media/ImageBlurSP.h"
#include "media/ImageOverlaySP.h"
#include "media/ImageRotateSP.h"
#include "media/ImageToneSP.h"
#include "media/TextOverlaySP.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMetaEnum>

#include <cstdint>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 54;

struct Effects {
    ImageOverlaySP logo{nullptr};
    TextOverlaySP text{nullptr};
    ImageRotateSP rotate{nullptr};
    ImageToneSP tone{nullptr};
    ImageBlurSP blur{nullptr};
};

Effects* g_effects = nullptr;
qint64 g_now = 0;
qint64 g_stamp = 0;

QVariant valueOf(const QByteArray& type, const QByteArray& text)
{
    if (type == "d")
        return text.toDouble();
    if (type == "i")
        return text.toInt();
    if (type == "b")
        return text == "true" || text == "1";
    if (type == "c")
        return QColor::fromString(QString::fromUtf8(text));
    if (type == "x")
        return QByteArray::fromHex(text);
    return QString::fromUtf8(text);
}

// A control with the range the application gives it and any value.
CameraSetting control(long value, long min, long max)
{
    CameraSetting s;
    s.value = value;
    s.step = 1;
    s.min = min;
    s.max = max;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::quietQt();
    new QGuiApplication(*argc, *argv);
    g_effects = new Effects;
    for (SubProcessor* e : std::initializer_list<SubProcessor*>{&g_effects->logo, &g_effects->text, &g_effects->rotate,
                                                                 &g_effects->tone, &g_effects->blur})
        e->setClock([] { return g_now; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Past every rate gate, and a newer map each time.
    g_now += 1000;
    ++g_stamp;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    BaseSettings::SettingsMap logo = BaseSettings::defaults(BaseSettings::LogoOverlay);
    BaseSettings::SettingsMap text = BaseSettings::defaults(BaseSettings::TextOverlay);
    bool textGroup = false;
    long rotation = 0, fine = 0, tone = 50, blur = 0;
    for (const QByteArray& line : input.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        QByteArray type;
        if (const qsizetype colon = key.indexOf(':'); colon >= 0) {
            type = key.mid(colon + 1);
            key = key.left(colon);
        }
        const long number = long(value.toLongLong());
        if (key == "Group")
            textGroup = value == "Text";
        else if (key == "Rotation")
            rotation = number;
        else if (key == "FineRotation")
            fine = number;
        else if (key == "SkinTone")
            tone = number;
        else if (key == "Blur")
            blur = number;
        else
            (textGroup ? text : logo).insert(QString::fromUtf8(key), valueOf(type, value));
    }
    BaseSettings::SettingsMap& map = textGroup ? text : logo;
    if (!map.contains(QStringLiteral("Enabled")))
        BaseSettings::setSubSettingInMap(map, BaseSettings::Enabled, true);
    BaseSettings::setSubSettingInMap(map, BaseSettings::LastModified, g_stamp);

    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(90, 120, 150));
    const float w = kWidth;
    const float h = kHeight;
    QImage out = g_effects->tone.processImage(frame, w, h, control(tone, 0, 100));
    out = g_effects->blur.processImage(out.isNull() ? frame : out, w, h, control(blur, 0, 100));
    out = g_effects->rotate.processImage(out.isNull() ? frame : out, w, h, control(rotation, 0, 2),
                                         control(fine, -20, 20));
    if (textGroup)
        out = g_effects->text.processImage(out.isNull() ? frame : out, w, h, map);
    else
        out = g_effects->logo.processImage(out.isNull() ? frame : out, w, h, map);
    return 0;
}
