/*
 * Builds the Overlays page's logo and text rows and ties each of their controls to the settings
 * store. addLogoRow and addTextRow first ask readRowSettings whether the row is built at all, then
 * get its frame from row(); only a newly made frame gets controls, while a found one just goes
 * through finishRow. addCommonControls adds the on/off switch and the percentage sliders, whose
 * formatters write the store on every change. finishRow then sets the row's enabled state from the
 * camera and re-applies the switch. The logo picture is read and checked by readLogoFile inside
 * BlockingTask::run before its bytes are stored; colour, font, bold and alignment choices are
 * written to the store from their buttons.
 */
#include "gui/OverlayRows.h"

#include "gui/BlockingTask.h"
#include "gui/Dialogs.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/FontFamilyWidget.h"
#include "gui/SettingRows.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "media/ImageOverlaySP.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The messages readLogoFile can return; an empty return string means the bytes were read and
// decoded.
const char* const kUnableToRead = "Unable to read file!";
const char* const kInvalidImage = "Invalid image data!";
// A logo is a small picture; anything larger is refused rather than read.
constexpr qint64 kMaxLogoBytes = 10 * 1024 * 1024;

// The logo file's bytes, or the message saying why they cannot be used. Only a
// regular file is read (a FIFO would block: it is opened without waiting and
// checked once open), no more than the limit, and only a picture the logo
// overlay will draw is taken.
QString readLogoFile(const QString& path, QByteArray& bytes)
{
    // O_NONBLOCK lets opening a FIFO return at once instead of waiting for a writer, so the type
    // check below can refuse it; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLatin1(kUnableToRead);
    struct stat st {};
    QFile file;
    // fstat checks the descriptor that was opened, so the file whose type is checked is the one
    // read. Until QFile has taken it, the descriptor is closed by hand; once opened with
    // AutoCloseHandle, the QFile closes it when it goes out of scope.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString::fromLatin1(kUnableToRead);
    }
    // One byte past the limit is asked for so that a file over the limit can be told apart from
    // one exactly at it: a 10 MiB file yields 10485760 bytes and passes, while one byte more
    // yields 10485761 and is refused. On failure bytes still holds what was read; the caller uses
    // it only when the message is empty.
    bytes = file.read(kMaxLogoBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxLogoBytes)
        return QString::fromLatin1(kUnableToRead);
    // Decoded as the logo overlay itself decodes it, so a file that passes here is one the overlay
    // can draw; a null result means the data is no picture it takes.
    if (ImageOverlaySP::decodeLogo(bytes).isNull())
        return QString::fromLatin1(kInvalidImage);
    return QString();
}

// A stored value counts as a colour only if it is a QColor; anything else gives an invalid QColor,
// which is then passed on as the dialog's initial colour or the fill button's colour.
QColor storedColor(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QColor ? value.value<QColor>() : QColor();
}

// The overlay sliders' start: the stored float × 100 in single precision, truncated.
int overlaySliderStart(const BaseSettings::SettingsMap& map, BaseSettings::SubSettings key)
{
    // The float is multiplied in single precision and the result is truncated, so a stored 0.755
    // gives 75, not 76.
    return int(BaseSettings::getSubSetting(map, key).toFloat() * 100.0f);
}

std::function<QString(int, bool)> overlaySliderFormatter(BaseSettings* store, BaseSettings::Settings group,
                                                         BaseSettings::SubSettings key)
{
    // The slider calls this with changed set when the user moved it; only then is the store
    // written, as the value over 100 (35 becomes 0.35). The label is always the integer with a
    // percent sign, such as "35%".
    return [store, group, key](int v, bool changed) {
        if (changed && store)
            store->setSubSetting(group, key, float(v) / 100.0f);
        return QStringLiteral("%1%").arg(v);
    };
}

void styleFillButton(QPushButton* button, const QColor& fill)
{
    // The fill colour is used for the button itself, and the icon on it takes the contrasting
    // colour so it stays visible.
    gui::setColorButtonStyle(button, 10, QStringLiteral("icon_text_fill"), OverlayRows::fillContrastColor(fill).name(),
                             fill.name(), fill.name(), 5, Theme::colorStr(Theme::SliderGroove));
}

} // namespace

QColor OverlayRows::fillContrastColor(const QColor& fill)
{
    // The plain sum of the three channels decides: (200, 150, 100) sums to 450 and gets white,
    // while (200, 200, 100) sums to 500 and gets black.
    return fill.red() + fill.green() + fill.blue() < 480 ? QColor(Qt::white) : QColor(Qt::black);
}

