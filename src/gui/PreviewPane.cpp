/*
 * Drives the preview picture. Camera frames reach the render frame through the grabber's callback,
 * and a timer tick decides from the camera's state when to restart it, resume or pause its
 * preview, or show a stock picture instead. The FrameGuard is shared by the pane and the callbacks
 * running on the worker's thread; it holds the pane's pointers, a flag the destructor clears, and
 * the time of the last frame, which both sides read. createWidgets sets the render frame the
 * callback draws into, and start connects the timer and the animation, whose frames are drawn
 * through renderImageFrame.
 */
#include "gui/PreviewPane.h"

#include "core/Worker.h"
#include "gui/RenderFrame.h"
#include "gui/Theme.h"
#include "gui/Toolkit.h"
#include "media/CameraGrabber.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTimer>

#include <atomic>
#include <mutex>

// The pointers and alive are read and written under mutex; visible and lastFrameTime are atomic,
// since the GUI thread writes them and the task thread reads them.
struct PreviewPane::FrameGuard {
    std::mutex mutex;
    bool alive = true;
    PreviewPane* pane = nullptr;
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

const char* const kSpinner = "spinner";
const char* const kConnecting = "connecting to device...";

qint64 wallClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Example: a stopped camera in a visible window is restarted once kStaleMs have passed since the
// last restart, and on each tick before that nothing happens; a hidden window never restarts it.
PreviewPane::TickAction PreviewPane::tickDecision(const TickState& s)
{
    if (!s.running) {
        if (s.visible && s.now - s.lastRestartTime >= kStaleMs)
            return TickAction::RestartCamera;
        return TickAction::None;
    }
    if (!s.lowPower) {
        if (!s.previewing)
            return TickAction::ResumePreview;
        // Zero means no frame has come since the last reset (start, a reconnect or
        // forgetLastFrame), so the spinner shows at once instead of waiting kStaleMs.
        if (s.lastFrameTime == 0 || s.now - s.lastFrameTime >= kStaleMs)
            return TickAction::ShowSpinner;
        return TickAction::None;
    }
    // In low power mode a running preview is paused, and after that each tick keeps showing the
    // low power picture.
    return s.previewing ? TickAction::PauseForLowPower : TickAction::ShowLowPower;
}

PreviewPane::PreviewPane(MainWidget* window, const MainWidget::Services& services)
    : _window(window)
    , _services(services)
    , _guard(std::make_shared<FrameGuard>())
{
    // The context object has no parent; the destructor deletes it only after the worker has ended.
    _workerContext = new QObject;
    // Children of the window, as its other parts; the pane stops them when it goes.
    _timer = new QTimer(window);
    _movie = new QMovie(window);
    _guard->pane = this;
    _guard->grabber = _services.grabber;
    _guard->settings = _services.settings;
    _guard->now = _services.now;

    if (_services.grabber)
        connect(_services.grabber, &CameraGrabber::onNewFrameAvailable, _workerContext, [guard = _guard] {
            // On the window's task thread; the window may be gone. The
            // grabber and the store outlive it; the store's lock is
            // not taken under the guard's.
            CameraGrabber* grabber = nullptr;
            BaseSettings* settings = nullptr;
            {
                std::lock_guard<std::mutex> lock(guard->mutex);
                // The pointers are copied under the lock and used after it, so the store's lock is
                // never taken while the guard's lock is held.
                if (!guard->alive || !guard->grabber)
                    return;
                grabber = guard->grabber;
                settings = guard->settings;
            }
            // In low power mode no frame is fetched at all.
            if (settings && settings->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode).toBool())
                return;
            // The callback holds only a weak reference, so it does not keep the guard alive; if
            // every owner is gone by the time it runs, it returns.
            std::weak_ptr<FrameGuard> weak = guard;
            grabber->getFrame(guard->frame, [weak](bool ok) {
                if (!ok)
                    return;
                std::shared_ptr<FrameGuard> g = weak.lock();
                if (!g)
                    return;
                // alive is checked under the same lock the destructor clears it under, so a
                // callback that has begun finishes before the pane goes, and later ones touch
                // nothing.
                std::lock_guard<std::mutex> lock(g->mutex);
                if (!g->alive)
                    return;
                // Stamped before the spinner stops, so no tick in between restarts it.
                const bool hasFrame = !g->frame->isNull();
                if (hasFrame)
                    g->lastFrameTime = g->now ? g->now() : wallClock();
                // Ends the spinner; queued to the pane, dropped if it is deleted meanwhile.
                QMetaObject::invokeMethod(
                    g->pane, [p = g->pane] { p->_movie->stop(); }, Qt::QueuedConnection);
                if (!hasFrame)
                    return;
                // A hidden window still stamps the time, so the tick does not take the camera for
                // stale; the frame is only drawn while the window is visible.
                if (g->visible)
                    g->renderFrame->onNewFrame(*g->frame, false);
            });
        });
    // Started once the guard and the connection are in place: the thread's
    // start is what ThreadSanitizer sees hand them over, Qt's own queue and
    // connection locks are out of its sight.
    _worker = Worker::create(_workerContext, true);
}

