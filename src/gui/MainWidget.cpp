/*
 * Builds and runs the application's main window: the preview and camera chooser on top, five tab
 * pages of setting rows, and a Quit and Reset footer. Each page is a scroll area whose inner
 * layout carries the page's settings key and asked height as properties. updatePage reads the
 * stored row order under that key, and pageBuilder turns each name through rowSpec into a call on
 * the builder for its kind of row; dragging rows calls reorderSettings, which stores the new
 * order. Showing the window places it as a tray pop-up or as an ordinary window, and
 * adjustPageSize sets its height through timers that end in placeOnceSettled.
 */
#include "gui/MainWidget.h"

#include "core/Version.h"
#include "gui/AudioRows.h"
#include "gui/ControlRows.h"
#include "gui/DraggableFrame.h"
#include "gui/FindChildInLayout.h"
#include "gui/GeneralRows.h"
#include "gui/OverlayRows.h"
#include "gui/PreviewPane.h"
#include "gui/RenderFrame.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaEnum>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The heights asked for the four ordinary pages and the taller Settings page; adjustPageSize caps
// them at the available screen height.
constexpr int kPageHeight = 785;
constexpr int kSettingsPageHeight = 920;
// How often, and how long apart, placing waits for the window manager's answer.
constexpr int kSettleTries = 40;
// Forty tries 25 ms apart give the window manager about a second before placing goes ahead with
// what it has.
constexpr int kSettleRetryMs = 25;

} // namespace

// ---- Pages and their rows ---------------------------------------------------

QString MainWidget::pageKey(Page page)
{
    // The Page enumerator's own name, used in the tab buttons' object names ("tab_" plus it) and
    // as each page's settings key.
    return QString::fromLatin1(QMetaEnum::fromType<Page>().valueToKey(page));
}

QList<QString> MainWidget::defaultRowNames(Page page)
{
    // A page's row order while nothing is stored; updatePage also appends any of these that a
    // stored order lacks.
    switch (page) {
    case Sliders:
        return {"White Balance", "Skin Tone", "Brightness", "Saturation", "Backlight"};
    case Camera:
        return {"Zoom", "Background Blur", "Sharpness", "Contrast", "Focus"};
    case Audio:
        return {"Mute", "Volume", "Denoise", "Bass", "Treble", "Compression"};
    case Overlays:
        return {"Logo", "Text"};
    case Settings:
        return {"Settings", "Rotation", "Angle", "Home Voltage", "App Information"};
    }
    return {};
}

