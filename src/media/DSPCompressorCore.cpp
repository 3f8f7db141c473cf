#include "media/DSPCompressorCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979323846f;

float db2lin(float db)
{
    return std::pow(10.0f, 0.05f * db);
}

float lin2db(float lin)
{
    return 20.0f * std::log10(lin);
}

float kneeCurve(float x, float k, float linearthreshold)
{
    return linearthreshold + (1.0f - std::exp(-k * (x - linearthreshold))) / k;
}

float kneeSlope(float x, float k, float linearthreshold)
{
    return k * x / ((k * linearthreshold + 1.0f) * std::exp(k * (x - linearthreshold)) - 1.0f);
}

float compCurve(float x, float k, float slope, float threshold, float linearthreshold, float kneedboffset,
                float linearthresholdknee, float knee)
{
    if (x < linearthreshold)
        return x;
    if (knee <= 0.0f)
        return db2lin(threshold + slope * (lin2db(x) - threshold));
    if (x < linearthresholdknee)
        return kneeCurve(x, k, linearthreshold);
    return db2lin(kneedboffset + slope * (lin2db(x) - threshold - knee));
}

} // namespace

float sf_compressor_curve(const sf_compressor_state_st* s, float x)
{
    return compCurve(x, s->k, s->slope, s->threshold, s->linearthreshold, s->kneedboffset,
                     s->linearthresholdknee, s->knee);
}

void sf_advancecomp(sf_compressor_state_st* state, int rate, float pregain, float threshold,
                    float knee, float ratio, float attack, float release, float predelay,
                    float releasezone1, float releasezone2, float releasezone3,
                    float releasezone4, float postgain, float wet)
{
    int delaybufsize = static_cast<int>(static_cast<float>(rate) * predelay);
    if (delaybufsize < 2)
        delaybufsize = 1;
    else if (delaybufsize > kCompressorMaxDelay)
        delaybufsize = kCompressorMaxDelay;
    std::memset(state->delaybuf, 0, sizeof(float) * static_cast<size_t>(delaybufsize));

    const float linearpregain = db2lin(pregain);
    const float linearthreshold = db2lin(threshold);
    const float slope = 1.0f / ratio;
    const float attacksamples = static_cast<float>(rate) * attack;
    const float attacksamplesinv = 1.0f / attacksamples;
    const float releasesamples = static_cast<float>(rate) * release;
    const float satrelease = 0.0025f;
    const float satreleasesamplesinv = 1.0f / (static_cast<float>(rate) * satrelease);
    const float dry = 1.0f - wet;

    float k = 5.0f;
    float kneedboffset = 0.0f;
    float linearthresholdknee = 0.0f;
    if (knee > 0.0f) {
        const float xknee = db2lin(threshold + knee);
        float mink = 0.1f;
        float maxk = 10000.0f;
        for (int i = 0; i < 15; i++) {
            if (kneeSlope(xknee, k, linearthreshold) < slope)
                maxk = k;
            else
                mink = k;
            k = std::sqrt(mink * maxk);
        }
        kneedboffset = lin2db(kneeCurve(xknee, k, linearthreshold));
        linearthresholdknee = xknee;
    }

    float fulllevel = 1.0f;
    if (linearthreshold <= 1.0f)
        fulllevel = compCurve(1.0f, k, slope, threshold, linearthreshold, kneedboffset,
                              linearthresholdknee, knee);
    const float mastergain = db2lin(postgain) * std::pow(1.0f / fulllevel, 0.6f);

    const float y1 = releasesamples * releasezone1;
    const float y2 = releasesamples * releasezone2;
    const float y3 = releasesamples * releasezone3;
    const float y4 = releasesamples * releasezone4;

    state->threshold = threshold;
    state->knee = knee;
    state->linearpregain = linearpregain;
    state->linearthreshold = linearthreshold;
    state->slope = slope;
    state->attacksamplesinv = attacksamplesinv;
    state->satreleasesamplesinv = satreleasesamplesinv;
    state->wet = wet;
    state->dry = dry;
    state->k = k;
    state->kneedboffset = kneedboffset;
    state->linearthresholdknee = linearthresholdknee;
    state->mastergain = mastergain;
    state->a = (-y1 + 3.0f * y2 - 3.0f * y3 + y4) / 6.0f;
    state->b = y1 - 2.5f * y2 + 2.0f * y3 - 0.5f * y4;
    state->c = (-11.0f * y1 + 18.0f * y2 - 9.0f * y3 + 2.0f * y4) / 6.0f;
    state->d = y1;
    state->detectoravg = 0.0f;
    state->compgain = 1.0f;
    state->maxcompdiffdb = -1.0f;
    state->delaybufsize = delaybufsize;
    state->delaywritepos = 0;
    state->delayreadpos = delaybufsize > 1 ? 1 : 0;
}

