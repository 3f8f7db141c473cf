#include "gui/MainWidget.h"

#include "core/Version.h"
#include "gui/Theme.h"
#include "core/Worker.h"
#include "gui/BlockingTask.h"
#include "gui/Dialogs.h"
#include "gui/DraggableFrame.h"
#include "gui/FontFamilyWidget.h"
#include "gui/FindChildInLayout.h"
#include "gui/RenderFrame.h"
#include "gui/SettingRows.h"
#include "gui/Toolkit.h"
#include "media/CameraGrabber.h"
#include "media/CameraSetting.h"
#include "media/ImageOverlaySP.h"
#include "media/PostProcessor.h"
#include "media/VMic.h"
#include "platform/InstallRoot.h"
#include "platform/Platform.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMetaEnum>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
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

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct MainWidget::FrameGuard {
    std::mutex mutex;
    bool alive = true;
    MainWidget* window = nullptr;
    RenderFrame* renderFrame = nullptr;
    CameraGrabber* grabber = nullptr;
    BaseSettings* settings = nullptr;
    // The window's clock, also read on the grabber's task thread.
    std::function<qint64()> now;
    std::atomic<bool> visible{false};
    std::atomic<qint64> lastFrameTime{0};
    // Written and read on the grabber's task thread only.
    std::shared_ptr<QImage> frame = std::make_shared<QImage>();
};

namespace {

constexpr int kPageHeight = 785;
constexpr int kSettingsPageHeight = 920;
const char* const kSpinner = "spinner";
const char* const kConnecting = "connecting to device...";

qint64 wallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// ---- Pure decisions ---------------------------------------------------------

MainWidget::TickAction MainWidget::tickDecision(const TickState& s)
{
    if (!s.running) {
        if (s.visible && s.now - s.lastRestartTime >= kStaleMs)
            return TickAction::RestartCamera;
        return TickAction::None;
    }
    if (!s.lowPower) {
        if (!s.previewing)
            return TickAction::ResumePreview;
        if (s.lastFrameTime == 0 || s.now - s.lastFrameTime >= kStaleMs)
            return TickAction::ShowSpinner;
        return TickAction::None;
    }
    return s.previewing ? TickAction::PauseForLowPower : TickAction::ShowLowPower;
}

QString MainWidget::pageKey(Page page)
{
    return QString::fromLatin1(QMetaEnum::fromType<Page>().valueToKey(page));
}

QList<QString> MainWidget::defaultRowNames(Page page)
{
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
        return slider({"Rotation", "Angle", "Home Voltage"});
    }
    return std::nullopt;
}

// ---- Construction -----------------------------------------------------------

MainWidget::MainWidget(const Services& services, QWidget* parent)
    : QWidget(parent)
    , _services(services)
    , _guard(std::make_shared<FrameGuard>())
{
    _workerContext = new QObject;
    _worker = Worker::create(_workerContext, true);
    _timer = new QTimer(this);
    _movie = new QMovie(this);
    _guard->window = this;
    _guard->grabber = _services.grabber;
    _guard->settings = _services.settings;
    _guard->now = _services.now;

    setWindowTitle(QString::fromLatin1(core::kAppTitle));
    // A tool window: on top, no taskbar entry where the window manager honours it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Without a compositor transparent pixels show black: an opaque panel then.
    _opaque = _services.desktopComposites && !_services.desktopComposites();
    setAttribute(Qt::WA_TranslucentBackground, !_opaque);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFont(Theme::mainFont());
    setObjectName(QStringLiteral("MainWidget"));
    setStyleSheet(QStringLiteral("#MainWidget { background: transparent; border: none; }"));

    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setStackingMode(QStackedLayout::StackAll);

    auto* shadowLayer = new QFrame(this);
    shadowLayer->setObjectName(QStringLiteral("ShadowLayer"));
    if (_opaque) {
        QColor panel = Theme::color(Theme::PopupBackground);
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

    if (_services.grabber)
        connect(_services.grabber, &CameraGrabber::onNewFrameAvailable, _workerContext,
                [guard = _guard] {
                    // On the window's task thread; the window may be gone. The
                    // grabber and the store outlive it; the store's lock is
                    // not taken under the guard's.
                    CameraGrabber* grabber = nullptr;
                    BaseSettings* settings = nullptr;
                    {
                        std::lock_guard<std::mutex> lock(guard->mutex);
                        if (!guard->alive || !guard->grabber)
                            return;
                        grabber = guard->grabber;
                        settings = guard->settings;
                    }
                    if (settings && settings->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode).toBool())
                        return;
                    std::weak_ptr<FrameGuard> weak = guard;
                    grabber->getFrame(guard->frame, [weak](bool ok) {
                        if (!ok)
                            return;
                        std::shared_ptr<FrameGuard> g = weak.lock();
                        if (!g)
                            return;
                        std::lock_guard<std::mutex> lock(g->mutex);
                        if (!g->alive)
                            return;
                        // Stamped before the spinner stops, so no tick in between restarts it.
                        const bool hasFrame = !g->frame->isNull();
                        if (hasFrame)
                            g->lastFrameTime = g->now ? g->now() : wallClock();
                        // Ends the spinner; queued to the window, dropped if it is deleted meanwhile.
                        QMetaObject::invokeMethod(
                            g->window, [w = g->window] { w->_movie->stop(); }, Qt::QueuedConnection);
                        if (!hasFrame)
                            return;
                        if (g->visible)
                            g->renderFrame->onNewFrame(*g->frame, false);
                    });
                });

    createUi();
    _guard->renderFrame = _renderFrame;

    _mainStack->setCurrentIndex(0);
    _mainStack->setFocus(Qt::PopupFocusReason);
    if (_mainStack->hasFocus())
        qDebug() << "Successfully set focus on main stack";
    else
        qWarning() << "Unable to set focus on main stack";

    _guard->lastFrameTime = 0;
    _lastRestartTime = now();

    connect(_timer, &QTimer::timeout, this, &MainWidget::housekeepingTick);
    _timer->start(_services.tickIntervalMs);
    connect(_movie, &QMovie::frameChanged, this, &MainWidget::onMovieFrame);
    if (_services.connectUpdateRelay)
        _services.connectUpdateRelay(this);
}

MainWidget::~MainWidget()
{
    {
        std::lock_guard<std::mutex> lock(_guard->mutex);
        _guard->alive = false;
    }
    _timer->stop();
    _movie->stop();
    qDebug() << "MainWidget DCTOR!";
    // Ends the task thread before its context object goes.
    _worker.reset();
    delete _workerContext;
}