std::optional<MainWidget::RowSpec> MainWidget::rowSpec(Page page, const QString& name)
{
    // A name in the list becomes a Slider row titled with the name itself; any other name gives
    // nullopt.
    auto slider = [&](std::initializer_list<const char*> names) -> std::optional<RowSpec> {
        for (const char* n : names)
            if (name == QLatin1String(n))
                return RowSpec{RowMaker::Slider, {}, {}, name};
        return std::nullopt;
    };
    switch (page) {
    case Sliders:
        return slider({"White Balance", "Brightness", "Saturation", "Exposure", "Backlight", "Skin Tone"});
    case Camera:
        return slider({"Zoom", "Sharpness", "Contrast", "Focus", "Background Blur"});
    case Audio: {
        // The Volume row takes a second icon besides its own.
        if (name == QLatin1String("Volume"))
            return RowSpec{RowMaker::Volume, "icon_volume", "icon_mute", "Volume"};
        const struct {
            const char* title;
            const char* icon;
            BaseSettings::Settings group;
        } audio[] = {
            {"Denoise", "icon_denoise", BaseSettings::DSPRNN},
            {"AGC", "icon_agc", BaseSettings::DSPAGC},
            {"Bass", "icon_bass", BaseSettings::DSPBass},
            {"Treble", "icon_treble", BaseSettings::DSPTreble},
            {"Compression", "icon_compression", BaseSettings::DSPCompressor},
        };
        // AGC has a spec but no place in the defaults, so its row appears only when a stored order
        // names it.
        for (const auto& a : audio)
            if (name == QLatin1String(a.title))
                return RowSpec{RowMaker::Audio, a.icon, {}, a.title, a.group};
        return std::nullopt;
    }
    case Overlays:
        if (name == QLatin1String("Logo"))
            return RowSpec{RowMaker::Logo, "icon_logo", {}, "Logo"};
        if (name == QLatin1String("Text"))
            return RowSpec{RowMaker::Text, "icon_text", {}, "Text"};
        return std::nullopt;
    case Settings:
        if (name == QLatin1String("Settings"))
            return RowSpec{RowMaker::General, "icon_settings", {}, "Settings"};
        if (name == QLatin1String("App Information"))
            return RowSpec{RowMaker::AppInfo, "icon_app_info", {}, "App Information"};
        // The remaining Settings rows are sliders.
        return slider({"Rotation", "Angle", "Home Voltage"});
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

// ---- Construction -----------------------------------------------------------

MainWidget::MainWidget(const Services& services, QWidget* parent)
    : QWidget(parent)
    , _services(services)
    , _preview(std::make_unique<PreviewPane>(this, _services))
    , _audioRows(std::make_unique<AudioRows>(this, _services))
    , _generalRows(std::make_unique<GeneralRows>(this, _services))
    , _controlRows(std::make_unique<ControlRows>(this, _services))
    , _overlayRows(std::make_unique<OverlayRows>(this, _services))
{
    setWindowTitle(QString::fromLatin1(core::kAppTitle));
    // Without a tray query the window is a pop-up; only a tray service that answers false makes it
    // an ordinary window.
    _popup = !_services.trayAvailable || _services.trayAvailable();
    if (_popup) {
        // A tool window: on top, no taskbar entry where the window manager honours it.
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    } else {
        // Nothing else brings it back: a title bar to move it by, a taskbar
        // entry to restore it from, and other windows may cover it.
        setWindowFlags(Qt::Window);
    }
    // Without a compositor transparent pixels show black: an opaque panel
    // then. An ordinary window has the window manager's frame instead.
    _opaque = !_popup || (_services.desktopComposites && !_services.desktopComposites());
    // Translucent only for a pop-up on a compositing desktop, which then gets a rounded panel with
    // a soft shadow inside 30-pixel margins.
    setAttribute(Qt::WA_TranslucentBackground, !_opaque);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFont(Theme::mainFont());
    setObjectName(QStringLiteral("MainWidget"));
    setStyleSheet(QStringLiteral("#MainWidget { background: transparent; border: none; }"));

    // StackAll shows both children at once, the panel under the content, instead of one at a time.
    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setStackingMode(QStackedLayout::StackAll);

    auto* shadowLayer = new QFrame(this);
    shadowLayer->setObjectName(QStringLiteral("ShadowLayer"));
    if (_opaque) {
        QColor panel = Theme::color(Theme::PopupBackground);
        // The theme colour may carry alpha; the opaque panel forces it to full.
        panel.setAlpha(255);
        shadowLayer->setStyleSheet(QStringLiteral("#ShadowLayer { background: %1; border:1px solid %2; }")
                                       .arg(panel.name(), Theme::color(Theme::PopupBorder).name()));
    } else {
        shadowLayer->setStyleSheet(
            QStringLiteral("#ShadowLayer { background: %1; border:1px solid %2; border-radius: 8px 8px 8px 8px; "
                           "padding: 10px; margin-left: 30px; margin-right: 30px; margin-bottom: 30px;}")
                .arg(Theme::colorStr(Theme::PopupBackground), Theme::colorStr(Theme::PopupBorder)));
        auto* shadow = new QGraphicsDropShadowEffect(shadowLayer);
        shadow->setBlurRadius(50);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(0, 0, 0, 50));
        shadowLayer->setGraphicsEffect(shadow);
    }

    auto* mainFrame = new QFrame(this);
    mainFrame->setObjectName(QStringLiteral("MainFrame"));
    mainFrame->setAttribute(Qt::WA_TranslucentBackground);
    mainFrame->setAttribute(Qt::WA_NoSystemBackground);
    mainFrame->setAutoFillBackground(false);
    _mainLayout = new QVBoxLayout(mainFrame);
    _mainLayout->setContentsMargins(32, 2, 32, 35);
    _mainLayout->setSpacing(0);

    stack->addWidget(shadowLayer);
    stack->addWidget(mainFrame);
    // The content frame paints over the panel.
    mainFrame->raise();

    // createUi fills _mainLayout and makes _mainStack, which the next lines use.
    createUi();

    _mainStack->setCurrentIndex(0);
    // PopupFocusReason is not a keyboard reason, so FocusMark draws no ring at start.
    _mainStack->setFocus(Qt::PopupFocusReason);
    if (_mainStack->hasFocus())
        qDebug() << "Successfully set focus on main stack";
    else
        qWarning() << "Unable to set focus on main stack";

    // The preview starts only after createUi has made its widgets.
    _preview->start();
    if (_services.connectUpdateRelay)
        _services.connectUpdateRelay(this);
}

MainWidget::~MainWidget()
{
    // Before the widgets it draws into.
    _preview.reset();
    qDebug() << "MainWidget DCTOR!";
}

void MainWidget::createUi()
{
    _preview->createWidgets();
    // The window's width is fixed at the preview frame's width plus 72.
    setFixedWidth(_preview->renderFrame()->width() + 72);
    _mainLayout->addWidget(_preview->renderFrame(), 0, Qt::AlignHCenter);
    _mainLayout->addWidget(_preview->cameraCombo(), 0, Qt::AlignTop);

    _mainLayout->addWidget(createTabHeader());
    _mainLayout->addWidget(gui::getHorizontalSeparator());

    _mainStack = new QStackedWidget;
    _mainStack->setObjectName(QStringLiteral("_mainStack"));
    _mainStack->setStyleSheet(QStringLiteral("#_mainStack { background: transparent; }"));
    _mainStack->setAttribute(Qt::WA_TranslucentBackground);
    _mainStack->setAttribute(Qt::WA_OpaquePaintEvent);
    _mainStack->setAttribute(Qt::WA_NoSystemBackground);
    _mainStack->setAutoFillBackground(false);
    _mainStack->setContentsMargins(0, 0, 0, 0);
    // Pages go in Page order: pageLayout and the tab ids treat a Page value as the stack index, so
    // this order must follow the enumeration.
    for (Page p : {Sliders, Camera, Audio, Overlays})
        addPage(createPage(p, kPageHeight));
    addPage(createPage(Settings, kSettingsPageHeight));
    _mainLayout->addWidget(_mainStack);

    _mainLayout->addWidget(gui::getHorizontalSeparator());
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footerFrame"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(15, 6, 15, 3);
    auto styleButton = [](QPushButton* b) {
        gui::setTextButtonStyle(b, gui::gts(gui::TextSize::Normal), Theme::colorStr(Theme::ButtonText),
                                QStringLiteral("600"), QStringLiteral("5px 12px 5px 12px"),
                                Theme::colorStr(Theme::ButtonBackground), QStringLiteral("transparent"), false);
    };
    auto* quit = new QPushButton(tr("Quit"));
    quit->setObjectName(QStringLiteral("quitButton"));
    // Reached by Tab, shown by the focus mark; a click leaves the focus where it was.
    quit->setFocusPolicy(Qt::TabFocus);
    styleButton(quit);
    footerLayout->addWidget(quit, 0, Qt::AlignCenter);
    // Quit does nothing without a shutdown service.
    connect(quit, &QPushButton::clicked, this, [this] {
        if (_services.shutdown)
            _services.shutdown(0);
    });
    auto* reset = new QPushButton(tr("Reset"));
    reset->setObjectName(QStringLiteral("resetButton"));
    reset->setFocusPolicy(Qt::TabFocus);
    styleButton(reset);
    footerLayout->addWidget(reset, 0, Qt::AlignCenter);
    connect(reset, &QPushButton::clicked, this, [this] {
        if (!_services.showMessage)
            return;
        QPointer<MainWidget> self(this);
        const bool ok = _services.showMessage(
            tr("This action will reset all your settings.<br>Press Ok to confirm."), tr("Cancel"), tr("Ok"), QString());
        // The box runs its own loop: an appearance change or Quit may have deleted the window.
        if (ok && self)
            self->resetAllSettings();
    });
    _mainLayout->addWidget(footer);

    _preview->selectFirstCamera();
}

QWidget* MainWidget::createTabHeader()
{
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("tabHeader"));
    header->setStyleSheet(QStringLiteral("#tabHeader { background: transparent; } "));
    header->setContentsMargins(10, 0, 12, 6);
    auto* layout = new QHBoxLayout(header);
    layout->setSpacing(12);
    layout->setContentsMargins(0, 0, 0, 0);
    // Exclusive: checking a tab unchecks the previous one, whose toggled(false) the handler below
    // ignores.
    _tabGroup = new QButtonGroup(this);
    _tabGroup->setExclusive(true);

    const struct {
        Page page;
        const char* icon;
    } tabs[] = {{Sliders, "icon_colors"},
                {Camera, "icon_camera"},
                {Audio, "icon_microphone"},
                {Overlays, "icon_logo"},
                {Settings, "icon_settings"}};
    // Equal stretches on both sides centre the row of tabs.
    layout->addStretch(1000);
    for (const auto& tab : tabs) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("tab_") + pageKey(tab.page));
        // Each tab is a Tab stop; a click selects without taking the focus.
        button->setFocusPolicy(Qt::TabFocus);
        button->setCheckable(true);
        button->setChecked(tab.page == Sliders);
        // The id is the Page value, which the toggled handler turns back into a stack index.
        _tabGroup->addButton(button, tab.page);
        gui::setCheckableButtonIconStyle(button, 20, QString::fromLatin1(tab.icon), Theme::colorStr(Theme::Text),
                                         Theme::colorStr(Theme::Accent), 10);
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    layout->addStretch(1000);

    // A checked button of a group that takes the focus takes Tab away from
    // the others: each tab stays a Tab stop. Focus also changes while the
    // window's children are deleted: the group is all it reads, and its own
    // deletion ends the connection (a deleted button leaves the group).
    connect(qApp, &QApplication::focusChanged, _tabGroup, [group = _tabGroup] {
        for (QAbstractButton* tab : group->buttons())
            tab->setFocusPolicy(Qt::TabFocus);
    });
    connect(_tabGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        if (!checked)
            return;
        _mainStack->setCurrentIndex(_tabGroup->checkedId());
        // The window then takes the new page's height.
        adjustPageSize();
    });
    // setChecked above ran before the handler was connected, so the first page's height comes from
    // replaying its toggle once the event loop runs.
    QTimer::singleShot(1, this, [this] {
        if (QAbstractButton* b = _tabGroup->checkedButton())
            emit _tabGroup->buttonToggled(b, true);
    });
    return header;
}