void sf_compressor_process(sf_compressor_state_st* state, int size, float* input, float* output)
{
    // Locals keep the loop free of stores through the state pointer.
    const float threshold = state->threshold;
    const float knee = state->knee;
    const float linearpregain = state->linearpregain;
    const float linearthreshold = state->linearthreshold;
    const float slope = state->slope;
    const float attacksamplesinv = state->attacksamplesinv;
    const float satreleasesamplesinv = state->satreleasesamplesinv;
    const float wet = state->wet;
    const float dry = state->dry;
    const float k = state->k;
    const float kneedboffset = state->kneedboffset;
    const float linearthresholdknee = state->linearthresholdknee;
    const float mastergain = state->mastergain;
    const float a = state->a;
    const float b = state->b;
    const float c = state->c;
    const float d = state->d;
    float detectoravg = state->detectoravg;
    float compgain = state->compgain;
    float maxcompdiffdb = state->maxcompdiffdb;
    const int delaybufsize = state->delaybufsize;
    int delaywritepos = state->delaywritepos;
    int delayreadpos = state->delayreadpos;
    float* delaybuf = state->delaybuf;

    const int chunks = size / kCompressorChunk;
    const float ang90 = kPi * 0.5f;
    const float ang90inv = 2.0f / kPi;
    int pos = 0;

    for (int ch = 0; ch < chunks; ch++) {
        if (!std::isfinite(detectoravg))
            detectoravg = 1.0f;
        const float desiredgain = std::asin(detectoravg) * ang90inv;
        float compdiffdb = lin2db(compgain / desiredgain);

        float enveloperate;
        if (compdiffdb < 0.0f) {
            if (!std::isfinite(compdiffdb))
                compdiffdb = -1.0f;
            maxcompdiffdb = -1.0f;
            const float x = (std::clamp(compdiffdb, -12.0f, 0.0f) + 12.0f) * 0.25f;
            const float releasesamples = a * x * x * x + b * x * x + c * x + d;
            enveloperate = db2lin(5.0f / releasesamples);
        } else {
            if (!std::isfinite(compdiffdb))
                compdiffdb = 1.0f;
            if (maxcompdiffdb == -1.0f || maxcompdiffdb < compdiffdb)
                maxcompdiffdb = compdiffdb;
            float attenuate = maxcompdiffdb;
            if (attenuate < 0.5f)
                attenuate = 0.5f;
            enveloperate = 1.0f - std::pow(0.25f / attenuate, attacksamplesinv);
        }

        for (int i = 0; i < kCompressorChunk; i++, pos++) {
            const float inputsample = input[pos] * linearpregain;
            delaybuf[delaywritepos] = inputsample;

            const float absinput = std::fabs(inputsample);
            const float attenuation = absinput < 0.0001f
                ? 1.0f
                : compCurve(absinput, k, slope, threshold, linearthreshold, kneedboffset,
                            linearthresholdknee, knee) / absinput;

            float rate;
            if (attenuation > detectoravg) {
                float attenuationdb = -lin2db(attenuation);
                if (attenuationdb < 2.0f)
                    attenuationdb = 2.0f;
                rate = db2lin(attenuationdb * satreleasesamplesinv) - 1.0f;
            } else {
                rate = 1.0f;
            }
            detectoravg += (attenuation - detectoravg) * rate;
            if (detectoravg > 1.0f)
                detectoravg = 1.0f;
            if (!std::isfinite(detectoravg))
                detectoravg = 1.0f;

            if (enveloperate < 1.0f) {
                compgain += (desiredgain - compgain) * enveloperate;
            } else {
                compgain *= enveloperate;
                if (compgain > 1.0f)
                    compgain = 1.0f;
            }

            const float premixgain = std::sin(ang90 * compgain);
            const float gain = dry + wet * mastergain * premixgain;
            output[pos] = delaybuf[delayreadpos] * gain;

            delaywritepos = (delaywritepos + 1) % delaybufsize;
            delayreadpos = (delayreadpos + 1) % delaybufsize;
        }
    }

    state->detectoravg = detectoravg;
    state->compgain = compgain;
    state->maxcompdiffdb = maxcompdiffdb;
    state->delaywritepos = delaywritepos;
    state->delayreadpos = delayreadpos;
}
