// The person-segmentation model reader: a TensorFlow Lite flatbuffer, parsed
// and compiled into the inference runtime.

#include "FuzzSupport.h"

#include "platform/segmentation/SegmentationNetwork.h"
#include "platform/segmentation/TfliteModel.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    platform::TfliteModel model;
    if (!model.parse(bytes, &error))
        return 0;
    for (const auto& op : model.operators)
        (void)model.option(op, 0, 4, 0);
    (void)platform::SegmentationNetwork::fromBytes(bytes, &error);
    return 0;
}