QFrame* MainWidget::createTransparentFrame()
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("settingsFrame"));
    frame->setStyleSheet(QStringLiteral("#settingsFrame { border: none; background: transparent; }"));
    frame->setAttribute(Qt::WA_TranslucentBackground);
    frame->setAttribute(Qt::WA_OpaquePaintEvent);
    frame->setAttribute(Qt::WA_NoSystemBackground);
    frame->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 3, 4, 6);
    layout->setSpacing(0);
    return frame;
}

QScrollArea* MainWidget::createTransparentScrollFrame()
{
    auto* scroll = new QScrollArea;
    scroll->setContentsMargins(0, 0, 0, 0);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setStyleSheet(QStringLiteral("#scrollArea { border: none; background: transparent; }"));
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setAttribute(Qt::WA_OpaquePaintEvent);
    scroll->setAttribute(Qt::WA_NoSystemBackground);
    scroll->setAutoFillBackground(false);
    // The window's width is fixed, so there is never a horizontal bar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A page taller than the screen lets the window is scrolled with the
    // wheel or this bar: a thin one in the theme's slider colours.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->verticalScrollBar()->setObjectName(QStringLiteral("pageScrollBar"));
    scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 40px; }"
                       "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %2; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none;"
                       " background: none; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(Theme::colorStr(Theme::SliderGroove), Theme::colorStr(Theme::Text)));
    // Not a Tab stop of its own: Tab goes to the controls, and the page
    // scrolls to the one with the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The frame is sized to the viewport, so rows span the page's width and only height scrolls.
    scroll->setWidgetResizable(true);
    return scroll;
}

