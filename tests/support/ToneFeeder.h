#pragma once

// Plays into a microphone's fifo (PipeMicrophone.h) at the pace a 48 kHz mono
// microphone would, 100 ms ahead so that a late turn of the feeding thread
// leaves no hole.
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class ToneFeeder {
public:
    // Sample i of the tone; called on the feeding thread.
    using Tone = std::function<qint16(qint64 i)>;

    // Without `play`, the pipe is only held open: the source never sees its
    // writer go and delivers nothing.
    ToneFeeder(const QString& fifo, Tone tone, bool play = true)
        : _fd(::open(fifo.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK))
        , _tone(std::move(tone))
    {
        if (_fd >= 0 && play)
            _thread = std::thread([this] { run(); });
    }
    ~ToneFeeder()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            ::close(_fd);
    }
    ToneFeeder(const ToneFeeder&) = delete;
    ToneFeeder& operator=(const ToneFeeder&) = delete;

    bool isOpen() const { return _fd >= 0; }

private:
    static constexpr qint64 kRate = 48000;

    void run()
    {
        const auto start = std::chrono::steady_clock::now();
        qint64 written = 0;
        std::vector<qint16> chunk(kRate / 100);
        while (!_stop) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const qint64 due = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kRate / 1000000
                + kRate / 10;
            while (written + qint64(chunk.size()) <= due) {
                for (size_t i = 0; i < chunk.size(); i++)
                    chunk[i] = _tone(written + qint64(i));
                if (::write(_fd, chunk.data(), chunk.size() * 2) != ssize_t(chunk.size() * 2))
                    break;
                written += qint64(chunk.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const int _fd;
    const Tone _tone;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
