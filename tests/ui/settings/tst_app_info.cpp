// The app information pages against the double's public files: the store
// cards and their official addresses, the links and the policies, and the
// narrow page's releases, fallbacks and download sheet.
#include "core/build_constants.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "support/async_test.h"
#include "support/test_columns.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/settings/app_info.h"
#include "ui/settings/mobile_app_info.h"
#include "ui/standing/state_window_test.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// init signs this user in before each test.
const QString appInfoUserId = u"1001"_s;

// The store cards count an address as official only when it leads to this very package, so the
// expected value is built from the same constant the client is built with.
QString officialPlayUrl()
{
    return u"https://play.google.com/store/apps/details?id="_s + build::androidPackage;
}
QString officialAppStoreUrl()
{
    return u"https://apps.apple.com/app/plimor/id"_s + build::appStoreNumber;
}
QString webPage(const QString &path)
{
    return u"https://"_s + build::webHost + path;
}

// Writes all three sections under the single language given. A page shown in another language
// therefore finds no entry of its own, which is what the language tests rely on. An empty list
// still creates its entry, so "present but empty" and "not there" are different inputs.
JsonMap informationFile(const QString &language, JsonList links, JsonList legal)
{
    return JsonMap{{u"site"_s, JsonMap{{language, JsonMap{{u"title"_s, u"Plimor "_s + language},
                                                          {u"slogan"_s, u"Slogan "_s + language}}}}},
                   {u"links"_s, JsonMap{{language, links}}},
                   {u"legal"_s, JsonMap{{language, legal}}}};
}

} // namespace

// Tests change the double's records first and build the page afterwards, because the page loads
// them once it is created; a later change shows only after a retry. Addresses the page opens land
// in `_opened` instead of a browser. The wide page goes through desktop(), which waits for loading
// to end, while the narrow page is passed to show() directly and each test waits for the row it
// needs.
class AppInfoTest : public test::StateWindowTest {
    Q_OBJECT

    QList<QUrl> _opened;

