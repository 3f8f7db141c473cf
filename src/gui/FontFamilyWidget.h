#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;

// The small dialog in which the user picks the text overlay's font family.
// Lists only the families that have both a regular and a bold style.
class FontFamilyWidget : public QDialog {
    Q_OBJECT
public:
    FontFamilyWidget(const QString& currentFamily, QWidget* parent);
    ~FontFamilyWidget() override;

    // Whether a family with these style names is listed: one named "regular"
    // and one named "bold", whole names, any case.
    static bool offersRegularAndBold(const QStringList& styles);

    QComboBox* _familyCombo = nullptr;

private:
    QPushButton* _okButton = nullptr;
};
