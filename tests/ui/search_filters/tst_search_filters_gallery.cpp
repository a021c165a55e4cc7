// Pictures of the message search filters and the server search: both
// themes, three languages, two text sizes; the phone sheets in the narrow
// layout.
#include "core/json/readers.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/community/message_search_filters.h"
#include "ui/community/search_filter_picker.h"
#include "ui/community/server_search.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Takes pictures of the search filters, their pickers and the server search for each combination
// of theme, language and text size. A row begins with prepare, which fills the fake service, signs
// in and opens a server, and then builds the widgets by hand in plain gallery windows without
// going through the menus that normally open them. A second context with the phone theme serves
// the sheets. Lists that load are awaited before shoot shows the window and saves the picture
// under a name ending in the row's suffix.
class SearchFiltersGalleryTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Filled anew by prepare for each row; the ids in it belong to that row's service.
    FakeSeededAccount _account;

    // A signed-in account with its servers, the first one open, and a few
    // more servers with long names for the server search; two pinned.
    bool prepare()
    {
        // Reports failure through the return value, since a QVERIFY in a helper would leave only
        // the helper and the test would go on. The callers verify the result.
        if (!_fixture.start())
            return false;
        _account = _fixture.service->seedAccount();
        FakeRecords &records = _fixture.service->records();
        // The friend owns these servers and the user joins as a member. They must exist before
        // loadGuildsOf, which brings the user's servers into the state.
        for (const QString &name :
             {u"Clube de leitura das quintas-feiras à noite"_s, u"Zeta"_s, u"夜のボードゲーム会"_s})
            records.addMember(string(records.addGuild(name, _account.friendId)[u"id"]), _account.userId);
        _fixture.signIn(_account.userId, JsonMap{{u"username"_s, u"ana"_s}});
        _fixture.loadGuildsOf(_account.userId);
        PlimorState &state = *_fixture.state;
        state.navigation().setGuild(state.guilds().guild(_account.guildIds.first()));
        // The settings are copied, changed in one key and set back whole, so the other settings
        // stay as they were.
        JsonMap settings = state.settings().settings().copy();
        settings.insert(u"pinned_guilds"_s, JsonList{Json(_account.guildIds.at(1))});
        state.settings().setSettings(settings);
        return true;
    }

    // Returns false when the window is not exposed or the picture cannot be saved, so that the
    // calling test stops at its own QVERIFY.
    bool shoot(QWidget *window, const QString &name)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        // A short turn of the event loop after exposure, for layout and painting that are still
        // queued.
        QTest::qWait(20);
        return saveGalleryShot(window, name);
    }

