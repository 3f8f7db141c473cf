// The root helper's verbs, run for real without privileges against a
// temporary install root through the direct runner.

#include "PackageFixture.h"

#include "platform/DirectPrivilegedRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// The user on whose behalf the runs as root act (their PKEXEC_UID).
constexpr uid_t kUser = 65534;

// Returns an empty array when the file cannot be opened, so a missing VERSION compares equal to a
// missing one read earlier.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits the output into trimmed lines, so contains() matches only a whole line and a marker
// buried inside a longer line does not count.
QStringList lines(const QByteArray& output)
{
    QStringList out;
    for (const QString& l : QString::fromUtf8(output).split(QLatin1Char('\n')))
        out << l.trimmed();
    return out;
}

// True only when the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The other side of a race: a process of its own, as the given user, that
// repeats one step until it is destroyed. The step makes system calls only.
class RaceProcess {
public:
    // The parent keeps the child's process number and returns at once. The child drops its
    // supplementary groups, then its group, then its user, since a process that has already given
    // up root could not change its groups anymore. If any step fails it exits with 1; otherwise it
    // repeats the step forever and never leaves the constructor. The group is set to the same
    // number as the user.
    RaceProcess(std::function<void()> step, uid_t user)
    {
        _pid = ::fork();
        if (_pid != 0)
            return;
        if (user != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
            ::_exit(1);
        for (;;)
            step();
    }
    // Nothing was started when fork failed (-1). Otherwise the child is killed and then reaped, so
    // it cannot go on racing into the next test.
    ~RaceProcess()
    {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    // A copy would kill and reap the same child twice.
    RaceProcess(const RaceProcess&) = delete;
    RaceProcess& operator=(const RaceProcess&) = delete;
    // False when fork failed, so tests check this before relying on the race.
    bool started() const { return _pid > 0; }

private:
    // Set to -1 until fork succeeds.
    pid_t _pid = -1;
};

// Exchanges two names in one folder, over and over.
std::unique_ptr<RaceProcess> swapping(const QString& a, const QString& b, uid_t user)
{
    // The names are encoded before the fork, so the child only repeats one renameat2 call.
    // RENAME_EXCHANGE swaps both names in one step, which means each name always points to one of
    // the two entries. Failed exchanges are ignored.
    const QByteArray pa = QFile::encodeName(a);
    const QByteArray pb = QFile::encodeName(b);
    return std::make_unique<RaceProcess>(
        [pa, pb] { ::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE); }, user);
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and system entries are listed too, so any entry created in the folder is counted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestTessaryHelper : public QObject {
    Q_OBJECT

private:
    // Made once for the whole test case. Folders and packages it creates stay in place across rows
    // and tests.
    PackageFixture* _fx = nullptr;
    // A fresh install root for each test, made in init and deleted in cleanup.
    QTemporaryDir* _root = nullptr;
    std::unique_ptr<platform::DirectPrivilegedRunner> _runner;

    // Each call asks for a new authorization and runs the built helper through the direct runner
    // with no input.
    platform::PrivilegedRunner::Result helper(const QStringList& args)
    {
        auto auth = _runner->createAuthorization();
        return _runner->run(*auth, _runner->helperPath(), args, {});
    }
    static bool insideAllowedPlace(const QString& path)
    {
        // The canonical path of each place is used, and a place that does not exist here gives an
        // empty path and is skipped. The trailing slash means that, for example, /tmpfoo is not
        // taken to be inside /tmp.
        QStringList places{QStringLiteral("/tmp"), QStringLiteral("/var/tmp"), QDir::homePath(), QDir::tempPath(),
                           QStringLiteral("/run/user")};
        for (const QString& place : places) {
            const QString c = QFileInfo(place).canonicalFilePath();
            if (!c.isEmpty() && path.startsWith(c + QLatin1Char('/')))
                return true;
        }
        return false;
    }
    // A private folder outside every place the helper takes sources from,
    // removed after the test: /dev/shm for anyone, else / for root.
    static std::unique_ptr<QTemporaryDir> makeOutsideFolder()
    {
        // /dev/shm is tried first and then /. Creating a folder in / works only as root, and when
        // neither place works the caller gets null. The check uses the canonical path, so a base
        // that resolves into an allowed place is not used.
        for (const QString& base : {QStringLiteral("/dev/shm"), QStringLiteral("/")}) {
            auto dir = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("tst_TessaryHelper-XXXXXX")));
            if (dir->isValid() && !insideAllowedPlace(QFileInfo(dir->path()).canonicalFilePath()))
                return dir;
        }
        return nullptr;
    }
    QString copyPath() const { return _root->filePath(QStringLiteral("TessaryControl")); }
    // The install root holds nothing but the installed copy.
    QStringList rootEntries() const
    {
        // Hidden entries are listed too, so any leftover in the root fails comparisons with the
        // single installed copy or with the empty list.
        return QDir(_root->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    void installCopy(const QString& version)
    {
        const QString copy = _fx->makeInstallFolder(QStringLiteral("installed-") + version, version);
        // cp -a keeps modes, owners and links the same as in the made folder.
        QVERIFY(PackageFixture::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), copy, copyPath()}));
    }
    // The version 0.25.0 is older than the 0.26.1 and 0.27.0 the tests install, so updating over
    // it is allowed.
    void installOldCopy() { installCopy(QStringLiteral("0.25.0")); }
    // The settings of the direct runner, for runs started otherwise.
    QProcessEnvironment directEnvironment() const
    {
        // The same root, trust anchor, configuration folder and modprobe that init gives the
        // runner, passed as environment variables, for runs started with runProcess directly.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARY_HELPER_INSTALL_ROOT"), QFileInfo(_root->path()).canonicalFilePath());
        env.insert(QStringLiteral("TESSARY_HELPER_TRUST_ANCHOR"), _fx->trustAnchor());
        env.insert(QStringLiteral("TESSARY_HELPER_SYSCONF_DIR"), _root->filePath(QStringLiteral(".etc")));
        env.insert(QStringLiteral("TESSARY_HELPER_MODPROBE"), QStringLiteral("/bin/false"));
        return env;
    }
    // As pkexec starts it: with PKEXEC_UID naming the user who asked, so
    // the build's settings hold and the environment's are ignored.
    static platform::PrivilegedRunner::Result helperAsPkexec(const QString& uid, const QStringList& args)
    {
        // Starts the built helper directly with a 60-second limit, without the runner's settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKEXEC_UID"), uid);
        return platform::PrivilegedRunner::runProcess(QStringLiteral(TESSARY_HELPER_BUILD_PATH), args, env, {}, 60000);
    }
    // The same as root, for the user kUser, in a private mount namespace in
    // which the build's install root is this test's scratch root: nothing
    // of the machine's is touched.
    platform::PrivilegedRunner::Result helperAsRoot(const QStringList& args) const
    {
        // The mount is private to the new namespace, so the bind mount is never seen outside it.
        // The script binds $1 (the scratch root) over $2 (the build's default install root) and
        // exits 125 if that fails. It then drops both and runs the helper with the remaining
        // arguments. "sh" fills $0, which is why the root comes next as $1.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PKEXEC_UID"), QString::number(kUser));
        const QString script = QStringLiteral("mount --bind \"$1\" \"$2\" || exit 125; shift 2; exec \"$@\"");
        return platform::PrivilegedRunner::runProcess(
            QStringLiteral("unshare"),
            QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), _root->path(),
                        QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT), QStringLiteral(TESSARY_HELPER_BUILD_PATH)}
                + args,
            env, {}, 60000);
    }
    // An empty string means runs as root are possible here; otherwise it gives the reason a test
    // passes to QSKIP.
    static QString whyNoRootRuns()
    {
        if (::geteuid() != 0)
            return QStringLiteral("runs as root only");
        if (!QFileInfo(QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT)).isDir())
            return QStringLiteral("the build's install root does not exist here");
        if (!PackageFixture::runTool(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}))
            return QStringLiteral("no private mount namespaces here");
        return QString();
    }

