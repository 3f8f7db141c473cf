#pragma once

#include <QObject>

namespace platform {

// The system's light or dark appearance. Lives on the GUI thread; darkChanged
// is emitted there, once per real change.
class ColorScheme : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ColorScheme() override;

    virtual bool isDark() const = 0;

signals:
    void darkChanged(bool dark);
};

} // namespace platform
