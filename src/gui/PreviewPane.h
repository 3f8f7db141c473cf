#pragma once

#include "gui/MainWidget.h"

#include <QImage>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QComboBox;
class QMovie;
class QTimer;
class RenderFrame;
class Worker;

// The window's preview of the virtual camera: the picture, the hidden camera
// choice, the stock pictures (connecting, low power) and the one-second
// housekeeping that restarts a camera that stopped. Deleted before the
// window's widgets: a frame callback still under way then touches nothing.
class PreviewPane final : public QObject {
    Q_OBJECT
public:
    // What the one-second housekeeping tick does.
    enum class TickAction {
        None,
        RestartCamera, // camera not running, window visible, last restart long enough ago
        ResumePreview, // low power off again: the paused capture resumes
        ShowSpinner, // camera runs but no frame for a while
        ShowLowPower, // low power on, capture already paused
        PauseForLowPower // low power on: show its picture and pause the capture
    };
    struct TickState {
        bool running = false;
        bool visible = false;
        bool lowPower = false;
        bool previewing = false;
        qint64 now = 0;
        qint64 lastFrameTime = 0; // 0: no frame since the last reconnect
        qint64 lastRestartTime = 0;
    };
    static TickAction tickDecision(const TickState& state);
    static constexpr qint64 kStaleMs = 5000;

    PreviewPane(MainWidget* window, const MainWidget::Services& services);
    ~PreviewPane() override;

    // Makes the picture and the camera choice. Without a virtual camera there
    // is nothing to show: the user is told and the application shuts down.
    void createWidgets();
    RenderFrame* renderFrame() const { return _renderFrame; }
    QComboBox* cameraCombo() const { return _cameraCombo; }
    // Chooses the first virtual camera without starting it (showing the window does).
    void selectFirstCamera();
    // Starts the housekeeping tick.
    void start();

    // The window shows or hides: frames are drawn only while it is visible.
    void setWindowVisible(bool visible);
    // The next frame counts as the first since a reconnect.
    void forgetLastFrame();

    void onNewFrame(const QImage& image);
    void renderImageFrame(QImage image, float scale, QString text, bool ignoreMirroring);
    void setStockImage(QString name, bool invert, float scale, QString text);
    void reconnectCamera(int index, QString name);
    void restartCamera();
    void housekeepingTick();

    // State shared with the frame callbacks of other threads; the destructor
    // clears alive under the mutex so a late callback touches nothing.
    struct FrameGuard;

private:
    void onMovieFrame();
    bool lowPower() const;
    qint64 now() const;

    MainWidget* const _window;
    const MainWidget::Services& _services;
    RenderFrame* _renderFrame = nullptr;
    QComboBox* _cameraCombo = nullptr;
    QMovie* _movie = nullptr;
    float _movieScale = 0;
    QString _movieText;
    QSharedPointer<Worker> _worker;
    QObject* _workerContext = nullptr;
    std::shared_ptr<FrameGuard> _guard;
    qint64 _lastRestartTime = 0;
    QTimer* _timer = nullptr;
};
