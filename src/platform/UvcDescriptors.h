#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace uvc::transport {

// A unit of the video-control interface that takes control requests: its id
// and the bitmap of the controls it offers.
struct ControlUnit {
    quint8 id = 0;
    QByteArray controls;
};

// What the class-specific video-control descriptors say about the units.
struct VideoControlUnits {
    quint16 uvcVersion = 0; // bcdUVC of the header; 0 without a header
    std::optional<ControlUnit> cameraTerminal;
    std::optional<ControlUnit> processingUnit;
};

// The one walk of the descriptors that follow the video-control interface
// descriptor (DeviceInfo::classDescriptors): the first class-specific one must
// be the header; within its total length the last camera terminal and the
// last processing unit that offer controls (bControlSize > 0) are taken.
// Every read stays inside the bytes present.
VideoControlUnits parseVideoControlUnits(const QByteArray& bytes);

} // namespace uvc::transport
