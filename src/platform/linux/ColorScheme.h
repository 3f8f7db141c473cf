#pragma once

#include "platform/ColorScheme.h"

#include <QDBusVariant>
#include <QVariant>

#include <optional>

namespace platform::lnx {

// The desktop's colour-scheme preference from the settings portal
// (org.freedesktop.appearance / color-scheme), followed through its change
// signal. Where no portal answers, dark means the palette's window colour is
// darker than its text colour, followed on palette changes. Lives on the GUI thread.
class ColorScheme final : public platform::ColorScheme {
    Q_OBJECT
public:
    ColorScheme();
    bool isDark() const override;

    // Dark for 1 (prefer dark), light for 0 and 2; nothing for anything else.
    // The portal may wrap the number in one or two variants.
    static std::optional<bool> darkFromPortalValue(const QVariant& value);

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void apply(bool dark);

    bool _dark = false;
    bool _portal = false;
};

} // namespace platform::lnx
