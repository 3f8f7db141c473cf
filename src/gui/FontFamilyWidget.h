#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QPushButton;

// The small dialog in which the user picks the text overlay's font family.
// Lists only the families that can draw both plain and bold text.
class FontFamilyWidget : public QDialog {
    Q_OBJECT
public:
    FontFamilyWidget(const QString& currentFamily, QWidget* parent);
    ~FontFamilyWidget() override;

    // One style of a family as the font database describes it.
    struct Face {
        int weight = 400; // QFont::Weight scale
        bool italic = false; // italic or oblique
    };
    // Whether a family with these styles is listed: an upright one of
    // regular weight and an upright bold one, whatever the styles are called
    // ("Book" is DejaVu's regular, "Roman" C059's).
    static bool offersRegularAndBold(const QList<Face>& faces);
    static QList<Face> faces(const QString& family);
    // The names listed for the font database's families, in its order: each
    // family once, without a "[foundry]" suffix, where one of its entries
    // draws regular and bold.
    static QStringList listedFamilies(const QStringList& families,
                                      const std::function<bool(const QString&)>& drawsRegularAndBold);
    // The listed family that shows for `family`: itself, or the one the
    // font configuration puts in its place ("Arial" is Liberation Sans on
    // Debian); empty when neither is listed.
    QString shownFamily(const QString& family) const;

    QComboBox* _familyCombo = nullptr;

private:
    QPushButton* _okButton = nullptr;
};
