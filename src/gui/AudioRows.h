#pragma once

#include "core/BaseSettings.h"
#include "gui/PageRows.h"

#include <QString>

#include <utility>

class QVBoxLayout;

// The Audio page's rows: the microphone's volume and mute, and a switch and
// strength for each audio filter.
class AudioRows final : public PageRows {
public:
    using PageRows::PageRows;

    // Each acts only on its own row name (name equal to title).
    void addVolumeRow(QVBoxLayout* layout, const QString& name, const std::pair<QString, QString>& icons,
                      const QString& title);
    void addFilterRow(QVBoxLayout* layout, const QString& name, const QString& icon, const QString& title,
                      BaseSettings::Settings group);
};
