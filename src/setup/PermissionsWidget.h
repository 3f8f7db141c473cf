#pragma once

#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class OSHelper;
class QCloseEvent;
class QKeyEvent;
class QPushButton;
class QStackedWidget;

// The first-run setup wizard. At start-up it tells whether camera and
// microphone access, the virtual camera, the virtual audio device and the
// installed copy are all in place; when not, its window walks the user
// through the missing steps: one panel per step on the first page, a tutorial
// page for the camera, microphone and virtual camera steps, and a finished
// page. GUI thread only.
class PermissionsWidget : public QWidget {
    Q_OBJECT
public:
    // 0 to 4 are the pages of the stack, in this order; the steps key the flags.
    enum Page {
        Permissions = 0,
        Camera = 1,
        Microphone = 2,
        Extension = 3,
        Finished = 4,
        AudioDriver = 5,
        ApplicationsFolder = 6,
    };
    Q_ENUM(Page)

    // What the wizard calls outside itself. The application fills them; empty
    // entries use the plain message box, QCoreApplication::exit and the
    // system links.
    struct Services {
        // The modal message box; true when the yes button was clicked.
        std::function<bool(const QString& text, const QString& noText, const QString& yesText,
                           const QString& informativeText)>
            showMessage;
        // Ends the application with the exit code (the uninstall offer).
        std::function<void(int exitCode)> exit;
        // Where the user grants what the system refused.
        std::function<void()> openCameraSettings;
        std::function<void()> openMicrophoneSettings;
        std::function<void()> openExtensionSettings;
        // How often each panel probes its step, and the finish poll.
        int probeIntervalMs = 1000;
        int finishPollIntervalMs = 1000;
    };

    // Reads every step's state; builds and shows nothing.
    explicit PermissionsWidget(QWidget* parent = nullptr);
    explicit PermissionsWidget(Services services, QWidget* parent = nullptr);
    ~PermissionsWidget() override;

    // The start-up check: calls back exactly once with whether every step is
    // done, at once or from the access answers. Outside the install root it
    // asks for nothing.
    virtual void requestAllPermissions(std::function<void(bool)> callback);
    // Shows the wizard (finished() follows when it closes), or, when another
    // copy is installed, only offers to uninstall it and ends the application.
    virtual void start();

    bool allPermissionsCleared() const;
    bool permission(Page step) const;
    void bringToFront();

    // Counted by every answer to a virtual camera installation, process-wide.
    static int extensionInstallAttempts();
    static void resetExtensionInstallAttempts();

signals:
    // Once each time the window closes: whether every step is done.
    void finished(bool success);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Return or Enter presses the page's button (Finish, Got it!) wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createUi();
    void addPage(QWidget* page);
    QWidget* createPermissionsPage();
    QWidget* createCameraPage();
    QWidget* createMicrophonePage();
    QWidget* createExtensionPage();
    QWidget* createFinishedPage();
    QWidget* createPermissionPanel(QString icon, QString title, QString text, std::function<bool()> isGranted,
                                   std::function<void()> request);
    QWidget* createTutorialPage(PermissionsWidget::Page page, QString title, QString movie, QString icon);

    bool computeFlag(Page step) const;
    bool updateFlag(Page step);
    // A probe that also leaves the step's tutorial page once it is done.
    bool probeAndLeave(Page step);
    void showPage(Page page);
    // The button a page is done with; null on the permissions page.
    QPushButton* pageButton() const;
    void onFinishPoll();
    void requestAccess(Page step);
    void installAudioDriver();
    void moveToApplications();
    void installExtension();
    void onExtensionResult(int result);
    void offerUninstall();

    bool message(const QString& text, const QString& noText, const QString& yesText);
    void exitApplication(int exitCode);
    // Runs privileged work off the GUI thread while this window keeps
    // painting, disabled; returns its result.
    bool runPrivileged(const std::function<bool(OSHelper&)>& work);
    bool isBusy() const;

    Services _services;
    QStackedWidget* _mainStack = nullptr;
    QMap<PermissionsWidget::Page, bool> _permissions;
    std::shared_ptr<OSHelper> _osHelper;
    // Message boxes and privileged runs under way.
    int _busy = 0;
    bool _raisedOnFinish = false;
};