QWidget* MainWidget::createPage(Page page, int height)
{
    QFrame* frame = createTransparentFrame();
    QScrollArea* scroll = createTransparentScrollFrame();
    scroll->setWidget(frame);
    // The layout carries the page's settings key and asked height; updatePage, reorderSettings and
    // adjustPageSize read them back from it.
    frame->layout()->setProperty("settings_name", pageKey(page));
    frame->layout()->setProperty("settings_height", height);
    return scroll;
}

void MainWidget::addPage(QWidget* page)
{
    // page1 to page5 in adding order; the style rule is scoped to that name so it stays off the
    // rows inside.
    const QString name = QStringLiteral("page%1").arg(_mainStack->count() + 1);
    page->setObjectName(name);
    page->setStyleSheet(page->styleSheet() + QStringLiteral("#%1 { background: transparent; border: none; } ").arg(name));
    _mainStack->addWidget(page);
}

QVBoxLayout* MainWidget::pageLayout(Page page) const
{
    // Null for an index with no page or a page without a frame inside.
    auto* scroll = qobject_cast<QScrollArea*>(_mainStack->widget(page));
    if (!scroll || !scroll->widget())
        return nullptr;
    return qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
}

// ---- Window behaviour -------------------------------------------------------

QFrame* MainWidget::addWarningFrame(QVBoxLayout* layout, QString text)
{
    // Both are looked up anywhere in the page's layout tree by object name.
    auto* frame = gui::findChildInLayout<QFrame>(layout, QStringLiteral("warning_frame"));
    auto* label = gui::findChildInLayout<QLabel>(layout, QStringLiteral("warning_frame_text"));
    // An existing label only takes the new text and the caller gets null: a page holds one warning
    // at most.
    if (label) {
        label->setText(text);
        return nullptr;
    }
    // A frame without its label is left as it is.
    if (frame)
        return nullptr;
    auto* outer = new QVBoxLayout;
    outer->setContentsMargins(8, 8, 8, 8);
    frame = new QFrame;
    frame->setObjectName(QStringLiteral("warning_frame"));
    frame->setStyleSheet(QStringLiteral("#%1 {background: %2; border: none; border-radius: 8px; }")
                             .arg(frame->objectName(), Theme::colorStr(Theme::PanelBackground)));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(30, 20, 30, 20);
    inner->setSpacing(0);
    label = new QLabel(text);
    label->setObjectName(QStringLiteral("warning_frame_text"));
    gui::setTextEditTitleStyle(label, Theme::colorStr(Theme::Text), gui::gts(gui::TextSize::Normal),
                               QStringLiteral("300"), QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    label->setAlignment(Qt::AlignCenter);
    // Wider than the page it would be cut off.
    label->setWordWrap(true);
    // Links in the text open outside the application.
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    inner->addWidget(label);
    outer->addWidget(frame);
    // The outer layout puts an 8-pixel margin around the rounded frame.
    layout->addLayout(outer);
    return frame;
}

namespace {

// Visits the widgets of a layout tree in the order they are laid out, depth
// first; visit says whether to go on into the widget's own layout.
void visitLayout(QLayout* layout, const std::function<bool(QWidget*)>& visit)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Items without a widget are followed into their nested layout; spacers have neither and
        // are passed over.
        if (QWidget* w = item->widget()) {
            if (visit(w))
                visitLayout(w->layout(), visit);
        } else {
            visitLayout(item->layout(), visit);
        }
    }
}

} // namespace

