#pragma once

// Second-order shelving filters (Audio EQ Cookbook, shelf-slope form) run in
// direct form I over float samples.

struct sf_biquad_state_st {
    float b0;
    float b1;
    float b2;
    float a1;
    float a2;
    float x1;
    float x2;
    float y1;
    float y2;
};

// Design into the record and clear its history. freq in Hz, gain in dB.
void sf_lowshelf(sf_biquad_state_st* state, int rate, float freq, float slope, float gain);
void sf_highshelf(sf_biquad_state_st* state, int rate, float freq, float slope, float gain);

// Filters `size` samples, keeping the history in the record; in may equal out.
void sf_biquad_process(sf_biquad_state_st* state, int size, float* input, float* output);
