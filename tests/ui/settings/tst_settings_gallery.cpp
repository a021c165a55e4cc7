// Pictures of the settings page and its sections: both themes, three
// languages, two text sizes, wide and narrow where the page has both.
#include "core/json/json.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_settings_routes.h"
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/gallery_settle.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/voice_settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Renders the settings page once per data row and saves each result as a picture. A table of
// scenes describes what to show. page_data crosses each scene with the display variants and hands
// on only its index, which page() looks up again. Each row starts its own fixture with a fake
// service, fills records, preferences and state under this one user id, and only then builds the
// page, so the first load finds everything in place. Voice scenes that need live media swap the
// global device factories for the two fakes here and put them back afterwards.
const QString galleryUserId = u"1001"_s;

// The scene table fills this by position, so a field added in the middle shifts the values after
// it. New fields belong at the end, with a default, as unread is.
struct Scene {
    // Becomes part of both the row tag and the picture's name, so it has to be unique in the table
    // and stay within Latin-1.
    const char *name;
    QString section;
    // The size of the whole window. The width picks the form of the page: the narrow scenes use
    // 420, the others 1100.
    QSize size;
    JsonMap settings;
    bool teen = false;
    // Empty means the search field is left alone.
    QString search;
    // The stored choice of the registered games' view.
    QString gamesView;
    // The microphone test running at a middling level and the camera's
    // preview showing a picture.
    bool media = false;
    // What the close control's badge counts on the phone index.
    int unread = 0;
};

// A microphone that hands the test one chunk as soon as it starts.
class SteadyMicrophone final : public MicrophoneTestSource {
public:
    // Contains no co_await, so the body runs straight through and the task is complete before the
    // chunk is delivered.
    QCoro::Task<> start(QString, std::function<void(QByteArray)> chunk) override
    {
        // About -20 dBFS: two thirds of the meter.
        QByteArray pcm(3200, '\0');
        // The sign flips with each sample while the magnitude stays 3277, about a tenth of the
        // 16-bit full scale, so peak and RMS agree. 1600 samples of two bytes fill the 3200 bytes
        // exactly.
        for (int i = 0; i < 1600; ++i) {
            const qint16 value = i % 2 ? 3277 : -3277;
            // Low byte first: 3277 is 0x0CCD and is stored as CD 0C, -3277 is 0xF333 and is stored
            // as 33 F3.
            pcm[2 * i] = char(value & 0xFF);
            pcm[2 * i + 1] = char((value >> 8) & 0xFF);
        }
        // Delivered from the event loop, not from inside start(), so the caller has its task back
        // first. Both captures are copies because the coroutine's locals are gone by then.
        QTimer::singleShot(0, [chunk, pcm] { chunk(pcm); });
        co_return;
    }
    void stop() override {}
};

// A camera whose picture is a still frame, painted as the video view
// would show it.
class StillCamera final : public CameraPreviewSource {
public:
    QCoro::Task<QWidget *> start(std::optional<QString>) override
    {
        // A new QImage holds undefined pixels; the gradient below covers the full frame, which
        // keeps the picture the same on every run.
        QImage frame(640, 360, QImage::Format_RGB32);
        QPainter painter(&frame);
        QLinearGradient sky(0, 0, 0, 360);
        sky.setColorAt(0, QColor(0x4a, 0x6f, 0x9c));
        sky.setColorAt(1, QColor(0xd8, 0xc3, 0xa5));
        painter.fillRect(frame.rect(), sky);
        painter.setBrush(QColor(0x3b, 0x2f, 0x2a));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(320, 170), 70, 80);
        // Reaches down to 400 in a frame 360 high, so the lower edge with its round corners is cut
        // off.
        painter.drawRoundedRect(QRectF(200, 260, 240, 140), 60, 60);
        // The painter has to let go of the image before it is converted to a pixmap.
        painter.end();
        // Made without a parent and not kept here, so the receiver of the pointer has to take it
        // over.
        auto *view = new QLabel;
        view->setObjectName(u"still-camera"_s);
        view->setAlignment(Qt::AlignCenter);
        view->setPixmap(QPixmap::fromImage(frame).scaledToHeight(200, Qt::SmoothTransformation));
        co_return view;
    }
    void stop() override {}
};