PreviewPane::~PreviewPane()
{
    {
        // Cleared under the lock, so once this block ends no callback will use the pane's pointers
        // again.
        std::lock_guard<std::mutex> lock(_guard->mutex);
        _guard->alive = false;
    }
    _timer->stop();
    _movie->stop();
    // Ends the task thread before its context object goes.
    _worker.reset();
    delete _workerContext;
}

void PreviewPane::createWidgets()
{
    _renderFrame = new RenderFrame;
    // The preview area is fixed at 320 by 180, the same 16:9 shape as the 640 by 360 the camera is
    // started with.
    _renderFrame->setFixedSize(320, 180);
    ShadowParams params = _renderFrame->shadowParams();
    params.backgroundColor = Theme::color(Theme::WindowBackground);
    params.shadowOpacity = 0.9f;
    params.shadowAlpha = 0.35f;
    _renderFrame->setShadowParams(params);
    _guard->renderFrame = _renderFrame;

    _cameraCombo = new QComboBox;
    _cameraCombo->setVisible(false);
    // The placeholder entry carries -1 and an empty name, which restartCamera turns into stopping
    // the camera without starting another.
    _cameraCombo->addItem(MainWidget::tr("Choose camera"), QVariantList{-1, QString()});
    const QStringList devices = _services.grabber ? _services.grabber->getDevicesList() : QStringList();
    // Each entry stores its position in the grabber's full device list and its name, so leaving
    // devices out does not shift the indexes handed to startCamera.
    for (int i = 0; i < devices.size(); ++i)
        if (devices.at(i).contains(QLatin1String("Tessary vCam"), Qt::CaseInsensitive))
            _cameraCombo->addItem(devices.at(i), QVariantList{i, devices.at(i)});
    // Without a grabber (the components never started) there is nothing to check.
    if (_services.grabber && _cameraCombo->count() < 2) {
        // Without the virtual camera there is nothing to show; the application
        // ends through its normal shutdown, reporting the failure.
        if (_services.showMessage)
            _services.showMessage(MainWidget::tr("Unable to find or open Tessary vCamera!"), QString(),
                                  MainWidget::tr("Ok"), QString());
        // The callback is copied so the lambda does not depend on the pane. A zero-delay single
        // shot runs the shutdown from the event loop after createWidgets has returned.
        if (_services.shutdown) {
            auto shutdown = _services.shutdown;
            QTimer::singleShot(0, qApp, [shutdown] { shutdown(1); });
        }
    }
    gui::setComboBoxStyle(_cameraCombo, 360);
    // Every change of selection restarts the camera with the chosen entry.
    connect(_cameraCombo, &QComboBox::currentIndexChanged, this, [this] { restartCamera(); });
}

void PreviewPane::selectFirstCamera()
{
    if (_cameraCombo->count() >= 2) {
        // The blocker keeps this selection from emitting currentIndexChanged, so it does not start
        // a reconnect.
        const QSignalBlocker block(_cameraCombo);
        _cameraCombo->setCurrentIndex(1);
    }
}

void PreviewPane::start()
{
    // With no frame time and the restart time set to now, the first ticks show the spinner, and a
    // stopped camera is not restarted until kStaleMs have passed.
    _guard->lastFrameTime = 0;
    _lastRestartTime = now();
    connect(_timer, &QTimer::timeout, this, &PreviewPane::housekeepingTick);
    _timer->start(_services.tickIntervalMs);
    connect(_movie, &QMovie::frameChanged, this, &PreviewPane::onMovieFrame);
}

void PreviewPane::setWindowVisible(bool visible)
{
    // setStockImage pauses an animation started while the window is hidden; showing the window
    // resumes it.
    _guard->visible = visible;
    if (visible && _movie->state() == QMovie::Paused)
        _movie->setPaused(false);
}

void PreviewPane::forgetLastFrame()
{
    _guard->lastFrameTime = 0;
}

qint64 PreviewPane::now() const
{
    return _services.now ? _services.now() : wallClock();
}

bool PreviewPane::lowPower() const
{
    return _services.settings
        && _services.settings->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode).toBool();
}