    // Call this once per test: a widget holds a single layout, so a second QVBoxLayout on the
    // window would not be installed. Adding the view to the layout makes it a child of the window,
    // which then owns it. Events are processed once so that the view has its real geometry before
    // anything is clicked.
    template <typename View>
    View *show(View *view, int width = 1100)
    {
        auto *column = new QVBoxLayout(_window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        _window->resize(width, 900);
        _window->show();
        QCoreApplication::processEvents();
        return view;
    }

    // Returns null when the page is still loading after the wait, so callers verify the pointer
    // before using it. Loading also ends when a file could not be read, which is why the failure
    // tests get a page too.
    AppInfoPage *desktop()
    {
        auto *page = show(new AppInfoPage(*_context));
        if (!test::spinUntil([page] { return !page->loading(); }))
            return nullptr;
        // Handles the events posted as loading ended, so the cards and links are laid out before a
        // test looks for them.
        QCoreApplication::processEvents();
        return page;
    }

    // A plain search by name also finds hidden widgets, so this returns the first match that is
    // not hidden within the page, or null. isVisibleTo asks about the widgets up to `within` only,
    // so the answer does not depend on the window itself being on screen.
    QWidget *visible(QWidget *within, const QString &name)
    {
        for (QWidget *found : within->findChildren<QWidget *>(name))
            if (found->isVisibleTo(within))
                return found;
        return nullptr;
    }

    QString t(const QString &key) { return _context->t(key); }

    // The device speaks `language`; one the client carries no table of
    // arrives as a pack would bring it (here the English texts).
    void speak(const QString &language)
    {
        // The table goes in before the language is switched, since a language without a table
        // could not be picked. Tables the client already carries are left as they are.
        TranslationTables tables = state().texts().builtIn();
        if (!tables.contains(language))
            tables.insert(language, tables.value(u"en"_s));
        state().texts().setBuiltIn(tables);
        _fixture.systemLanguages = QStringList{language};
        QCOMPARE(state().texts().language(), language);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(openWindow());
        _fixture.signIn(appInfoUserId);
        // All tests run on the same object, so addresses opened by an earlier test would still be
        // listed here.
        _opened.clear();
        // Answering true tells the page that the address was opened.
        state().services().openUrl = test::answeringOpener([this](QUrl url) {
            _opened.append(url);
            return true;
        });
        test::FakeRecords &records = service().records();
        // The starting point is a complete pair of files, and a test replaces just the record it
        // is about.
        records.storeMetadata = JsonMap{
            {u"play_publico"_s, true}, {u"play_url"_s, officialPlayUrl()}, {u"app_store_url"_s, officialAppStoreUrl()}};
        // The list mixes good and bad entries on purpose for links(): `news` has a plain http
        // address, `help` a script address, and the title of `terms` contains markup.
        records.appInformation = informationFile(
            u"en"_s,
            JsonList{JsonMap{{u"id"_s, u"site"_s}, {u"url"_s, webPage(u"/"_s)}},
                     JsonMap{{u"id"_s, u"download"_s}, {u"url"_s, webPage(u"/download/"_s)}},
                     JsonMap{{u"id"_s, u"news"_s}, {u"url"_s, u"http://"_s + build::webHost + u"/news/"_s}},
                     JsonMap{{u"id"_s, u"help"_s}, {u"url"_s, u"javascript:alert(1)"_s}}},
            JsonList{JsonMap{{u"id"_s, u"terms"_s}, {u"url"_s, webPage(u"/terms"_s)}, {u"title"_s, u"Terms <b>"_s}}});
    }
    void cleanup()
    {
        // speak() changes the languages of the fixture, so they are put back before the next test
        // begins.
        _fixture.systemLanguages = QStringList{u"en-US"_s};
        closeWindow();
    }

    void webUrl_data()
    {
        QTest::addColumn<Json>("value");
        QTest::addColumn<QString>("url");
        // The spaces around the address are trimmed from the result.
        QTest::newRow("https") << Json(u" https://a.example/x "_s) << u"https://a.example/x"_s;
        // An http address passes here although clicking such a link opens nothing, as links()
        // checks: webUrl decides what is listed, not what may be opened.
        QTest::newRow("http") << Json(u"http://a.example/"_s) << u"http://a.example/"_s;
        // This parses as an https address with an empty host, so checking the scheme alone would
        // let it through.
        QTest::newRow("no host") << Json(u"https:///x"_s) << QString();
        QTest::newRow("other scheme") << Json(u"ftp://a.example/"_s) << QString();
        QTest::newRow("script") << Json(u"javascript:alert(1)"_s) << QString();
        // A value that is not text gives an empty string rather than "3".
        QTest::newRow("a number") << Json(3) << QString();
    }
    void webUrl()
    {
        QFETCH(Json, value);
        QFETCH(QString, url);
        QCOMPARE(AppInfoPage::webUrl(value), url);
    }

    void storeCards_data()
    {
        QTest::addColumn<JsonMap>("stores");
        QTest::addColumn<bool>("android");
        QTest::addColumn<bool>("ios");
        QTest::newRow("official") << JsonMap{{u"play_publico"_s, true},
                                             {u"play_url"_s, officialPlayUrl()},
                                             {u"app_store_url"_s, officialAppStoreUrl()}}
                                  << true << true;
        // The two stores follow different rules: `play_publico` being false hides the Android code
        // even with an official address, while the iOS card goes by its address and ignores
        // `app_store_publico`.
        QTest::newRow("play not public") << JsonMap{{u"play_publico"_s, false},
                                                    {u"play_url"_s, officialPlayUrl()},
                                                    {u"app_store_url"_s, officialAppStoreUrl()},
                                                    {u"app_store_publico"_s, false}}
                                         << false << true;
        // Each address is close to the official one but wrong in one place: the Play host with
        // another package id, and the right App Store number on another host.
        QTest::newRow("other stores")
            << JsonMap{{u"play_publico"_s, true},
                       {u"play_url"_s, u"https://play.google.com/store/apps/details?id=com.other.app"_s},
                       {u"app_store_url"_s, u"https://evil.example/app/id"_s + build::appStoreNumber}}
            << false << false;
        // Host and package are right and only the scheme differs, so Android stays off. iOS is off
        // because no address is given at all.
        QTest::newRow("plain http") << JsonMap{{u"play_publico"_s, true},
                                               {u"play_url"_s, u"http://play.google.com/store/apps/details?id="_s +
                                                                   build::androidPackage}}
                                    << false << false;
    }
    void storeCards()
    {
        QFETCH(JsonMap, stores);
        QFETCH(bool, android);
        QFETCH(bool, ios);
        service().records().storeMetadata = stores;
        AppInfoPage *page = desktop();
        QVERIFY(page);
        // Each platform shows either its code or its "soon" notice. Both are checked, so a card
        // showing neither or both fails.
        QCOMPARE(visible(page, u"app-qr-Android"_s) != nullptr, android);
        QCOMPARE(visible(page, u"app-soon-Android"_s) != nullptr, !android);
        QCOMPARE(visible(page, u"app-qr-iOS"_s) != nullptr, ios);
        QCOMPARE(visible(page, u"app-soon-iOS"_s) != nullptr, !ios);
        if (ios) {
            auto *code = page->findChild<AppQrCode *>(u"app-qr-iOS"_s);
            QCOMPARE(code->url(), officialAppStoreUrl());
            QVERIFY(code->encoded());
            QTest::mouseClick(visible(page, u"app-open-iOS"_s), Qt::LeftButton);
            // The address is opened asynchronously after the click, so the test waits for it to
            // arrive.
            QVERIFY(test::spinUntil([this] { return !_opened.isEmpty(); }));
            QCOMPARE(_opened.first(), QUrl(officialAppStoreUrl()));
        }
    }

    void storeFileMissing()
    {
        // A null record makes the double answer as if the file were not published.
        service().records().storeMetadata = Json();
        AppInfoPage *page = desktop();
        QVERIFY(page);
        QVERIFY(page->failed());
        QVERIFY(visible(page, u"app-soon-Android"_s));
        QVERIFY(visible(page, u"app-soon-iOS"_s));
        QVERIFY(visible(page, u"app-retry"_s));
        // The information file stands on its own.
        QVERIFY(visible(page, u"app-link-site"_s));
        // Published again, it shows after a retry.
        service().records().storeMetadata = JsonMap{{u"app_store_url"_s, officialAppStoreUrl()}};
        // The new file holds the App Store address alone, enough for the iOS code to appear.
        QTest::mouseClick(visible(page, u"app-retry"_s), Qt::LeftButton);
        // Waiting for the code as well as for loading to end keeps the wait from passing before
        // the retry has begun.
        QVERIFY(test::spinUntil([&] { return !page->loading() && visible(page, u"app-qr-iOS"_s); }));
        QVERIFY(!visible(page, u"app-retry"_s));
    }

    void informationFileMissing()
    {
        // The store file is left in place, so the Android code must still show: one file failing
        // does not blank the part fed by the other. Headings and feedback do not come from the
        // file and stay, while its links go and the retry appears.
        service().records().appInformation = Json();
        AppInfoPage *page = desktop();
        QVERIFY(page);
        QVERIFY(visible(page, u"app-heading-links"_s));
        QVERIFY(visible(page, u"app-heading-policies"_s));
        QVERIFY(visible(page, u"app-feedback"_s));
        QVERIFY(!visible(page, u"app-link-site"_s));
        QVERIFY(visible(page, u"app-retry"_s));
        QVERIFY(visible(page, u"app-qr-Android"_s));
    }

    // The file is written in English only: a language it is not written
    // in reads the English sections, one of its own languages reads its own
    // (here empty) section.
    void sectionsByLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("listed");
        QTest::newRow("en") << u"en"_s << true;
        QTest::newRow("es reads en") << u"es"_s << true;
        // The result is an empty section even though the English one has entries, so this row
        // fails if the fallback is applied to every language.
        QTest::newRow("pt reads its own") << u"pt"_s << false;
    }
    void sectionsByLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, listed);
        // The language is set before the page is built, so the first load already picks its
        // section by it.
        speak(language);
        AppInfoPage *page = desktop();
        QVERIFY(page);
        // One flag serves both checks because links and policies choose their section by the same
        // rule.
        QCOMPARE(visible(page, u"app-link-site"_s) != nullptr, listed);
        QCOMPARE(visible(page, u"app-link-terms"_s) != nullptr, listed);
    }

    void links()
    {
        AppInfoPage *page = desktop();
        QVERIFY(page);
        // These entries have no title in the file, so the name comes from the client's own texts,
        // chosen by id.
        QCOMPARE(page->findChild<PlimorTile *>(u"app-link-download"_s)->accessibleName(), t(u"appDownload"_s));
        QCOMPARE(page->findChild<PlimorTile *>(u"app-link-site"_s)->accessibleName(), t(u"appWebsite"_s));
        // A script address is no web address.
        QVERIFY(!page->findChild<QWidget *>(u"app-link-help"_s));
        // A title from the file stays plain text.
        QCOMPARE(page->findChild<PlimorTile *>(u"app-link-terms"_s)->accessibleName(), u"Terms <b>"_s);
        // Listed, but an http address opens nothing.
        auto *news = page->findChild<PlimorTile *>(u"app-link-news"_s);
        // The entry has to be there first, or the check that nothing was opened would prove
        // nothing.
        QVERIFY(news);
        QTest::mouseClick(news, Qt::LeftButton);
        // There is no event to wait for when nothing should happen, so a short pause gives a
        // wrongly opened address time to arrive.
        QTest::qWait(50);
        QVERIFY(_opened.isEmpty());
        // This click shows that the opener does work. A count of exactly one also proves that the
        // `news` click left nothing behind, even late.
        QTest::mouseClick(page->findChild<PlimorTile *>(u"app-link-site"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return _opened.size() == 1; }));
        QCOMPARE(_opened.first(), QUrl(webPage(u"/"_s)));
    }

    void narrowReleases()
    {
        test::FakeRecords &records = service().records();
        // Windows and Android each get a manifest of their own. iOS gets none, as its row depends
        // on the store file, which is removed below.
        records.downloadManifests.insert(
            u"windows"_s, JsonMap{{u"version"_s, u"1.2.0"_s}, {u"build"_s, 5}, {u"url"_s, webPage(u"/w.exe"_s)}});
        records.downloadManifests.insert(
            u"android"_s, JsonMap{{u"version"_s, u"1.2.0"_s}, {u"url"_s, webPage(u"/a.apk"_s)}, {u"test"_s, true}});
        // The store file unreachable: iOS is coming soon, the others still
        // come from their manifests.
        records.storeMetadata = Json();
        auto *page = show(new MobileAppInfoPage(*_context), 400);
        // Finding the row is not enough, since it becomes tappable only once its release is known.
        QVERIFY(test::spinUntil([&] {
            auto *windows = page->findChild<MobileGroupRow *>(u"app-platform-windows"_s);
            return windows && windows->tappable();
        }));
        QCOMPARE(page->findChild<MobileGroupRow *>(u"app-platform-windows"_s)->accessibleName(), u"Windows"_s);
        QVERIFY(page->findChild<MobileGroupRow *>(u"app-platform-android"_s)->tappable());
        QVERIFY(!page->findChild<MobileGroupRow *>(u"app-platform-ios"_s)->tappable());

        QTest::mouseClick(page->findChild<MobileGroupRow *>(u"app-platform-windows"_s), Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return MobileSheetRoute::current(_window) != nullptr; }));
        QWidget *sheet = MobileSheetRoute::current(_window);
        // The sheet can be up before its content is, so the label is awaited separately.
        QVERIFY(test::spinUntil([&] { return sheet->findChild<QLabel *>(u"app-download-url"_s) != nullptr; }));
        // The sheet shows the public download page and not the `/w.exe` address from the manifest.
        QCOMPARE(sheet->findChild<QLabel *>(u"app-download-url"_s)->text(), MobileAppInfoPage::downloadPage());
        QCOMPARE(sheet->findChild<QLabel *>(u"app-download-hint"_s)->text(), t(u"mobileDownloadPageHint"_s));
        QVERIFY(sheet->findChild<QWidget *>(u"app-download-qr"_s));
        MobileSheetRoute::current(_window)->close();
    }

    void narrowLinks_data()
    {
        // `device` is the language the client speaks and `language` the one the file is written
        // in; `rows` lists the expected links in order.
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("language");
        QTest::addColumn<JsonList>("legal");
        QTest::addColumn<QStringList>("rows");
        const JsonList one{
            JsonMap{{u"id"_s, u"privacy"_s}, {u"url"_s, webPage(u"/privacy"_s)}, {u"title"_s, u"Privacy"_s}}};
        // With an empty legal list the three standard documents fill in. The `download` entry of
        // the file gets no row here, and `site` appears under the name `appWebsite`.
        QTest::newRow("no legal list") << u"en"_s << u"en"_s << JsonList()
                                       << QStringList{u"appWebsite"_s, u"news"_s, u"terms"_s, u"privacy"_s,
                                                      u"guidelines"_s};
        // A single document from the file replaces all the standard ones, so `terms` and
        // `guidelines` must not be added to it.
        QTest::newRow("one document") << u"en"_s << u"en"_s << one
                                      << QStringList{u"appWebsite"_s, u"news"_s, u"privacy"_s};
        QTest::newRow("es reads en") << u"es"_s << u"en"_s << one
                                     << QStringList{u"appWebsite"_s, u"news"_s, u"privacy"_s};
    }
    void narrowLinks()
    {
        QFETCH(QString, device);
        QFETCH(QString, language);
        QFETCH(JsonList, legal);
        QFETCH(QStringList, rows);
        speak(device);
        service().records().appInformation =
            informationFile(language,
                            JsonList{JsonMap{{u"id"_s, u"site"_s}, {u"url"_s, webPage(u"/"_s)}},
                                     JsonMap{{u"id"_s, u"download"_s}, {u"url"_s, webPage(u"/download/"_s)}},
                                     JsonMap{{u"id"_s, u"news"_s}, {u"url"_s, webPage(u"/novidades/"_s)}}},
                            legal);
        auto *page = show(new MobileAppInfoPage(*_context), 400);
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"app-info-link-appWebsite"_s) != nullptr; }));
        QStringList shown;
        // Release rows are of the same class, so the prefix sorts them out; cutting its 14
        // characters turns `app-info-link-news` into `news`.
        for (auto *row : page->findChildren<MobileGroupRow *>())
            if (row->objectName().startsWith(u"app-info-link-"_s))
                shown.append(row->objectName().mid(14));
        QCOMPARE(shown, rows);
        // The file was read, so nothing offers a retry, unlike in narrowFallbackLinks().
        QVERIFY(!page->findChild<QWidget *>(u"app-info-retry"_s));
    }

    // Without the file the fallback documents are the help site's pages in
    // the language shown, not narrowed to the three the file is written in.
    void narrowFallbackLinks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << u"en"_s;
        QTest::newRow("es") << u"es"_s;
    }
    void narrowFallbackLinks()
    {
        QFETCH(QString, language);
        speak(language);
        service().records().appInformation = Json();
        auto *page = show(new MobileAppInfoPage(*_context), 400);
        // The retry row appears once the load has failed, so from then on the links shown are the
        // fallbacks.
        QVERIFY(test::spinUntil([&] { return page->findChild<QWidget *>(u"app-info-retry"_s) != nullptr; }));
        auto *terms = page->findChild<MobileGroupRow *>(u"app-info-link-terms"_s);
        QVERIFY(terms);
        QTest::mouseClick(terms, Qt::LeftButton);
        QVERIFY(test::spinUntil([this] { return !_opened.isEmpty(); }));
        QCOMPARE(_opened.first(), QUrl(PublicAppLinks::legal(language, u"terms"_s)));
        // The comparison above uses the client's own function on both sides and would pass if that
        // ignored the language; looking for `/es` in the address catches this.
        QVERIFY(_opened.first().toString().contains(u'/' + language));
        // The fallback is more than the policies: help and news keep their rows as well.
        QVERIFY(page->findChild<QWidget *>(u"app-info-link-help"_s));
        QVERIFY(page->findChild<QWidget *>(u"app-info-link-news"_s));
    }
};

PLIMOR_UI_TEST_MAIN(AppInfoTest)
#include "tst_app_info.moc"
