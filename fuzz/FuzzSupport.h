#pragma once

// Shared set-up of the fuzz targets: Qt runs headless and quietly, so a run
// prints only what libFuzzer and the sanitizers report.

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

namespace fuzzsupport {

inline void quietQt()
{
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
        // A fatal message is a crash worth keeping.
        if (type == QtFatalMsg)
            std::abort();
    });
}

} // namespace fuzzsupport

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzsupport {

// Reads fixed-width little-endian fields from the front of an input, so that
// reproducers can be written by hand; past the end every field reads as 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size)
        : _data(data)
        , _size(size)
    {
    }

    template <typename T>
    T take()
    {
        T value{};
        const size_t n = std::min(sizeof(T), _size - _at);
        std::memcpy(&value, _data + _at, n);
        _at += n;
        return value;
    }

    std::string takeBytes(size_t n)
    {
        n = std::min(n, _size - _at);
        std::string bytes(reinterpret_cast<const char*>(_data + _at), n);
        _at += n;
        return bytes;
    }

    std::string rest() { return takeBytes(_size - _at); }
    bool atEnd() const { return _at >= _size; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

} // namespace fuzzsupport