void MainWidget::resetAllSettings()
{
    for (int i = 0; i < _mainStack->count(); ++i) {
        QVBoxLayout* layout = pageLayout(Page(i));
        if (!layout)
            continue;
        QList<DraggableFrame*> rows;
        // A row ends the descent; its switches are gathered next from its own layout.
        visitLayout(layout, [&rows](QWidget* w) {
            auto* row = qobject_cast<DraggableFrame*>(w);
            if (row)
                rows << row;
            return !row;
        });
        for (DraggableFrame* row : rows) {
            QList<QCheckBox*> switches;
            visitLayout(row->layout(), [&switches](QWidget* w) {
                // Only the toggle switches, found by object name; sliders and other controls keep
                // their values.
                if (auto* box = qobject_cast<QCheckBox*>(w); box && box->objectName() == QLatin1String("toggle_button"))
                    switches << box;
                return true;
            });
            for (QCheckBox* box : switches) {
                const QVariant def = box->property("settings_default_check_value");
                // A switch with no default property goes off.
                box->setChecked(def.isValid() ? def.toBool() : false);
            }
        }
    }
}

void MainWidget::adjustPosition()
{
    // An ordinary window, once placed, is only nudged back onto its screen; a pop-up or a first
    // placing goes through the area below.
    if (!_popup && _placed) {
        // Where the user put it, pulled back only as far as a taller page needs.
        QScreen* screen = this->screen();
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        const QRect frame = knownFrame();
        QPoint shift;
        // A frame whose bottom is 100 pixels past the available bottom moves up 100; when that
        // would lift its top above the available top, the top is aligned instead, so the top wins
        // on a too-tall window.
        if (frame.bottom() > available.bottom())
            shift.ry() = available.bottom() - frame.bottom();
        if (frame.top() + shift.y() < available.top())
            shift.ry() = available.top() - frame.top();
        if (frame.right() > available.right())
            shift.rx() = available.right() - frame.right();
        // Likewise the left edge wins over the right on a too-wide window.
        if (frame.left() + shift.x() < available.left())
            shift.rx() = available.left() - frame.left();
        if (!shift.isNull())
            move(pos() + shift);
        return;
    }
    const QRect area = _services.placingArea ? _services.placingArea(this) : QRect();
    // Without an area the pop-up goes to the top right corner of the screen under the cursor.
    if (area.isNull()) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
        // right() is the last column, so right() + 1 - width() puts the window's right edge on it.
        move(available.right() + 1 - width(), available.top());
        return;
    }
    // The panel starts at the area's left edge, inside the shadow margin.
    move(area.left() - (_opaque ? 0 : 30), area.top());
}

