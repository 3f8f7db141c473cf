/*
 * Sets up a 2000 Hz high shelf with the shared strength-derived gain on each reset.
 */
#include "media/DSPTrebleFilter.h"

#include <QDebug>

void DSPTrebleFilter::reset(const SettingsMap& settings, const QAudioFormat& inputFormat)
{
    const float gain = resetCommon(settings, inputFormat);
    sf_highshelf(_biquad.get(), inputFormat.sampleRate(), 2000.0f, 1.0f, gain);
    qDebug() << "Init DSP Trevle - gain:" << gain;
}
