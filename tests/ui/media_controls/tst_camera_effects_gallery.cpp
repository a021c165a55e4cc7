// The camera effect picker and the camera preview in both brightnesses,
// three languages and two text sizes: the chips and the tiles for every
// program and plan, the dialog preparing, ready, failed and busy, the
// picker's failure, and the phone's sheet; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set, and fails on a child outside its parent or an
// interactive control without a name.

#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/media_controls/camera_effect_controls.h"
#include "ui/media_controls/camera_preview_panel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A bright, busy picture where the camera's would be: the hint's scrim must
// keep its text readable over it.
class BrightPicture : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor(0xFF, 0xF4, 0xD6));
        gradient.setColorAt(0.5, QColor(0xF9, 0xF9, 0xF9));
        gradient.setColorAt(1, QColor(0xC8, 0xE6, 0xFF));
        painter.fillRect(rect(), gradient);
    }
};

// Fields not named here keep the defaults of CameraCapabilities.
CameraCapabilities capabilitiesOf(bool face, bool segmentation, bool animation)
{
    CameraCapabilities capabilities;
    capabilities.face = face;
    capabilities.segmentation = segmentation;
    capabilities.animation = animation;
    return capabilities;
}

} // namespace

// Each slot takes the dark, language and large columns of its gallery row, builds one context for
// the row, and then makes a new window for every combination it pictures. Within a row, the
// picture's name alone has to tell those combinations apart.
class CameraEffectsGalleryTest : public QObject {
    Q_OBJECT

    bool check(QWidget *window, const QString &name, bool dark, const QString &language, bool large)
    {
        // The window has to be exposed before its picture is taken. The event pass and the 20 ms
        // wait then let posted layout and paint work finish, so the shot doesn't catch a half laid
        // out picker.
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        QCoreApplication::processEvents();
        QTest::qWait(20);
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, language, large));
    }

    // Strong blur is the chosen effect whichever capabilities and plan are passed, so the kinds
    // without capabilities or plan also show how a choice already made looks there. The widget is
    // returned without a parent; the layout it is added to gives it one.
    CameraEffectControls *controls(PlimorContext &context, bool compact, CameraCapabilities capabilities, bool plan)
    {
        CameraEffectControls::Fields fields;
        fields.compact = compact;
        fields.capabilities = capabilities;
        fields.planAllowed = plan;
        CameraEffectOptions blur;
        blur.effect = CameraEffect::Blur;
        blur.strongBlur = true;
        fields.options = blur;
        // Succeeds at once, so a picker made here has no failure of its own to show. The failure
        // picture builds its fields separately for that reason.
        fields.onChanged = [](CameraEffectOptions) -> QCoro::Task<> { co_return; };
        return new CameraEffectControls(context, std::move(fields));
    }

    // The panel keeps callbacks that refer to the context and a pointer to the busy flag, so both
    // must outlive it. The preparation is captured by value, yet it shares its outcome with the
    // caller's copy, which is how the test can still end it after the panel is made.
    CameraPreviewPanel::Fields panelFields(PlimorContext &context, bool phone, Completion<void> preparation,
                                           CameraPreviewBusy *busy)
    {
        CameraPreviewPanel::Fields fields;
        fields.phone = phone;
        fields.busy = busy;
        fields.prepare = [preparation] { return preparation; };
        fields.video = [] { return new BrightPicture; };
        // The phone flag doubles as the compact flag, so the sheet shows tiles and the dialog
        // shows chips.
        fields.controls = [this, &context, phone] {
            return controls(context, phone, capabilitiesOf(true, true, true), true);
        };
        fields.title = context.t(u"cameraPreview"_s);
        fields.hint = context.t(u"cameraPreviewHint"_s);
        fields.cancel = context.t(u"cancel"_s);
        fields.confirm = context.t(u"enableCamera"_s);
        fields.failure = context.t(u"cameraUnavailable"_s);
        return fields;
    }

