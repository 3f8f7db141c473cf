/*
 * Wraps the output's pull callback as a read-only sequential device for a sink to read from.
 */
#include "media/AudioOutputFeed.h"

AudioOutputFeed::AudioOutputFeed(Pull pull, QObject* parent)
    : QIODevice(parent)
    , _pull(std::move(pull))
{
}

qint64 AudioOutputFeed::readData(char* data, qint64 maxSize)
{
    return _pull(data, maxSize);
}

qint64 AudioOutputFeed::writeData(const char*, qint64)
{
    // Writing is refused with -1.
    return -1;
}