void MainWidget::createUi()
{
    _renderFrame = new RenderFrame;
    _renderFrame->setFixedSize(320, 180);
    ShadowParams params = _renderFrame->shadowParams();
    params.backgroundColor = Theme::color(Theme::WindowBackground);
    params.shadowOpacity = 0.9f;
    params.shadowAlpha = 0.35f;
    _renderFrame->setShadowParams(params);
    setFixedWidth(_renderFrame->width() + 72);
    _mainLayout->addWidget(_renderFrame, 0, Qt::AlignHCenter);

    _cameraCombo = new QComboBox;
    _cameraCombo->setVisible(false);
    _cameraCombo->addItem(tr("Choose camera"), QVariantList{-1, QString()});
    const QStringList devices = _services.grabber ? _services.grabber->getDevicesList() : QStringList();
    for (int i = 0; i < devices.size(); ++i)
        if (devices.at(i).contains(QLatin1String("Tessary vCam"), Qt::CaseInsensitive))
            _cameraCombo->addItem(devices.at(i), QVariantList{i, devices.at(i)});
    // Without a grabber (the components never started) there is nothing to check.
    if (_services.grabber && _cameraCombo->count() < 2) {
        // Without the virtual camera there is nothing to show; the application
        // ends through its normal shutdown, reporting the failure.
        _noVirtualCamera = true;
        if (_services.showMessage)
            _services.showMessage(tr("Unable to find or open Tessary vCamera!"), QString(), tr("Ok"), QString());
        if (_services.shutdown) {
            auto shutdown = _services.shutdown;
            QTimer::singleShot(0, qApp, [shutdown] { shutdown(1); });
        }
    }
    gui::setComboBoxStyle(_cameraCombo, 360);
    _mainLayout->addWidget(_cameraCombo, 0, Qt::AlignTop);
    connect(_cameraCombo, &QComboBox::currentIndexChanged, this, [this] { restartCamera(); });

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
    styleButton(quit);
    footerLayout->addWidget(quit, 0, Qt::AlignCenter);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (_services.shutdown)
            _services.shutdown(0);
    });
    auto* reset = new QPushButton(tr("Reset"));
    reset->setObjectName(QStringLiteral("resetButton"));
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

    if (_cameraCombo->count() >= 2) {
        const QSignalBlocker block(_cameraCombo);
        _cameraCombo->setCurrentIndex(1);
    }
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
    layout->addStretch(1000);
    for (const auto& tab : tabs) {
        auto* button = new QPushButton;
        button->setObjectName(QStringLiteral("tab_") + pageKey(tab.page));
        button->setCheckable(true);
        button->setChecked(tab.page == Sliders);
        _tabGroup->addButton(button, tab.page);
        gui::setCheckableButtonIconStyle(button, 20, QString::fromLatin1(tab.icon), Theme::colorStr(Theme::Text),
                                         Theme::colorStr(Theme::Accent), 10);
        layout->addWidget(button, 0, Qt::AlignCenter);
    }
    layout->addStretch(1000);

    connect(_tabGroup, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool checked) {
        if (!checked)
            return;
        _mainStack->setCurrentIndex(_tabGroup->checkedId());
        adjustPageSize();
    });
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
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    return scroll;
}

QWidget* MainWidget::createPage(Page page, int height)
{
    QFrame* frame = createTransparentFrame();
    QScrollArea* scroll = createTransparentScrollFrame();
    scroll->setWidget(frame);
    frame->layout()->setProperty("settings_name", pageKey(page));
    frame->layout()->setProperty("settings_height", height);
    return scroll;
}

void MainWidget::addPage(QWidget* page)
{
    const QString name = QStringLiteral("page%1").arg(_mainStack->count() + 1);
    page->setObjectName(name);
    page->setStyleSheet(page->styleSheet() + QStringLiteral("#%1 { background: transparent; border: none; } ").arg(name));
    _mainStack->addWidget(page);
}

QVBoxLayout* MainWidget::pageLayout(Page page) const
{
    auto* scroll = qobject_cast<QScrollArea*>(_mainStack->widget(page));
    if (!scroll || !scroll->widget())
        return nullptr;
    return qobject_cast<QVBoxLayout*>(scroll->widget()->layout());
}

// ---- Window behaviour -------------------------------------------------------

QFrame* MainWidget::addWarningFrame(QVBoxLayout* layout, QString text)
{
    auto* frame = gui::findChildInLayout<QFrame>(layout, QStringLiteral("warning_frame"));
    auto* label = gui::findChildInLayout<QLabel>(layout, QStringLiteral("warning_frame_text"));
    if (label) {
        label->setText(text);
        return nullptr;
    }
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
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    inner->addWidget(label);
    outer->addWidget(frame);
    layout->addLayout(outer);
    return frame;
}

namespace {

// Every row frame of a layout tree, depth first.
void collectRows(QLayout* layout, QList<DraggableFrame*>& rows)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (auto* row = qobject_cast<DraggableFrame*>(w))
                rows << row;
            else
                collectRows(w->layout(), rows);
        } else {
            collectRows(item->layout(), rows);
        }
    }
}

// Every switch named "toggle_button" of a layout tree, depth first.
void collectSwitches(QLayout* layout, QList<QCheckBox*>& switches)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) {
            if (auto* box = qobject_cast<QCheckBox*>(w); box && box->objectName() == QLatin1String("toggle_button"))
                switches << box;
            collectSwitches(w->layout(), switches);
        } else {
            collectSwitches(item->layout(), switches);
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
        collectRows(layout, rows);
        for (DraggableFrame* row : rows) {
            QList<QCheckBox*> switches;
            collectSwitches(row->layout(), switches);
            for (QCheckBox* box : switches) {
                const QVariant def = box->property("settings_default_check_value");
                box->setChecked(def.isValid() ? def.toBool() : false);
            }
        }
    }
}

void MainWidget::adjustPosition()
{
    const QRect area = _services.placingArea ? _services.placingArea(this) : QRect();
    if (area.isNull()) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            return;
        const QRect available = screen->availableGeometry();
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
    const int wanted = scroll->widget()->layout()->property("settings_height").toInt();
    QTimer::singleShot(25, this, [this, wanted] {
        int h = wanted;
        if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
            const QRect available = screen->availableGeometry();
            if (available.isValid())
                h = qMin(h, available.height());
        }
        setFixedHeight(h);
    });
    QTimer::singleShot(35, this, [this] { updateGeometry(); });
    QTimer::singleShot(45, this, [this] { update(); });
    QTimer::singleShot(55, this, [this] { adjustPosition(); });
}

void MainWidget::forwardMouseWheelEvent(QWheelEvent* event)
{
    auto* scroll = qobject_cast<QScrollArea*>(_mainStack->currentWidget());
    if (!scroll || !event)
        return;
    QScrollBar* bar = scroll->verticalScrollBar();
    const QPointF global = event->globalPosition();
    auto* forwarded = new QWheelEvent(bar->mapFromGlobal(global), global, event->pixelDelta(), event->angleDelta(),
                                      event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                                      Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
    QCoreApplication::postEvent(bar, forwarded);
}

void MainWidget::setVisible(bool visible)
{
    if (visible && !isVisible())
        adjustPosition();
    QWidget::setVisible(visible);
}

void MainWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _guard->visible = true;
    if (_movie->state() == QMovie::Paused)
        _movie->setPaused(false);
    adjustPosition();
    restartCamera();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    gui::forceWindowToBeInFront(winId());
    adjustPageSize();
}

void MainWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _guard->visible = false;
    reconnectCamera(-1, QString());
}

void MainWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ThemeChange && _services.themeChanged)
        _services.themeChanged();
    QWidget::changeEvent(event);
}

// ---- Pages and row order ----------------------------------------------------

