// The status editor as a popover, a dialog (its note at the limit) and a
// phone sheet, and the status picker as the phone's rows and as cards, in
// both brightnesses, three languages and two text sizes; saves each as a
// PNG when PLIMOR_SNAPSHOT_DIR is set.

#include "core/json/json.h"
#include "state/settings/settings_state.h"
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/people/status_editor.h"
#include "ui/people/status_frames.h"
#include "ui/people/status_picker.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

// One fixture serves the whole run, so the signed-in user and settings left by one row are still
// there when the next begins. That is why the tests call useNote before they open anything instead
// of relying on a fresh state.
class StatusGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

    // The two values live apart: the note goes on the signed-in user's record, the status into the
    // settings. Both must be in place before shoot opens a surface over them.
    void useNote(const QString &note, const QString &status)
    {
        JsonMap user{{u"display_name"_s, u"Ana"_s}, {u"username"_s, u"ana"_s}, {u"status_text"_s, note}};
        _fixture.signIn(u"100"_s, user);
        _fixture.state->settings().setSettings(JsonMap{{u"status"_s, status}});
    }

    // Shows what `open` opens over a window of `size`, saves it, closes it.
    static void shoot(PlimorContext &context, QSize size, const QString &name,
                      const std::function<QCoro::Task<>(QWidget *window)> &open)
    {
        std::unique_ptr<QWidget> window(galleryWindow(size, context.colors().surface));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A QCoro task starts running when it is called, so the surface is open once this returns.
        // The task is kept rather than awaited, because it finishes only after the surface closes
        // and the shot comes first.
        QCoro::Task<> shown = open(window.get());
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(window.get(), name));
        // The caller doesn't say which kind of surface it opened, so the three kinds are asked in
        // turn and whichever is current gets closed. Without this the task would never become
        // ready and the wait below would time out.
        if (AnchoredMenuRoute *menu = AnchoredMenuRoute::current())
            menu->close();
        if (MobileSheetRoute *sheet = MobileSheetRoute::current(window.get()))
            sheet->close();
        if (DialogRoute *dialog = DialogRoute::current(window.get()))
            dialog->close();
        QVERIFY(test::spinUntil([&] { return shown.isReady(); }));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fixture.start()); }
    void cleanupTestCase() { _fixture.stop(); }

    void editor_data() { addGalleryRows(); }
    void editor()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        const QString suffix = gallerySuffix(dark, language, large);
        PlimorContext *plimor = &context;

        useNote(u"Painting the new server banner, back soon"_s, u"dnd"_s);
        // Above the footer's avatar, as the own card opens it.
        shoot(context, QSize(1000, 900), u"status-editor-popover-"_s + suffix, [plimor](QWidget *window) {
            // The anchor is in screen coordinates, so it is worked out here, once the window is
            // exposed and has its place. It starts at y 848 and is 36 high, so it ends at 884, 16
            // above the bottom of the 900 high window.
            const QRectF anchor(window->mapToGlobal(QPointF(16, 848)), QSizeF(220, 36));
            return showStatusEditor(window, plimor, anchor);
        });

        // The note at its limit, and its count.
        useNote(QString(u"Sanding a chessboard. "_s).repeated(6).left(statusNoteLimit), u"idle"_s);
        // The phrase has 22 characters, so six of them give 132 before the cut. A statusNoteLimit
        // above 132 would need more repeats for the note to still reach it.
        shoot(context, QSize(720, 900), u"status-editor-dialog-"_s + suffix,
              [plimor](QWidget *window) { return showStatusEditor(window, plimor); });

        // The sheet comes from the same call as the dialog, again without an anchor. What differs
        // is the window's size and this context, whose theme is built with true as its last
        // argument.
        const std::unique_ptr<PlimorContext> phone = galleryContext(dark, language, large, _fixture.state.get());
        phone->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        PlimorContext *phonePlimor = phone.get();
        useNote(QString(), u"online"_s);
        shoot(*phone, QSize(400, 860), u"status-editor-sheet-"_s + suffix,
              [phonePlimor](QWidget *window) { return showStatusEditor(window, phonePlimor); });
    }

    void picker_data() { addGalleryRows(); }
    void picker()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // One call serves both shots, since the two contexts below are made over the same state.
        useNote(QString(), u"idle"_s);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext *plimor = made.get();
        const QString suffix = gallerySuffix(dark, language, large);
        shoot(*made, QSize(720, 820), u"status-picker-cards-"_s + suffix,
              [plimor](QWidget *window) { return showStatusPicker(window, plimor); });

        const std::unique_ptr<PlimorContext> phone = galleryContext(dark, language, large, _fixture.state.get());
        phone->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        PlimorContext *phonePlimor = phone.get();
        shoot(*phone, QSize(400, 860), u"status-picker-list-"_s + suffix,
              [phonePlimor](QWidget *window) { return showStatusPicker(window, phonePlimor); });
    }
};

PLIMOR_UI_TEST_MAIN(StatusGalleryTest)
#include "tst_status_gallery.moc"
