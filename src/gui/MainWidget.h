#pragma once

#include "core/BaseSettings.h"
#include "gui/SliderRows.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CameraGrabber;
class DraggableFrame;
class PostProcessor;
class QButtonGroup;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QMovie;

class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QWheelEvent;
class RenderFrame;
class VMic;
class Worker;

// The pop-up window: the preview of the virtual camera, five tab buttons, the
// current page of settings rows and a footer with Quit and Reset.
class MainWidget : public QWidget {
    Q_OBJECT
public:
    enum Page { Sliders = 0, Camera = 1, Audio = 2, Overlays = 3, Settings = 4 };
    Q_ENUM(Page)

    // What the window needs from the application, handed in so the window
    // can be built and tested on its own.
    struct Services {
        CameraGrabber* grabber = nullptr;
        BaseSettings* settings = nullptr;
        // The modal message box: true when the yes button was clicked.
        std::function<bool(const QString& text, const QString& noText, const QString& yesText,
                           const QString& informativeText)>
            showMessage;
        // Where the window goes; a null rectangle when there is no tray icon rectangle.
        std::function<QRect(QWidget*)> placingArea;
        // Ends the application with the given exit code.
        std::function<void(int exitCode)> shutdown;
        std::function<void()> themeChanged;
        // Whether translucent windows blend over the desktop; unset means they do.
        std::function<bool()> desktopComposites;
        // Whether a tray shows the application's icon; unset means it does.
        // Without one the window is an ordinary one: nothing else brings it back.
        std::function<bool()> trayAvailable;
        // Delay between a show/hide and the camera restart/stop.
        int reconnectDelayMs = 250;
        int tickIntervalMs = 1000;
        std::function<qint64()> now;

        // Slider and overlay rows.
        // The virtual camera's effects chain; null (or a null result) when there is none.
        std::function<std::shared_ptr<PostProcessor>()> postProcessor;
        // Replaces the component behind a slider row (tests); null: the grabber and the effects chain.
        std::function<std::optional<gui::SliderControl>(const gui::SliderRowEntry&)> sliderControl;

        // The Audio and Settings pages' rows.
        // The virtual microphone, which sets the physical microphone's volume and mute; may give null.
        std::function<VMic*()> vMic;
        // Starts an update check that tells the user its outcome: false when
        // a check or a download already runs, nothing while there is no
        // update manager yet.
        std::function<std::optional<bool>()> checkForUpdate;
        // Connects the application's update relay to the window's update slots.
        std::function<void(MainWidget*)> connectUpdateRelay;
        std::function<void(bool enabled)> setLaunchAtLogin;
        // Removes the application through the privileged helper; true on
        // success. Blocks; the window runs it on a thread of its own.
        std::function<bool()> uninstall;
        // Whether an installed copy is still there.
        std::function<bool()> isInstalled;
    };

    // What the one-second housekeeping tick does.
    enum class TickAction {
        None,
        RestartCamera,  // camera not running, window visible, last restart long enough ago
        ResumePreview,  // low power off again: the paused capture resumes
        ShowSpinner,    // camera runs but no frame for a while
        ShowLowPower,   // low power on, capture already paused
        PauseForLowPower // low power on: show its picture and pause the capture
    };
    struct TickState {
        bool running = false;
        bool visible = false;
        bool lowPower = false;
        bool previewing = false;
        qint64 now = 0;
        qint64 lastFrameTime = 0; // 0: no frame since the last reconnect
        qint64 lastRestartTime = 0;
    };
    static TickAction tickDecision(const TickState& state);
    static constexpr qint64 kStaleMs = 5000;

    // The row a page builder makes for a row name.
    enum class RowMaker { Slider, Volume, Audio, Logo, Text, General, AppInfo };
    struct RowSpec {
        RowMaker maker;
        QString icon;       // bare asset name; empty for slider rows
        QString secondIcon; // the volume row's mute icon
        QString title;
        BaseSettings::Settings group = BaseSettings::General;
        bool operator==(const RowSpec& o) const
        {
            return maker == o.maker && icon == o.icon && secondIcon == o.secondIcon && title == o.title
                && group == o.group;
        }
    };
    // Which row name makes which row on which page; nothing for names no builder knows.
    static std::optional<RowSpec> rowSpec(Page page, const QString& name);
    static QList<QString> defaultRowNames(Page page);
    static QString pageKey(Page page);

    explicit MainWidget(const Services& services, QWidget* parent = nullptr);
    ~MainWidget() override;

    void forwardMouseWheelEvent(QWheelEvent* event);
    // Places the window before it maps: a window manager places a window that
    // maps without a position itself, and a move from the show event is too late.
    void setVisible(bool visible) override;

    QFrame* addWarningFrame(QVBoxLayout* layout, QString text);
    void resetAllSettings();
    void adjustPosition();
    void adjustPageSize();