private Q_SLOTS:
    void cleanup()
    {
        // prepare can fail before there is a state, and cleanup still has to cope with that.
        if (_fixture.state)
            _fixture.stop();
    }

    // The rows supply the dark, language and large values fetched below; both tests share them.
    void filters_data() { addGalleryRows(); }
    void filters()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(prepare());
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);

        // Both filters chosen, then none.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(340, 300), context->colors().surface));
        auto *column = new QVBoxLayout(window.get());
        // The options are only displayed here, so the channel id "1" needs no matching channel.
        // The long name shows how the text is fitted into the narrow width.
        column->addWidget(new MessageSearchFilters(
            *context, SearchFilterOption{_account.friendId, u"Bruno Carvalho da Silva Pereira"_s, u"@bruno"_s},
            SearchFilterOption{u"1"_s, u"#general"_s, u"Ana's server"_s}, {}, {}));
        column->addWidget(new MessageSearchFilters(*context, std::nullopt, std::nullopt, {}, {}));
        // Takes up the spare height, so the two filter blocks keep their natural size at the top.
        column->addStretch(1);
        QVERIFY(shoot(window.get(), u"search-filters-"_s + suffix));

        // The person picker of the open server, its members loaded.
        std::unique_ptr<QWidget> popover(galleryWindow(QSize(400, 480), context->colors().surface));
        auto *picker = new SearchFilterPicker(*context, true);
        // The panel adds margins of 8 above and 8 below, so the picker gets 16 less than the
        // popover's height and the two together fill it exactly.
        picker->setFixedHeight(MessageSearchFilters::popoverSize.height() - 16);
        auto *panel = new PMenuPanel(*context, {picker}, MessageSearchFilters::popoverSize.width(),
                                     QMargins(8, 8, 8, 8), popover.get());
        panel->move(20, 20);
        // Without this the picture could catch the list while it is still loading.
        QVERIFY(spinUntil([&] { return !picker->members().loading() && !picker->options().isEmpty(); }));
        QVERIFY(shoot(popover.get(), u"search-filter-picker-"_s + suffix));

        // The channel picker in a phone sheet.
        std::unique_ptr<PlimorContext> phone = galleryContext(dark, language, large, _fixture.state.get());
        // The phone theme is set on a context of its own, as the desktop widgets above are still
        // alive and use the other one.
        phone->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        std::unique_ptr<QWidget> narrow(galleryWindow(QSize(390, 560), phone->colors().scrim));
        SearchFilterPicker *channels = nullptr;
        // The sheet creates its content through this builder, so the picker is passed out through
        // the captured pointer for the wait below.
        const MobileSheetBuilder builder = [&channels](PlimorContext &c, QScrollArea *controller) -> QWidget * {
            channels = new SearchFilterPicker(c, false, controller);
            return channels;
        };
        auto *sheet =
            new MobileSheet(*phone, phone->t(u"searchByChannel"_s), new QScrollArea, builder, nullptr, narrow.get());
        // The sheet ends at the window's lower edge: 120 + 440 = 560. The 120 above it show the
        // scrim colour.
        sheet->setGeometry(0, 120, 390, 440);
        // The pointer is tested first, so the wait also holds if the sheet calls the builder late.
        QVERIFY(spinUntil([&] { return channels && !channels->channels().loading(); }));
        QVERIFY(shoot(narrow.get(), u"search-filter-sheet-"_s + suffix));
        // The windows go while the contexts their widgets were built with are still alive.
        narrow.reset();
        popover.reset();
        window.reset();
    }

    void serverSearch_data() { addGalleryRows(); }
    void serverSearch()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        QVERIFY(prepare());
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(context);
        const QString suffix = gallerySuffix(dark, language, large);

        // The rail's button beside the popover it opens.
        std::unique_ptr<QWidget> window(galleryWindow(QSize(400, 520), context->colors().surfaceContainerLow));
        auto *button = new RailServerSearch(*context, window.get());
        // The button and the panel are placed by hand: the button starts at 18 and the panel at
        // 72, so they stand side by side.
        button->move(18, 20);
        // The search panel gets an empty callback, as no server is chosen in a picture.
        auto *panel = new PMenuPanel(*context, {new ServerSearchPanel(*context, {})}, ServerSearchPanel::popoverWidth,
                                     QMargins(8, 8, 8, 8), window.get());
        panel->move(72, 20);
        QVERIFY(shoot(window.get(), u"server-search-"_s + suffix));

        // The phone sheet, with a query typed.
        std::unique_ptr<PlimorContext> phone = galleryContext(dark, language, large, _fixture.state.get());
        phone->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        std::unique_ptr<QWidget> narrow(galleryWindow(QSize(390, 620), phone->colors().scrim));
        auto *railButton = new RailServerSearch(*phone, narrow.get());
        railButton->move(16, 16);
        ServerSearchPanel *sheetPanel = nullptr;
        const MobileSheetBuilder builder = [&sheetPanel](PlimorContext &c, QScrollArea *controller) -> QWidget * {
            sheetPanel = new ServerSearchPanel(c, {}, controller);
            return sheetPanel;
        };
        auto *sheet =
            new MobileSheet(*phone, phone->t(u"searchServers"_s), new QScrollArea, builder, nullptr, narrow.get());
        // Again flush with the bottom, 180 + 440 = 620, leaving the rail button at the top
        // uncovered.
        sheet->setGeometry(0, 180, 390, 440);
        // Checked without waiting: the sheet must have called the builder by now, since the next
        // line uses the panel.
        QVERIFY(sheetPanel);
        // Of the server names added in prepare, "Zeta" contains an "e" and the Japanese one does
        // not.
        sheetPanel->setText(u"e"_s);
        QVERIFY(shoot(narrow.get(), u"server-search-sheet-"_s + suffix));
        narrow.reset();
        window.reset();
    }
};

PLIMOR_UI_TEST_MAIN(SearchFiltersGalleryTest)
#include "tst_search_filters_gallery.moc"
