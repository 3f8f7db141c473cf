#pragma once

// Look-ahead compressor with a soft knee, adaptive release and make-up gain,
// working on mono float samples in chunks of 32.

constexpr int kCompressorChunk = 32;
constexpr int kCompressorMaxDelay = 1024;

struct sf_compressor_state_st {
    float threshold;
    float knee;
    float linearpregain;
    float linearthreshold;
    float slope;
    float attacksamplesinv;
    float satreleasesamplesinv;
    float wet;
    float dry;
    float k;
    float kneedboffset;
    float linearthresholdknee;
    float mastergain;
    float a; // adaptive release curve: a·x³ + b·x² + c·x + d samples
    float b;
    float c;
    float d;
    float detectoravg;
    float compgain;
    float maxcompdiffdb;
    int delaybufsize;
    int delaywritepos;
    int delayreadpos;
    float delaybuf[kCompressorMaxDelay];
};

// Sets up the state. Times in seconds, levels in dB; z1..z4 shape the release
// over the amount of gain still to recover.
void sf_advancecomp(sf_compressor_state_st* state, int rate, float pregain, float threshold,
                    float knee, float ratio, float attack, float release, float predelay,
                    float releasezone1, float releasezone2, float releasezone3,
                    float releasezone4, float postgain, float wet);

// Processes the whole chunks of 32 among `size` samples; in may equal out.
void sf_compressor_process(sf_compressor_state_st* state, int size, float* input, float* output);

// The static compression curve of a set-up state (linear in, linear out).
float sf_compressor_curve(const sf_compressor_state_st* state, float x);
