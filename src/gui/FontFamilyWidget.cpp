#include "gui/FontFamilyWidget.h"

#include "gui/Dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

FontFamilyWidget::FontFamilyWidget(const QString& currentFamily, QWidget* parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Select Font Family"));

    _familyCombo = new QComboBox(this);
    _familyCombo->setObjectName(QStringLiteral("familyCombo"));
    // Wide enough for every name, in the list (each in its own family) and
    // in the closed box (in the dialog's font).
    int widest = 0;
    const QFontMetrics boxMetrics(_familyCombo->font());
    const QStringList families = listedFamilies(
        QFontDatabase::families(), [](const QString& family) { return offersRegularAndBold(faces(family)); });
    for (const QString& family : families) {
        _familyCombo->addItem(family);
        const QFont own(family);
        // Each entry is drawn in its own family.
        _familyCombo->setItemData(_familyCombo->count() - 1, own, Qt::FontRole);
        widest = qMax(widest, qMax(QFontMetrics(own).horizontalAdvance(family), boxMetrics.horizontalAdvance(family)));
    }
    const int chrome = style()->pixelMetric(QStyle::PM_ScrollBarExtent)
        + 4 * style()->pixelMetric(QStyle::PM_ComboBoxFrameWidth) + 40;
    _familyCombo->setMinimumWidth(widest + chrome);
    _familyCombo->view()->setMinimumWidth(widest + chrome);

    const QString shown = shownFamily(currentFamily);
    if (!shown.isEmpty())
        _familyCombo->setCurrentText(shown);

    _okButton = new QPushButton(QStringLiteral("OK"), this);
    _okButton->setObjectName(QStringLiteral("okButton"));
    // An empty list has nothing to store: OK would store an empty family.
    _okButton->setEnabled(_familyCombo->count() > 0);
    _okButton->setDefault(true);
    connect(_okButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_familyCombo);
    layout->addWidget(_okButton);
    // The window manager shows the whole title.
    setMinimumWidth(Dialogs::titleFitWidth(windowTitle()));
}

FontFamilyWidget::~FontFamilyWidget() = default;

QList<FontFamilyWidget::Face> FontFamilyWidget::faces(const QString& family)
{
    QList<Face> list;
    for (const QString& style : QFontDatabase::styles(family))
        list << Face{QFontDatabase::weight(family, style), QFontDatabase::italic(family, style)};
    return list;
}

bool FontFamilyWidget::offersRegularAndBold(const QList<Face>& faces)
{
    bool regular = false;
    bool bold = false;
    for (const Face& face : faces) {
        if (face.italic)
            continue;
        // Regular is 400; fonts that call their regular "Book" or "Roman" are there too.
        regular = regular || qAbs(face.weight - QFont::Normal) <= 50;
        bold = bold || face.weight >= QFont::DemiBold;
    }
    return regular && bold;
}

QStringList FontFamilyWidget::listedFamilies(const QStringList& families,
                                             const std::function<bool(const QString&)>& drawsRegularAndBold)
{
    QStringList listed;
    for (const QString& family : families) {
        QString name = family;
        // Qt tells apart one family from several foundries, or the same font
        // in two formats (Debian's URW fonts as OpenType and Type 1), as
        // "Family [foundry]": the user picks the family, once.
        const qsizetype bracket = name.lastIndexOf(QLatin1String(" ["));
        if (bracket > 0 && name.endsWith(QLatin1Char(']')))
            name.truncate(bracket);
        if (!listed.contains(name) && drawsRegularAndBold(family))
            listed << name;
    }
    return listed;
}

QString FontFamilyWidget::shownFamily(const QString& family) const
{
    if (_familyCombo->findText(family) >= 0)
        return family;
    // The family the font configuration draws in its place, as the overlay does.
    const QString substitute = QFontInfo(QFont(family)).family();
    return _familyCombo->findText(substitute) >= 0 ? substitute : QString();
}
