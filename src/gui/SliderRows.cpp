/*
 * Holds the fixed table of fourteen slider rows and turns a row's format string into its look and
 * its value text. Each row pairs a row name with the control name it adjusts, the component
 * holding that control, an icon path and a format. sliderRowEntry finds a row by name.
 * sliderStyleFor maps a format to a slider style number. sliderValueText renders a raw value for a
 * format, and sliderLabelText picks between "Auto", "Default…" and that text from the check-box
 * state.
 */
#include "gui/SliderRows.h"

namespace gui {

QList<SliderRowEntry> sliderRowEntries()
{
    using C = SliderComponent;
    // Each entry reads title, control name, component, icon and format in that order; Focus has an
    // empty format, so its value text is always empty.
    return {
        {QStringLiteral("White Balance"), QStringLiteral("WhiteBalance"), C::Grabber,
         QStringLiteral(":/assets/icon_white_balance"), QStringLiteral("TEMP")},
        {QStringLiteral("Brightness"), QStringLiteral("Brightness"), C::Grabber,
         QStringLiteral(":/assets/icon_brightness"), QStringLiteral("PERC")},
        {QStringLiteral("Saturation"), QStringLiteral("Saturation"), C::Grabber,
         QStringLiteral(":/assets/icon_saturation"), QStringLiteral("PERC")},
        {QStringLiteral("Exposure"), QStringLiteral("Exposure"), C::Grabber, QStringLiteral(":/assets/icon_exposure"),
         QStringLiteral("PERC")},
        {QStringLiteral("Backlight"), QStringLiteral("BacklightCompensation"), C::Grabber,
         QStringLiteral(":/assets/icon_backlight"), QStringLiteral("[Off, On]")},
        {QStringLiteral("Skin Tone"), QStringLiteral("SkinTone"), C::Effects, QStringLiteral(":/assets/icon_skin"),
         QStringLiteral("SKIN")},
        {QStringLiteral("Zoom"), QStringLiteral("Zoom"), C::Grabber, QStringLiteral(":/assets/icon_zoom"),
         QStringLiteral("PERC")},
        {QStringLiteral("Sharpness"), QStringLiteral("Sharpness"), C::Grabber, QStringLiteral(":/assets/icon_sharpness"),
         QStringLiteral("PERC")},
        {QStringLiteral("Contrast"), QStringLiteral("Contrast"), C::Grabber, QStringLiteral(":/assets/icon_contrast"),
         QStringLiteral("PERC")},
        {QStringLiteral("Focus"), QStringLiteral("Focus"), C::Grabber, QStringLiteral(":/assets/icon_focus"), QString()},
        {QStringLiteral("Background Blur"), QStringLiteral("BackgroundBlur"), C::Effects,
         QStringLiteral(":/assets/icon_blur"), QStringLiteral("PERC")},
        {QStringLiteral("Rotation"), QStringLiteral("CameraRotation"), C::Effects,
         QStringLiteral(":/assets/icon_rotation"), QStringLiteral("ROT")},
        {QStringLiteral("Angle"), QStringLiteral("FineCameraRotation"), C::Effects,
         QStringLiteral(":/assets/icon_fine_rotation"), QStringLiteral("DEG")},
        {QStringLiteral("Home Voltage"), QStringLiteral("PowerLine"), C::Grabber,
         QStringLiteral(":/assets/icon_power_line"), QStringLiteral("[Auto, 220v, 110v]")},
    };
}

std::optional<SliderRowEntry> sliderRowEntry(const QString& name)
{
    // Linear scan over a freshly built list; the first row whose name matches wins, and an unknown
    // name gives nullopt.
    for (const SliderRowEntry& e : sliderRowEntries())
        if (e.name == name)
            return e;
    return std::nullopt;
}

// Formats other than exactly "TEMP" or "SKIN", including empty and bracketed lists, get the plain
// style 0.
int sliderStyleFor(const QString& format)
{
    if (format == QLatin1String("TEMP"))
        return 1;
    if (format == QLatin1String("SKIN"))
        return 2;
    return 0;
}

QString sliderValueText(const QString& format, int value, int min, int max)
{
    if (format == QLatin1String("TEMP"))
        return QStringLiteral("%1K").arg(value);
    if (format == QLatin1String("PERC") || format == QLatin1String("SKIN")) {
        // An empty range (a row built from a failed read) has no percentage.
        if (max == min)
            return QString();
        // The offset from min is scaled to 0–100 and truncated: value 30 in 0..200 gives 15%, and
        // value 50 in -100..100 gives 75%.
        const float percent = float(value - min) * 100.0f / float(max - min);
        return QStringLiteral("%1%").arg(int(percent));
    }
    if (format == QLatin1String("ROT"))
        return QStringLiteral("%1").arg(value == 0 ? QString() : value == 1 ? QStringLiteral("Vertical")
                                                                             : QStringLiteral("Crop"));
    if (format == QLatin1String("DEG"))
        return QStringLiteral("%1°").arg(double(float(value) * 0.5f), 0, 'f', 1);
    if (format.startsWith(QLatin1Char('[')) && format.endsWith(QLatin1Char(']'))) {
        QString items = format;
        // Every bracket is stripped, not only the outer pair, and the split keeps the space after
        // each comma, so "[Auto, 220v, 110v]" with value 1 yields " 220v".
        items.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        const QStringList parts = items.split(QLatin1Char(','), Qt::KeepEmptyParts);
        // A value outside the list's indices shows "ERROR!" rather than being clamped.
        if (value < 0 || value >= parts.size())
            return QStringLiteral("ERROR!");
        return parts.at(value);
    }
    return QString();
}

QString sliderLabelText(const QString& format, int value, int min, int max, bool hasAuto, bool boxEnabled,
                        bool boxChecked)
{
    // The automatic case is tested before the value text is built, so an enabled, unchecked box on
    // a row with an automatic mode always reads "Auto".
    if (boxEnabled && !boxChecked && hasAuto)
        return QStringLiteral("Auto");
    const QString text = sliderValueText(format, value, min, max);
    // Without an automatic mode the value follows "Default: ", e.g. "Default: 50%"; an empty value
    // text leaves just "Default".
    if (boxEnabled && !boxChecked)
        return QStringLiteral("Default%1%2").arg(text.isEmpty() ? QString() : QStringLiteral(": "), text);
    return text;
}

} // namespace gui
