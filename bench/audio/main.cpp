// Real-time factor (processing time ÷ audio time) of each audio filter and of
// the whole chain, on 10 s of 48 kHz mono speech-like audio in 25 ms blocks,
// the way the virtual microphone feeds them, over the process's CPU time: the
// median of 7 runs, each with new filters. The figure includes every
// conversion a filter makes of its blocks and back.
// Targets: chain <= 0.03, noise suppression alone <= 0.02.
//
// With --case NAME (scripts/bench.sh runs it so) it times one filter by the
// name in the table, or "chain", and prints one line, "case NAME FACTOR
// per-10ms MICROSECONDS": the factor and the same as CPU time per 10 ms of
// audio. --block-ms N feeds blocks of N ms instead (1 to 1000).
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
#include <QMap>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;
constexpr int kBlockMs = 25;
constexpr int kRuns = 7;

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

std::vector<Sample> blocks(const std::vector<qint16>& signal, int blockMs)
{
    const size_t block = size_t(kRate) * size_t(blockMs) / 1000;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    std::vector<Sample> result;
    for (size_t pos = 0; pos < signal.size(); pos += block) {
        Sample s;
        s.format = format;
        s.timestamp = qint64(pos) * 1000000 / kRate + 1;
        const size_t samples = std::min(block, signal.size() - pos);
        s.data = QByteArray(reinterpret_cast<const char*>(signal.data() + pos), qsizetype(samples * 2));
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

// The median of kRuns: each run counts in full, the median leaves out the
// ones another program on the machine disturbed.
double realTimeFactor(const std::vector<Sample>& input, const std::vector<const Stage*>& stages)
{
    std::vector<double> factors;
    for (int run = 0; run < kRuns; run++) {
        std::vector<std::unique_ptr<DSPFilter>> filters;
        std::vector<SettingsMap> maps;
        for (const Stage* stage : stages) {
            filters.push_back(stage->make());
            maps.push_back(settings(stage->strength));
        }
        std::vector<Sample> work = input; // fresh blocks: no cached conversions
        const double start = cpuSeconds();
        for (Sample& block : work) {
            Sample current = block;
            for (size_t i = 0; i < filters.size(); i++) {
                Sample out;
                filters[i]->process(maps[i], current, out);
                current = out;
            }
        }
        factors.push_back((cpuSeconds() - start) / kSeconds);
    }
    std::nth_element(factors.begin(), factors.begin() + kRuns / 2, factors.end());
    return factors[size_t(kRuns / 2)];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    const std::vector<qint16> signal = speechLike();
    if (argc > 1 && std::strcmp(argv[1], "--case") == 0) {
        QString name;
        int blockMs = kBlockMs;
        for (int i = 1; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--case") == 0) {
                name = QString::fromLocal8Bit(argv[i + 1]);
            } else if (std::strcmp(argv[i], "--block-ms") == 0) {
                blockMs = std::clamp(std::atoi(argv[i + 1]), 1, 1000);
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
        const double factor = realTimeFactor(blocks(signal, blockMs), stages);
        std::printf("case %s %.5f per-10ms %.1f\n", qPrintable(name), factor, factor * 10000.0);
        return 0;
    }
    const std::vector<Sample> input = blocks(signal, kBlockMs);
    std::printf("bench/audio: %d s of %d Hz mono Int16 in %d ms blocks, CPU time, median of %d runs\n", kSeconds, kRate,
                kBlockMs, kRuns);
    std::printf("%-20s %12s %16s\n", "filter", "real-time factor", "us per 10 ms");
    double rnnFactor = 0.0;
    for (const Stage& stage : kStages) {
        const double factor = realTimeFactor(input, {&stage});
        if (&stage == &kStages[0])
            rnnFactor = factor;
        std::printf("%-20s %12.5f %16.1f\n", stage.name, factor, factor * 10000.0);
    }
    std::vector<const Stage*> chain;
    for (const Stage& stage : kStages)
        chain.push_back(&stage);
    const double chainFactor = realTimeFactor(input, chain);
    std::printf("%-20s %12.5f %16.1f\n", "chain (all five)", chainFactor, chainFactor * 10000.0);
    std::printf("targets: chain <= 0.03 %s, noise suppression <= 0.02 %s\n", chainFactor <= 0.03 ? "met" : "MISSED",
                rnnFactor <= 0.02 ? "met" : "MISSED");
    return 0;
}
