// Real-time factor (processing time ÷ audio time) of each audio filter and of
// the whole chain, on 10 s of 48 kHz mono speech-like audio in 25 ms blocks,
// the way the virtual microphone feeds them.
// Targets: chain <= 0.03, noise suppression alone <= 0.02.
//
// With --case NAME (scripts/bench.sh runs it so) it times one filter by the
// name in the table, or "chain", and prints one line, "case NAME FACTOR", the
// factor over the process's CPU time.
// --dump-input FILE writes the test audio as raw s16le first, for other tools
// to work on the same signal.

#include "media/AudioBufferManager.h"
#include "media/DSPAGCFilter.h"
#include "media/DSPBassFilter.h"
#include "media/DSPDynamicsCompressorFilter.h"
#include "media/DSPRNNFilter.h"
#include "media/DSPTrebleFilter.h"

#include <QAudioFormat>
#include <QFile>
#include <QElapsedTimer>
#include <QMap>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlock = kRate / 40; // 25 ms
constexpr int kRuns = 5;

using Sample = AudioBufferManager::AudioSample;
using SettingsMap = QMap<QString, QVariant>;

std::vector<qint16> speechLike()
{
    std::mt19937 gen(1);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<qint16> out(size_t(kRate) * kSeconds);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < out.size(); i++) {
        const double t = double(i) / kRate;
        const double f0 = 140.0 + 30.0 * std::sin(2 * pi * 0.7 * t);
        double v = 0.0;
        for (int h = 1; h <= 8; h++)
            v += std::sin(2 * pi * f0 * h * t) / h;
        const double envelope = 0.5 * (1.0 - std::cos(2 * pi * 3.0 * t));
        out[i] = qint16(std::clamp(0.25 * envelope * v + noise(gen), -1.0, 1.0) * 32767.0);
    }
    return out;
}

std::vector<Sample> blocks(const std::vector<qint16>& signal)
{
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    std::vector<Sample> result;
    for (size_t pos = 0; pos < signal.size(); pos += kBlock) {
        Sample s;
        s.format = format;
        s.timestamp = qint64(pos) * 1000000 / kRate + 1;
        s.data = QByteArray(reinterpret_cast<const char*>(signal.data() + pos), kBlock * 2);
        result.push_back(s);
    }
    return result;
}

SettingsMap settings(int strength)
{
    SettingsMap map;
    map.insert(QStringLiteral("Enabled"), true);
    map.insert(QStringLiteral("DSP_Strength"), strength);
    map.insert(QStringLiteral("LastModified"), qint64(1));
    return map;
}

struct Stage {
    const char* name;
    int strength;
    std::unique_ptr<DSPFilter> (*make)();
};

const Stage kStages[] = {
    {"noise suppression", 100, [] { return std::unique_ptr<DSPFilter>(new DSPRNNFilter); }},
    {"bass", 80, [] { return std::unique_ptr<DSPFilter>(new DSPBassFilter); }},
    {"treble", 30, [] { return std::unique_ptr<DSPFilter>(new DSPTrebleFilter); }},
    {"automatic gain", 50, [] { return std::unique_ptr<DSPFilter>(new DSPAGCFilter); }},
    {"compressor", 60, [] { return std::unique_ptr<DSPFilter>(new DSPDynamicsCompressorFilter); }},
};

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Best of kRuns: the figure least disturbed by other work on the machine.
// With `cpuTime` the process's CPU time rather than the wall clock.
double realTimeFactor(const std::vector<Sample>& input, const std::vector<const Stage*>& stages, bool cpuTime = false)
{
    double best = 1e30;
    for (int run = 0; run < kRuns; run++) {
        std::vector<std::unique_ptr<DSPFilter>> filters;
        std::vector<SettingsMap> maps;
        for (const Stage* stage : stages) {
            filters.push_back(stage->make());
            maps.push_back(settings(stage->strength));
        }
        std::vector<Sample> work = input; // fresh blocks: no cached conversions
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuSeconds();
        for (Sample& block : work) {
            Sample current = block;
            for (size_t i = 0; i < filters.size(); i++) {
                Sample out;
                filters[i]->process(maps[i], current, out);
                current = out;
            }
        }
        const double seconds = cpuTime ? cpuSeconds() - cpuStart : double(timer.nsecsElapsed()) / 1e9;
        best = std::min(best, seconds / kSeconds);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    const std::vector<qint16> signal = speechLike();
    const std::vector<Sample> input = blocks(signal);
    if (argc > 1 && std::strcmp(argv[1], "--case") == 0) {
        QString name;
        for (int i = 1; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--case") == 0) {
                name = QString::fromLocal8Bit(argv[i + 1]);
            } else if (std::strcmp(argv[i], "--dump-input") == 0) {
                QFile file(QString::fromLocal8Bit(argv[i + 1]));
                if (!file.open(QIODevice::WriteOnly))
                    return 1;
                file.write(reinterpret_cast<const char*>(signal.data()), qint64(signal.size() * sizeof(qint16)));
            }
        }
        std::vector<const Stage*> stages;
        for (const Stage& stage : kStages) {
            if (name == QLatin1String("chain") || name == QLatin1String(stage.name))
                stages.push_back(&stage);
        }
        if (stages.empty()) {
            std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
            return 2;
        }
        std::printf("case %s %.5f\n", qPrintable(name), realTimeFactor(input, stages, true));
        return 0;
    }
    std::printf("bench/audio: %d s of %d Hz mono Int16 in %d ms blocks, best of %d runs\n", kSeconds, kRate,
                kBlock * 1000 / kRate, kRuns);
    std::printf("%-20s %12s\n", "filter", "real-time factor");
    double rnnFactor = 0.0;
    for (const Stage& stage : kStages) {
        const double factor = realTimeFactor(input, {&stage});
        if (&stage == &kStages[0])
            rnnFactor = factor;
        std::printf("%-20s %12.5f\n", stage.name, factor);
    }
    std::vector<const Stage*> chain;
    for (const Stage& stage : kStages)
        chain.push_back(&stage);
    const double chainFactor = realTimeFactor(input, chain);
    std::printf("%-20s %12.5f\n", "chain (all five)", chainFactor);
    std::printf("targets: chain <= 0.03 %s, noise suppression <= 0.02 %s\n", chainFactor <= 0.03 ? "met" : "MISSED",
                rnnFactor <= 0.02 ? "met" : "MISSED");
    return 0;
}
