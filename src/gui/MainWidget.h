#pragma once

#include "core/BaseSettings.h"
#include "gui/SliderRows.h"

#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AudioRows;
class CameraGrabber;
class ControlRows;
class DraggableFrame;
class GeneralRows;
class OverlayRows;
class PostProcessor;
class PreviewPane;
class QButtonGroup;
class QFrame;
class QKeyEvent;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QWheelEvent;
class RenderFrame;
class VMic;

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
    // The frame the window manager draws around the window, or the window
    // alone while that frame is not known yet.
    QRect knownFrame() const;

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
    RenderFrame* renderFrame() const;
    PreviewPane* preview() const { return _preview.get(); }

    // The update row's button; null while the Settings page has none.
    QPushButton* updateButton() const;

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
    // The placing step of a page change, once Qt knows the window's real size and frame.
    void placeOnceSettled(int triesLeft);
    // Tab goes through the tabs, each row's controls in the order shown, Quit and Reset.
    void updateTabOrder();
    QWidget* createTabHeader();
    QWidget* createPage(Page page, int height);
    void addPage(QWidget* page);
    QFrame* createTransparentFrame();
    QScrollArea* createTransparentScrollFrame();

    Services _services;
    // The preview and the pages' row makers; each holds a reference to _services.
    std::unique_ptr<PreviewPane> _preview;
    std::unique_ptr<AudioRows> _audioRows;
    std::unique_ptr<GeneralRows> _generalRows;
    std::unique_ptr<ControlRows> _controlRows;
    std::unique_ptr<OverlayRows> _overlayRows;
    QVBoxLayout* _mainLayout = nullptr;
    QStackedWidget* _mainStack = nullptr;
    QButtonGroup* _tabGroup = nullptr;
    // Without a compositor the panel fills the window, with no shadow margins.
    bool _opaque = false;
    // Beside a tray icon: a frameless pop-up; without a tray an ordinary window.
    bool _popup = true;
    // An ordinary window is placed until it has shown at its page's height;
    // then it stays where the user puts it, kept on the screen.
    bool _placed = false;
    // The height the current page set; 0 before the first.
    int _pageHeight = 0;
};
