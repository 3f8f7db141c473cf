#pragma once

// The state of one adjustable control, filled by every control getter for the
// settings rows. The caller zeroes it before a getter fills it.
struct CameraSetting {
    long value = 0;
    long step = 0;
    long max = 0;
    long min = 0;
    long defaultValue = 0;
    bool hasAuto = false;
    bool isAuto = false;
};