QVBoxLayout* OverlayRows::addCommonControls(DraggableFrame* frame, BaseSettings::Settings group,
                                            const BaseSettings::SettingsMap& settings, const QStringList& controls,
                                            QHBoxLayout** toggleLine)
{
    // Controls can be added only when the frame's layout is a QVBoxLayout; otherwise nothing is
    // added and nullptr tells the caller to stop.
    auto* layout = frame ? qobject_cast<QVBoxLayout*>(frame->layout()) : nullptr;
    if (!layout)
        return nullptr;
    BaseSettings* store = _services.settings;

    // The switch gets its own line, which is handed back through toggleLine so the caller can put
    // more buttons beside it.
    if (controls.contains(QStringLiteral("toggle"))) {
        QCheckBox* toggle = makeRowSwitch();
        QHBoxLayout* line = appendControlLine(frame, 4);
        line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
        line->addSpacing(10);
        toggle->setChecked(BaseSettings::getSubSetting(settings, BaseSettings::Enabled).toBool());
        // The connection's context is the frame, so it ends with the row. A change writes Enabled
        // to the store and then sets the enabled state of the frame's children, passing the switch
        // as the one child set apart.
        QObject::connect(toggle, &QCheckBox::toggled, frame, [store, group, frame, toggle](bool checked) {
            if (store)
                store->setSubSetting(group, BaseSettings::Enabled, checked);
            gui::enableChildren(frame, checked, {toggle});
        });
        // A millisecond later the switch's current state is emitted again, so its handler runs
        // once the row is fully built and the state reaches the controls added after this point.
        // This also writes the same Enabled value back to the store.
        QTimer::singleShot(1, toggle, [toggle] { emit toggle->toggled(toggle->isChecked()); });
        if (toggleLine)
            *toggleLine = line;
    }

    // This table fixes the order of the sliders, whatever order controls lists them in. Size and
    // opacity start at 1 so they can never reach zero, while the margins may be 0.
    const struct {
        const char* control;
        const char* title;
        BaseSettings::SubSettings key;
        int min;
    } sliders[] = {
        {"size", "Size", BaseSettings::Size, 1},
        {"opacity", "Opacity", BaseSettings::Opacity, 1},
        {"horizontal", "Horizontal", BaseSettings::MarginX, 0},
        {"vertical", "Vertical", BaseSettings::MarginY, 0},
    };
    for (const auto& s : sliders) {
        if (!controls.contains(QLatin1String(s.control)))
            continue;
        // Each slider runs from its minimum to 100; it starts at the stored value times 100, and
        // its formatter writes changes back to this group's key.
        layout->addLayout(gui::createSliderSetting(QString::fromLatin1(s.title), {s.min, 100},
                                                   overlaySliderStart(settings, s.key),
                                                   overlaySliderFormatter(store, group, s.key), 60, 35));
    }
    return layout;
}

