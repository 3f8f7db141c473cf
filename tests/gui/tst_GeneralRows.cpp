// The Settings page's own rows against the settings store: the general
// switches with their reset values and the order of the mirror's writes,
// each row made once, and the application information row's controls.
// What the application wires into them: tst_GeneralRowsWiring.
#include "GuiFixture.h"
#include "SettingsMapStream.h"
#include "SettingsPageRows.h"

#include "core/Version.h"
#include "gui/DraggableFrame.h"
#include "gui/GeneralRows.h"
#include "gui/MainWidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <mutex>

namespace {

// A settings format that records which top-level keys each disk write changed.
class RecordedWrites {
public:
    // Registers the format on the first call only, because the function-local static is
    // initialised once; later calls return the same format. Reads and writes then go through read
    // and write below.
    static QSettings::Format format()
    {
        static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("recorded"), &read, &write);
        return registered;
    }
    // Under the mutex, returns the keys recorded since the last call and leaves the list empty, so
    // each call sees only the writes that followed the previous one.
    static QStringList take()
    {
        std::lock_guard lock(state().mutex);
        return std::exchange(state().changed, {});
    }

private:
    // Shared by every store using this format: last holds the map of the previous disk write, and
    // changed collects, in write order, the top-level keys that differed from it.
    struct State {
        std::mutex mutex;
        QSettings::SettingsMap last;
        QStringList changed;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static bool read(QIODevice& device, QSettings::SettingsMap& map) { return readSettingsMap(device, map); }
    // Walks only the keys of the map being written, so a key present in last but dropped from map
    // is never recorded. For example, last {General: a} and map {General: a, LogoOverlay: b}
    // appends just LogoOverlay.
    static bool write(QIODevice& device, const QSettings::SettingsMap& map)
    {
        {
            std::lock_guard lock(state().mutex);
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (state().last.value(it.key()) != it.value())
                    state().changed << it.key();
            // Kept so the next write is compared with this one and not with an older state.
            state().last = map;
        }
        // The file itself is written outside the lock, after the comparison is done.
        return writeSettingsMap(device, map);
    }
};

} // namespace

class tst_GeneralRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void settingsRow();
    void mirrorWritesOverlaysFirst();
    void rowsBuiltOnce();
    void appInformation();

private:
    MainWidget::Services services();

    // Owns the application settings store that the window's services use.
    std::unique_ptr<GuiFixture> _fixture;
    QTemporaryDir _config;
    // A second store whose disk writes go through RecordedWrites, used only where the order of
    // writes is checked.
    std::unique_ptr<BaseSettings> _recorded;
};

void tst_GeneralRows::initTestCase()
{
    _fixture = std::make_unique<GuiFixture>("tst_GeneralRows");
    QVERIFY(_fixture->ok());
    // Puts the recorded format's user-scope files in the temporary directory, so the store created
    // next writes there.
    QSettings::setPath(RecordedWrites::format(), QSettings::UserScope, _config.path());
    _recorded = std::make_unique<BaseSettings>(RecordedWrites::format());
    // Each change its own write, so that their order shows.
    _recorded->setSaveTiming(0);
}

void tst_GeneralRows::cleanupTestCase()
{
    _recorded.reset();
    _fixture.reset();
}

void tst_GeneralRows::init()
{
    // Clears what the store holds under "Settings", the key tst_MainWidget's rowOrder shows a page
    // storing its row order under, so an order from one test does not shape the next.
    _fixture->settings()->remove(QStringLiteral("Settings"));
}

MainWidget::Services tst_GeneralRows::services()
{
    MainWidget::Services s;
    s.settings = _fixture->settings();
    // Every message box is answered yes, the placing area is empty and shutdown does nothing, so
    // no row action can block or end the run.
    s.showMessage = [](const QString&, const QString&, const QString&, const QString&) { return true; };
    s.placingArea = [](QWidget*) { return QRect(); };
    s.shutdown = [](int) {};
    return s;
}

void tst_GeneralRows::settingsRow()
{
    BaseSettings* store = _fixture->settings();
    // Each switch starts on the opposite of its reset value, so the reset below has to change and
    // write every one of them.
    QVERIFY(store->setSubSetting(BaseSettings::General, BaseSettings::StartAtLogin, false));
    QVERIFY(store->setSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal, true));
    QVERIFY(store->setSubSetting(BaseSettings::General, BaseSettings::LowPowerMode, true));
    MainWidget w(services());
    w.updateSettingsPage();
    QVERIFY(settingsPageRow(w, QStringLiteral("Settings")));
    struct {
        const char* title;
        bool checked;
        bool reset;
    } expected[] = {{"Start at login", false, true}, {"Mirror preview", true, false}, {"Low power mode", true, false}};
    for (const auto& e : expected) {
        QCheckBox* box = settingsSwitch(w, QLatin1String(e.title));
        QVERIFY2(box, e.title);
        QCOMPARE(box->isChecked(), e.checked);
        QCOMPARE(box->property("settings_default_check_value"), QVariant(e.reset));
    }
    // Reset: start at login on, the others off, each written.
    w.resetAllSettings();
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::StartAtLogin), QVariant(true));
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::FlipHorizontal), QVariant(false));
    QCOMPARE(store->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode), QVariant(false));
    // Reset also clears the logo overlay's flip, so the mirror switch's reset reaches the overlay
    // groups as well as General.
    QCOMPARE(store->getSubSetting(BaseSettings::LogoOverlay, BaseSettings::FlipHorizontal), QVariant(false));
}