bool MainWidget::updatePage(Page page, const QList<QString>& defaults, PageBuilder builder)
{
    QVBoxLayout* layout = pageLayout(page);
    if (!layout)
        return false;
    const QString key = layout->property("settings_name").toString();
    QStringList order = defaults;
    if (_services.settings)
        order = _services.settings->getValue(key, QStringList(defaults)).toStringList();
    for (const QString& name : defaults)
        if (!order.contains(name))
            order << name;
    const bool wasEmpty = layout->count() == 0;
    if (builder)
        builder(layout, order);
    // The store saves a drag's changes a few times a second; where it ends goes at once.
    if (_services.settings && layout->parentWidget()) {
        for (QSlider* slider : layout->parentWidget()->findChildren<QSlider*>())
            connect(slider, &QSlider::sliderReleased, _services.settings, &BaseSettings::flush, Qt::UniqueConnection);
    }
    if (layout->count() == 0)
        addWarningFrame(layout, QStringLiteral("This device doesn't seem to be compatible."));
    if (wasEmpty)
        layout->addSpacerItem(new QSpacerItem(1, 10000, QSizePolicy::Minimum, QSizePolicy::Expanding));
    return wasEmpty;
}

MainWidget::PageBuilder MainWidget::pageBuilder(Page page)
{
    return [this, page](QVBoxLayout* layout, const QList<QString>& names) {
        for (const QString& name : names) {
            const std::optional<RowSpec> spec = rowSpec(page, name);
            if (!spec)
                continue;
            switch (spec->maker) {
            case RowMaker::Slider:
                addSliderSettingLayout(layout, name);
                break;
            case RowMaker::Volume:
                addVolumeSettingLayout(layout, name, {spec->icon, spec->secondIcon}, spec->title);
                break;
            case RowMaker::Audio:
                addAudioSettingLayout(layout, name, spec->icon, spec->title, spec->group);
                break;
            case RowMaker::Logo:
                addLogoSettingLayout(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::Text:
                addTextSettingLayout(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::General:
                addSettingLayout(layout, name, spec->icon, spec->title);
                break;
            case RowMaker::AppInfo:
                addAppInfoAndUpdateLayout(layout, name, spec->icon, spec->title);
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
    _guard->lastFrameTime = 0;
    updateSlidersPage();
    updateCameraPage();
    updateAudioPage();
    updateOverlaysPage();
    updateSettingsPage();
}

void MainWidget::reorderOnDrop(QVBoxLayout* layout, DraggableFrame* frame)
{
    connect(frame, &DraggableFrame::onFrameDropped, layout,
            [this, layout](DraggableFrame* original, DraggableFrame* target) {
                reorderSettings(layout, original, target);
            });
}

DraggableFrame* MainWidget::addRowFrame(QVBoxLayout* layout, const QString& frameName, const QString& icon,
                                        const QString& title)
{
    DraggableFrame* frame = gui::createSettingLayoutEx(layout, QStringLiteral(":/assets/") + icon, title);
    frame->setObjectName(frameName);
    reorderOnDrop(layout, frame);
    return frame;
}

void MainWidget::reorderSettings(QVBoxLayout* layout, DraggableFrame* original, DraggableFrame* target)
{
    if (!layout)
        return;
    const int i = target ? layout->indexOf(target) : -1;
    if (original && i >= 0 && i < layout->count() && layout->indexOf(original) >= 0) {
        layout->removeWidget(original);
        layout->insertWidget(i, original);
    }
    QStringList names;
    for (int k = 0; k < layout->count(); ++k) {
        QWidget* w = layout->itemAt(k)->widget();
        if (!w)
            continue;
        const QVariant name = w->property("setting_name");
        if (name.isValid())
            names << name.toString();
    }
    const QString key = layout->property("settings_name").toString();
    if (_services.settings)
        _services.settings->setValueLocked(key, names);
    qDebug() << "saving settings order ofr " << key << ": " << names;
}

// ---- Audio rows -------------------------------------------------------------

namespace {

QString percentText(int v)
{
    return QStringLiteral("%1%").arg(v);
}

// The filter slider's text; with store, the strength is written as the whole
// slider value (the filter divides it).
QString filterStrengthText(BaseSettings* settings, BaseSettings::Settings group, int v, bool store)
{
    if (store && settings)
        settings->setSubSetting(group, BaseSettings::DSP_Strength, v);
    return percentText(v);
}

// The volume slider's text; with store, the microphone's input volume is set.
QString volumeText(VMic* mic, int v, bool store)
{
    if (store && mic)
        mic->setVolume(v, false);
    return percentText(v);
}

QCheckBox* makeRowSwitch()
{
    auto* toggle = new QCheckBox;
    toggle->setFocusPolicy(Qt::NoFocus);
    gui::setButtonIconStyle(toggle, 40, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                            QStringLiteral("transparent"));
    toggle->setObjectName(QStringLiteral("toggle_button"));
    return toggle;
}

QSlider* makeRowSlider()
{
    auto* slider = new QSlider(Qt::Horizontal);
    gui::setSliderStyle(slider, Theme::colorStr(Theme::SliderFill), Theme::colorStr(Theme::SliderGroove),
                        Theme::colorStr(Theme::SliderHandle));
    slider->setFocusPolicy(Qt::NoFocus);
    return slider;
}

QHBoxLayout* appendControlLine(DraggableFrame* frame)
{
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->setContentsMargins(5, 0, 5, 0);
    static_cast<QVBoxLayout*>(frame->layout())->addLayout(line);
    return line;
}

// Text, icon and enabled state of the volume row for its switch: the slider
// works only while the microphone is on.
void showVolumeState(DraggableFrame* frame, const std::pair<QString, QString>& icons)
{
    auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button"));
    auto* slider = frame->findChild<QSlider*>();
    auto* value = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));
    auto* icon = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("icon_label"));
    if (!toggle || !slider || !value || !icon)
        return;
    const bool on = toggle->isChecked();
    gui::enableChildren(frame, on, {toggle});
    value->setText(on ? percentText(slider->value()) : QStringLiteral("Muted"));
    gui::setIconLabel(icon, 15, QStringLiteral(":/assets/") + (on ? icons.first : icons.second), true);
}

} // namespace

void MainWidget::addAudioSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title,
                                       BaseSettings::Settings group)
{
    if (name != title || !layout || !_services.settings)
        return;
    BaseSettings* settings = _services.settings;
    BaseSettings::SettingsMap map;
    if (!settings->getSubSettings(group, map))
        return;
    const QString frameName = QStringLiteral("Setting_") + name;
    if (gui::findChildInLayout<DraggableFrame>(layout, frameName))
        return;

    DraggableFrame* frame = addRowFrame(layout, frameName, icon, title);
    QHBoxLayout* line = appendControlLine(frame);
    auto* valueLabel = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));

    QCheckBox* toggle = makeRowSwitch();
    toggle->setChecked(BaseSettings::getSubSetting(map, BaseSettings::Enabled).toBool());
    if (group == BaseSettings::DSPAGC)
        toggle->setProperty("settings_default_check_value", true);

    QSlider* slider = makeRowSlider();
    slider->setRange(0, 100);
    slider->setValue(BaseSettings::getSubSetting(map, BaseSettings::DSP_Strength).toInt());
    valueLabel->setText(percentText(slider->value()));
    connect(slider, &QSlider::valueChanged, valueLabel, [settings, group, valueLabel](int v) {
        valueLabel->setText(filterStrengthText(settings, group, v, true));
    });

    connect(toggle, &QCheckBox::toggled, frame, [settings, group, frame, toggle, slider, valueLabel](bool checked) {
        settings->setSubSetting(group, BaseSettings::Enabled, checked);
        if (checked)
            emit slider->valueChanged(slider->value());
        else
            valueLabel->setText(QStringLiteral("Off"));
        gui::enableChildren(frame, checked, {toggle});
    });
    QTimer::singleShot(1, toggle, [toggle] { emit toggle->toggled(toggle->isChecked()); });

    line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
    line->addSpacing(10);
    line->addWidget(slider, 0, Qt::AlignVCenter);
}