void MainWidget::adjustPageSize()
{
    auto* scroll = qobject_cast<QScrollArea*>(_mainStack->currentWidget());
    if (!scroll || !scroll->widget() || !scroll->widget()->layout())
        return;
    // The page's asked height, read from its layout property.
    const int wanted = scroll->widget()->layout()->property("settings_height").toInt();
    // Staggered timers: the height is set first, then geometry, repaint and placing follow 10 ms
    // apart each.
    QTimer::singleShot(25, this, [this, wanted] {
        int h = wanted;
        if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
            const QRect available = screen->availableGeometry();
            // An ordinary window's title bar and border take room too.
            const int frame = _popup ? 0 : knownFrame().height() - height();
            if (available.isValid())
                h = qMin(h, available.height() - frame);
        }
        // What placeOnceSettled waits for the real height to reach.
        _pageHeight = h;
        setFixedHeight(h);
    });
    QTimer::singleShot(35, this, [this] { updateGeometry(); });
    QTimer::singleShot(45, this, [this] { update(); });
    QTimer::singleShot(55, this, [this] { placeOnceSettled(kSettleTries); });
}

QRect MainWidget::knownFrame() const
{
    // While the window manager still builds its frame, Qt may take the
    // frame's first 1x1 size for it, and keep it: then only the window itself is known.
    const QRect frame = frameGeometry();
    return frame.contains(geometry()) ? frame : geometry();
}

void MainWidget::placeOnceSettled(int triesLeft)
{
    // Right after mapping, Qt may still hold the size the window manager
    // reported before it took in the page's height, and a frame it read
    // while building it. Placed on those, an ordinary window would keep the
    // place its first, shorter size fitted: it waits for the real ones, and
    // after a while places with what it has.
    const bool settled = height() == _pageHeight && frameGeometry().contains(geometry());
    // A pop-up, an already placed window, a hidden one or a settled one places at once; only a
    // newly shown ordinary window waits, one try less on each retry.
    if (!_popup && !_placed && isVisible() && !settled && triesLeft > 0) {
        QTimer::singleShot(kSettleRetryMs, this, [this, triesLeft] { placeOnceSettled(triesLeft - 1); });
        return;
    }
    adjustPosition();
    // Shown at its page's height: an ordinary window now stays where the user puts it.
    if (isVisible())
        _placed = true;
}

