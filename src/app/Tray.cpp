/*
 * Builds the tray icon and its menu, with Open and Quit, and turns a plain click and the menu
 * choices into signals. It also records where the pointer was at activation and when the menu last
 * closed. menuTookFocus reads that close time, and placingArea passes the recorded position, the
 * icon geometry and every screen to Theme::placePopup.
 */
#include "app/Tray.h"

#include "core/Version.h"
#include "gui/Theme.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

Tray::Tray(int menuFocusMs, QObject* parent)
    : QObject(parent)
    , _menuFocusMs(menuFocusMs)
{
    // The menu has no parent, so the destructor deletes it.
    auto* menu = new QMenu(QString::fromLatin1(core::kAppName));
    QAction* open = menu->addAction(tr("Open"));
    // The keys are the untranslated texts; onActivated passes them to tr again to refresh the
    // labels.
    _actions.insert(QStringLiteral("Open"), open);
    connect(open, &QAction::triggered, this, &Tray::openRequested);
    QAction* quitAction = menu->addAction(tr("Quit"));
    _actions.insert(QStringLiteral("Quit"), quitAction);
    connect(quitAction, &QAction::triggered, this, &Tray::quitRequested);
    menu->addSeparator();
    menu->addAction(QString::fromLatin1(core::kAppTitle));
    _menu = menu;
    // The close time feeds menuTookFocus, whose focus events arrive late.
    connect(menu, &QMenu::aboutToHide, this, [this] { _menuClosed.start(); });

    _icon = new QSystemTrayIcon(this);
    const QImage image(QStringLiteral(":/assets/app.png"));
    _icon->setIcon(QIcon(QPixmap::fromImage(image.scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    _icon->setContextMenu(menu);
    _icon->setVisible(true);
    connect(_icon, &QSystemTrayIcon::activated, this, &Tray::onActivated);
}

Tray::~Tray()
{
    delete _menu.data();
}

void Tray::hide()
{
    _icon->hide();
}

void Tray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // StatusNotifier hosts tell no icon rectangle, but the pointer is on the
    // icon when it is activated.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        _clickedAt = QCursor::pos();
    if (reason == QSystemTrayIcon::Trigger) {
        emit clicked();
        return;
    }
    // Any activation other than a plain click re-translates the Open and Quit labels with the
    // current translator; the title entry is not in _actions and keeps its text.
    for (auto it = _actions.begin(); it != _actions.end(); ++it)
        it.value()->setText(tr(it.key().toUtf8().constData()));
}

bool Tray::menuTookFocus() const
{
    // Open, or just closed: its window's focus events come late.
    return (_menu && _menu->isVisible()) || (_menuClosed.isValid() && _menuClosed.elapsed() < _menuFocusMs);
}

QRect Tray::placingArea(QWidget* w) const
{
    // A null widget gives an empty rectangle.
    if (!w)
        return {};
    Theme::PopupAnchor anchor;
    anchor.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    anchor.iconGeometry = _icon->geometry();
    anchor.clickedAt = _clickedAt;
    anchor.cursor = QCursor::pos();
    QList<Theme::ScreenArea> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens << Theme::ScreenArea{primary->geometry(), primary->availableGeometry()};
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens << Theme::ScreenArea{screen->geometry(), screen->availableGeometry()};
    }
    return Theme::placePopup(anchor, w->size(), screens);
}