private slots:
    void initTestCase()
    {
        _fx = new PackageFixture;
        // On failure the fixture's own error is shown.
        QVERIFY2(_fx->isValid(), qPrintable(_fx->error()));
    }
    void cleanupTestCase() { delete _fx; }

    void init()
    {
        // The root's canonical path is captured by value for the runner's install-root callback.
        // Modprobe is /bin/false, so no test loads a real module unless it sets another program.
        _root = new QTemporaryDir;
        QVERIFY(_root->isValid());
        const QString root = QFileInfo(_root->path()).canonicalFilePath();
        _runner = std::make_unique<platform::DirectPrivilegedRunner>(QStringLiteral(TESSARY_HELPER_BUILD_PATH),
                                                                     [root] { return root; });
        _runner->setTrustAnchorFile(_fx->trustAnchor());
        _runner->setSysconfDir(_root->filePath(QStringLiteral(".etc")));
        _runner->setModprobe(QStringLiteral("/bin/false"));
    }
    void cleanup()
    {
        // The runner is reset before the root it points at is deleted.
        _runner.reset();
        delete _root;
    }

    void installPackage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("installs");
        QTest::newRow("signed by the team") << "good" << true;
        QTest::newRow("one byte changed") << "tampered" << false;
        QTest::newRow("another team's certificate") << "other-team" << false;
        QTest::newRow("chain to another authority") << "untrusted" << false;
        QTest::newRow("unsigned archive") << "unsigned" << false;
        QTest::newRow("no executable inside") << "no-executable" << false;
        QTest::newRow("path through a symbolic link") << "symlink" << false;
        QTest::newRow("path with dot-dot") << "dotdot" << false;
        QTest::newRow("relative path") << "relative" << false;
        QTest::newRow("outside the allowed places") << "outside" << false;
        QTest::newRow("a folder") << "folder" << false;
    }
    void installPackage()
    {
        QFETCH(QString, kind);
        QFETCH(bool, installs);
        // Every row starts from the 0.25.0 copy, so `before` holds that copy's VERSION.
        installOldCopy();
        const QByteArray before = readAll(copyPath() + QStringLiteral("/VERSION"));

        QString pkg;
        std::unique_ptr<QTemporaryDir> outside;
        // The good package is made in every row because several kinds are built from it.
        const QString good = _fx->makePackage(QStringLiteral("good.pkg"), QStringLiteral("0.26.1"));
        QVERIFY(!good.isEmpty());
        if (kind == "good") {
            pkg = good;
        } else if (kind == "tampered") {
            QByteArray data = readAll(good);
            // The version text is found inside the package's bytes and its last digit, "1", is
            // changed to "2". The signed content then differs by one byte. at > 0 also fails the
            // test when the text is not found (-1).
            const qsizetype at = data.indexOf("0.26.1");
            QVERIFY(at > 0);
            data[at + 5] = '2';
            pkg = _fx->folder() + QStringLiteral("/tampered.pkg");
            QFile f(pkg);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        } else if (kind == "other-team") {
            pkg = _fx->makePackage(QStringLiteral("other.pkg"), QStringLiteral("0.26.1"), PackageFixture::Signer::OtherTeam);
        } else if (kind == "untrusted") {
            pkg = _fx->makePackage(QStringLiteral("untrusted.pkg"), QStringLiteral("0.26.1"), PackageFixture::Signer::Untrusted);
        } else if (kind == "unsigned") {
            pkg = _fx->makeArchive(_fx->makeInstallFolder(QStringLiteral("plain"), QStringLiteral("0.26.1")),
                                   QStringLiteral("plain.tar"));
        } else if (kind == "no-executable") {
            pkg = _fx->makePackage(QStringLiteral("noexe.pkg"), QStringLiteral("0.26.1"), PackageFixture::Signer::Team, false);
        } else if (kind == "symlink") {
            // A link named like a package that points to the good one.
            pkg = _fx->folder() + QStringLiteral("/link.pkg");
            QVERIFY(QFile::link(good, pkg));
        } else if (kind == "dotdot") {
            // The path text carries a dot-dot segment even though it ends at the good package.
            pkg = _fx->folder() + QStringLiteral("/old/../good.pkg");
        } else if (kind == "relative") {
            // Relative to the current directory, so it names the good package without being
            // absolute.
            pkg = QDir::current().relativeFilePath(good);
        } else if (kind == "outside") {
            // The good package, where packages are not taken from.
            outside = makeOutsideFolder();
            QVERIFY2(outside, "no folder outside the allowed places could be made");
            // The canonical path is used, so the refusal cannot come from a link in the path
            // instead of from the place itself.
            pkg = QFileInfo(outside->path()).canonicalFilePath() + QStringLiteral("/good.pkg");
            QVERIFY(QFile::copy(good, pkg));
        } else if (kind == "folder") {
            // The fixture's folder itself, not a file.
            pkg = _fx->folder();
        }
        QVERIFY(!pkg.isEmpty());

        const auto result = helper({QStringLiteral("install-package"), pkg});
        QVERIFY(result.ran);
        QVERIFY(!result.signalled);
        if (installs) {
            QCOMPARE(result.exitCode, 0);
            QVERIFY(lines(result.output).contains(QStringLiteral("installer: The upgrade was successful.")));
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), QByteArray("0.26.1\n"));
            QVERIFY(QFileInfo(copyPath() + QStringLiteral("/TessaryControl")).isExecutable());
            QCOMPARE(readAll(copyPath() + QStringLiteral("/lib/libtessary.so")).right(6), QByteArray("0.26.1"));
        } else {
            QVERIFY2(result.exitCode != 0, result.output.constData());
            QVERIFY(!lines(result.output).contains(QStringLiteral("installer: The upgrade was successful.")));
            // The expected message shows the package was refused because of its place and not
            // because of its signature.
            if (kind == "outside") // refused for its place, not for what it holds
                QVERIFY2(result.output.contains("outside the allowed places"), result.output.constData());
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), before);
        }
        // Whatever the kind, the root ends up holding only the installed copy.
        QCOMPARE(rootEntries(), QStringList{QStringLiteral("TessaryControl")});
    }

    void installIntoEmptyRoot()
    {
        const QString pkg = _fx->makePackage(QStringLiteral("fresh.pkg"), QStringLiteral("0.26.1"));
        const auto result = helper({QStringLiteral("install-package"), pkg});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), QByteArray("0.26.1\n"));
        // Installed files are not writable by group and others.
        QCOMPARE(QFileInfo(copyPath()).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    }

    void moveToApplications_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("moves");
        QTest::newRow("install folder replaces the copy") << "good" << true;
        QTest::newRow("folder without the executable") << "no-executable" << false;
        QTest::newRow("symbolic link to an install folder") << "symlink" << false;
        QTest::newRow("outside the allowed places") << "outside" << false;
        QTest::newRow("the installed copy itself") << "installed" << false;
        QTest::newRow("a file") << "file" << false;
        // Echoed, the name must not put a success line of its own in the output.
        QTest::newRow("name forging the success line") << "forged" << false;
        QTest::newRow("no bundle manifest") << "no-manifest" << false;
        QTest::newRow("manifest naming ../x") << "manifest-dotdot" << false;
        QTest::newRow("manifest naming an absolute path") << "manifest-absolute" << false;
        QTest::newRow("manifest entry through a linked folder") << "manifest-linked-folder" << false;
        QTest::newRow("folder not the manifest") << "manifest-names-folder" << false;
        // A second name of a file may be one the user could not read.
        QTest::newRow("file with a second hard link") << "hard-link" << false;
        // Changing a file's owner to another user needs root, so this row exists only then.
        if (::geteuid() == 0)
            QTest::newRow("file of another user") << "foreign-owner" << false;
    }
    void moveToApplications()
    {
        QFETCH(QString, kind);
        QFETCH(bool, moves);
        installOldCopy();
        const QByteArray before = readAll(copyPath() + QStringLiteral("/VERSION"));
        // The source bundle holds version 0.27.0 and an extra plugin file.
        const QString good = _fx->makeInstallFolder(QStringLiteral("running"), QStringLiteral("0.27.0"),
                                                    {{QStringLiteral("plugins/a.so"), QByteArray("plugin")}});
        // A relative link inside lib that must still be a link in the installed copy.
        QFile::link(QStringLiteral("libtessary.so"), good + QStringLiteral("/lib/libtessary.so.1"));
        // The manifest lists five entries. notes.txt, written next, is not among them and must not
        // be copied.
        PackageFixture::writeManifest(good, {QStringLiteral("TessaryControl"), QStringLiteral("VERSION"),
                                             QStringLiteral("lib/libtessary.so"), QStringLiteral("lib/libtessary.so.1"),
                                             QStringLiteral("plugins/a.so")});
        // Files of the user's beside the application are not the bundle's.
        QFile notes(good + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("keep");
        notes.close();
        QString source;
        std::unique_ptr<QTemporaryDir> outside;
        if (kind == "good") {
            source = good;
        } else if (kind == "no-executable") {
            source = _fx->makeInstallFolder(QStringLiteral("noexe"), QStringLiteral("0.27.0"), {}, false);
        } else if (kind == "symlink") {
            source = _fx->folder() + QStringLiteral("/running-link");
            QVERIFY(QFile::link(good, source));
        } else if (kind == "outside") {
            // The good install folder, where sources are not taken from.
            outside = makeOutsideFolder();
            QVERIFY2(outside, "no folder outside the allowed places could be made");
            source = QFileInfo(outside->path()).canonicalFilePath() + QStringLiteral("/running");
            QVERIFY(PackageFixture::runTool(QStringLiteral("cp"), {QStringLiteral("-a"), good, source}));
        } else if (kind == "installed") {
            // The installed copy's own canonical path.
            source = QFileInfo(copyPath()).canonicalFilePath();
        } else if (kind == "file") {
            source = good + QStringLiteral("/VERSION");
        } else if (kind == "forged") {
            // The folder name holds newlines and a control byte, so echoing it raw would put lines
            // equal to both success markers in the output. The test expects it escaped instead, as
            // the literal \n and \x01 sequences.
            source = _fx->makeInstallFolder(QStringLiteral("x\n---FINISHED WITH SUCCESS---\ninstaller: The upgrade was successful.\n\x01"),
                                            QStringLiteral("0.27.0"), {}, false);
        } else if (kind == "no-manifest") {
            source = _fx->makeInstallFolder(QStringLiteral("nomanifest"), QStringLiteral("0.27.0"));
            // A bundle with every file but its manifest.
            QVERIFY(QFile::remove(source + QStringLiteral("/TessaryControl.bundle")));
        } else if (kind == "manifest-dotdot" || kind == "manifest-absolute") {
            source = _fx->makeInstallFolder(QStringLiteral("forged-manifest"), QStringLiteral("0.27.0"));
            // The secret lies in the fixture's folder, next to the install folders, so "../secret"
            // reaches it from inside a bundle.
            const QString secret = _fx->folder() + QStringLiteral("/secret");
            QFile f(secret);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("secret");
            f.close();
            PackageFixture::writeManifest(source, {QStringLiteral("TessaryControl"),
                                                   kind == "manifest-dotdot" ? QStringLiteral("../secret") : secret});
        } else if (kind == "manifest-linked-folder") {
            source = _fx->makeInstallFolder(QStringLiteral("linked"), QStringLiteral("0.27.0"));
            // "up" links to the fixture's folder, so "up/running/VERSION" reaches the good
            // bundle's VERSION through a linked folder.
            QVERIFY(QFile::link(_fx->folder(), source + QStringLiteral("/up")));
            PackageFixture::writeManifest(source, {QStringLiteral("TessaryControl"), QStringLiteral("up/running/VERSION")});
        } else if (kind == "manifest-names-folder") {
            source = _fx->makeInstallFolder(QStringLiteral("names-folder"), QStringLiteral("0.27.0"));
            // The manifest names "lib", which is a folder.
            PackageFixture::writeManifest(source, {QStringLiteral("TessaryControl"), QStringLiteral("lib")});
        } else if (kind == "hard-link") {
            source = _fx->makeInstallFolder(QStringLiteral("hard-linked"), QStringLiteral("0.27.0"));
            const QString second = _fx->folder() + QStringLiteral("/second-name");
            // The fixture's folder outlives each row, so a second name left from an earlier run is
            // removed first; otherwise link() would fail.
            QFile::remove(second);
            QCOMPARE(::link(QFile::encodeName(source + QStringLiteral("/lib/libtessary.so")).constData(),
                            QFile::encodeName(second).constData()),
                     0);
        } else if (kind == "foreign-owner") {
            source = _fx->makeInstallFolder(QStringLiteral("foreign"), QStringLiteral("0.27.0"));
            // The user number is the same one kUser names.
            QVERIFY(PackageFixture::runTool(QStringLiteral("chown"),
                                            {QStringLiteral("65534"), source + QStringLiteral("/lib/libtessary.so")}));
        }
        const auto result = helper({QStringLiteral("move-to-applications"), source});
        QVERIFY(result.ran);
        if (moves) {
            QCOMPARE(result.exitCode, 0);
            // Exactly one line must be the success marker.
            QCOMPARE(lines(result.output).filter(QStringLiteral("---FINISHED WITH SUCCESS---")).size(), 1);
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), QByteArray("0.27.0\n"));
            QCOMPARE(readAll(copyPath() + QStringLiteral("/plugins/a.so")), QByteArray("plugin"));
            QVERIFY(QFileInfo(copyPath() + QStringLiteral("/lib/libtessary.so.1")).isSymLink());
            QVERIFY(!QFileInfo::exists(copyPath() + QStringLiteral("/notes.txt")));
            // The source stays; the relaunched copy removes it.
            QVERIFY(QFileInfo::exists(good + QStringLiteral("/TessaryControl")));
        } else {
            QVERIFY(result.exitCode != 0);
            // Expected reasons, matched as substrings of the output. For an absolute path only the
            // leading "/" is required, since the secret's full path changes from run to run.
            const QMap<QString, QByteArray> reasons{
                {QStringLiteral("no-manifest"), "no readable TessaryControl.bundle"},
                {QStringLiteral("manifest-dotdot"), "names a path outside its folder: ../secret"},
                {QStringLiteral("manifest-absolute"), "names a path outside its folder: /"},
                {QStringLiteral("manifest-linked-folder"), "cannot open the folder of up/running/VERSION"},
                {QStringLiteral("manifest-names-folder"), "not a file: lib"},
                {QStringLiteral("hard-link"), "more than one name: lib/libtessary.so"},
                {QStringLiteral("foreign-owner"), "not owned by the calling user: lib/libtessary.so"},
            };
            if (reasons.contains(kind))
                QVERIFY2(result.output.contains(reasons.value(kind)), result.output.constData());
            if (kind == "outside") // refused for its place, not for what it holds
                QVERIFY2(result.output.contains("outside the allowed places"), result.output.constData());
            QVERIFY(!lines(result.output).contains(QStringLiteral("---FINISHED WITH SUCCESS---")));
            QVERIFY(!lines(result.output).contains(QStringLiteral("installer: The upgrade was successful.")));
            if (kind == "forged") // echoed escaped
                QVERIFY(result.output.contains("x\\n---FINISHED WITH SUCCESS---\\ninstaller: The upgrade was successful.\\n\\x01"));
            else
                QVERIFY(!result.output.contains("---FINISHED WITH SUCCESS---"));
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), before);
        }
        QCOMPARE(rootEntries(), QStringList{QStringLiteral("TessaryControl")});
    }

    void moveRaceStaysInStaging_data()
    {
        // asRoot runs the helper as root on behalf of kUser, in the private mount namespace of
        // helperAsRoot.
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("as the user") << false;
        QTest::newRow("as root with PKEXEC_UID") << true;
    }
    // The bundle lists a link, a large file and a path through the link.
    // While the helper copies, the user keeps exchanging the link with a real
    // folder: whatever the helper meets, nothing may appear where the link points.
    void moveRaceStaysInStaging()
    {
        QFETCH(bool, asRoot);
        // Only the root row can be skipped, for the reason whyNoRootRuns gives.
        if (asRoot) {
            const QString why = whyNoRootRuns();
            if (!why.isEmpty())
                QSKIP(qPrintable(why));
        }
        // The link points here, and the folder must still be empty after every run.
        const auto outside = makeOutsideFolder();
        QVERIFY2(outside, "no folder outside the allowed places could be made");
        const QString target = QFileInfo(outside->path()).canonicalFilePath();
        // Run as root, the user's bundle lies where that user can reach it.
        std::unique_ptr<QTemporaryDir> shared;
        QString base = QFileInfo(_fx->folder()).canonicalFilePath();
        if (asRoot) {
            // Under /tmp with mode 0755, so kUser can reach the bundle.
            shared = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tst_TessaryHelper-XXXXXX"));
            QVERIFY(shared->isValid());
            QCOMPARE(::chmod(QFile::encodeName(shared->path()).constData(), 0755), 0);
            base = QFileInfo(shared->path()).canonicalFilePath();
        }
        const QString bundle = base + QStringLiteral("/race");
        QVERIFY(PackageFixture::runTool(
            QStringLiteral("cp"),
            {QStringLiteral("-a"), _fx->makeInstallFolder(QStringLiteral("race-source"), QStringLiteral("0.27.0")),
             bundle}));
        // big is listed between lnk and lnk/planted, so copying its 4 << 20 = 4,194,304 bytes
        // gives the swapper time to exchange the names between those two steps.
        QVERIFY(writeFile(bundle + QStringLiteral("/big"), QByteArray(4 << 20, 'b')));
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/lnk.folder")));
        QVERIFY(writeFile(bundle + QStringLiteral("/lnk.folder/planted"), "the user's text"));
        // At first lnk is the link to the target and lnk.folder the real folder holding planted.
        // The swapper keeps exchanging the two names.
        QVERIFY(QFile::link(target, bundle + QStringLiteral("/lnk")));
        PackageFixture::writeManifest(bundle,
                                      {QStringLiteral("TessaryControl"), QStringLiteral("VERSION"),
                                       QStringLiteral("lib/libtessary.so"), QStringLiteral("lnk"),
                                       QStringLiteral("big"), QStringLiteral("lnk/planted")});
        if (asRoot)
            QVERIFY(PackageFixture::runTool(QStringLiteral("chown"),
                                            {QStringLiteral("-hR"), QStringLiteral("65534:65534"), bundle}));

        // Run as root, the swapping is done as kUser, so the race is one that user could really
        // run.
        const auto swapper = swapping(bundle + QStringLiteral("/lnk"), bundle + QStringLiteral("/lnk.folder"),
                                      asRoot ? kUser : ::geteuid());
        QVERIFY(swapper->started());
        // Until the exchange has fallen between the two copies a few times.
        int windows = 0;
        // At most 400 runs, stopping early once three runs have reported the exchange falling
        // between the two copies.
        for (int run = 0; run < 400 && windows < 3; ++run) {
            const QStringList args{QStringLiteral("move-to-applications"), bundle};
            const auto result = asRoot ? helperAsRoot(args) : helper(args);
            QVERIFY(result.ran);
            QVERIFY2(entriesOf(target).isEmpty(),
                     qPrintable(QStringLiteral("run %1 created %2 through the link:\n%3")
                                    .arg(run)
                                    .arg(entriesOf(target).join(QLatin1Char(' ')), QString::fromUtf8(result.output))));
            // No old copy was installed and every run must fail, so the root must stay empty.
            QVERIFY2(result.exitCode != 0, result.output.constData());
            QCOMPARE(rootEntries(), QStringList());
            if (result.output.contains("cannot create the folder of lnk/planted"))
                ++windows;
        }
        QVERIFY2(windows > 0, "the link never changed between the two copies");
    }

    void moveReadsWithTheCallersRights_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("moves");
        QTest::newRow("root's file the user may read") << 0644 << true;
        QTest::newRow("root's file the user may not read") << 0600 << false;
    }
    // As root for a user, the helper reads the bundle with that user's rights.
    void moveReadsWithTheCallersRights()
    {
        QFETCH(int, mode);
        QFETCH(bool, moves);
        const QString why = whyNoRootRuns();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // Mode 0711 lets the user pass through the folder without listing it.
        QTemporaryDir shared(QStringLiteral("/tmp/tst_TessaryHelper-XXXXXX"));
        QVERIFY(shared.isValid());
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0711), 0);
        const QString bundle = QFileInfo(shared.path()).canonicalFilePath() + QStringLiteral("/app");
        QVERIFY(PackageFixture::runTool(QStringLiteral("cp"),
                                        {QStringLiteral("-a"),
                                         _fx->makeInstallFolder(QStringLiteral("rights"), QStringLiteral("0.27.0")),
                                         bundle}));
        // The whole bundle belongs to kUser first; only VERSION is then handed to root with the
        // row's mode.
        QVERIFY(PackageFixture::runTool(QStringLiteral("chown"),
                                        {QStringLiteral("-R"), QStringLiteral("65534:65534"), bundle}));
        // Root's own file in the user's folder.
        QVERIFY(PackageFixture::runTool(QStringLiteral("chown"),
                                        {QStringLiteral("0:0"), bundle + QStringLiteral("/VERSION")}));
        QCOMPARE(::chmod(QFile::encodeName(bundle + QStringLiteral("/VERSION")).constData(), mode_t(mode)), 0);

        const auto result = helperAsRoot({QStringLiteral("move-to-applications"), bundle});
        QVERIFY(result.ran);
        if (moves) {
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), QByteArray("0.27.0\n"));
        } else {
            // Unreadable by the user means the move fails with exit code 1, names the file, and
            // installs nothing.
            QCOMPARE(result.exitCode, 1);
            QVERIFY2(result.output.contains("cannot read VERSION"), result.output.constData());
            QCOMPARE(rootEntries(), QStringList());
        }
    }

    // The package's folder is exchanged, over and over, with a link to a
    // folder outside the allowed places that holds another signed package:
    // the helper installs the package it checked or nothing.
    void installPackageRaceReadsTheCheckedFile()
    {
        const auto outside = makeOutsideFolder();
        QVERIFY2(outside, "no folder outside the allowed places could be made");
        // A newer package (0.28.0) lies outside the allowed places, in a folder the link drop.far
        // points to.
        const QString far = QFileInfo(outside->path()).canonicalFilePath() + QStringLiteral("/drop");
        QVERIFY(QDir().mkpath(far));
        QVERIFY(QFile::copy(_fx->makePackage(QStringLiteral("far.pkg"), QStringLiteral("0.28.0")),
                            far + QStringLiteral("/update.pkg")));
        const QString drop = QFileInfo(_fx->folder()).canonicalFilePath() + QStringLiteral("/install-race");
        QVERIFY(QDir().mkpath(drop));
        QVERIFY(QFile::copy(_fx->makePackage(QStringLiteral("near.pkg"), QStringLiteral("0.26.1")),
                            drop + QStringLiteral("/update.pkg")));
        // The swapper exchanges drop and drop.far, so the path of the package keeps switching
        // between the checked package and the one outside.
        QVERIFY(QFile::link(far, drop + QStringLiteral(".far")));

        const auto swapper = swapping(drop, drop + QStringLiteral(".far"), ::geteuid());
        QVERIFY(swapper->started());
        int windows = 0;
        for (int run = 0; run < 400 && windows < 3; ++run) {
            // Each run starts without an installed copy, so any version found afterwards was
            // written by that run.
            QVERIFY(!QFileInfo::exists(copyPath()) || QDir(copyPath()).removeRecursively());
            const auto result = helper({QStringLiteral("install-package"), drop + QStringLiteral("/update.pkg")});
            QVERIFY(result.ran);
            // Installing 0.26.1 or nothing is allowed; only the package outside must never be
            // installed.
            QVERIFY2(readAll(copyPath() + QStringLiteral("/VERSION")) != "0.28.0\n",
                     qPrintable(QStringLiteral("run %1 installed the package outside:\n%2")
                                    .arg(run)
                                    .arg(QString::fromUtf8(result.output))));
            // The message counts the runs where the exchange fell between the check and the read.
            if (result.output.contains("changed while it was checked"))
                ++windows;
        }
        QVERIFY2(windows > 0, "the folder never changed between the check and the read");
    }

    void uninstallRemovesCopyConfigAndEndsRunningCopy()
    {
        installOldCopy();
        QVERIFY(QFile::remove(copyPath() + QStringLiteral("/TessaryControl")));
        // A copy of sleep stands in for the installed executable, so a process runs from the
        // installed copy's path.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copyPath() + QStringLiteral("/TessaryControl")));
        QDir().mkpath(_root->filePath(QStringLiteral(".etc/modprobe.d")));
        QDir().mkpath(_root->filePath(QStringLiteral(".etc/modules-load.d")));
        QFile(_root->filePath(QStringLiteral(".etc/modprobe.d/tessary-vcam.conf"))).open(QIODevice::WriteOnly);
        QFile(_root->filePath(QStringLiteral(".etc/modules-load.d/tessary-vcam.conf"))).open(QIODevice::WriteOnly);
        // other.conf belongs to something else and must survive uninstall.
        QFile(_root->filePath(QStringLiteral(".etc/modprobe.d/other.conf"))).open(QIODevice::WriteOnly);

        QProcess running;
        running.start(copyPath() + QStringLiteral("/TessaryControl"), {QStringLiteral("60")});
        QVERIFY(running.waitForStarted());
        QProcess other;
        // The same program started from its usual path, so it is not the installed copy.
        other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());

        const auto result = helper({QStringLiteral("uninstall")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(lines(result.output).contains(QStringLiteral("---FINISHED WITH SUCCESS---")));
        // The module this application loaded goes too; in use, it stays until a restart.
        QVERIFY(lines(result.output).contains(QStringLiteral("Unloading v4l2loopback")));
        QVERIFY(lines(result.output).contains(
            QStringLiteral("The virtual camera module is in use and stays loaded until the next restart")));
        QVERIFY(!QFileInfo::exists(copyPath()));
        QVERIFY(!QFileInfo::exists(_root->filePath(QStringLiteral(".etc/modprobe.d/tessary-vcam.conf"))));
        QVERIFY(!QFileInfo::exists(_root->filePath(QStringLiteral(".etc/modules-load.d/tessary-vcam.conf"))));
        QVERIFY(QFileInfo::exists(_root->filePath(QStringLiteral(".etc/modprobe.d/other.conf"))));
        QVERIFY(running.waitForFinished(5000));
        // CrashExit means the installed copy's process was ended by a signal.
        QCOMPARE(running.exitStatus(), QProcess::CrashExit);
        // A process that is not the installed copy is left alone.
        QCOMPARE(other.state(), QProcess::Running);
        other.kill();
        other.waitForFinished();
    }

    // The application asks from the installed copy itself. Ending that
    // process would leave the user's own parts (login item, virtual
    // microphone, settings) behind, which it removes once the helper succeeded.
    void uninstallLeavesTheCopyThatAsked()
    {
        installOldCopy();
        const QString exe = copyPath() + QStringLiteral("/TessaryControl");
        QVERIFY(QFile::remove(exe));
        // A copy of sh stands in for the installed executable, so the asking process runs from the
        // installed copy's path.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), exe));
        QProcess asking;
        // The direct runner's settings without the trust anchor; uninstall checks no package.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARY_HELPER_INSTALL_ROOT"), QFileInfo(_root->path()).canonicalFilePath());
        env.insert(QStringLiteral("TESSARY_HELPER_SYSCONF_DIR"), _root->filePath(QStringLiteral(".etc")));
        env.insert(QStringLiteral("TESSARY_HELPER_MODPROBE"), QStringLiteral("/bin/false"));
        asking.setProcessEnvironment(env);
        asking.setProcessChannelMode(QProcess::MergedChannels);
        // The shell runs the helper as $0 (the helper path) and then prints its exit status.
        // Seeing "asking copy goes on: 0" shows that the shell survived uninstall and that the
        // helper succeeded.
        asking.start(exe,
                     {QStringLiteral("-c"), QStringLiteral("\"$0\" uninstall; echo \"asking copy goes on: $?\""),
                      _runner->helperPath()});
        QVERIFY(asking.waitForFinished(60000));
        const QByteArray output = asking.readAll();
        QVERIFY2(asking.exitStatus() == QProcess::NormalExit, output.constData());
        QVERIFY2(lines(output).contains(QStringLiteral("asking copy goes on: 0")), output.constData());
        QVERIFY(!QFileInfo::exists(copyPath()));
    }

    // uninstall ends the installed copy's processes. Between its check of a
    // process and the signal, that process may end and its number go to
    // another: the signal reaches the process checked or none.
    void uninstallSignalsOnlyTheProcessItChecked()
    {
        if (::geteuid() != 0)
            QSKIP("runs as root only (a private process namespace)");
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QSKIP("needs strace");
        if (!PackageFixture::runTool(QStringLiteral("unshare"),
                                     {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                                      QStringLiteral("true")}))
            QSKIP("no private process namespaces here");
        installOldCopy();
        const QString copy = copyPath() + QStringLiteral("/TessaryControl");
        QVERIFY(QFile::remove(copy));
        // sleep stands in for the installed executable, so the checked process runs from the
        // installed copy's path.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), copy));
        // In a process namespace of its own: strace holds the helper at its
        // signal call while the checked copy ends and a plain sleep is given
        // its number.
        const QString script = QStringLiteral(R"(
copy=$1 helper=$2 delay=$3
held() {
  for s in /proc/[0-9]*/syscall; do
    read -r n rest < "$s" 2>/dev/null || continue
    case $n in 62|424) return 0;; esac
  done
  return 1
}
"$copy" 60 &
checked=$!
strace -qq -o /dev/null -e trace=kill,pidfd_send_signal   -e inject=kill,pidfd_send_signal:delay_enter="$delay" "$helper" uninstall >/dev/null &
tracer=$!
while ! held; do
  kill -0 $tracer 2>/dev/null || { echo "no signal sent"; exit 3; }
  sleep 0.01
done
kill -KILL $checked
wait $checked
echo $((checked - 1)) > /proc/sys/kernel/ns_last_pid || { echo "numbers cannot be chosen"; exit 5; }
sleep 60 &
newcomer=$!
[ "$newcomer" = "$checked" ] || { echo "number not given again"; kill $newcomer; exit 4; }
held || { echo "helper went on too early"; kill $newcomer; exit 4; }
wait $tracer
if kill -0 $newcomer 2>/dev/null; then echo "newcomer lives"; else echo "newcomer ended"; fi
kill -KILL $newcomer 2>/dev/null
exit 0
)");
        // The script runs in a new process namespace. The copy and the traced helper start, and
        // the script waits until the helper sits at its signal call, held there for the delay. The
        // checked copy is then killed and reaped, ns_last_pid is set so the next sleep gets its
        // number, and the helper is allowed to go on. The delay goes to strace in microseconds, so
        // 2000 ms becomes 2000000. Exit 4 means the number was not handed over in time and the
        // next, longer delay is tried; exit 5 skips the test.
        for (const int delayMs : {2000, 5000, 12000}) {
            const auto result = platform::PrivilegedRunner::runProcess(
                QStringLiteral("unshare"),
                {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                 QStringLiteral("/bin/sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), copy,
                 QStringLiteral(TESSARY_HELPER_BUILD_PATH), QString::number(delayMs * 1000)},
                directEnvironment(), {}, 60000);
            QVERIFY(result.ran);
            if (result.exitCode == 5)
                QSKIP("process numbers cannot be chosen here");
            if (result.exitCode == 4)
                continue;
            QCOMPARE(result.exitCode, 0);
            // Exit 0 must come with "newcomer lives": the helper's signal did not reach the
            // process that took over the checked one's number.
            QCOMPARE(result.output.trimmed(), QByteArray("newcomer lives"));
            return;
        }
        // Every delay ended with exit 4.
        QSKIP("the machine was too busy to give the number away while the helper was held");
    }

    // The module's configuration goes through a file of its own: a link
    // planted where a temporary copy might be written is never followed.
    void cameraExtensionConfigNeverThroughALink()
    {
        const auto outside = makeOutsideFolder();
        QVERIFY2(outside, "no folder outside the allowed places could be made");
        const QString target = QFileInfo(outside->path()).canonicalFilePath() + QStringLiteral("/planted.conf");
        const QString conf = _root->filePath(QStringLiteral(".etc/modprobe.d/tessary-vcam.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(conf).absolutePath()));
        // Modprobe succeeds here, so every activation has to write the configuration.
        _runner->setModprobe(QStringLiteral("/bin/true"));
        const QByteArray from = QFile::encodeName(target);
        const QByteArray at = QFile::encodeName(conf + QStringLiteral(".tmp"));
        // The planter keeps creating a link from the temporary name next to the configuration to a
        // file outside.
        RaceProcess planter([from, at] { ::symlink(from.constData(), at.constData()); }, ::geteuid());
        QVERIFY(planter.started());
        for (int run = 0; run < 40; ++run) {
            const auto result = helper({QStringLiteral("camera-extension"), QStringLiteral("activate")});
            // After each run the outside file must not exist and the configuration must be a plain
            // file, not a link.
            QVERIFY2(!QFileInfo::exists(target) && !QFileInfo(conf).isSymLink(),
                     qPrintable(QStringLiteral("run %1 wrote through the link").arg(run)));
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(readAll(conf),
                     QByteArray("options v4l2loopback devices=1 card_label=\"Tessary vCam\" exclusive_caps=1\n"));
        }
    }

    void cameraExtension_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("modprobeOk");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("modprobeArgs");
        QTest::addColumn<bool>("configPresent");
        // The expected modprobe arguments, as the fake script logs them.
        QTest::newRow("activate") << "activate" << true << 0
                                  << "v4l2loopback devices=1 card_label=Tessary vCam exclusive_caps=1" << true;
        // No configuration for a module that did not load: it would load at every boot.
        QTest::newRow("activate, module fails") << "activate" << false << 1
                                                << "v4l2loopback devices=1 card_label=Tessary vCam exclusive_caps=1"
                                                << false;
        QTest::newRow("deactivate") << "deactivate" << true << 0 << "-r v4l2loopback" << false;
        // The action is a single argument containing a space. It is refused with exit code 1,
        // modprobe never runs and the log stays empty.
        QTest::newRow("unknown action") << "load /tmp/evil.ko" << true << 1 << "" << false;
    }
    void cameraExtension()
    {
        QFETCH(QString, action);
        QFETCH(bool, modprobeOk);
        QFETCH(int, exitCode);
        QFETCH(QString, modprobeArgs);
        QFETCH(bool, configPresent);
        const QString log = _root->filePath(QStringLiteral("modprobe.log"));
        // The fake modprobe is rewritten for each row. It writes its arguments to the log and
        // exits 0 or 3, and only the owner may read, write and run it.
        const QString fake = _fx->folder() + QStringLiteral("/modprobe");
        QFile script(fake);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\nexit %2\n").arg(log).arg(modprobeOk ? 0 : 3).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _runner->setModprobe(fake);

        const auto result = helper({QStringLiteral("camera-extension"), action});
        QCOMPARE(result.exitCode, exitCode);
        // echo "$@" joins the arguments with spaces, so the card label appears without the quotes
        // that the configuration file has.
        QCOMPARE(QString::fromUtf8(readAll(log)).trimmed(), modprobeArgs);
        const QString conf = _root->filePath(QStringLiteral(".etc/modprobe.d/tessary-vcam.conf"));
        QCOMPARE(QFileInfo::exists(conf), configPresent);
        // Both configuration files must appear or disappear together.
        QCOMPARE(QFileInfo::exists(_root->filePath(QStringLiteral(".etc/modules-load.d/tessary-vcam.conf"))),
                 configPresent);
        if (configPresent)
            QCOMPARE(readAll(conf), QByteArray("options v4l2loopback devices=1 card_label=\"Tessary vCam\" exclusive_caps=1\n"));
    }

    void unknownVerbsAndArgumentCounts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no verb") << QStringList{};
        QTest::newRow("unknown verb") << QStringList{QStringLiteral("run"), QStringLiteral("/bin/sh")};
        QTest::newRow("install without file") << QStringList{QStringLiteral("install-package")};
        QTest::newRow("install with two files") << QStringList{QStringLiteral("install-package"), QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")};
        QTest::newRow("uninstall with argument") << QStringList{QStringLiteral("uninstall"), QStringLiteral("/")};
    }
    void unknownVerbsAndArgumentCounts()
    {
        QFETCH(QStringList, args);
        installOldCopy();
        const auto result = helper(args);
        QVERIFY(result.ran);
        // Wrong verbs and wrong argument counts must end with exit code 2 and must leave the
        // installed copy in place, even when uninstall is given "/".
        QCOMPARE(result.exitCode, 2);
        QVERIFY(QFileInfo::exists(copyPath() + QStringLiteral("/TessaryControl")));
    }

    void pkexecUidIsParsedStrictly_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("root") << "0" << true;
        QTest::newRow("a user") << "65534" << true;
        // Only plain decimal digits from 0 to 4294967294 are accepted. For example, 4294967296
        // would wrap to 0 (root) if cut to 32 bits.
        QTest::newRow("highest uid") << "4294967294" << true;
        QTest::newRow("minus one") << "-1" << false;
        QTest::newRow("(uid_t)-1") << "4294967295" << false;
        QTest::newRow("2^32, root when cut to 32 bits") << "4294967296" << false;
        QTest::newRow("2^64") << "18446744073709551616" << false;
        QTest::newRow("plus sign") << "+1000" << false;
        QTest::newRow("leading blank") << " 1000" << false;
        QTest::newRow("trailing blank") << "1000 " << false;
        QTest::newRow("hexadecimal") << "0x3e8" << false;
        QTest::newRow("empty") << "" << false;
    }
    void pkexecUidIsParsedStrictly()
    {
        QFETCH(QString, uid);
        QFETCH(bool, accepted);
        // A relative path: an accepted caller is refused at the argument, so nothing is done.
        const auto result = helperAsPkexec(uid, {QStringLiteral("install-package"), QStringLiteral("relative.pkg")});
        QVERIFY(result.ran);
        // Every row exits with 1; accepted and refused numbers differ only in whether the output
        // names PKEXEC_UID as invalid.
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.output.contains("invalid PKEXEC_UID") != accepted, result.output.constData());
    }

    void packageMustBeNewerThanTheInstalledCopy_data()
    {
        QTest::addColumn<QString>("installed"); // empty: no installed copy
        QTest::addColumn<QString>("package");   // empty: a package without VERSION
        QTest::addColumn<bool>("installs");
        QTest::newRow("newer patch") << "0.26.1" << "0.26.2" << true;
        QTest::newRow("newer major") << "0.26.1" << "1.0.0" << true;
        QTest::newRow("same version") << "0.26.1" << "0.26.1" << false;
        QTest::newRow("older patch") << "0.26.1" << "0.26.0" << false;
        // Versions compare part by part as numbers, so 0.99.999 is older than 1.0.0.
        QTest::newRow("older, with larger minor and patch") << "1.0.0" << "0.99.999" << false;
        QTest::newRow("no installed copy") << "" << "0.20.0" << true;
        // Read without following links: a linked VERSION counts as none.
        QTest::newRow("installed VERSION is a link") << "link" << "0.26.1" << true;
        QTest::newRow("package without a version") << "0.26.1" << "" << false;
    }
    void packageMustBeNewerThanTheInstalledCopy()
    {
        QFETCH(QString, installed);
        QFETCH(QString, package);
        QFETCH(bool, installs);
        if (installed == "link") {
            installOldCopy();
            const QString other = _fx->folder() + QStringLiteral("/other-version");
            QVERIFY(writeFile(other, "9.9.9\n"));
            QVERIFY(QFile::remove(copyPath() + QStringLiteral("/VERSION")));
            QVERIFY(QFile::link(other, copyPath() + QStringLiteral("/VERSION")));
        } else if (!installed.isEmpty()) {
            installCopy(installed);
        }
        QString pkg;
        if (package.isEmpty()) {
            // The folder's VERSION is removed and its manifest rewritten without it before the
            // archive is signed with the team's key, so only the missing version can cause a
            // refusal.
            const QString folder = _fx->makeInstallFolder(QStringLiteral("unversioned"), QStringLiteral("0.0.0"));
            QVERIFY(QFile::remove(folder + QStringLiteral("/VERSION")));
            PackageFixture::writeManifest(folder,
                                          {QStringLiteral("TessaryControl"), QStringLiteral("lib/libtessary.so")});
            pkg = _fx->sign(_fx->makeArchive(folder, QStringLiteral("unversioned.tar")), PackageFixture::Signer::Team,
                            QStringLiteral("unversioned.pkg"));
        } else {
            pkg = _fx->makePackage(QStringLiteral("v.pkg"), package);
        }
        QVERIFY2(!pkg.isEmpty(), qPrintable(_fx->error()));
        // Empty when no copy is installed, because readAll returns an empty array for a missing
        // file.
        const QByteArray before = readAll(copyPath() + QStringLiteral("/VERSION"));

        const auto result = helper({QStringLiteral("install-package"), pkg});
        QVERIFY(result.ran);
        if (installs) {
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), package.toUtf8() + "\n");
        } else {
            QCOMPARE(result.exitCode, 1);
            // The expected refusal line is built from the row's own versions, for example "version
            // 0.26.1 is not newer than the installed version 0.26.1".
            const QByteArray why = package.isEmpty()
                ? QByteArray("package refused: it carries no version")
                : QStringLiteral("package refused: version %1 is not newer than the installed version %2")
                      .arg(package, installed)
                      .toUtf8();
            QVERIFY2(lines(result.output).contains(QStringLiteral("Error: ") + QString::fromUtf8(why)),
                     result.output.constData());
            QCOMPARE(readAll(copyPath() + QStringLiteral("/VERSION")), before);
        }
    }

    // Under pkexec the caller's environment chooses nothing: the settings of
    // the direct runner are ignored, so a test-signed package is refused.
    void pkexecIgnoresEnvironmentSettings()
    {
        const QString pkg = _fx->makePackage(QStringLiteral("pk.pkg"), QStringLiteral("0.26.1"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // PKEXEC_UID names the caller. The install root and trust anchor given in the environment
        // must be ignored.
        env.insert(QStringLiteral("PKEXEC_UID"), QString::number(getuid()));
        env.insert(QStringLiteral("TESSARY_HELPER_INSTALL_ROOT"), _root->path());
        env.insert(QStringLiteral("TESSARY_HELPER_TRUST_ANCHOR"), _fx->trustAnchor());
        const auto result = platform::PrivilegedRunner::runProcess(QStringLiteral(TESSARY_HELPER_BUILD_PATH),
                                                                  {QStringLiteral("install-package"), pkg}, env, {},
                                                                  30000);
        QVERIFY(result.exitCode != 0);
        // Nothing may appear in the scratch root that the environment named.
        QVERIFY(!QFileInfo::exists(copyPath()));
    }
};

QTEST_GUILESS_MAIN(TestTessaryHelper)
#include "tst_TessaryHelper.moc"