void MainWidget::addVolumeSettingLayout(QVBoxLayout* layout, QString name, std::pair<QString, QString> icons,
                                        QString title)
{
    if (name != title || !layout)
        return;
    VMic* mic = _services.vMic ? _services.vMic() : nullptr;
    // A failed read leaves the setting as the component filled it: not
    // muted, volume 0 of 0..100.
    CameraSetting mute;
    const bool muteRead = mic && mic->getMute(mute);
    CameraSetting volume;
    const bool volumeRead = mic && mic->getVolume(volume);
    if (!mic) {
        volume.max = 100;
        volume.step = 1;
    }

    const QString frameName = QStringLiteral("Setting_") + name;
    auto* frame = gui::findChildInLayout<DraggableFrame>(layout, frameName);
    if (!frame) {
        frame = addRowFrame(layout, frameName, icons.first, title);
        QHBoxLayout* line = appendControlLine(frame);
        auto* valueLabel = gui::findChildInLayout<QLabel>(frame->layout(), QStringLiteral("value_label"));

        QCheckBox* toggle = makeRowSwitch();
        toggle->setProperty("settings_default_check_value", true);
        toggle->setChecked(!mute.isAuto);

        QSlider* slider = makeRowSlider();
        slider->setRange(int(volume.min), int(volume.max));
        slider->setValue(int(volume.value));
        valueLabel->setText(percentText(slider->value()));
        // Asked at each change: the virtual microphone may come and go.
        const std::function<VMic*()> vMic = _services.vMic;
        connect(slider, &QSlider::valueChanged, valueLabel, [vMic, valueLabel](int v) {
            valueLabel->setText(volumeText(vMic ? vMic() : nullptr, v, true));
        });
        // Only the user's change (or Reset) writes the mute; a refresh never does.
        connect(toggle, &QCheckBox::toggled, frame, [vMic, frame, icons](bool checked) {
            if (VMic* current = vMic ? vMic() : nullptr)
                current->setMute(0, !checked);
            showVolumeState(frame, icons);
        });

        line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
        line->addSpacing(10);
        line->addWidget(slider, 0, Qt::AlignVCenter);
    } else {
        // Shows what the device holds now (a mute or volume changed elsewhere,
        // the level an output start set), writing nothing back; a failed read
        // is unknown and keeps what the row shows.
        auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button"));
        auto* slider = frame->findChild<QSlider*>();
        if (toggle && muteRead) {
            const QSignalBlocker blocker(toggle);
            toggle->setChecked(!mute.isAuto);
        }
        if (slider && volumeRead) {
            const QSignalBlocker blocker(slider);
            slider->setRange(int(volume.min), int(volume.max));
            slider->setValue(int(volume.value));
        }
    }
    // The switch works only while the virtual microphone plays; the slider follows the switch.
    gui::enableChildren(frame, mic && mic->isOutputRunning());
    showVolumeState(frame, icons);
}

// ---- General and app-information rows ---------------------------------------

void MainWidget::addSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title)
{
    if (name != title || !layout || !_services.settings)
        return;
    BaseSettings* settings = _services.settings;
    BaseSettings::SettingsMap map;
    if (!settings->getSubSettings(BaseSettings::General, map))
        return;
    const QString frameName = QStringLiteral("Setting_") + name;
    if (gui::findChildInLayout<DraggableFrame>(layout, frameName))
        return;

    DraggableFrame* frame = addRowFrame(layout, frameName, icon, title);
    auto* lines = static_cast<QVBoxLayout*>(frame->layout());
    lines->setSpacing(0);
    lines->addSpacing(6);

    const auto setLaunchAtLogin = _services.setLaunchAtLogin;
    const struct {
        const char* title;
        BaseSettings::SubSettings key;
        bool resetValue;
        std::function<void(bool)> handler;
    } switches[] = {
        {"Start at login", BaseSettings::StartAtLogin, true,
         [settings, setLaunchAtLogin](bool on) {
             settings->setSubSetting(BaseSettings::General, BaseSettings::StartAtLogin, on);
             if (setLaunchAtLogin)
                 setLaunchAtLogin(on);
         }},
        // The overlays mirror with the preview so that they read the right way round in it.
        {"Mirror preview", BaseSettings::FlipHorizontal, false,
         [settings](bool on) {
             for (auto group : {BaseSettings::LogoOverlay, BaseSettings::TextOverlay, BaseSettings::General})
                 settings->setSubSetting(group, BaseSettings::FlipHorizontal, on);
         }},
        {"Low power mode", BaseSettings::LowPowerMode, false,
         [settings](bool on) { settings->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, on); }},
    };
    for (const auto& s : switches) {
        QCheckBox* toggle = nullptr;
        lines->addLayout(gui::createToggleSetting(QString::fromLatin1(s.title),
                                                  BaseSettings::getSubSetting(map, s.key).toBool(), s.handler, 60,
                                                  &toggle));
        toggle->setProperty("settings_default_check_value", s.resetValue);
    }
}

namespace {

QString appText(const char* text)
{
    return QCoreApplication::translate("App", text);
}

QString downloadingText(float percent)
{
    // Whole percent, truncated: 99.9 is not done yet.
    return appText("Downloading update") + appText(" (%1%)...").arg(int(percent));
}

} // namespace