private Q_SLOTS:
    void picker_data() { addGalleryRows(); }
    void picker()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        // The plan is separate from the capabilities: the first two kinds differ in nothing but
        // the plan. Four kinds in two layouts give eight pictures for each gallery row.
        const struct {
            const char *name;
            bool face, segmentation, animation, plan;
        } kinds[] = {{"all-plan", true, true, true, true},
                     {"all-no-plan", true, true, true, false},
                     {"face-only", true, false, false, true},
                     {"none", false, false, false, true}};
        for (const auto &kind : kinds) {
            for (bool compact : {false, true}) {
                std::unique_ptr<QWidget> window(
                    galleryWindow(QSize(compact ? 390 : 560, 260), context->theme().scaffoldBackground));
                auto *column = new QVBoxLayout(window.get());
                column->setContentsMargins(16, 16, 16, 16);
                column->addWidget(controls(*context, compact,
                                           capabilitiesOf(kind.face, kind.segmentation, kind.animation), kind.plan));
                // The stretch takes the spare height, so the picker keeps its natural height at
                // the top of the 260 pixel window.
                column->addStretch(1);
                QVERIFY(check(
                    window.get(),
                    u"camera-effects-%1-%2"_s.arg(compact ? u"tiles"_s : u"chips"_s, QString::fromLatin1(kind.name)),
                    dark, language, large));
            }
        }
    }

    void pickerFailure_data() { addGalleryRows(); }
    void pickerFailure()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        std::unique_ptr<QWidget> window(galleryWindow(QSize(560, 260), context->theme().scaffoldBackground));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        CameraEffectControls::Fields fields;
        fields.capabilities = capabilitiesOf(true, true, true);
        fields.planAllowed = true;
        // The co_return after the throw can't be reached, but it makes the lambda a coroutine. The
        // exception is therefore kept in the task and surfaces when the picker awaits it, not at
        // the call itself.
        fields.onChanged = [](CameraEffectOptions) -> QCoro::Task<> {
            throw std::runtime_error("refused");
            co_return;
        };
        auto *picker = new CameraEffectControls(*context, std::move(fields));
        column->addWidget(picker);
        column->addStretch(1);
        // Waits for the whole selection, including the refused change, so the error text is
        // already set when the picture is taken.
        test::await(picker->select([]() -> QCoro::Task<CameraEffectOptions> { co_return CameraEffectOptions(); }));
        QVERIFY(picker->errorText());
        QVERIFY(check(window.get(), u"camera-effects-failed"_s, dark, language, large));
    }

    void preview_data() { addGalleryRows(); }
    void preview()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        // Four stages in two shapes give eight pictures for each gallery row. The stage string
        // also becomes the last part of the picture's name, before the gallery suffix.
        for (const QString &stage : {u"preparing"_s, u"ready"_s, u"failed"_s, u"busy"_s}) {
            for (bool phone : {false, true}) {
                // The preparation's state decides the stage: left open it stays preparing, done it
                // becomes ready, and with an error it becomes failed. Busy is a ready panel with
                // its busy flag set, so it needs a finished preparation too.
                Completion<void> preparation;
                if (stage == u"ready" || stage == u"busy")
                    preparation.setDone();
                if (stage == u"failed")
                    preparation.setError(std::make_exception_ptr(std::runtime_error("no camera")));
                // Declared before the window, so the flag still exists while the panel that points
                // to it is destroyed, even when a failed check returns early.
                CameraPreviewBusy busy;
                busy.set(stage == u"busy");
                std::unique_ptr<QWidget> window(galleryWindow(phone ? QSize(390, 844) : QSize(640, 900),
                                                              context->theme().colors.surfaceContainerHigh));
                auto *column = new QVBoxLayout(window.get());
                // The sheet spans the full 390 pixels and starts 80 pixels down, leaving 844 - 80
                // = 764 for its height. The dialog gets 640 - 2 * 40 = 560 pixels of width and,
                // through the stretch below, its natural height.
                column->setContentsMargins(phone ? 0 : 40, phone ? 80 : 20, phone ? 0 : 40, 0);
                auto *panel = new CameraPreviewPanel(*context, panelFields(*context, phone, preparation, &busy));
                column->addWidget(panel);
                if (!phone)
                    column->addStretch(1);
                // In the preparing round the second half is true at once. The other rounds wait
                // until the panel has seen the outcome of its preparation, which reaches it
                // through a coroutine and not necessarily during construction.
                QTRY_VERIFY(panel->stage() != CameraPreviewPanel::Stage::preparing || stage == u"preparing");
                QVERIFY(check(window.get(), u"camera-preview-%1-%2"_s.arg(phone ? u"sheet"_s : u"dialog"_s, stage),
                              dark, language, large));
                // A preparation still under way ends with its panel, so that
                // the panel's wait for it does not outlive the test.
                window.reset();
                // True in the preparing round alone; the other three were settled before their
                // panel was made.
                if (!preparation.isDone())
                    preparation.setError(std::make_exception_ptr(std::runtime_error("closed")));
            }
        }
    }
};

PLIMOR_UI_TEST_MAIN(CameraEffectsGalleryTest)
#include "tst_camera_effects_gallery.moc"