void PreviewPane::onNewFrame(const QImage& image)
{
    if (image.isNull())
        return;
    // The GUI thread stamps the time here just as the grabber's callback does, so either path
    // keeps the tick from showing the spinner.
    _guard->lastFrameTime = now();
    if (_guard->visible)
        _renderFrame->onNewFrame(image, false);
}

void PreviewPane::renderImageFrame(QImage image, float scale, QString text, bool ignoreMirroring)
{
    QImage canvas(_renderFrame->size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Example: on the 320 by 180 canvas a scale of 0.5 gives a 90-pixel square drawn at (115,
        // 45), the image stretched to it.
        const int side = int(qMin(canvas.width(), canvas.height()) * scale);
        const QImage scaled
            = image.isNull() ? QImage() : image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((canvas.width() - side) / 2, (canvas.height() - side) / 2, scaled);
        if (!text.isEmpty()) {
            QFont font = Theme::mainFont();
            // The text is 7.5% of the canvas height, 13 pixels at 180; the translation centres its
            // outline horizontally and puts its bottom at 80% of the height, 144 pixels down.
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

void PreviewPane::setStockImage(QString name, bool invert, float scale, QString text)
{
    const QString gif = QStringLiteral(":/assets/") + name + QStringLiteral(".gif");
    // Without a GIF the PNG is drawn once as a still picture, with invert applied only to it; a
    // movie scale of zero keeps stray movie frames from being drawn over it.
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
    // The same animation already running only takes the new scale and text, so it goes on without
    // starting over.
    if (_movie->fileName() == gif && _movie->isValid() && _movie->state() == QMovie::Running) {
        _movieScale = scale;
        _movieText = text;
        return;
    }
    _movie->stop();
    _movieScale = 0;
    _movieText.clear();
    _movie->setFileName(gif);
    // A file that does not load leaves the movie scale at zero, so none of its frames are drawn.
    if (_movie->isValid()) {
        _movieScale = scale;
        _movieText = text;
        _movie->start();
        // The animation does not run while nobody sees it.
        if (!_window->isVisible())
            _movie->setPaused(true);
    }
}

void PreviewPane::onMovieFrame()
{
    // A zero scale means no animation is meant to be shown, even if the movie still emits frames.
    if (_movie->isValid() && _movie->state() == QMovie::Running && _movieScale > 0)
        renderImageFrame(_movie->currentImage(), _movieScale, _movieText, true);
}

void PreviewPane::reconnectCamera(int index, QString name)
{
    // The spinner shows at once, while the actual reconnect waits reconnectDelayMs.
    setStockImage(QString::fromLatin1(kSpinner), false, 0.5f, QString::fromLatin1(kConnecting));
    _guard->lastFrameTime = 0;
    // The pane is the context, so the reconnect is dropped if the pane is deleted first.
    QTimer::singleShot(_services.reconnectDelayMs, this, [this, index, name] {
        if (CameraGrabber* grabber = _services.grabber) {
            grabber->stopCamera();
            // Index -1 only stops the camera; a start that fails shows the spinner again.
            if (index != -1 && !grabber->startCamera(640, 360, index, name, QStringLiteral("Tessary Camera")))
                setStockImage(QString::fromLatin1(kSpinner), false, 0.5f, QString::fromLatin1(kConnecting));
        }
        // Reset once more after the restart, so the stale check counts from the new start.
        _guard->lastFrameTime = 0;
        _window->updateAllPages();
    });
}

void PreviewPane::restartCamera()
{
    if (!_cameraCombo || _cameraCombo->count() == 0)
        return;
    const QVariantList data = _cameraCombo->currentData().toList();
    // Only a two-item entry names a camera; anything else is treated as no camera.
    if (data.size() == 2)
        reconnectCamera(data.at(0).toInt(), data.at(1).toString());
    else
        reconnectCamera(-1, QString());
}

void PreviewPane::housekeepingTick()
{
    CameraGrabber* grabber = _services.grabber;
    if (!grabber)
        return;
    TickState s;
    s.running = grabber->isRunning();
    s.visible = _window->isVisible();
    s.lowPower = lowPower();
    // isPreviewing is asked only while the camera runs.
    s.previewing = s.running && grabber->isPreviewing();
    s.now = now();
    s.lastFrameTime = _guard->lastFrameTime;
    s.lastRestartTime = _lastRestartTime;
    switch (tickDecision(s)) {
    case TickAction::None:
        break;
    case TickAction::RestartCamera:
        restartCamera();
        // The restart time is recorded so the next restart waits another kStaleMs.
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