void MainWidget::addAppInfoAndUpdateLayout(QVBoxLayout* layout, QString name, QString icon, QString title)
{
    if (name != title || !layout)
        return;
    const QString frameName = QStringLiteral("Setting_") + name;
    if (gui::findChildInLayout<DraggableFrame>(layout, frameName))
        return;

    DraggableFrame* frame = addRowFrame(layout, frameName, icon, title);
    auto* lines = static_cast<QVBoxLayout*>(frame->layout());
    lines->setSpacing(0);
    lines->addSpacing(15);

    auto* appTitle = new QLabel(QString::fromLatin1(core::kAppTitle));
    appTitle->setObjectName(QStringLiteral("app_title_label"));
    gui::setTextEditTitleStyle(appTitle, Theme::colorStr(Theme::Text), gui::gts(gui::TextSize::Small),
                               QStringLiteral("400"), QStringLiteral("0px solid gray"), QStringLiteral("transparent"));
    appTitle->setAlignment(Qt::AlignCenter);
    lines->addWidget(appTitle, 0, Qt::AlignCenter);
    lines->addSpacing(15);

    auto* update = new QPushButton(appText("Check for updates"));
    update->setObjectName(QStringLiteral("update_button"));
    gui::setTextButtonStyle(update, gui::gts(gui::TextSize::Small), Theme::colorStr(Theme::UpdateButtonText),
                            QStringLiteral("400"), QStringLiteral("6px 22px 6px 22px"),
                            Theme::colorStr(Theme::UpdateButtonBackground), QStringLiteral("transparent"), false);
    lines->addWidget(update, 0, Qt::AlignCenter);
    lines->addSpacing(10);
    _updateButton = update;
    connect(update, &QPushButton::clicked, this, [this] {
        // Before the update manager exists nothing can be asked.
        const std::optional<bool> started = _services.checkForUpdate ? _services.checkForUpdate() : std::nullopt;
        if (started && !*started && _services.showMessage)
            _services.showMessage(appText("There is already an update check in progress."), QString(), appText("Ok"),
                                  QString());
    });

    auto* uninstall = new QPushButton(appText("Uninstall"));
    uninstall->setObjectName(QStringLiteral("uninstall_button"));
    gui::setTextButtonStyle(uninstall, gui::gts(gui::TextSize::Small), Theme::colorStr(Theme::ButtonText),
                            QStringLiteral("500"), QStringLiteral("6px 22px 6px 22px"), QStringLiteral("transparent"),
                            QStringLiteral("transparent"), true);
    lines->addWidget(uninstall, 0, Qt::AlignCenter);
    connect(uninstall, &QPushButton::clicked, this, [this] {
        // The box and the wait run event loops that may delete the window:
        // everything needed afterwards is copied first.
        const Services services = _services;
        const QPointer<MainWidget> self(this);
        if (!services.showMessage
            || !services.showMessage(appText("Are you sure you want to completely uninstall the application?"),
                                     appText("No"), appText("Yes"), QString()))
            return;
        const bool removed = services.uninstall && BlockingTask::run(self.data(), services.uninstall);
        if (removed && !(services.isInstalled && services.isInstalled())) {
            // Nothing is left to run for: the devices it fed are gone.
            if (services.shutdown)
                services.shutdown(0);
            return;
        }
        const QString root = platform::services()->installRoot->rootPath();
        services.showMessage(appText("There was an error while trying to uninstall the app from %1.").arg(root)
                                 + QStringLiteral("<br>")
                                 + appText("Please try to remove it manually from the %1 folder.").arg(root),
                             QString(), appText("Ok"), QString());
    });
}

void MainWidget::showUpdateState(const QString& text, bool enabled)
{
    if (_updateButton) {
        _updateButton->setText(text);
        _updateButton->setEnabled(enabled);
    }
}

void MainWidget::onUpdaterStarted()
{
    qDebug() << "MainWidget::onUpdaterStarted";
    showUpdateState(appText("Checking for update..."), false);
}

void MainWidget::onUpdaterFinished()
{
    qDebug() << "MainWidget::onUpdaterFinished";
    showUpdateState(appText("Check for update"), true);
}

void MainWidget::onDownloadProcessStarted()
{
    qDebug() << "MainWidget::onDownloadProcessStarted";
    showUpdateState(downloadingText(0), false);
}

void MainWidget::onDownloadProgress(float percent)
{
    qDebug() << "MainWidget::onDownloadProgress";
    showUpdateState(downloadingText(percent), false);
}

void MainWidget::onDownloadProcessFinished()
{
    qDebug() << "MainWidget::onDownloadProcessFinished";
    showUpdateState(appText("Check for update"), true);
}

// ---- Slider rows ------------------------------------------------------------

namespace {

// The row handler's copy of the control's record, kept with the row frame so
// that a refresh can bring it up to date.
class SliderRowRecord : public QObject {
public:
    SliderRowRecord(std::shared_ptr<CameraSetting> record, QObject* parent)
        : QObject(parent)
        , record(std::move(record))
    {
        setObjectName(QStringLiteral("slider_row_record"));
    }
    const std::shared_ptr<CameraSetting> record;
};

SliderRowRecord* sliderRowRecord(DraggableFrame* frame)
{
    const QList<QObject*> children = frame->children();
    for (QObject* child : children)
        if (auto* r = dynamic_cast<SliderRowRecord*>(child))
            return r;
    return nullptr;
}

template <typename Component>
struct ControlBinding {
    const char* control;
    bool (Component::*get)(CameraSetting&);
    bool (Component::*set)(long, bool);
    void (Component::*changed)(long, bool);
};

// Forwards a component's change signal (long, bool) to the row frame; the
// value is narrowed to the slider's int.
template <typename Component>
void forwardChange(Component* component, void (Component::*changed)(long, bool), DraggableFrame* frame)
{
    QObject::connect(component, changed, frame,
                     [frame](long value, bool isAuto) { emit frame->onValueHasExternallyChanged(int(value), isAuto); });
}

} // namespace

bool MainWidget::cameraRunning() const
{
    return _services.grabber && _services.grabber->isRunning();
}

std::optional<gui::SliderControl> MainWidget::sliderControl(const gui::SliderRowEntry& entry)
{
    if (_services.sliderControl)
        return _services.sliderControl(entry);
    gui::SliderControl c;
    if (entry.component == gui::SliderComponent::Grabber) {
        using G = CameraGrabber;
        static const ControlBinding<G> bindings[] = {
            {"WhiteBalance", &G::getWhiteBalance, &G::setWhiteBalance, &G::onWhiteBalance},
            {"Brightness", &G::getBrightness, &G::setBrightness, &G::onBrightness},
            {"Saturation", &G::getSaturation, &G::setSaturation, &G::onSaturation},
            {"Exposure", &G::getExposure, &G::setExposure, &G::onExposure},
            {"BacklightCompensation", &G::getBacklightCompensation, &G::setBacklightCompensation,
             &G::onBacklightCompensation},
            {"Zoom", &G::getZoom, &G::setZoom, &G::onZoom},
            {"Sharpness", &G::getSharpness, &G::setSharpness, &G::onSharpness},
            {"Contrast", &G::getContrast, &G::setContrast, &G::onContrast},
            {"Focus", &G::getFocus, &G::setFocus, &G::onFocus},
            {"PowerLine", &G::getPowerLine, &G::setPowerLine, &G::onPowerLine},
        };
        for (const auto& b : bindings) {
            if (entry.control != QLatin1String(b.control))
                continue;
            const QPointer<CameraGrabber> g = _services.grabber;
            c.get = [g, b](CameraSetting& s) { return g && (g->*b.get)(s); };
            c.set = [g, b](long v, bool a) { return g && (g->*b.set)(v, a); };
            c.connectChange = [g, b](DraggableFrame* frame) {
                if (g)
                    forwardChange(g.data(), b.changed, frame);
            };
            c.emitChange = [g, b](long v, bool a) {
                if (g)
                    (g->*b.changed)(v, a);
            };
            return c;
        }
        return std::nullopt;
    }
    using P = PostProcessor;
    static const ControlBinding<P> bindings[] = {
        {"SkinTone", &P::getSkinTone, &P::setSkinTone, &P::onSkinTone},
        {"BackgroundBlur", &P::getBackgroundBlur, &P::setBackgroundBlur, &P::onBackgroundBlur},
        {"CameraRotation", &P::getCameraRotation, &P::setCameraRotation, &P::onCameraRotation},
        {"FineCameraRotation", &P::getFineCameraRotation, &P::setFineCameraRotation, &P::onFineCameraRotation},
    };
    for (const auto& b : bindings) {
        if (entry.control != QLatin1String(b.control))
            continue;
        // The chain is held only for the length of each call.
        const auto chain = _services.postProcessor;
        auto current = [chain] { return chain ? chain() : std::shared_ptr<PostProcessor>(); };
        c.get = [current, b](CameraSetting& s) {
            const std::shared_ptr<PostProcessor> p = current();
            return p && (p.get()->*b.get)(s);
        };
        c.set = [current, b](long v, bool a) {
            const std::shared_ptr<PostProcessor> p = current();
            return p && (p.get()->*b.set)(v, a);
        };
        c.connectChange = [current, b](DraggableFrame* frame) {
            if (const std::shared_ptr<PostProcessor> p = current())
                forwardChange(p.get(), b.changed, frame);
        };
        c.emitChange = [current, b](long v, bool a) {
            if (const std::shared_ptr<PostProcessor> p = current())
                (p.get()->*b.changed)(v, a);
        };
        return c;
    }
    return std::nullopt;
}

