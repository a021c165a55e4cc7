// The phone call screen in both brightnesses, three languages and two text
// sizes: alone with the add-people card, four people with a shared screen,
// the tray open, and a person's volume sheet; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/phone/draggable_sheet.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/voice/mobile_call.h"
#include "ui/voice/mobile_call_person.h"

#include <QPainter>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A stand-in for a shared screen's picture.
class ScreenPicture : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
        gradient.setColorAt(1, QColor(0x5A, 0x9B, 0xD5));
        painter.fillRect(rect(), gradient);
    }
};

// Returns null when the gallery has no texts for the language, and the caller's QVERIFY then fails
// the row before any window is made.
std::unique_ptr<PlimorContext> phoneContext(bool dark, const QString &language, bool large)
{
    const QHash<QString, QString> texts = galleryTexts(language);
    if (texts.isEmpty())
        return nullptr;
    // Bound by reference because its address goes into the context below; a local copy would end
    // with this function.
    const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, language, true);
    applyApplicationTheme(theme);
    // The lookup holds its own copy of the texts, as it is used after this function returns. A
    // missing text shows up in the picture as its key.
    auto context = std::make_unique<PlimorContext>(
        nullptr, [texts](const QString &key) { return texts.value(key, key); }, &theme);
    // Without this a picture would depend on the moment it was taken.
    context->setAnimationsDisabled(true);
    context->setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());
    return context;
}

MobileCallPerson person(const QString &id, const QString &name, bool speaking = false, bool muted = false,
                        bool deafened = false)
{
    MobileCallPerson one;
    one.id = id;
    one.name = name;
    one.speaking = speaking;
    one.level = speaking ? 0.7 : 0;
    one.muted = muted;
    one.deafened = deafened;
    return one;
}

// The callbacks do nothing, since the test works the screen through toggleTray and openVolume.
// Every form but "alone" gets the same four people and shared screen.
MobileCall::Config configFor(const QString &form)
{
    MobileCall::Config config;
    config.title = u"Lounge"_s;
    config.onMute = [] {};
    config.onDeafen = [] {};
    config.onLeave = [] {};
    config.onSoundboard = [] {};
    config.onCamera = [] {};
    config.onShareScreen = [] {};
    config.onInvite = [] {};
    config.onVolume = [](const QString &, double) {};
    // Only Carla, id 3, is turned down to half. The volume form opens the person with id 2, so its
    // sheet reads 1.0.
    config.volumeOf = [](const QString &id) { return id == u"3" ? 0.5 : 1.0; };
    config.people = {person(u"1"_s, u"Ana"_s)};
    if (form != u"alone") {
        config.people << person(u"2"_s, u"Bruno Carvalho"_s, true) << person(u"3"_s, u"Carla"_s, false, true, true)
                      << person(u"4"_s, u"山田 花子"_s);
        // The stream, its personId and sharingIds must all name the same person, here id 2.
        StreamItem screen;
        screen.id = u"2:screen"_s;
        screen.personId = u"2"_s;
        screen.name = u"Bruno Carvalho"_s;
        screen.screen = true;
        screen.subscribed = true;
        screen.mediaKey = u"screen"_s;
        // Each call makes a new widget and hands it over; nothing here keeps the pointer.
        screen.builder = [] { return new ScreenPicture; };
        config.streams << screen;
        config.sharingIds = {u"2"_s};
    }
    // The tray with the camera on: its camera control and the switch-camera row.
    if (form == u"tray-camera") {
        config.cameraOn = true;
        config.onSwitchCamera = [] {};
    }
    return config;
}

} // namespace

class MobileCallGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Supplies the dark, language and large columns that screens() fetches by name.
    void screens_data() { addGalleryRows(); }
    void screens()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = phoneContext(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;
        // Five pictures for each row. Each form has its own window, which takes the call with it
        // at the end of the pass, while the context outlives them all.
        for (const QString &form : {u"alone"_s, u"four"_s, u"tray"_s, u"tray-camera"_s, u"volume"_s}) {
            std::unique_ptr<QWidget> window(galleryWindow(QSize(420, 760), context.surfaces().base));
            auto *call = new MobileCall(context, configFor(form), window.get());
            call->setGeometry(window->rect());
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Matches both "tray" and "tray-camera".
            if (form.startsWith(u"tray"))
                call->toggleTray();
            if (form == u"volume") {
                // Index 1 exists because configFor gives this form four people. The sheet may not
                // be up at once, so the next line waits for its route.
                call->openVolume(call->config().people.at(1));
                QTRY_VERIFY(MobileSheetRoute::current(window.get()));
            }
            // Lets queued layout work run before any sizes are read.
            QCoreApplication::processEvents();
            // Each person's card takes its whole slot and shows the name:
            // the speaking glow lies outside the card, not inside its slot.
            for (MobileParticipantCard *card : window->findChildren<MobileParticipantCard *>()) {
                if (!card->isVisible())
                    continue;
                // The aura sits inside the card and wraps the visible card as its own child, so
                // that child must be exactly as large as the slot.
                auto *aura = card->findChild<CallSpeakingAura *>();
                QVERIFY(aura && aura->child());
                QCOMPARE(aura->child()->size(), card->size());
                QVERIFY2(card->plate() && card->plate()->isVisible() &&
                             card->rect().contains(card->plate()->geometry()),
                         qPrintable(card->person().name));
            }
            QVERIFY(saveFaultlessShot(window.get(),
                                      u"mobile-call-"_s + form + u"-"_s + gallerySuffix(dark, language, large)));
            // A sheet still up, as in the volume form, is closed while its window and call exist;
            // with no current route there is nothing to do.
            if (MobileSheetRoute *route = MobileSheetRoute::current(window.get()))
                route->close();
        }
    }
};

PLIMOR_UI_TEST_MAIN(MobileCallGalleryTest)
#include "tst_mobile_call_gallery.moc"
