#include "setup/OSHelper.h"

#include "core/BaseSettings.h"

#include "PackageFixture.h"
#include "platform/DirectPrivilegedRunner.h"
#include "platform/Platform.h"
#include "platform/linux/PrivilegedRunner.h"
#include "platform/sim/InstallRoot.h"
#include "platform/sim/LoginItems.h"
#include "platform/sim/PrivilegedRunner.h"
#include "platform/sim/VirtualAudioDriver.h"
#include "platform/sim/World.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Result = platform::PrivilegedRunner::Result;
using Call = platform::sim::PrivilegedRunner::Call;
// Registering the type lets Result serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(platform::PrivilegedRunner::Result)

namespace {

// Builds a runner result from its four parts; output is empty unless given.
Result outcome(bool ran, bool signalled, int exitCode, const QByteArray& output = {})
{
    Result r;
    r.ran = ran;
    r.signalled = signalled;
    r.exitCode = exitCode;
    r.output = output;
    return r;
}

} // namespace

class TestOSHelper : public QObject {
    Q_OBJECT
    std::shared_ptr<platform::sim::World> _world;
    // Held by pointer so that each init can make a new folder and cleanup can remove it before the
    // world goes.
    std::unique_ptr<QTemporaryDir> _root;

    // Valid only between init and cleanup, while _world is set.
    platform::sim::PrivilegedRunner& runner() { return *_world->privilegedRunner; }

private slots:
    void init()
    {
        _world = platform::sim::World::install();
        _root = std::make_unique<QTemporaryDir>();
        // The canonical path resolves any symbolic links in the temporary folder. Paths built
        // under the root then compare equal to the paths the tests build.
        _world->installRoot->setRootPath(QFileInfo(_root->path()).canonicalFilePath());
        OSHelper::setProcessHooks({});
    }
    void cleanup()
    {
        // The hooks are cleared first, then the folder, then the world that points at it.
        OSHelper::setProcessHooks({});
        _root.reset();
        _world.reset();
    }