void OverlayRows::finishRow(DraggableFrame* frame)
{
    // The whole row is enabled only while the camera runs. The switch, found by the name
    // makeRowSwitch gives it, then re-emits its state so its handler runs after this; rows without
    // a switch skip that step.
    gui::enableChildren(frame, cameraRunning(), {});
    if (auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button")))
        emit toggle->toggled(toggle->isChecked());
}

void OverlayRows::chooseLogoImage()
{
    // The file dialog and the blocking task both run event loops in which the window can be
    // deleted, so self is checked after each of them.
    QPointer<MainWidget> self(_window);
    const QString path = Dialogs::openFileName(
        _window, QStringLiteral("Open Image File"), QString(),
        QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.PNG *.JPG *.JPEG *.BMP *.GIF)"));
    // An empty path means the dialog was cancelled; a path that no longer exists is dropped before
    // anything is read.
    if (!self || path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Reading and decoding take a while for a large picture: the window keeps painting.
    QByteArray bytes;
    QString error;
    // The path, the bytes and the message are captured by reference and read again only after run
    // has returned.
    BlockingTask::run(_window, [&path, &bytes, &error] {
        error = readLogoFile(path, bytes);
        return true;
    });
    if (!self)
        return;
    // On any error the message is shown and nothing is stored, so the logo that was set before
    // stays.
    if (!error.isEmpty()) {
        if (_services.showMessage)
            _services.showMessage(error, QString(), QStringLiteral("Ok"), QString());
        return;
    }
    // Only bytes that passed the size, type and decode checks reach the store.
    if (_services.settings)
        _services.settings->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, bytes);
}

void OverlayRows::addLogoRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title)
{
    BaseSettings::SettingsMap map;
    if (!readRowSettings(layout, name, title, BaseSettings::LogoOverlay, map))
        return;
    const Row row = this->row(layout, name, icon, title);
    DraggableFrame* frame = row.frame;
    // Only a frame made by this call gets controls; a found frame already has them, and adding
    // them again would repeat every control.
    if (row.made) {
        QHBoxLayout* line = nullptr;
        addCommonControls(frame, BaseSettings::LogoOverlay, map,
                          {QStringLiteral("toggle"), QStringLiteral("size"), QStringLiteral("opacity"),
                           QStringLiteral("horizontal"), QStringLiteral("vertical")},
                          &line);
        // line is set only when the switch was made, and the logo's buttons go on that same line
        // after a separator.
        if (line) {
            line->addWidget(gui::getVerticalSeparator());
            auto makeButton = [line](const char* objectName, const char* icon) {
                auto* button = new QPushButton;
                button->setObjectName(QLatin1String(objectName));
                button->setFocusPolicy(Qt::TabFocus);
                gui::setCheckableButtonIconStyle(button, 18, QLatin1String(icon), Theme::colorStr(Theme::ToolIcon),
                                                 Theme::colorStr(Theme::Accent), 3);
                line->addWidget(button, 0, Qt::AlignCenter);
                return button;
            };
            QPushButton* image = makeButton("logoImageButton", "icon_logo");
            QPushButton* shadow = makeButton("logoShadowButton", "icon_logo_shadow");
            // The large stretch factor takes the spare width, so the switch and the buttons stay
            // together on the left.
            line->addStretch(1000);
            // These connections use the window as their context, so they last as long as the
            // window, not as long as the row's frame.
            QObject::connect(image, &QPushButton::clicked, _window, [this] { chooseLogoImage(); });
            // The colour dialog runs a modal loop, so the store is written only if the window
            // survived it and the dialog returned a valid colour.
            QObject::connect(shadow, &QPushButton::clicked, _window, [this] {
                QPointer<MainWidget> self(_window);
                BaseSettings* store = _services.settings;
                const QColor initial
                    = storedColor(store->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::LogoShadowColor));
                const QColor chosen = Dialogs::getColor(initial, _window, QStringLiteral("Choose a color"), true);
                if (self && chosen.isValid())
                    store->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::LogoShadowColor, chosen);
            });
        }
    }
    // Runs for new and found frames alike, so the enabled state follows the camera each time the
    // page is built.
    finishRow(frame);
}