void MainWidget::addSliderSettingLayout(QVBoxLayout* layout, QString name)
{
    const std::optional<gui::SliderRowEntry> entry = gui::sliderRowEntry(name);
    if (!layout || !entry)
        return;
    const std::optional<gui::SliderControl> control = sliderControl(*entry);
    if (!control || !control->get)
        return;

    CameraSetting setting{};
    const bool ok = control->get(setting);
    const QString objectName = QStringLiteral("Setting_") + entry->control;
    DraggableFrame* frame = gui::findChildInLayout<DraggableFrame>(layout, objectName);
    if (!frame) {
        qDebug().noquote() << "Creating" << objectName;
        qDebug().noquote() << (setting.hasAuto ? "true" : "false") << (setting.isAuto ? "true" : "false")
                           << setting.min << setting.max << setting.defaultValue << setting.step << setting.value;
        auto record = std::make_shared<CameraSetting>(setting);
        const QString errorText = QStringLiteral("Error setting ") + entry->control;
        const QString format = entry->format;
        const auto set = control->set;
        auto handler = [record, set, format, errorText](QCheckBox* box, QSlider* slider, QLabel* label) {
            const bool wasEnabled = slider->isEnabled();
            slider->setEnabled(box->isEnabled() && box->isChecked());
            if (wasEnabled && !slider->isEnabled() && !record->hasAuto) {
                const QSignalBlocker block(slider);
                slider->setValue(int(record->defaultValue));
            }
            const int value = slider->value();
            const bool autoMode = box->isEnabled() && !box->isChecked() && record->hasAuto;
            if (!set || !set(value, autoMode))
                qDebug().noquote() << errorText;
            label->setText(gui::sliderLabelText(format, value, slider->minimum(), slider->maximum(), record->hasAuto,
                                                box->isEnabled(), box->isChecked()));
        };
        frame = gui::createSettingLayout(layout, entry->icon, entry->name, gui::sliderStyleFor(format),
                                         setting.hasAuto, setting.isAuto, setting.min, setting.max,
                                         setting.defaultValue, setting.step, setting.value, handler);
        new SliderRowRecord(record, frame);
        reorderOnDrop(layout, frame);
        if (control->connectChange)
            control->connectChange(frame);
        frame->setObjectName(objectName);
    } else if (ok) {
        // A row first built from a failed read carries the built-in range: the
        // real value would be clamped to it and written back to the device.
        if (SliderRowRecord* r = sliderRowRecord(frame)) {
            r->record->hasAuto = setting.hasAuto;
            r->record->defaultValue = setting.defaultValue;
        }
        if (auto* slider = frame->findChild<QSlider*>()) {
            const QSignalBlocker block(slider);
            slider->setRange(int(setting.min), int(setting.max));
            slider->setSingleStep(int(setting.step));
            slider->setVisible(setting.min != setting.max);
        }
    }

    gui::enableChildren(frame, ok && cameraRunning(), {});
    if (ok && cameraRunning() && control->emitChange)
        control->emitChange(setting.value, setting.isAuto);
}

// ---- Overlay rows -----------------------------------------------------------

namespace {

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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLatin1(kUnableToRead);
    struct stat st {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString::fromLatin1(kUnableToRead);
    }
    bytes = file.read(kMaxLogoBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxLogoBytes)
        return QString::fromLatin1(kUnableToRead);
    if (ImageOverlaySP::decodeLogo(bytes).isNull())
        return QString::fromLatin1(kInvalidImage);
    return QString();
}

QColor storedColor(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QColor ? value.value<QColor>() : QColor();
}

// The overlay sliders' start: the stored float × 100 in single precision, truncated.
int overlaySliderStart(const BaseSettings::SettingsMap& map, BaseSettings::SubSettings key)
{
    return int(BaseSettings::getSubSetting(map, key).toFloat() * 100.0f);
}

std::function<QString(int, bool)> overlaySliderFormatter(BaseSettings* store, BaseSettings::Settings group,
                                                         BaseSettings::SubSettings key)
{
    return [store, group, key](int v, bool changed) {
        if (changed && store)
            store->setSubSetting(group, key, float(v) / 100.0f);
        return QStringLiteral("%1%").arg(v);
    };
}

void styleFillButton(QPushButton* button, const QColor& fill)
{
    gui::setColorButtonStyle(button, 10, QStringLiteral("icon_text_fill"),
                             MainWidget::fillContrastColor(fill).name(), fill.name(), fill.name(), 5,
                             Theme::colorStr(Theme::SliderGroove));
}

} // namespace

QColor MainWidget::fillContrastColor(const QColor& fill)
{
    return fill.red() + fill.green() + fill.blue() < 480 ? QColor(Qt::white) : QColor(Qt::black);
}

QVBoxLayout* MainWidget::addCommonOverlaySettings(DraggableFrame* frame, BaseSettings::Settings group,
                                                  QMap<QString, QVariant>& settings, QList<QString> controls,
                                                  QHBoxLayout** toggleLine)
{
    auto* layout = frame ? qobject_cast<QVBoxLayout*>(frame->layout()) : nullptr;
    if (!layout)
        return nullptr;
    BaseSettings* store = _services.settings;

    if (controls.contains(QStringLiteral("toggle"))) {
        auto* toggle = new QCheckBox;
        toggle->setObjectName(QStringLiteral("toggle_button"));
        toggle->setFocusPolicy(Qt::NoFocus);
        gui::setButtonIconStyle(toggle, 40, QStringLiteral("icon_toggle"), 0, QStringLiteral("transparent"),
                                QStringLiteral("transparent"));
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->setContentsMargins(5, 0, 5, 0);
        line->addWidget(toggle, 0, Qt::AlignLeft | Qt::AlignVCenter);
        line->addSpacing(10);
        layout->addLayout(line);
        toggle->setChecked(BaseSettings::getSubSetting(settings, BaseSettings::Enabled).toBool());
        connect(toggle, &QCheckBox::toggled, frame, [store, group, frame, toggle](bool checked) {
            if (store)
                store->setSubSetting(group, BaseSettings::Enabled, checked);
            gui::enableChildren(frame, checked, {toggle});
        });
        QTimer::singleShot(1, toggle, [toggle] { emit toggle->toggled(toggle->isChecked()); });
        if (toggleLine)
            *toggleLine = line;
    }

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
        layout->addLayout(gui::createSliderSetting(QString::fromLatin1(s.title), {s.min, 100},
                                                   overlaySliderStart(settings, s.key),
                                                   overlaySliderFormatter(store, group, s.key), 60, 35));
    }
    return layout;
}

