/*
 * Gives the abstract Bluetooth LE link its out-of-line destructor.
 */
#include "media/BleLink.h"

BleLink::~BleLink() = default;