    using PageBuilder = std::function<void(QVBoxLayout*, const QList<QString>&)>;
    bool updatePage(Page page, const QList<QString>& defaults, PageBuilder builder);
    void updateSlidersPage();
    void updateCameraPage();
    void updateAudioPage();
    void updateOverlaysPage();
    void updateSettingsPage();
    void updateAllPages();
    void reorderSettings(QVBoxLayout* layout, DraggableFrame* original, DraggableFrame* target);
    PageBuilder pageBuilder(Page page);

    // The page's row layout; null when the page is not built as expected.
    QVBoxLayout* pageLayout(Page page) const;
    QStackedWidget* mainStack() const { return _mainStack; }
    RenderFrame* renderFrame() const { return _renderFrame; }

    void onNewFrame(const QImage& image);
    void renderImageFrame(QImage image, float scale, QString text, bool ignoreMirroring);
    void setStockImage(QString name, bool invert, float scale, QString text);
    void reconnectCamera(int index, QString name);
    void restartCamera();
    void housekeepingTick();

    // Row makers of the later rows; each acts only on its own row name.
    void addSliderSettingLayout(QVBoxLayout* layout, QString name);
    void addVolumeSettingLayout(QVBoxLayout* layout, QString name, std::pair<QString, QString> icons, QString title);
    void addAudioSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title,
                               BaseSettings::Settings group);
    void addLogoSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title);
    void addTextSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title);
    void addSettingLayout(QVBoxLayout* layout, QString name, QString icon, QString title);
    void addAppInfoAndUpdateLayout(QVBoxLayout* layout, QString name, QString icon, QString title);
    // The controls both overlay rows have: any of "toggle", "size", "opacity",
    // "horizontal", "vertical", always in that order. Returns the frame's layout.
    QVBoxLayout* addCommonOverlaySettings(DraggableFrame* frame, BaseSettings::Settings group,
                                          QMap<QString, QVariant>& settings, QList<QString> controls,
                                          QHBoxLayout** toggleLine);
    // The icon colour on the text fill button: white on dark fills, black on light ones.
    static QColor fillContrastColor(const QColor& fill);

    // The update row's button; null while the Settings page has none.
    QPushButton* updateButton() const { return _updateButton; }

    // State shared with the frame callbacks of other threads; the destructor
    // clears alive under the mutex so a late callback touches nothing.
    struct FrameGuard;

public slots:
    // The update row follows the update manager through the application's relay.
    void onUpdaterStarted();
    void onUpdaterFinished();
    void onDownloadProcessStarted();
    void onDownloadProgress(float percent);
    void onDownloadProcessFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createUi();
    // A row's frame named frameName, appended to layout; dropping a row on it reorders the page.
    DraggableFrame* addRowFrame(QVBoxLayout* layout, const QString& frameName, const QString& icon,
                                const QString& title);
    void reorderOnDrop(QVBoxLayout* layout, DraggableFrame* frame);
    // The update button's text and whether it can be clicked; nothing before the row exists.
    void showUpdateState(const QString& text, bool enabled);
    // Tab goes through the tabs, each row's controls in the order shown, Quit and Reset.
    void updateTabOrder();
    QWidget* createTabHeader();
    QWidget* createPage(Page page, int height);
    void addPage(QWidget* page);
    QFrame* createTransparentFrame();
    QScrollArea* createTransparentScrollFrame();
    void onMovieFrame();
    bool lowPower() const;
    qint64 now() const;
    std::optional<gui::SliderControl> sliderControl(const gui::SliderRowEntry& entry);
    bool cameraRunning() const;
    void finishOverlayRow(DraggableFrame* frame);
    void chooseLogoImage();

    Services _services;
    RenderFrame* _renderFrame = nullptr;
    QComboBox* _cameraCombo = nullptr;
    QVBoxLayout* _mainLayout = nullptr;
    QStackedWidget* _mainStack = nullptr;
    QButtonGroup* _tabGroup = nullptr;
    QMovie* _movie = nullptr;
    float _movieScale = 0;
    QString _movieText;
    QSharedPointer<Worker> _worker;
    QObject* _workerContext = nullptr;
    std::shared_ptr<FrameGuard> _guard;
    qint64 _lastRestartTime = 0;
    QTimer* _timer = nullptr;
    bool _noVirtualCamera = false;
    // Without a compositor the panel fills the window, with no shadow margins.
    bool _opaque = false;
    // Beside a tray icon: a frameless pop-up; without a tray an ordinary window.
    bool _popup = true;
    // An ordinary window is placed until it has shown at its page's height;
    // then it stays where the user puts it, kept on the screen.
    bool _placed = false;
    QPointer<QPushButton> _updateButton;
};