void MainWidget::finishOverlayRow(DraggableFrame* frame)
{
    gui::enableChildren(frame, cameraRunning(), {});
    if (auto* toggle = gui::findChildInLayout<QCheckBox>(frame->layout(), QStringLiteral("toggle_button")))
        emit toggle->toggled(toggle->isChecked());
}

void MainWidget::chooseLogoImage()
{
    QPointer<MainWidget> self(this);
    const QString path = Dialogs::openFileName(
        this, QStringLiteral("Open Image File"), QString(),
        QStringLiteral("Image Files (*.png *.jpg *.jpeg *.bmp *.gif *.PNG *.JPG *.JPEG *.BMP *.GIF)"));
    if (!self || path.isEmpty() || !QFileInfo::exists(path))
        return;
    // Reading and decoding take a while for a large picture: the window keeps painting.
    QByteArray bytes;
    QString error;
    BlockingTask::run(this, [&path, &bytes, &error] {
        error = readLogoFile(path, bytes);
        return true;
    });
    if (!self)
        return;
    if (!error.isEmpty()) {
        if (_services.showMessage)
            _services.showMessage(error, QString(), QStringLiteral("Ok"), QString());
        return;
    }
    if (_services.settings)
        _services.settings->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::ImageData, bytes);
}

void MainWidget::addLogoSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title)
{
    if (name != title || !layout || !_services.settings)
        return;
    BaseSettings::SettingsMap map;
    if (!_services.settings->getSubSettings(BaseSettings::LogoOverlay, map))
        return;
    const QString objectName = QStringLiteral("Setting_") + name;
    DraggableFrame* frame = gui::findChildInLayout<DraggableFrame>(layout, objectName);
    if (!frame) {
        frame = addRowFrame(layout, objectName, icon, title);
        QHBoxLayout* line = nullptr;
        addCommonOverlaySettings(frame, BaseSettings::LogoOverlay, map,
                                 {QStringLiteral("toggle"), QStringLiteral("size"), QStringLiteral("opacity"),
                                  QStringLiteral("horizontal"), QStringLiteral("vertical")},
                                 &line);
        if (line) {
            line->addWidget(gui::getVerticalSeparator());
            auto makeButton = [line](const char* objectName, const char* icon) {
                auto* button = new QPushButton;
                button->setObjectName(QLatin1String(objectName));
                gui::setCheckableButtonIconStyle(button, 18, QLatin1String(icon), Theme::colorStr(Theme::ToolIcon),
                                                 Theme::colorStr(Theme::Accent), 3);
                line->addWidget(button, 0, Qt::AlignCenter);
                return button;
            };
            QPushButton* image = makeButton("logoImageButton", "icon_logo");
            QPushButton* shadow = makeButton("logoShadowButton", "icon_logo_shadow");
            line->addStretch(1000);
            connect(image, &QPushButton::clicked, this, [this] { chooseLogoImage(); });
            connect(shadow, &QPushButton::clicked, this, [this] {
                QPointer<MainWidget> self(this);
                BaseSettings* store = _services.settings;
                const QColor initial =
                    storedColor(store->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::LogoShadowColor));
                const QColor chosen = Dialogs::getColor(initial, this, QStringLiteral("Choose a color"), true);
                if (self && chosen.isValid())
                    store->setSubSetting(BaseSettings::LogoOverlay, BaseSettings::LogoShadowColor, chosen);
            });
        }
    }
    finishOverlayRow(frame);
}

void MainWidget::addTextSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title)
{
    if (name != title || !layout || !_services.settings)
        return;
    BaseSettings* store = _services.settings;
    BaseSettings::SettingsMap map;
    if (!store->getSubSettings(BaseSettings::TextOverlay, map))
        return;
    const QString objectName = QStringLiteral("Setting_") + name;
    DraggableFrame* frame = gui::findChildInLayout<DraggableFrame>(layout, objectName);
    if (frame) {
        finishOverlayRow(frame);
        return;
    }
    frame = addRowFrame(layout, objectName, icon, title);
    QHBoxLayout* line = nullptr;
    QVBoxLayout* rowLayout =
        addCommonOverlaySettings(frame, BaseSettings::TextOverlay, map, {QStringLiteral("toggle")}, &line);
    if (!rowLayout || !line) {
        finishOverlayRow(frame);
        return;
    }
    const QString toolIcon = Theme::colorStr(Theme::ToolIcon);
    const QString accent = Theme::colorStr(Theme::Accent);
    const QString groove = Theme::colorStr(Theme::SliderGroove);

    line->addWidget(gui::getVerticalSeparator());
    auto makeButton = [&](const char* objectName, const char* icon) {
        auto* button = new QPushButton;
        button->setObjectName(QLatin1String(objectName));
        gui::setColorButtonStyle(button, 12, QLatin1String(icon), toolIcon, accent, QStringLiteral("transparent"), 4,
                                 groove);
        line->addSpacing(4);
        line->addWidget(button, 0, Qt::AlignCenter);
        return button;
    };
    QPushButton* font = makeButton("textFontButton", "icon_font");
    QPushButton* bold = makeButton("textBoldButton", "icon_bold");
    bold->setCheckable(true);
    bold->setChecked(BaseSettings::getSubSetting(map, BaseSettings::TextBold).toBool());
    QPushButton* shadow = makeButton("textShadowButton", "icon_text_shadow");
    auto* fill = new QPushButton;
    fill->setObjectName(QStringLiteral("textFillButton"));
    styleFillButton(fill, storedColor(BaseSettings::getSubSetting(map, BaseSettings::TextFillColor)));
    line->addSpacing(4);
    line->addWidget(fill, 0, Qt::AlignCenter);

    line->addSpacing(4);
    line->addWidget(gui::getVerticalSeparator());
    auto* alignment = new QButtonGroup(this);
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
        button->setCheckable(true);
        button->setChecked(a.id == storedAlign);
        gui::setCheckableButtonIconStyle(button, 18, QLatin1String(a.icon), toolIcon, accent, 4);
        alignment->addButton(button, a.id);
        line->addWidget(button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }

    auto textLine = [&](const char* title, BaseSettings::SubSettings textKey, BaseSettings::SubSettings sizeKey) {
        rowLayout->addWidget(gui::getHorizontalSeparator());
        rowLayout->addSpacing(8);
        rowLayout->addLayout(gui::createTextEditSetting(
            QLatin1String(title), BaseSettings::getSubSetting(map, textKey).toString(),
            [store, textKey](QString text) { store->setSubSetting(BaseSettings::TextOverlay, textKey, text.trimmed()); },
            60));
        rowLayout->addLayout(gui::createSliderSetting(QStringLiteral("Size"), {1, 100},
                                                      overlaySliderStart(map, sizeKey),
                                                      overlaySliderFormatter(store, BaseSettings::TextOverlay, sizeKey),
                                                      60, 35));
        rowLayout->addSpacing(4);
    };
    textLine("Line 1", BaseSettings::TextLine1, BaseSettings::Line1Size);
    textLine("Line 2", BaseSettings::TextLine2, BaseSettings::Line2Size);
    rowLayout->addWidget(gui::getHorizontalSeparator());
    rowLayout->addSpacing(4);
    addCommonOverlaySettings(frame, BaseSettings::TextOverlay, map,
                             {QStringLiteral("opacity"), QStringLiteral("horizontal"), QStringLiteral("vertical")},
                             nullptr);

    connect(font, &QPushButton::clicked, this, [this, store] {
        QPointer<MainWidget> self(this);
        const QString family = store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily).toString();
        QPointer<FontFamilyWidget> dialog = new FontFamilyWidget(family, this);
        const int result = Dialogs::exec(dialog);
        // The dialog's loop may have ended with the window (and the dialog) deleted.
        if (self && dialog && result == QDialog::Accepted)
            store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFontFamily,
                                 dialog->_familyCombo->currentText());
        delete dialog.data();
    });
    connect(bold, &QPushButton::toggled, this, [store](bool checked) {
        store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextBold, checked);
    });
    connect(shadow, &QPushButton::clicked, this, [this, store] {
        QPointer<MainWidget> self(this);
        const QColor initial =
            storedColor(store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextShadowColor));
        const QColor chosen = Dialogs::getColor(initial, this, QStringLiteral("Choose a color"), true);
        if (self && chosen.isValid())
            store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextShadowColor, chosen);
    });
    connect(fill, &QPushButton::clicked, this, [this, store, fill] {
        QPointer<MainWidget> self(this);
        QPointer<QPushButton> button(fill);
        const QColor initial = storedColor(store->getSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor));
        const QColor chosen = Dialogs::getColor(initial, this, QStringLiteral("Choose a color"), false);
        if (!self || !chosen.isValid())
            return;
        store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextFillColor, chosen);
        if (button)
            styleFillButton(button, chosen);
    });
    connect(alignment, &QButtonGroup::buttonToggled, frame, [store, alignment](QAbstractButton*, bool checked) {
        if (checked)
            store->setSubSetting(BaseSettings::TextOverlay, BaseSettings::TextHAlign, alignment->checkedId());
    });
    finishOverlayRow(frame);
}

