/*
 * Tracks whether the desktop prefers a dark colour scheme. The constructor asks the settings
 * portal once over the session bus. If the reply is usable, it subscribes to the portal's
 * SettingChanged signal. Otherwise it reads darkness from the application palette and filters
 * palette-change events. Both sources go through apply(), which emits darkChanged only when the
 * value flips. The object moves itself to the GUI thread, so its slot and event filter run there.
 */
#include "platform/linux/ColorScheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QThread>

namespace platform::lnx {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Dark when the window background is less light than the window text. Without a QGuiApplication
// there is no palette, so the answer is light.
bool paletteIsDark()
{
    if (!qGuiApp)
        return false;
    const QPalette pal = QGuiApplication::palette();
    return pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
}

// Peels up to three layers of D-Bus wrapping, each either a QDBusVariant or a still-marshalled
// QDBusArgument. Any other type ends the loop and is returned as it is.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            value = qdbus_cast<QDBusVariant>(value.value<QDBusArgument>()).variant();
        else
            break;
    }
    return value;
}

} // namespace

ColorScheme::ColorScheme()
{
    if (qGuiApp && QThread::currentThread() != qGuiApp->thread())
        moveToThread(qGuiApp->thread());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
        read << kGroup << kKey;
        // Blocks for at most one second, so a missing or hung portal delays construction by no
        // more than that.
        const QDBusMessage reply = bus.call(read, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            if (const auto dark = darkFromPortalValue(reply.arguments().constFirst())) {
                _portal = true;
                _dark = *dark;
                // The subscription is made only after a valid first reading. When the portal
                // answers, the palette event filter below is never installed, so only one source
                // drives changes.
                bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                            SLOT(onSettingChanged(QString, QString, QDBusVariant)));
            }
        }
    }
    if (!_portal) {
        qInfo() << "color scheme: no settings portal, following the palette";
        _dark = paletteIsDark();
        if (qGuiApp)
            qGuiApp->installEventFilter(this);
    }
}

bool ColorScheme::isDark() const
{
    return _dark;
}

std::optional<bool> ColorScheme::darkFromPortalValue(const QVariant& value)
{
    const QVariant inner = unwrap(value);
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok || scheme > 2)
        return std::nullopt;
    return scheme == 1;
}

void ColorScheme::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != kGroup || key != kKey)
        return;
    // The signal's QDBusVariant is put back into a QVariant so that unwrap() can peel it like the
    // Read reply.
    if (const auto dark = darkFromPortalValue(QVariant::fromValue(value)))
        apply(*dark);
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        apply(paletteIsDark());
    // Returns false, so the palette event still reaches the application and any other filters.
    return false;
}

void ColorScheme::apply(bool dark)
{
    // Repeated reports of the same value emit nothing.
    if (dark == _dark)
        return;
    _dark = dark;
    emit darkChanged(dark);
}

} // namespace platform::lnx
