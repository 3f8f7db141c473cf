#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The application's privileged installation work. Every privileged step is a
// fixed verb of the root helper (tessary-helper) run through the platform's
// privileged runner; nothing else runs as root. All calls block the caller.
class OSHelper {
public:
    // Carried packages (Qt resources).
    static constexpr const char* kDriverPackage = ":/installer/linux/TessaryVMic.pkg";
    static constexpr const char* kUninstallerPackage = ":/installer/linux/TessaryControlUninstaller.pkg";
    static constexpr const char* kMoveMarker = "---FINISHED WITH SUCCESS---";
    static constexpr const char* kInstallerMarker = "installer: The upgrade was successful.";

    OSHelper();
    ~OSHelper();
    OSHelper(const OSHelper&) = delete;
    OSHelper& operator=(const OSHelper&) = delete;

    // Runs command[0] (the root helper) with administrator rights. Returns 0 on
    // success, -1 when the run could not take place or the helper was ended by
    // a signal, else its exit code; a non-zero exit still counts as success
    // when one of markers is a whole line of the helper's output (ignoring case
    // and surrounding blanks).
    int executeProcessWithPrivileges(QList<QString>& command, QList<QString> markers);
    // Installs a signed package into the install root. The helper fixes the
    // destination, so target and extraArgs are not passed on.
    int installPkg(const QString& pkgPath, const QString& target, QList<QString> extraArgs);
    // Copies a resource into this process's private temporary folder (0700);
    // returns the copy's path or "" on failure.
    static QString extractAssetsFile(QString resourcePath);
    // Extracts a carried package and installs it; true on success.
    bool installAssetsPkg(QString resourcePath, const QString& target, QList<QString> extraArgs);
    // Adds the owner's execute permission.
    static bool makeFileExecutable(const QString& path);
    // Starts the install folder's executable detached with args.
    bool openAppBundle(const QString& bundlePath, QList<QString> args);
    // Copies the running install folder to the install root, relaunches it from
    // there and ends this process; returns false on every failure.
    bool moveAppToApplications();
    // Its two halves: the privileged copy (blocking; callable off the GUI
    // thread), and the relaunch that ends this process (GUI thread).
    bool copyAppToApplications();
    bool relaunchFromApplications();

    // Removes an install folder other than the running or the installed one:
    // only the files its bundle manifest names, then the folders left empty.
    // A folder without a valid manifest is refused and left untouched; files
    // the manifest does not name stay.
    static bool removeBundle(const QString& path, const QString& runningDir, const QString& installedDir,
                             QString* error);

    // The folder of the running copy (its "bundle"): the executable's folder.
    static QString getAppBundlePath();
    static QString getAppBundleName();
    // Where the installed copy lives: <install root>/TessaryControl.
    static QString getInstallationBundlePath();
    // Whether the running executable's folder lies inside the install root.
    static bool isRunningFromApplicationsFolder();
    // Whether anything exists where the installed copy would be.
    static bool isInstalled();

    // Tests replace how the relaunch starts a program and how the process ends.
    struct ProcessHooks {
        std::function<bool(const QString& program, const QStringList& args)> startDetached;
        std::function<void(int code)> exit;
    };
    static void setProcessHooks(ProcessHooks hooks);

private:
    bool runCarriedPackage(const QString& path);
    bool installAudioDevice();
    void removeAudioDevice();
    static void removeSettingsFile();

    struct Opaque;
    std::unique_ptr<Opaque> _d;
};