void MainWidget::forwardMouseWheelEvent(QWheelEvent* event)
{
    auto* scroll = qobject_cast<QScrollArea*>(_mainStack->currentWidget());
    if (!scroll || !event)
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    const QPointF global = event->globalPosition();
    // A copy aimed at the scroll bar, in its coordinates, so a wheel turned anywhere over the
    // window scrolls the current page.
    auto* forwarded = new QWheelEvent(bar->mapFromGlobal(global), global, event->pixelDelta(), event->angleDelta(),
                                      event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                                      Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
    // postEvent takes ownership of the copy and deletes it after delivery.
    QCoreApplication::postEvent(bar, forwarded);
}

void MainWidget::setVisible(bool visible)
{
    // Placed before mapping so it does not appear first at a default place; showEvent places again
    // once shown.
    if (visible && !isVisible())
        adjustPosition();
    QWidget::setVisible(visible);
}

void MainWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The preview learns the window shows before the camera is restarted.
    _preview->setWindowVisible(true);
    adjustPosition();
    _preview->restartCamera();
    raise();
    activateWindow();
    // OtherFocusReason clears any focus ring left from before.
    setFocus(Qt::OtherFocusReason);
    gui::forceWindowToBeInFront(winId());
    // Also re-caps the height for the screen the cursor is on now.
    adjustPageSize();
}

void MainWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _preview->setWindowVisible(false);
    _preview->reconnectCamera(-1, QString());
}

void MainWidget::changeEvent(QEvent* event)
{
    // The service hears of a desktop theme change before the base class handles it.
    if (event->type() == QEvent::ThemeChange && _services.themeChanged)
        _services.themeChanged();
    QWidget::changeEvent(event);
}

void MainWidget::keyPressEvent(QKeyEvent* event)
{
    // Escape puts the pop-up away, as a menu; the tray brings it back. An
    // ordinary window has nothing to bring it back by.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && _popup) {
        hide();
        event->accept();
        return;
    }
    // Escape with modifiers, Escape on an ordinary window and every other key go on to the base
    // class.
    QWidget::keyPressEvent(event);
}