// ---- Preview ----------------------------------------------------------------

qint64 MainWidget::now() const
{
    return _services.now ? _services.now() : wallClock();
}

bool MainWidget::lowPower() const
{
    return _services.settings
        && _services.settings->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode).toBool();
}

void MainWidget::onNewFrame(const QImage& image)
{
    if (image.isNull())
        return;
    _guard->lastFrameTime = now();
    if (_guard->visible)
        _renderFrame->onNewFrame(image, false);
}

void MainWidget::renderImageFrame(QImage image, float scale, QString text, bool ignoreMirroring)
{
    QImage canvas(_renderFrame->size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const int side = int(qMin(canvas.width(), canvas.height()) * scale);
        const QImage scaled = image.isNull()
            ? QImage()
            : image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((canvas.width() - side) / 2, (canvas.height() - side) / 2, scaled);
        if (!text.isEmpty()) {
            QFont font = Theme::mainFont();
            font.setPixelSize(int(canvas.height() * 0.075));
            font.setWeight(QFont::Bold);
            QPainterPath path;
            path.addText(0, 0, font, text);
            const QRectF r = path.boundingRect();
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.translate(int(canvas.width() * 0.5 - r.left() - r.width() * 0.5),
                              int(canvas.height() - r.top() - r.height() - 0.2 * canvas.height()));
            painter.fillPath(path, Qt::white);
        }
    }
    _renderFrame->onNewFrame(canvas, ignoreMirroring);
}

void MainWidget::setStockImage(QString name, bool invert, float scale, QString text)
{
    const QString gif = QStringLiteral(":/assets/") + name + QStringLiteral(".gif");
    if (!QFile::exists(gif)) {
        _movie->stop();
        _movieScale = 0;
        _movieText.clear();
        QImage image(QStringLiteral(":/assets/") + name + QStringLiteral(".png"));
        if (invert)
            gui::invertPixels(image);
        renderImageFrame(image, scale, QString(), true);
        return;
    }
    if (_movie->fileName() == gif && _movie->isValid() && _movie->state() == QMovie::Running) {
        _movieScale = scale;
        _movieText = text;
        return;
    }
    _movie->stop();
    _movieScale = 0;
    _movieText.clear();
    _movie->setFileName(gif);
    if (_movie->isValid()) {
        _movieScale = scale;
        _movieText = text;
        _movie->start();
        // The animation does not run while nobody sees it.
        if (!isVisible())
            _movie->setPaused(true);
    }
}

void MainWidget::onMovieFrame()
{
    if (_movie->isValid() && _movie->state() == QMovie::Running && _movieScale > 0)
        renderImageFrame(_movie->currentImage(), _movieScale, _movieText, true);
}

void MainWidget::reconnectCamera(int index, QString name)
{
    setStockImage(QString::fromLatin1(kSpinner), false, 0.5f, QString::fromLatin1(kConnecting));
    _guard->lastFrameTime = 0;
    QTimer::singleShot(_services.reconnectDelayMs, this, [this, index, name] {
        if (CameraGrabber* grabber = _services.grabber) {
            grabber->stopCamera();
            if (index != -1 && !grabber->startCamera(640, 360, index, name, QStringLiteral("Tessary Camera")))
                setStockImage(QString::fromLatin1(kSpinner), false, 0.5f, QString::fromLatin1(kConnecting));
        }
        _guard->lastFrameTime = 0;
        updateAllPages();
    });
}

void MainWidget::restartCamera()
{
    if (!_cameraCombo || _cameraCombo->count() == 0)
        return;
    const QVariantList data = _cameraCombo->currentData().toList();
    if (data.size() == 2)
        reconnectCamera(data.at(0).toInt(), data.at(1).toString());
    else
        reconnectCamera(-1, QString());
}

void MainWidget::housekeepingTick()
{
    CameraGrabber* grabber = _services.grabber;
    if (!grabber)
        return;
    TickState s;
    s.running = grabber->isRunning();
    s.visible = isVisible();
    s.lowPower = lowPower();
    s.previewing = s.running && grabber->isPreviewing();
    s.now = now();
    s.lastFrameTime = _guard->lastFrameTime;
    s.lastRestartTime = _lastRestartTime;
    switch (tickDecision(s)) {
    case TickAction::None:
        break;
    case TickAction::RestartCamera:
        restartCamera();
        _lastRestartTime = s.now;
        break;
    case TickAction::ResumePreview:
        qDebug() << "Restarting preview from low power mode off ";
        grabber->startPreview();
        break;
    case TickAction::ShowSpinner:
        setStockImage(QString::fromLatin1(kSpinner), false, 0.5f, QString::fromLatin1(kConnecting));
        break;
    case TickAction::ShowLowPower:
        setStockImage(QStringLiteral("low_power"), false, 0.45f, QString());
        break;
    case TickAction::PauseForLowPower:
        setStockImage(QStringLiteral("low_power"), false, 0.45f, QString());
        qDebug() << "Stopping preview in low power mode on";
        grabber->stopPreview();
        break;
    }
}
