#pragma once

#include <QIODevice>

#include <functional>

// What a sink pulls the output's audio from. A live stream: it never reports
// an end, since Qt's PulseAudio sink asks the server to drain a stream whose
// source is at its end each time the stream runs dry, and pipewire-pulse
// plays nothing more until that drain is done (AudioOutput.h).
class AudioOutputFeed final : public QIODevice {
public:
    // Fills `data` with up to `maxSize` bytes and says how many: 0 for none yet.
    using Pull = std::function<qint64(char* data, qint64 maxSize)>;
    explicit AudioOutputFeed(Pull pull, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    // A sink stops asking after a pull that gave nothing, until told there is
    // audio again.
    void announce() { emit readyRead(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    Pull _pull;
};
