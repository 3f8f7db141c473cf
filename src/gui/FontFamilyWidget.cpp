#include "gui/FontFamilyWidget.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QPushButton>
#include <QVBoxLayout>

FontFamilyWidget::FontFamilyWidget(const QString& currentFamily, QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Select Font Family"));

    _familyCombo = new QComboBox(this);
    _familyCombo->setObjectName(QStringLiteral("familyCombo"));
    for (const QString& family : QFontDatabase::families()) {
        if (!offersRegularAndBold(QFontDatabase::styles(family)))
            continue;
        _familyCombo->addItem(family);
        // Each entry is drawn in its own family.
        _familyCombo->setItemData(_familyCombo->count() - 1, QFont(family), Qt::FontRole);
    }
    _familyCombo->setCurrentText(currentFamily);

    _okButton = new QPushButton(QStringLiteral("OK"), this);
    _okButton->setObjectName(QStringLiteral("okButton"));
    // An empty list has nothing to store: OK would store an empty family.
    _okButton->setEnabled(_familyCombo->count() > 0);
    connect(_okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_familyCombo);
    layout->addWidget(_okButton);
}

FontFamilyWidget::~FontFamilyWidget() = default;

bool FontFamilyWidget::offersRegularAndBold(const QStringList& styles)
{
    bool regular = false;
    bool bold = false;
    for (const QString& style : styles) {
        regular = regular || style.compare(QLatin1String("regular"), Qt::CaseInsensitive) == 0;
        bold = bold || style.compare(QLatin1String("bold"), Qt::CaseInsensitive) == 0;
    }
    return regular && bold;
}