// Five games with ids manual:0 to manual:4. The names mix short, long and Japanese text to show
// how a card or a row copes with each.
JsonList galleryGames()
{
    JsonList games;
    const QStringList names{u"Orbit Drift"_s, u"Night City Runner"_s, u"夜の街 クロニクル 永遠の旅路"_s,
                            u"Sea of Lanterns and the Very Long Subtitle"_s, u"Pyre"_s};
    for (int i = 0; i < names.size(); ++i)
        games.append(JsonMap{{u"id"_s, u"manual:"_s + QString::number(i)}, {u"name"_s, names[i]}});
    return games;
}

// Called afresh by page_data and by each run of page(), so it must return the same scenes in the
// same order each time, or an index would lead to another scene than its row tag says.
QList<Scene> scenes()
{
    return {
        {"account", u"myAccount"_s, {1100, 760}, {}},
        {"search-no-match", u"myAccount"_s, {1100, 760}, {}, false, u"zzzz"_s},
        {"narrow-index", QString(), {420, 900}, {}},
        // The badge stands beside the close control, not over it.
        {"narrow-index-badge", QString(), {420, 900}, {}, false, {}, {}, false, 3},
        {"voice", u"voice"_s, {1100, 1100}, JsonMap{{u"voice"_s, JsonMap{{u"mode"_s, u"push_to_talk"_s}}}}},
        {"voice-narrow", u"voice"_s, {420, 1200}, {}},
        {"voice-testing", u"voice"_s, {1100, 1500}, {}, false, {}, {}, true},
        {"voice-testing-narrow", u"voice"_s, {420, 1500}, {}, false, {}, {}, true},
        {"sessions", u"sessions"_s, {1100, 760}, {}},
        {"sessions-narrow", u"sessions"_s, {420, 900}, {}},
        {"keybinds", u"keybinds"_s, {1100, 760}, {}},
        {"appearance", u"appearance"_s, {1100, 760}, {}},
        {"privacy-adult", u"privacy"_s, {1100, 900}, {}},
        {"privacy-teen", u"privacy"_s, {1100, 900}, {}, true},
        {"behaviour", u"appBehavior"_s, {1100, 600}, {}},
        {"notifications-master-off",
         u"notifications"_s,
         {1100, 1100},
         JsonMap{{u"notifications"_s, JsonMap{{u"all"_s, false}}}}},
        {"quiet-hours-fourth-zone",
         u"notifications"_s,
         {1100, 1200},
         JsonMap{{u"quiet_hours"_s, JsonMap{{u"enabled"_s, true}, {u"tz"_s, u"Europe/Lisbon"_s}}}}},
        {"about", u"about"_s, {1100, 760}, {}},
        {"usage", u"usage"_s, {1100, 760}, {}},
        {"usage-narrow", u"usage"_s, {420, 900}, {}},
        {"games-cards",
         u"activity"_s,
         {1100, 1000},
         JsonMap{{u"activity_enabled"_s, true}, {u"manual_games"_s, galleryGames()}}},
        {"games-list",
         u"activity"_s,
         {1100, 900},
         JsonMap{{u"activity_enabled"_s, true}, {u"manual_games"_s, galleryGames()}},
         false,
         QString(),
         u"list"_s},
        {"games-empty", u"activity"_s, {1100, 900}, {}},
        {"games-teen-narrow", u"activity"_s, {420, 1100}, JsonMap{{u"manual_games"_s, galleryGames()}}, true},
    };
}

} // namespace

class SettingsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void page_data()
    {
        QTest::addColumn<int>("scene");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        const QList<Scene> all = scenes();
        // 24 scenes times 2 themes, 3 languages and 2 text sizes make 288 rows; one more scene
        // adds 12.
        for (int i = 0; i < all.size(); ++i)
            for (const bool dark : {false, true})
                for (const QString &language : {u"en"_s, u"pt"_s, u"ja"_s})
                    for (const bool large : {false, true})
                        QTest::addRow("%s-%s", all[i].name, qPrintable(gallerySuffix(dark, language, large)))
                            << i << dark << language << large;
    }
    void page()
    {
        QFETCH(int, scene);
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const Scene shown = scenes().at(scene);
        StateFixture fixture;
        QVERIFY(fixture.start());
        JsonMap extra{
            {u"global_name"_s, u"Ana Souza"_s}, {u"username"_s, u"ana"_s}, {u"email"_s, u"ana@example.com"_s}};
        if (shown.teen)
            extra.insert(u"age_group"_s, u"teen"_s);
        fixture.signIn(galleryUserId, extra);
        // A reference into the fake service's own records, so the inserts below are what its
        // session list answers with.
        auto &sessions = settingsRecords(*fixture.service).sessions[galleryUserId];
        sessions.insert(u"phone"_s, JsonMap{{u"device_name"_s, u"Pixel 8"_s},
                                            {u"platform"_s, u"android"_s},
                                            {u"last_active_at"_s, u"2026-12-27T18:40:00Z"_s}});
        sessions.insert(u"browser"_s, JsonMap{{u"device_name"_s, u"Firefox on a laptop"_s},
                                              {u"platform"_s, u"web"_s},
                                              {u"last_active_at"_s, u"2026-12-25T09:05:00Z"_s}});
        fixture.state->services().api->setAccessToken(fixture.service->issueAccessToken(galleryUserId, 900, u"this"_s));
        settingsRecords(*fixture.service).usageMinutes.insert(galleryUserId, {47, 312});
        fixture.service->records().settings[galleryUserId].insert(u"daily_limit_min"_s, 60);
        // Awaited so that the choice is stored before the page is built. A scene without one
        // leaves the preference unset.
        if (!shown.gamesView.isEmpty())
            await(fixture.preferences->setText(u"registered-games-view"_s, shown.gamesView));
        fixture.state->settings().setSettings(shown.settings);
        fixture.state->navigation().setSettingsSection(shown.section);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large, fixture.state.get());
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(shown.size, context->surfaces().surface));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        SettingsPage::Options options;
        // With a count of 0 the option keeps its default. The count is captured by value, so the
        // callback does not depend on this function's locals.
        if (shown.unread > 0)
            options.unreadCount = [unread = shown.unread](PlimorState &) { return unread; };
        // The layout gives the page the window as its parent, so deleting the window deletes the
        // page too.
        auto *page = new SettingsPage(*context, options);
        column->addWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (!shown.search.isEmpty())
            window->findChild<QLineEdit *>(u"settings-search"_s)->setText(shown.search);
        const MicrophoneTestFactory microphone = microphoneTestFactory();
        const CameraPreviewFactory camera = cameraPreviewFactory();
        // A failing QVERIFY returns at once, so a guard does the restoring. Otherwise the fakes
        // would stay in the global factories for the rows that follow.
        const auto restore = qScopeGuard([&] {
            microphoneTestFactory() = microphone;
            cameraPreviewFactory() = camera;
        });
        if (shown.media) {
            microphoneTestFactory() = [](PlimorState *) { return std::make_unique<SteadyMicrophone>(); };
            cameraPreviewFactory() = [](PlimorContext &) { return std::make_unique<StillCamera>(); };
            auto *voice = window->findChild<VoiceSettings *>();
            QVERIFY(voice);
            voice->test();
            voice->camera();
            // The microphone's chunk waits on a zero timer and arrives only while this wait turns
            // the event loop. Waiting for all three together keeps the shot from showing an empty
            // meter or a missing picture.
            QVERIFY(QTest::qWaitFor([&] { return voice->testing() && voice->previewing() && voice->testLevel() > 0; }));
        }
        QVERIFY(galleryQuiet(window.get(), fixture.service.get()));
        // The suffix is the one in the row tag, so a picture can be traced to its row.
        QVERIFY(saveFaultlessShot(window.get(), u"settings-"_s + QString::fromLatin1(shown.name) + u'-' +
                                                    gallerySuffix(dark, language, large)));
        // Taken down in reverse order of dependence: the page uses the context, and the context
        // uses the fixture's state. On an early return the locals are destroyed in the same order.
        window.reset();
        context.reset();
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(SettingsGalleryTest)
#include "tst_settings_gallery.moc"
