/*
 * Builds small ustar archives in memory and checks that the tar reader accepts plain files and
 * folders and refuses escaping paths, links, devices, extended headers, bad checksums, short data,
 * a missing end marker and empty input. entry() produces one 512-byte header followed by its data
 * padded to whole blocks, and kEnd appends the two zero blocks that close an archive. parse()
 * either fills entries() with normalised relative paths or returns false with a non-empty error.
 * extractTo() is called only after a successful parse, and the test checks the modes of the files
 * it writes.
 */
#include "helper/TarArchive.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// One ustar header plus data, padded.
QByteArray entry(const QByteArray& name, char type, const QByteArray& data = {}, int mode = 0644,
                 bool breakChecksum = false)
{
    // The header starts as 512 zero bytes, and each field is copied in at its ustar offset: name
    // at 0 (cut to 100 bytes), mode at 100, owner and group at 108 and 116, size at 124 as 11
    // octal digits, modification time at 136, type at 156, magic at 257 and version at 263.
    QByteArray h(512, '\0');
    auto put = [&h](int at, const QByteArray& v) { std::memcpy(h.data() + at, v.constData(), size_t(v.size())); };
    put(0, name.left(100));
    put(100, QByteArray::number(mode, 8).rightJustified(7, '0'));
    put(108, "0000000");
    put(116, "0000000");
    put(124, QByteArray::number(data.size(), 8).rightJustified(11, '0'));
    put(136, "00000000000");
    h[156] = type;
    put(257, QByteArray("ustar\0", 6));
    put(263, "00");
    // The checksum field must hold eight spaces while the sum is taken, because the stored sum
    // counts that field as spaces; it is then written as six octal digits, a NUL and a space.
    // breakChecksum adds one, so the stored sum can never match what a reader computes.
    put(148, "        ");
    unsigned sum = 0;
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    if (breakChecksum)
        ++sum;
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray padded = data;
    // Pads the data to whole 512-byte blocks: 3 bytes of data get 509 zero bytes, while exactly
    // 512 bytes get none because of the outer % 512.
    padded.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    return h + padded;
}

// Two zero blocks close an archive; the "no end marker" row leaves them off.
const QByteArray kEnd(1024, '\0');

} // namespace

class TestTarArchive : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("paths");
        // The "./" entry is not listed and folder names lose their trailing slash, so "./bin/" is
        // expected as "bin"; the executable carries mode 0755.
        QTest::newRow("files and folders") << entry("./", '5') + entry("./bin/", '5') + entry("./bin/app", '0', "run", 0755)
                + entry("VERSION", '0', "1.0.0\n") + kEnd
                                           << true << QStringList{"bin", "bin/app", "VERSION"};
        // A type byte of NUL is the old marker for a regular file and must be accepted like '0'.
        QTest::newRow("old-style regular file") << entry("a", '\0', "x") + kEnd << true << QStringList{"a"};
        QTest::newRow("parent folder") << entry("../evil", '0', "x") + kEnd << false << QStringList{};
        QTest::newRow("parent inside the path") << entry("a/../../evil", '0', "x") + kEnd << false << QStringList{};
        QTest::newRow("absolute path") << entry("/etc/evil", '0', "x") + kEnd << false << QStringList{};
        QTest::newRow("symbolic link") << entry("lib.so", '2') + kEnd << false << QStringList{};
        QTest::newRow("hard link") << entry("lib.so", '1') + kEnd << false << QStringList{};
        QTest::newRow("device") << entry("dev", '3') + kEnd << false << QStringList{};
        QTest::newRow("extended header") << entry("pax", 'x', "20 path=../../evil\n") + kEnd << false << QStringList{};
        QTest::newRow("bad checksum") << entry("a", '0', "x", 0644, true) + kEnd << false << QStringList{};
        // 2000 bytes of data need a header and four data blocks (2560 bytes); keeping only the
        // first 1024 leaves a single data block, so the file runs past the end of the input.
        QTest::newRow("data cut short") << entry("a", '0', QByteArray(2000, 'x')).left(1024) << false << QStringList{};
        QTest::newRow("no end marker") << entry("a", '0', "x") << false << QStringList{};
        QTest::newRow("empty") << QByteArray() << false << QStringList{};
    }
    void parse()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, valid);
        QFETCH(QStringList, paths);
        tessary::TarArchive tar;
        std::string error;
        QCOMPARE(tar.parse(std::string_view(archive.constData(), size_t(archive.size())), error), valid);
        QStringList got;
        for (const auto& e : tar.entries())
            got << QString::fromStdString(e.path);
        // For refused archives only a non-empty error is required; the entries are left unchecked.
        if (valid)
            QCOMPARE(got, paths);
        else
            QVERIFY(!error.empty());
    }

    // Mode 04777 is expected as 0755 and 0666 as 0644: the set-id bit and the group and other
    // write bits are dropped. The mask 07777 keeps the special bits in the comparison, so a set-id
    // bit that survived would show up.
    void extractDropsSetIdAndGroupWrite()
    {
        const QByteArray archive = entry("bin/app", '0', "run", 04777) + entry("data", '0', "d", 0666) + kEnd;
        tessary::TarArchive tar;
        std::string error;
        QVERIFY(tar.parse(std::string_view(archive.constData(), size_t(archive.size())), error));
        QTemporaryDir dir;
        // The archive has no entry for "bin", so extraction has to make that folder itself before
        // writing bin/app.
        QVERIFY(tar.extractTo(dir.path().toStdString(), error));
        struct stat st {};
        QCOMPARE(::stat(qPrintable(dir.filePath("bin/app")), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0755);
        QCOMPARE(::stat(qPrintable(dir.filePath("data")), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0644);
    }
};

QTEST_GUILESS_MAIN(TestTarArchive)
#include "tst_TarArchive.moc"