void tst_GeneralRows::mirrorWritesOverlaysFirst()
{
    MainWidget::Services s = services();
    s.settings = _recorded.get();
    // All three groups start unflipped, so the click changes each one and every write records
    // exactly one changed group.
    for (auto group : {BaseSettings::General, BaseSettings::LogoOverlay, BaseSettings::TextOverlay})
        QVERIFY(_recorded->setSubSetting(group, BaseSettings::FlipHorizontal, false));
    MainWidget w(s);
    w.updateSettingsPage();
    QCheckBox* mirror = settingsSwitch(w, QStringLiteral("Mirror preview"));
    QVERIFY(mirror);
    // Throws away the writes made while the window was built, so only the click's writes are
    // compared.
    RecordedWrites::take();
    mirror->click();
    // One write per group, the overlay groups before General.
    QCOMPARE(RecordedWrites::take(), (QStringList{"LogoOverlay", "TextOverlay", "General"}));
    for (auto group : {BaseSettings::General, BaseSettings::LogoOverlay, BaseSettings::TextOverlay})
        QCOMPARE(_recorded->getSubSetting(group, BaseSettings::FlipHorizontal), QVariant(true));

    QCheckBox* lowPower = settingsSwitch(w, QStringLiteral("Low power mode"));
    lowPower->click();
    // The low power switch writes General alone and does not touch the overlay groups.
    QCOMPARE(RecordedWrites::take(), QStringList{"General"});
    QCOMPARE(_recorded->getSubSetting(BaseSettings::General, BaseSettings::LowPowerMode), QVariant(true));
}

void tst_GeneralRows::rowsBuiltOnce()
{
    const MainWidget::Services s = services();
    MainWidget w(s);
    w.updateSettingsPage();
    QVBoxLayout* layout = w.pageLayout(MainWidget::Settings);
    DraggableFrame* settings = settingsPageRow(w, QStringLiteral("Settings"));
    DraggableFrame* info = settingsPageRow(w, QStringLiteral("App Information"));
    QVERIFY(settings && info);
    // The number of items in the page layout after the first build; the second build and the extra
    // row maker must leave it unchanged.
    const int count = layout->count();
    w.updateSettingsPage();
    // Another row maker of the window finds the page's rows rather than making them.
    GeneralRows rows(&w, s);
    rows.addGeneralRow(layout, QStringLiteral("Settings"), QStringLiteral("icon_settings"), QStringLiteral("Settings"));
    rows.addAppInfoRow(layout, QStringLiteral("App Information"), QStringLiteral("icon_app_info"),
                       QStringLiteral("App Information"));
    // Neither the second updateSettingsPage nor the new GeneralRows added an item.
    QCOMPARE(layout->count(), count);
    // Lookups by title return the very same frames, so the rows were reused and not rebuilt.
    QCOMPARE(settingsPageRow(w, QStringLiteral("Settings")), settings);
    QCOMPARE(settingsPageRow(w, QStringLiteral("App Information")), info);
}

void tst_GeneralRows::appInformation()
{
    MainWidget w(services());
    w.updateSettingsPage();
    DraggableFrame* info = settingsPageRow(w, QStringLiteral("App Information"));
    QVERIFY(info);
    // The title label is found by its object name anywhere under the row.
    auto* title = info->findChild<QLabel*>(QStringLiteral("app_title_label"));
    QVERIFY(title);
    QCOMPARE(title->text(), QString::fromLatin1(core::kAppTitle));
    QPushButton* update = w.updateButton();
    QVERIFY(update);
    QCOMPARE(update->text(), QStringLiteral("Check for updates"));
    QVERIFY(update->isEnabled());
    auto* uninstall = info->findChild<QPushButton*>(QStringLiteral("uninstall_button"));
    QVERIFY(uninstall);
    QCOMPARE(uninstall->text(), QStringLiteral("Uninstall"));
    // The uninstall button shows a pointing-hand cursor, like a link.
    QCOMPARE(uninstall->cursor().shape(), Qt::PointingHandCursor);
}

QTEST_APPLESS_MAIN(tst_GeneralRows)
#include "tst_GeneralRows.moc"
