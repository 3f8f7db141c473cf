// The message box as a user's build has it: compiled without the test seams.
#include "gui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class tst_MessageBox : public QObject {
    Q_OBJECT
private slots:
    void answerVariableIgnoredOutsideTestBuilds_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("unset") << QByteArray();
        // Set in a user's environment it would otherwise answer every
        // question, update offers included.
        QTest::newRow("yes") << QByteArray("yes");
    }

    void answerVariableIgnoredOutsideTestBuilds()
    {
        QFETCH(QByteArray, answer);
        if (answer.isEmpty())
            qunsetenv("TESSARY_MESSAGE_ANSWER");
        else
            qputenv("TESSARY_MESSAGE_ANSWER", answer);

        // The box must really be shown: the user answers it (here with No).
        bool shown = false;
        QTimer clicker;
        clicker.setInterval(10);
        connect(&clicker, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QLatin1String("No")) {
                    shown = true;
                    button->click();
                    return;
                }
            }
        });
        clicker.start();
        const bool yes = MessageBox::exec({QStringLiteral("Install the update?"), QStringLiteral("No"),
                                           QStringLiteral("Yes"), QString()});
        QVERIFY(shown);
        QVERIFY(!yes);
        qunsetenv("TESSARY_MESSAGE_ANSWER");
    }
};

QTEST_MAIN(tst_MessageBox)
#include "tst_MessageBox.moc"
