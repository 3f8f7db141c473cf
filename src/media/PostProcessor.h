#pragma once

#include "media/CameraSetting.h"
#include "media/SubProcessor.h"
#include "platform/VideoFrame.h"

#include <QObject>

#include <chrono>
#include <memory>

class BaseSettings;

// The effects chain between the physical camera and the virtual camera: skin
// tone, person segmentation with background blur, rotation, logo and text
// overlay, rendered into a pooled 1280×720 BGRA frame. Holds the four effect
// controls of the settings rows and persists them. The virtual camera holds it
// by shared pointer (it has no QObject parent there); processBuffer runs on the
// virtual camera's thread, the controls on any thread.
class PostProcessor final : public QObject {
    Q_OBJECT
public:
    explicit PostProcessor(BaseSettings* settings, QObject* parent = nullptr);
    ~PostProcessor() override;

    // A new frame with the effects applied and the input's timing, or the
    // input itself when no output buffer is free (5 are in use) or the input
    // carries no BGRA image; null for a null input. Other sizes are stretched
    // to 1280×720.
    platform::VideoFramePtr processBuffer(platform::VideoFramePtr input);

    bool getSkinTone(CameraSetting& setting);
    bool getBackgroundBlur(CameraSetting& setting);
    bool getCameraRotation(CameraSetting& setting);
    bool getFineCameraRotation(CameraSetting& setting);
    bool setSkinTone(long value, bool autoMode);
    bool setBackgroundBlur(long value, bool autoMode);
    bool setCameraRotation(long value, bool autoMode);
    bool setFineCameraRotation(long value, bool autoMode);

    // The clock of every effect's rate gate (tests, benchmarks).
    void setClock(SubProcessor::Clock clock);
    // How long a frame waits for its person mask before it goes on with the
    // last one; tests that compare masked pictures wait as long as it takes.
    void setMaskWait(std::chrono::milliseconds wait);

    static constexpr int kOutputWidth = 1280;
    static constexpr int kOutputHeight = 720;
    static constexpr int kPoolSize = 5;

signals:
    // Emitted by the settings rows, never by the chain itself.
    void onSkinTone(long value, bool autoMode);
    void onBackgroundBlur(long value, bool autoMode);
    void onCameraRotation(long value, bool autoMode);
    void onFineCameraRotation(long value, bool autoMode);

private:
    struct Opaque;
    std::shared_ptr<Opaque> _opaque;
};