void OverlayRows::addTextRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title)
{
    BaseSettings::SettingsMap map;
    if (!readRowSettings(layout, name, title, BaseSettings::TextOverlay, map))
        return;
    BaseSettings* store = _services.settings;
    const Row row = this->row(layout, name, icon, title);
    DraggableFrame* frame = row.frame;
    // A found row keeps its controls and only has its enabled state applied again.
    if (!row.made) {
        finishRow(frame);
        return;
    }
    QHBoxLayout* line = nullptr;
    QVBoxLayout* rowLayout
        = addCommonControls(frame, BaseSettings::TextOverlay, map, {QStringLiteral("toggle")}, &line);
    // Without the frame's layout or the switch line, no further text controls are added.
    if (!rowLayout || !line) {
        finishRow(frame);
        return;
    }
    const QString toolIcon = Theme::colorStr(Theme::ToolIcon);
    const QString accent = Theme::colorStr(Theme::Accent);
    const QString groove = Theme::colorStr(Theme::SliderGroove);

    line->addWidget(gui::getVerticalSeparator());
    // Captured by reference, as the lambda is used only while this function runs; each button is
    // spaced 4 pixels from the one before it.
    auto makeButton = [&](const char* objectName, const char* icon) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(objectName));
        button->setFocusPolicy(Qt::TabFocus);
        gui::setColorButtonStyle(button, 12, QLatin1String(icon), toolIcon, accent, QStringLiteral("transparent"), 4,
                                 groove);
        line->addSpacing(4);
        line->addWidget(button, 0, Qt::AlignCenter);
        return button;
    };
    QPushButton* font = makeButton("textFontButton", "icon_font");
    QPushButton* bold = makeButton("textBoldButton", "icon_bold");
    // Bold starts from the stored value; the toggled connection below writes each change back.
    bold->setCheckable(true);
    bold->setChecked(BaseSettings::getSubSetting(map, BaseSettings::TextBold).toBool());
    QPushButton* shadow = makeButton("textShadowButton", "icon_text_shadow");
    // The fill button is styled with the stored fill colour rather than the shared style, and it
    // is restyled when a new fill is chosen.
    auto* fill = new QPushButton;
    fill->setObjectName(QStringLiteral("textFillButton"));
    fill->setFocusPolicy(Qt::TabFocus);
    styleFillButton(fill, storedColor(BaseSettings::getSubSetting(map, BaseSettings::TextFillColor)));
    line->addSpacing(4);
    line->addWidget(fill, 0, Qt::AlignCenter);

    line->addSpacing(4);
    line->addWidget(gui::getVerticalSeparator());
    // The group is exclusive, so at most one alignment is checked at a time. Its ids are the
    // values stored as TextHAlign, and a stored value matching none of them leaves every button
    // unchecked.
    auto* alignment = new QButtonGroup(_window);
    alignment->setObjectName(QStringLiteral("textAlignmentGroup"));
    alignment->setExclusive(true);
    const int storedAlign = BaseSettings::getSubSetting(map, BaseSettings::TextHAlign).toInt();
    const struct {
        int id;
        const char* icon;
    } aligns[] = {{1, "icon_align_left"}, {4, "icon_align_center"}, {2, "icon_align_right"}};
    for (const auto& a : aligns) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(a.icon));
        button->setFocusPolicy(Qt::TabFocus);
        button->setCheckable(true);
        button->setChecked(a.id == storedAlign);
        gui::setCheckableButtonIconStyle(button, 18, QLatin1String(a.icon), toolIcon, accent, 4);
        alignment->addButton(button, a.id);
        line->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Each text line adds a separator, a text field whose edits are stored trimmed, and a size
    // slider for that line's own size key.
    auto textLine = [&](const char* title, BaseSettings::SubSettings textKey, BaseSettings::SubSettings sizeKey) {
        rowLayout->addWidget(gui::getHorizontalSeparator());
        rowLayout->addSpacing(8);
        rowLayout->addLayout(gui::createTextEditSetting(
            QLatin1String(title), BaseSettings::getSubSetting(map, textKey).toString(),
            [store, textKey](QString text) {
                store->setSubSetting(BaseSettings::TextOverlay, textKey, text.trimmed());
            },
            60));
        rowLayout->addLayout(
            gui::createSliderSetting(QStringLiteral("Size"), {1, 100}, overlaySliderStart(map, sizeKey),
                                     overlaySliderFormatter(store, BaseSettings::TextOverlay, sizeKey), 60, 35));
        rowLayout->addSpacing(4);
    };
    textLine("Line 1", BaseSettings::TextLine1, BaseSettings::Line1Size);
    textLine("Line 2", BaseSettings::TextLine2, BaseSettings::Line2Size);
    rowLayout->addWidget(gui::getHorizontalSeparator());
    rowLayout->addSpacing(4);
    // A second call without the switch adds the remaining sliders under the text lines, in the
    // table's order.
    addCommonControls(frame, BaseSettings::TextOverlay, map,
                      {QStringLiteral("opacity"), QStringLiteral("horizontal"), QStringLiteral("vertical")}, nullptr);

    // The window and the store are captured by value, not this. The dialog is held in a QPointer
    // because the window, and the dialog with it, may be deleted during its loop; delete on a null
    // pointer does nothing.
    QObject::connect(font, &QPushButton::clicked, _window, [window = _window, store] {
        QPointer<MainWidget> self(window);
        const QString family = store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily).toString();
        QPointer<FontFamilyWidget> dialog = new FontFamilyWidget(family, window);
        const int result = Dialogs::exec(dialog);
        // The dialog's loop may have ended with the window (and the dialog) deleted.
        if (self && dialog && result == QDialog::Accepted)
            store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily,
                                 dialog->_familyCombo->currentText());
        delete dialog.data();
    });
    // Each toggle of bold is stored straight away as a boolean.
    QObject::connect(bold, &QPushButton::toggled, _window, [store](bool checked) {
        store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextBold, checked);
    });
    QObject::connect(shadow, &QPushButton::clicked, _window, [window = _window, store] {
        QPointer<MainWidget> self(window);
        const QColor initial
            = storedColor(store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextShadowColor));
        const QColor chosen = Dialogs::getColor(initial, window, QStringLiteral("Choose a color"), true);
        if (self && chosen.isValid())
            store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextShadowColor, chosen);
    });
    // The button is guarded separately, since it can go with its row while the colour dialog is
    // open; the store is written even when only the button is gone.
    QObject::connect(fill, &QPushButton::clicked, _window, [window = _window, store, fill] {
        QPointer<MainWidget> self(window);
        QPointer<QPushButton> button(fill);
        const QColor initial
            = storedColor(store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor));
        const QColor chosen = Dialogs::getColor(initial, window, QStringLiteral("Choose a color"), false);
        if (!self || !chosen.isValid())
            return;
        store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor, chosen);
        if (button)
            styleFillButton(button, chosen);
    });
    // Switching alignment toggles one button off and another on; only the toggle-on writes, so
    // each switch stores the checked id once.
    QObject::connect(
        alignment, &QButtonGroup::buttonToggled, frame, [store, alignment](QAbstractButton*, bool checked) {
            if (checked)
                store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign, alignment->checkedId());
        });
    // Applied once every control exists, so the switch state reaches the text lines and the
    // sliders too.
    finishRow(frame);
}
