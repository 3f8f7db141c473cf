/*
 * Finds the class-specific video-control header among the descriptors, then walks the descriptors
 * it covers and keeps the id and control bitmap of the camera terminal and of the processing unit,
 * a later one replacing an earlier.
 */
#include "platform/UvcDescriptors.h"

#include <algorithm>

namespace uvc::transport {

namespace {

constexpr quint8 kCsInterface = 0x24;
constexpr quint8 kVcHeader = 0x01;
constexpr quint8 kVcInputTerminal = 0x02;
constexpr quint8 kVcProcessingUnit = 0x05;
constexpr quint16 kCameraTerminalType = 0x0201;

} // namespace

VideoControlUnits parseVideoControlUnits(const QByteArray& bytes)
{
    VideoControlUnits units;
    const auto* b = reinterpret_cast<const quint8*>(bytes.constData());
    const qsizetype size = bytes.size();

    qsizetype header = -1;
    // Each descriptor starts with its own length; one shorter than three bytes or running past the
    // data ends the search with nothing found.
    for (qsizetype at = 0; at + 2 < size;) {
        const quint8 length = b[at];
        if (length < 3 || at + length > size)
            return units;
        if (b[at + 1] == kCsInterface) {
            header = at;
            break;
        }
        at += length;
    }
    if (header < 0 || b[header + 2] != kVcHeader || b[header] < 7)
        return units;

    units.uvcVersion = quint16(b[header + 3] | (b[header + 4] << 8));
    const qsizetype totalLength = b[header + 5] | (b[header + 6] << 8);
    // The header's total length is clipped to the bytes present: header at 9, total 64 and 60
    // bytes given end the walk at 60.
    const qsizetype end = header + std::min(totalLength, size - header);
    for (qsizetype at = header + b[header]; at + 3 <= end;) {
        const quint8 length = b[at];
        if (length < 3 || at + length > end)
            break;
        if (b[at + 1] == kCsInterface) {
            if (b[at + 2] == kVcProcessingUnit && length >= 8) {
                // In a processing unit the id is at offset 3, the bitmap size at 7 and the bitmap
                // from 8.
                const quint8 controlSize = b[at + 7];
                if (controlSize != 0 && length >= 8 + controlSize)
                    units.processingUnit = ControlUnit{b[at + 3], QByteArray(reinterpret_cast<const char*>(b + at + 8), controlSize)};
            } else if (b[at + 2] == kVcInputTerminal && length >= 15
                && quint16(b[at + 4] | (b[at + 5] << 8)) == kCameraTerminalType) {
                // In a camera input terminal the type is at offsets 4-5, the bitmap size at 14 and
                // the bitmap from 15.
                const quint8 controlSize = b[at + 14];
                if (controlSize != 0 && length >= 15 + controlSize)
                    units.cameraTerminal = ControlUnit{b[at + 3], QByteArray(reinterpret_cast<const char*>(b + at + 15), controlSize)};
            }
        }
        at += length;
    }
    return units;
}

} // namespace uvc::transport
