#pragma once

#include "media/CameraSetting.h"

#include <QImage>
#include <QObject>
#include <QSharedPointer>

#include <functional>
#include <memory>
#include <mutex>

class EffectContext;
class Worker;

// Base of every image effect of the chain. Images are ARGB32 premultiplied
// (bytes B, G, R, A, row 0 at the top); a null image stands for "no image".
// An effect computes at most _maxRunsPerSecond times a second and returns its
// previous output in between.
class SubProcessor : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    struct OpaqueBase {
        explicit OpaqueBase(SubProcessor* owner, std::shared_ptr<EffectContext> context);
        virtual ~OpaqueBase();
        SubProcessor* _owner;
        std::shared_ptr<EffectContext> _context;
        QImage _output;
    };

    // The parent is not used: the effect lives in its own thread.
    SubProcessor(std::shared_ptr<EffectContext> context, QObject* parent = nullptr);
    ~SubProcessor() override;

    virtual QImage processImage(const QImage& image, const float& w, const float& h, const CameraSetting& setting);
    // Queues processImage on the effect's own thread and returns the current output at once.
    virtual QImage processImageAsync(const QImage& image, const float& w, const float& h,
                                     const CameraSetting& setting);
    virtual QImage getOutputImage();

    // Runs `task` on the effect's own thread; false when it takes no more work.
    bool runOnOwnThread(std::function<void()> task);

    // Replaces the rate gate's clock (tests, benchmarks).
    void setClock(Clock clock);
    static qint64 monotonicMs();

protected:
    // Finishes the running task and drops the queued ones. Every derived
    // destructor calls it first: a task still running must not see the derived
    // part torn down (or the object turn into its base halfway through a call).
    void stopWorker();
    // True when the effect may work now (and counts this as a run); false when
    // it ran less than 1000 / _maxRunsPerSecond ms ago.
    bool passRateGate();
    void setOutputImage(const QImage& image);
    // A writable image of `size` for the next output: the previous output's
    // pixels when nobody else holds them, a new image otherwise.
    QImage takeOutputBuffer(const QSize& size);

    std::shared_ptr<OpaqueBase> _opaque;
    QSharedPointer<Worker> _worker;
    std::mutex _mutex;
    qint64 _lastRunMs = 0;
    bool _hasRun = false;
    qint64 _maxRunsPerSecond = 1000;
    Clock _clock;
};