void MainWidget::updateTabOrder()
{
    // Rows are built after the footer and move when dragged: without this,
    // Tab would follow the order they were made in.
    QList<QWidget*> chain;
    // The tabs come first in the Tab chain.
    for (QAbstractButton* tab : _tabGroup->buttons())
        chain << tab;
    // The controls Tab stops at, in the order they are laid out.
    for (int i = 0; i < _mainStack->count(); ++i)
        visitLayout(pageLayout(Page(i)), [&chain](QWidget* w) {
            // A Tab stop ends the descent, so controls inside it are not chained separately.
            const bool stop = w->focusPolicy() & Qt::TabFocus;
            if (stop)
                chain << w;
            return !stop;
        });
    // Quit and Reset close the chain.
    for (const char* name : {"quitButton", "resetButton"})
        if (auto* button = findChild<QPushButton*>(QLatin1String(name)))
            chain << button;
    // Neighbours are chained pairwise, so Tab runs through tabs, then each page's controls in
    // layout order, then Quit and Reset.
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

// ---- Pages and row order ----------------------------------------------------

bool MainWidget::updatePage(Page page, const QList<QString>& defaults, PageBuilder builder)
{
    QVBoxLayout* layout = pageLayout(page);
    if (!layout)
        return false;
    const QString key = layout->property("settings_name").toString();
    QStringList order = defaults;
    // The defaults when nothing is stored under the key.
    if (_services.settings)
        order = _services.settings->getValue(key, QStringList(defaults)).toStringList();
    // A stored Camera order of Zoom, Focus becomes Zoom, Focus, Background Blur, Sharpness,
    // Contrast.
    for (const QString& name : defaults)
        if (!order.contains(name))
            order << name;
    // Measured before building: only the first build adds the spacer, and the result tells the
    // caller the page was new.
    const bool wasEmpty = layout->count() == 0;
    if (builder)
        builder(layout, order);
    // The store saves a drag's changes a few times a second; where it ends goes at once.
    if (_services.settings && layout->parentWidget()) {
        // UniqueConnection keeps a rebuild from connecting a slider twice.
        for (QSlider* slider : layout->parentWidget()->findChildren<QSlider*>())
            connect(slider, &QSlider::sliderReleased, _services.settings, &BaseSettings::flush, Qt::UniqueConnection);
    }
    // Only a page left with no item at all gets the note; after the first build the spacer counts
    // as one.
    if (layout->count() == 0)
        addWarningFrame(layout, QStringLiteral("This device doesn't seem to be compatible."));
    if (wasEmpty)
        layout->addSpacerItem(new QSpacerItem(1, 10000, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // Rows just built join the Tab chain.
    updateTabOrder();
    return wasEmpty;
}

MainWidget::PageBuilder MainWidget::pageBuilder(Page page)
{
    return [this, page](QVBoxLayout* layout, const QList<QString>& names) {
        for (const QString& name : names) {
            const std::optional<RowSpec> spec = rowSpec(page, name);
            // Names this page has no row for are skipped.
            if (!spec)
                continue;
            switch (spec->maker) {
            case RowMaker::Slider:
                _controlRows->addSliderRow(layout, name);
                break;
            case RowMaker::Volume:
                _audioRows->addVolumeRow(layout, name, {spec->icon, spec->secondIcon}, spec->title);
                break;
            case RowMaker::Audio:
                _audioRows->addFilterRow(layout, name, spec->icon, spec->title, spec->group);
                break;
            case RowMaker::Logo:
                _overlayRows->addLogoRow(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::Text:
                _overlayRows->addTextRow(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::General:
                _generalRows->addGeneralRow(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::AppInfo:
                _generalRows->addAppInfoRow(layout, name, spec->icon, spec->title);
                break;
            }
        }
    };
}

void MainWidget::updateSlidersPage()
{
    updatePage(Sliders, defaultRowNames(Sliders), pageBuilder(Sliders));
}

void MainWidget::updateCameraPage()
{
    updatePage(Camera, defaultRowNames(Camera), pageBuilder(Camera));
}

void MainWidget::updateAudioPage()
{
    updatePage(Audio, defaultRowNames(Audio), pageBuilder(Audio));
}

void MainWidget::updateOverlaysPage()
{
    updatePage(Overlays, defaultRowNames(Overlays), pageBuilder(Overlays));
}

void MainWidget::updateSettingsPage()
{
    updatePage(Settings, defaultRowNames(Settings), pageBuilder(Settings));
}

void MainWidget::updateAllPages()
{
    _preview->forgetLastFrame();
    updateSlidersPage();
    updateCameraPage();
    updateAudioPage();
    updateOverlaysPage();
    updateSettingsPage();
}

void MainWidget::reorderSettings(QVBoxLayout* layout, DraggableFrame* original, DraggableFrame* target)
{
    if (!layout)
        return;
    // The target's index is taken before removing: on A, B, C, dropping A on C gives B, C, A,
    // while C on A gives C, A, B.
    const int i = target ? layout->indexOf(target) : -1;
    // Both rows must be in this layout; otherwise the current order is only saved again.
    if (original && i >= 0 && i < layout->count() && layout->indexOf(original) >= 0) {
        layout->removeWidget(original);
        layout->insertWidget(i, original);
    }
    QStringList names;
    for (int k = 0; k < layout->count(); ++k) {
        QWidget* w = layout->itemAt(k)->widget();
        if (!w)
            continue;
        // Only widgets with a setting_name count; spacers and nested layouts stay out of the
        // stored order.
        const QVariant name = w->property("setting_name");
        if (name.isValid())
            names << name.toString();
    }
    const QString key = layout->property("settings_name").toString();
    if (_services.settings)
        _services.settings->setValueLocked(key, names);
    qDebug() << "saving settings order ofr " << key << ": " << names;
    // Tab follows the new row order.
    updateTabOrder();
}

// ---- The preview and the update row -----------------------------------------

RenderFrame* MainWidget::renderFrame() const
{
    return _preview->renderFrame();
}

QPushButton* MainWidget::updateButton() const
{
    return _generalRows->updateButton();
}

void MainWidget::onUpdaterStarted()
{
    qDebug() << "MainWidget::onUpdaterStarted";
    // The button is disabled while the check runs.
    _generalRows->showChecking();
}

void MainWidget::onUpdaterFinished()
{
    qDebug() << "MainWidget::onUpdaterFinished";
    _generalRows->showIdle();
}

void MainWidget::onDownloadProcessStarted()
{
    qDebug() << "MainWidget::onDownloadProcessStarted";
    // Shows 0% until the first progress arrives.
    _generalRows->showDownloading(0);
}

void MainWidget::onDownloadProgress(float percent)
{
    qDebug() << "MainWidget::onDownloadProgress";
    _generalRows->showDownloading(percent);
}

void MainWidget::onDownloadProcessFinished()
{
    qDebug() << "MainWidget::onDownloadProcessFinished";
    // The button can be clicked again.
    _generalRows->showIdle();
}