    // Maps a runner result to what installPkg must return. Exit 1 counts as success only if the
    // marker fills a whole output line, ignoring letter case and surrounding blanks. A signal or a
    // run that never started gives -1, and any other exit code is passed through.
    void outcomes_data()
    {
        QTest::addColumn<Result>("result");
        QTest::addColumn<int>("expected");
        QTest::newRow("exit 0") << outcome(true, false, 0) << 0;
        QTest::newRow("exit 1, marker line") << outcome(true, false, 1, "installing\ninstaller: The upgrade was successful.\n") << 0;
        QTest::newRow("exit 1, marker line in capitals")
            << outcome(true, false, 1, "INSTALLER: THE UPGRADE WAS SUCCESSFUL.\n") << 0;
        QTest::newRow("exit 1, marker line with blanks") << outcome(true, false, 1, "  installer: The upgrade was successful.  \r\n") << 0;
        // The marker appears, but inside a longer line, so the exit code 1 stands.
        QTest::newRow("exit 1, marker inside an echoed path")
            << outcome(true, false, 1, "Error: cannot read /tmp/installer: The upgrade was successful./x.pkg\n") << 1;
        QTest::newRow("exit 1, marker split across lines")
            << outcome(true, false, 1, "installer: The upgrade\nwas successful.\n") << 1;
        QTest::newRow("exit 1") << outcome(true, false, 1, "Error: package refused\n") << 1;
        QTest::newRow("exit 42") << outcome(true, false, 42) << 42;
        // Being killed outweighs the marker, giving -1.
        QTest::newRow("killed, marker printed") << outcome(true, true, -1, "installer: The upgrade was successful.\n") << -1;
        QTest::newRow("not started") << outcome(false, false, -1) << -1;
    }
    void outcomes()
    {
        QFETCH(Result, result);
        QFETCH(int, expected);
        // Every call gets the same scripted result, whatever its arguments.
        runner().setScript([result](const Call&, const auto&) { return result; });
        OSHelper helper;
        QCOMPARE(helper.installPkg(QStringLiteral("/tmp/x.pkg"), QStringLiteral("/"), {}), expected);
        const auto calls = runner().calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().program, runner().helperPath());
        // The target "/" and the third argument do not reach the helper; only the verb and the
        // package path do.
        QCOMPARE(calls.first().args, (QStringList{QStringLiteral("install-package"), QStringLiteral("/tmp/x.pkg")}));
    }

    // pkexec's own codes: the dialog dismissed (126), not authorised or no agent (127).
    void pkexecRefusals_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("dismissed") << 126;
        QTest::newRow("not authorised") << 127;
    }
    void pkexecRefusals()
    {
        QFETCH(int, code);
        // The result goes through the pkexec translation first, so 126 or 127 give -1 even though
        // the output carries the success marker.
        runner().setScript([code](const Call&, const auto&) {
            return platform::lnx::PrivilegedRunner::fromPkexec(outcome(true, false, code, "installer: The upgrade was successful.\n"));
        });
        OSHelper helper;
        QCOMPARE(helper.installPkg(QStringLiteral("/tmp/x.pkg"), QStringLiteral("/"), {}), -1);
    }

    // Authorization is created lazily, on the first install rather than at construction. It is
    // reused by later calls on the same object and released when the object is destroyed, and a
    // new object creates its own.
    void authorizationOncePerObject()
    {
        runner().setScript([](const Call&, const auto&) { return outcome(true, false, 0); });
        {
            OSHelper helper;
            QCOMPARE(runner().authorizationsCreated(), 0);
            QCOMPARE(helper.installPkg(QStringLiteral("/tmp/a.pkg"), QStringLiteral("/"), {}), 0);
            QCOMPARE(helper.installPkg(QStringLiteral("/tmp/b.pkg"), QStringLiteral("/"), {}), 0);
            QCOMPARE(runner().authorizationsCreated(), 1);
            QCOMPARE(runner().authorizationsAlive(), 1);
        }
        QCOMPARE(runner().authorizationsAlive(), 0);
        OSHelper second;
        second.installPkg(QStringLiteral("/tmp/a.pkg"), QStringLiteral("/"), {});
        QCOMPARE(runner().authorizationsCreated(), 2);
    }

    // When authorization fails, installPkg returns -1 before any privileged call is recorded.
    void authorizationFailureRunsNothing()
    {
        runner().setAuthorizationFails(true);
        OSHelper helper;
        QCOMPARE(helper.installPkg(QStringLiteral("/tmp/a.pkg"), QStringLiteral("/"), {}), -1);
        QVERIFY(runner().calls().isEmpty());
    }

    // The extracted copy sits in a folder that gives no read access to group or others and no
    // execute access to others. Extracting again replaces a changed copy at the same path.
    void extractionReplacesOldCopyInPrivateFolder()
    {
        const QString path = OSHelper::extractAssetsFile(QString::fromLatin1(OSHelper::kDriverPackage));
        QVERIFY(!path.isEmpty());
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("tmp_v0.25.4_TessaryVMic.pkg"));
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
                 QFile::Permissions());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The stale text is longer than the resource, so a rewrite that kept the old length
            // would leave trailing bytes and fail the byte comparison below.
            f.write("stale copy that is longer than the resource itself, by quite a lot of bytes indeed");
        }
        QCOMPARE(OSHelper::extractAssetsFile(QString::fromLatin1(OSHelper::kDriverPackage)), path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QFile resource(QString::fromLatin1(OSHelper::kDriverPackage));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), resource.readAll());
    }

    void missingResourceRunsNothing()
    {
        // A resource that does not exist gives an empty path, and installAssetsPkg then runs
        // nothing privileged.
        QCOMPARE(OSHelper::extractAssetsFile(QStringLiteral(":/installer/linux/Missing.pkg")), QString());
        OSHelper helper;
        QVERIFY(!helper.installAssetsPkg(QStringLiteral(":/installer/linux/Missing.pkg"), QStringLiteral("/"), {}));
        QVERIFY(runner().calls().isEmpty());
    }

    // makeFileExecutable adds only the owner's execute bit, even though group and others can read
    // the file. A missing file gives false.
    void makeFileExecutableOwnerOnly()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("script"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QVERIFY(OSHelper::makeFileExecutable(file));
        QCOMPARE(QFile(file).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), QFile::ExeOwner);
        QVERIFY(!OSHelper::makeFileExecutable(dir.filePath(QStringLiteral("missing"))));
    }

    void driverPackageCreatesUserAudioDevice_data()
    {
        QTest::addColumn<bool>("installFails");
        QTest::newRow("created") << false;
        QTest::newRow("sound server refuses") << true;
    }
    // The driver package installs the user-level audio device directly. Its result follows the
    // simulated install, and no privileged call is made either way.
    void driverPackageCreatesUserAudioDevice()
    {
        QFETCH(bool, installFails);
        _world->virtualAudioDriver->setInstalled(false);
        _world->virtualAudioDriver->setInstallFails(installFails);
        OSHelper helper;
        QCOMPARE(helper.installAssetsPkg(QString::fromLatin1(OSHelper::kDriverPackage), QStringLiteral("/"), {}),
                 !installFails);
        QCOMPARE(_world->virtualAudioDriver->isInstalled(), !installFails);
        // Nothing of it runs with privileges.
        QVERIFY(runner().calls().isEmpty());
    }

    // The uninstaller package makes one privileged "uninstall" call. The user-level steps then
    // remove the audio driver and the settings file and unregister the login item.
    void uninstallerPackageRunsHelperThenUserSteps()
    {
        installFakeCopy();
        QVERIFY(_world->virtualAudioDriver->isInstalled());
        QTemporaryDir config;
        // Points user-scope native settings at a temporary folder, so BaseSettings writes its
        // store there and not into the real user's settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        {
            BaseSettings settings;
            QVERIFY(settings.setSubSetting(BaseSettings::BLELight, BaseSettings::BLEBrightness, 10));
        }
        QVERIFY(QFileInfo::exists(BaseSettings::storePath()));
        QString loginError;
        QVERIFY(_world->loginItems->registerApp(&loginError));
        OSHelper helper;
        QVERIFY(helper.installAssetsPkg(QString::fromLatin1(OSHelper::kUninstallerPackage), QStringLiteral("/"), {}));
        QVERIFY(!_world->virtualAudioDriver->isInstalled());
        QVERIFY(!QFileInfo::exists(BaseSettings::storePath()));
        QVERIFY(!_world->loginItems->isRegistered());
        const auto calls = runner().calls();
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.at(0).privileged);
        QCOMPARE(calls.at(0).args, QStringList{QStringLiteral("uninstall")});
        // The real helper removed the installed copy from the simulated root.
        QVERIFY(!QFileInfo::exists(OSHelper::getInstallationBundlePath()));
    }

    // Only a package signed by the fixture's trust anchor installs: the other team's package gives
    // 1 and leaves no copy behind. The good one gives 0 and leaves an executable TessaryControl.
    void installPkgThroughHelper()
    {
        PackageFixture fx;
        QVERIFY2(fx.isValid(), qPrintable(fx.error()));
        runner().direct().setTrustAnchorFile(fx.trustAnchor());
        const QString good = fx.makePackage(QStringLiteral("good.pkg"), QStringLiteral("0.26.0"));
        const QString other = fx.makePackage(QStringLiteral("other.pkg"), QStringLiteral("0.26.0"), PackageFixture::Signer::OtherTeam);
        OSHelper helper;
        QCOMPARE(helper.installPkg(other, QStringLiteral("/"), {}), 1);
        QVERIFY(!QFileInfo::exists(OSHelper::getInstallationBundlePath()));
        QCOMPARE(helper.installPkg(good, QStringLiteral("/"), {}), 0);
        QVERIFY(QFileInfo(OSHelper::getInstallationBundlePath() + QStringLiteral("/TessaryControl")).isExecutable());
    }

    void cameraExtensionVerbThroughHelper()
    {
        // The helper keeps its configuration under the simulated root, so the test can watch this
        // file appear and disappear.
        const QString conf = _root->filePath(QStringLiteral(".etc/modprobe.d/tessary-vcam.conf"));
        OSHelper helper;
        auto verb = [](const QString& action) {
            return QList<QString>{platform::services()->privilegedRunner->helperPath(), QStringLiteral("camera-extension"),
                                  action};
        };
        QList<QString> activate = verb(QStringLiteral("activate"));
        QCOMPARE(helper.executeProcessWithPrivileges(activate, {}), 0);
        QVERIFY(QFileInfo::exists(conf));
        QList<QString> deactivate = verb(QStringLiteral("deactivate"));
        QCOMPARE(helper.executeProcessWithPrivileges(deactivate, {}), 0);
        QVERIFY(!QFileInfo::exists(conf));
        // Both verbs ran on one helper object, so one authorization served them.
        QCOMPARE(runner().authorizationsCreated(), 1);
    }

    // With the root set to the real default install root, the simulated run refuses and returns
    // -1.
    void simulatedRunRefusesTheRealInstallRoot()
    {
        _world->installRoot->setRootPath(QStringLiteral(TESSARY_DEFAULT_INSTALL_ROOT));
        OSHelper helper;
        QList<QString> activate{platform::services()->privilegedRunner->helperPath(), QStringLiteral("camera-extension"),
                                QStringLiteral("activate")};
        QCOMPARE(helper.executeProcessWithPrivileges(activate, {}), -1);
    }

    void moveAppToApplications_data()
    {
        QTest::addColumn<int>("helperExit");
        QTest::addColumn<bool>("destinationAppears");
        QTest::addColumn<bool>("launchStarts");
        QTest::addColumn<bool>("relaunched");
        QTest::newRow("moved and relaunched") << 0 << true << true << true;
        QTest::newRow("helper fails") << 1 << false << true << false;
        QTest::newRow("helper succeeds, no copy") << 0 << false << true << false;
        QTest::newRow("relaunch fails") << 0 << true << false << false;
    }
    void moveAppToApplications()
    {
        QFETCH(int, helperExit);
        QFETCH(bool, destinationAppears);
        QFETCH(bool, launchStarts);
        QFETCH(bool, relaunched);
        const QString dest = OSHelper::getInstallationBundlePath();
        // The script creates the destination only in rows that ask for it, and prints the success
        // line only for exit 0.
        runner().setScript([=](const Call&, const auto&) {
            if (destinationAppears)
                QDir().mkpath(dest);
            return outcome(true, false, helperExit, helperExit == 0 ? "---FINISHED WITH SUCCESS---\n" : "");
        });
        QString launched;
        QStringList launchArgs;
        int exitCode = -1;
        // The launch hook records the program and its arguments and returns the row's start
        // result. The exit hook records the code instead of ending the test process.
        OSHelper::setProcessHooks({[&](const QString& program, const QStringList& args) {
                                       launched = program;
                                       launchArgs = args;
                                       return launchStarts;
                                   },
                                   [&](int code) { exitCode = code; }});
        OSHelper helper;
        QCOMPARE(helper.moveAppToApplications(), relaunched);
        const auto calls = runner().calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().args,
                 (QStringList{QStringLiteral("move-to-applications"), OSHelper::getAppBundlePath()}));
        // The exit hook runs, with 0, only after a relaunch that started.
        QCOMPARE(exitCode, relaunched ? 0 : -1);
        // A launch is tried only when the helper succeeded and the copy exists. The arguments -s
        // 3000 -b hand over the old bundle path.
        if (destinationAppears && helperExit == 0) {
            QCOMPARE(launched, dest + QStringLiteral("/TessaryControl"));
            QCOMPARE(launchArgs, (QStringList{QStringLiteral("-s"), QStringLiteral("3000"), QStringLiteral("-b"),
                                              OSHelper::getAppBundlePath()}));
        } else {
            QVERIFY(launched.isEmpty());
        }
    }

    void moveFromTheInstalledPlaceRunsNothing()
    {
        // The running folder is the installed copy.
        const QString appDir = OSHelper::getAppBundlePath();
        QVERIFY(appDir.endsWith(QStringLiteral("/bin")));
        QDir().mkpath(_root->filePath(QStringLiteral("link")));
        // The installed copy's path under the new root is a link to the running folder, so the
        // move sees source and destination as the same place.
        QVERIFY(QFile::link(appDir, _root->filePath(QStringLiteral("link/TessaryControl"))));
        _world->installRoot->setRootPath(_root->filePath(QStringLiteral("link")));
        OSHelper helper;
        QVERIFY(!helper.moveAppToApplications());
        QVERIFY(runner().calls().isEmpty());
    }

    // Removing an old copy deletes only what its manifest lists, and a
    // manifest naming anything outside its folder is refused as a whole.
    void removeBundle_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("left");
        const QStringList foreign{QStringLiteral("notes.txt"), QStringLiteral("other-tool")};
        // The five entries the folder holds when a manifest is written, the manifest itself
        // included.
        const QStringList all{QStringLiteral("TessaryControl"), QStringLiteral("models/m.tflite"),
                              QStringLiteral("notes.txt"), QStringLiteral("other-tool"),
                              QStringLiteral("TessaryControl.bundle")};
        QTest::newRow("listed files go, foreign files stay")
            << "TessaryControl bundle 1\nTessaryControl\nmodels/m.tflite\n" << true << foreign;
        // Without a manifest none is written, so the first four entries make up everything that is
        // left.
        QTest::newRow("no manifest") << "" << false << all.mid(0, 4);
        QTest::newRow("manifest naming ../x")
            << "TessaryControl bundle 1\nTessaryControl\n../outside.txt\n" << false << all;
        QTest::newRow("manifest naming an absolute path")
            << "TessaryControl bundle 1\nTessaryControl\n@OUTSIDE@\n" << false << all;
        QTest::newRow("manifest without the executable") << "TessaryControl bundle 1\nnotes.txt\n" << false << all;
        QTest::newRow("not a manifest") << "TessaryControl\nnotes.txt\n" << false << all;
        // Through a linked folder the file lies elsewhere: not removed.
        QTest::newRow("entry through a linked folder")
            << "TessaryControl bundle 1\nTessaryControl\nmodels/m.tflite\nup/outside.txt\n" << true
            << (QStringList{QStringLiteral("notes.txt"), QStringLiteral("other-tool"), QStringLiteral("up")});
    }
    void removeBundle()
    {
        QFETCH(QString, manifest);
        QFETCH(bool, removed);
        QFETCH(QStringList, left);
        QTemporaryDir area;
        // Canonical, so the absolute path placed in the manifest matches the paths that
        // removeBundle resolves.
        const QString base = QFileInfo(area.path()).canonicalFilePath();
        const QString outside = base + QStringLiteral("/outside.txt");
        const QString folder = base + QStringLiteral("/bin");
        auto write = [](const QString& path, const QByteArray& data) {
            QDir().mkpath(QFileInfo(path).path());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
            f.close();
            // Execute bits are added to every file, so plain and executable entries look alike.
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        };
        write(outside, "outside");
        write(folder + QStringLiteral("/TessaryControl"), "#!/bin/sh\n");
        write(folder + QStringLiteral("/models/m.tflite"), "model");
        write(folder + QStringLiteral("/notes.txt"), "keep");
        write(folder + QStringLiteral("/other-tool"), "#!/bin/sh\n");
        if (manifest.contains(QStringLiteral("up/")))
            QVERIFY(QFile::link(base, folder + QStringLiteral("/up")));
        if (!manifest.isEmpty())
            write(folder + QStringLiteral("/TessaryControl.bundle"), QString(manifest).replace(QStringLiteral("@OUTSIDE@"), outside).toUtf8());

        QString error;
        // The running and installed paths are named apart from the folder being removed.
        QCOMPARE(OSHelper::removeBundle(folder, base + QStringLiteral("/running"), base + QStringLiteral("/installed"),
                                        &error),
                 removed);
        // Failure must come with an error text, and success must leave it empty.
        QCOMPARE(removed, error.isEmpty());
        QStringList found;
        QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Files and links are collected but real folders are not, so an emptied folder does
            // not show up here. removeBundleLeavesNoEmptyFolder checks that case.
            if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
                found << path.mid(folder.size() + 1);
        }
        found.sort();
        left.sort();
        QCOMPARE(found, left);
        // Whatever the manifest says, the file outside the folder survives.
        QCOMPARE(QFile(outside).exists(), true);
    }

    void removeBundleLeavesNoEmptyFolder()
    {
        QTemporaryDir area;
        const QString folder = QFileInfo(area.path()).canonicalFilePath() + QStringLiteral("/Old");
        // Removing a/b/c must also take the emptied b, a and the folder itself.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/a/b")));
        for (const QString& rel : {QStringLiteral("TessaryControl"), QStringLiteral("a/b/c")}) {
            QFile f(folder + QLatin1Char('/') + rel);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        }
        QFile m(folder + QStringLiteral("/TessaryControl.bundle"));
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write("TessaryControl bundle 1\nTessaryControl\na/b/c\n");
        m.close();
        // The empty running and installed paths and the null error pointer are accepted.
        QVERIFY(OSHelper::removeBundle(folder, QString(), QString(), nullptr));
        QVERIFY(!QFileInfo::exists(folder));
    }

private:
    // Leaves an installed copy holding an empty TessaryControl file. A failed QVERIFY here returns
    // only from this helper, not from the calling test.
    void installFakeCopy()
    {
        const QString dest = OSHelper::getInstallationBundlePath();
        QDir().mkpath(dest);
        QFile f(dest + QStringLiteral("/TessaryControl"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
};

QTEST_MAIN(TestOSHelper)
#include "tst_OSHelper.moc"
