// The camera effect picker: which choices each program and plan gets, a
// refused change that gives the earlier choice back, the file dialog and
// the picked file's bound, framing that keeps the background, presses while
// busy, and the strip's height in the largest text.

#include "core/argument_error.h"
#include "core/async/async.h"
#include "support/async_test.h"
#include "support/failure.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_control.h"
#include "ui/media_controls/camera_effect_controls.h"

#include <QFileDialog>
#include <QTemporaryFile>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Looks through the children of every top-level window and returns the first visible match, or
// null. The null result lets a caller poll with it until a dialog appears.
template <typename T>
T *findShown(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        for (T *found : top->findChildren<T *>(name))
            if (found->isVisible())
                return found;
    return nullptr;
}

// Each ability is on when its word occurs in the text, so "face animation" leaves segmentation off
// and an empty text turns all three off.
CameraCapabilities capabilitiesOf(const QString &text)
{
    CameraCapabilities capabilities;
    capabilities.face = text.contains(u"face");
    capabilities.segmentation = text.contains(u"segmentation");
    capabilities.animation = text.contains(u"animation");
    return capabilities;
}

// The choices shown, by the keys their tiles, chips and switch carry.
QStringList shownChoices(const QWidget &controls)
{
    // Names are collected in the order findChildren gives them, so comparing the list checks the
    // order of the choices as well as their presence.
    QStringList shown;
    for (const QWidget *child : controls.findChildren<QWidget *>()) {
        const QString name = child->objectName();
        if (!child->isVisibleTo(&controls))
            continue;
        // Both prefixes are 12 characters long, so mid(12) leaves the bare key:
        // "camera-tile-cameraEffectNone" becomes "cameraEffectNone". Chips get a word in front so
        // that a chip cannot pass for a tile.
        if (name.startsWith(u"camera-tile-"))
            shown.append(name.mid(12));
        else if (name.startsWith(u"camera-chip-"))
            shown.append(u"chip "_s + name.mid(12));
        else if (name == u"camera-auto-frame")
            shown.append(u"framing"_s);
    }
    return shown;
}

// Looked up afresh on each use instead of being kept, so a test does not hold a tile that the
// controls have since replaced. It returns null for a key that is not shown, and most callers
// dereference the result directly.
PControl *tile(QWidget &controls, const QString &key)
{
    for (PControl *control : controls.findChildren<PControl *>(u"camera-tile-"_s + key))
        if (control->isVisibleTo(&controls))
            return control;
    return nullptr;
}

// Gives the key of the first checked tile that is visible, or an empty string when none is
// checked.
QString selectedTile(QWidget &controls)
{
    for (PControl *control : controls.findChildren<PControl *>())
        if (control->objectName().startsWith(u"camera-tile-") && control->isVisibleTo(&controls) &&
            control->isChecked())
            return control->objectName().mid(12);
    return {};
}

CameraEffectOptions pickedBackground()
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Background;
    options.custom = true;
    // Two frames with two different durations, so that a lost, shortened or reordered list would
    // be noticed in the comparison.
    options.backgroundFrames = {QByteArray("frame one"), QByteArray("frame two")};
    options.durationsMs = {120, 300};
    return options;
}

} // namespace

class CameraEffectControlsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> _context;
    // Owns the controls shown in it. Being declared after the context, it is destroyed first, so
    // the controls never outlive the context they refer to.
    std::unique_ptr<QWidget> _window;
    // Every options value handed to onChanged, in order, including those later refused. Tests use
    // its size to tell that an apply has started.
    QList<CameraEffectOptions> _applied;
    QList<bool> _busyReports;
    // Set: the next apply waits for it.
    std::optional<Completion<void>> _gate;
    // Read only after the gate has opened, so a refusal arrives at the end of the wait and not at
    // the click.
    bool _refuse = false;

    // Puts the controls in a new window and replaces the caller's onChanged and onBusy with
    // recording ones. The returned pointer belongs to the window, so it is valid until the next
    // show or cleanup.
    CameraEffectControls *show(CameraEffectControls::Fields fields)
    {
        fields.onChanged = [this](CameraEffectOptions options) -> QCoro::Task<> {
            // Recorded before any waiting, so a test can see that the apply has begun while it is
            // still held at the gate.
            _applied.append(options);
            // The coroutine waits on its own copy, so it does not depend on the member staying
            // set. Finishing the member's completion also releases the copy.
            if (std::optional<Completion<void>> gate = _gate)
                co_await *gate;
            if (_refuse)
                throw ArgumentError(u"options"_s, u"refused"_s);
        };
        fields.onBusy = [this](bool busy) { _busyReports.append(busy); };
        _window = std::make_unique<QWidget>();
        _window->resize(900, 300);
        auto *controls = new CameraEffectControls(*_context, std::move(fields), _window.get());
        controls->resize(900, 300);
        _window->show();
        return controls;
    }

private Q_SLOTS:
    void init()
    {
        _context = galleryContext(true, u"en"_s, false);
        QVERIFY(_context);
        // One test object serves all tests and rows, so whatever the callbacks recorded or were
        // told must be cleared here.
        _applied.clear();
        _busyReports.clear();
        _gate.reset();
        _refuse = false;
    }
    void cleanup() { _window.reset(); }

    void choicesFollowTheProgramAndThePlan_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<bool>("plan");
        QTest::addColumn<QStringList>("shown");
        const QStringList strip{u"cameraEffectNone"_s,        u"cameraEffectBlurLight"_s, u"cameraEffectBlurStrong"_s,
                                u"cameraBackground_aurora"_s, u"cameraBackground_cozy"_s, u"cameraBackground_rally"_s};
        const QStringList chips{u"chip cameraEffectNone"_s, u"chip cameraEffectBlur"_s,
                                u"chip cameraBackground_aurora"_s, u"chip cameraBackground_cozy"_s,
                                u"chip cameraBackground_rally"_s};
        for (bool compact : {true, false}) {
            const char *layout = compact ? "strip" : "chips";
            const QStringList choices = compact ? strip : chips;
            const QString custom = compact ? u"cameraBackgroundCustom"_s : u"chip cameraBackgroundCustom"_s;
            // The plan is allowed but the program can do nothing, so no choice is shown at all,
            // not even the one for no effect.
            QTest::addRow("%s: nothing", layout) << compact << QString() << true << QStringList();
            // Without segmentation neither blur nor any background is offered. Framing depends on
            // faces alone and remains.
            QTest::addRow("%s: faces only", layout)
                << compact << u"face animation"_s << true << QStringList{u"framing"_s};
            // The framing switch comes after the tiles in the strip but before the chips in the
            // other layout, so the expected lists are put together differently.
            QTest::addRow("%s: everything with the plan", layout)
                << compact << u"face segmentation animation"_s << true
                << (compact ? QStringList{choices + QStringList{custom, u"framing"_s}}
                            : QStringList{QStringList{u"framing"_s} + choices + QStringList{custom}});
            // Animation is available here and only the plan is missing, which takes away the
            // custom background but keeps the built-in ones. There is no face ability, so framing
            // is absent too.
            QTest::addRow("%s: everything without the plan", layout)
                << compact << u"segmentation animation"_s << false << choices;
            // The reverse case: the plan allows it but animation is missing. Together with the row
            // above, it shows that a custom background needs both.
            QTest::addRow("%s: no animation", layout) << compact << u"segmentation"_s << true << choices;
        }
    }
    void choicesFollowTheProgramAndThePlan()
    {
        QFETCH(bool, compact);
        QFETCH(QString, capabilities);
        QFETCH(bool, plan);
        QFETCH(QStringList, shown);
        CameraEffectControls::Fields fields;
        fields.compact = compact;
        fields.capabilities = capabilitiesOf(capabilities);
        fields.planAllowed = plan;
        CameraEffectControls *controls = show(fields);
        QCOMPARE(shownChoices(*controls), shown);
    }

    void aRefusedTileGivesTheEarlierOneBack()
    {
        CameraEffectControls::Fields fields;
        fields.compact = true;
        fields.capabilities = capabilitiesOf(u"segmentation"_s);
        CameraEffectControls *controls = show(fields);
        QCOMPARE(selectedTile(*controls), u"cameraEffectNone"_s);
        // Both are set before the click, because the callback reads them while the change is being
        // applied. The gate holds it midway so the highlight can be checked before the refusal.
        _gate = Completion<void>();
        _refuse = true;
        tile(*controls, u"cameraEffectBlurStrong"_s)->click();
        QVERIFY(spinUntil([&] { return _applied.size() == 1; }));
        // Highlighted while it is applied.
        QTRY_COMPARE(selectedTile(*controls), u"cameraEffectBlurStrong"_s);
        QVERIFY(controls->busy());
        QVERIFY(_applied.first().strongBlur);
        // Lets the callback go on to its throw. Only then may the controls drop the busy state and
        // return to the earlier choice.
        _gate->setDone();
        QVERIFY(spinUntil([&] { return !controls->busy(); }));
        QTRY_COMPARE(selectedTile(*controls), u"cameraEffectNone"_s);
        QCOMPARE(controls->options().effect, CameraEffect::None);
        // The exact English sentence is expected because init builds the context with "en".
        QCOMPARE(controls->errorText(), std::optional<QString>(u"Couldn't apply that effect. Try another one."_s));
        QVERIFY(controls->findChild<QWidget *>(u"camera-effects-error"_s));
        // One true and one false: a refused change must end the busy state too, and must not
        // report it twice.
        QCOMPARE(_busyReports, QList<bool>({true, false}));
    }

    void aPressWhileBusyIsDropped()
    {
        CameraEffectControls::Fields fields;
        fields.compact = true;
        fields.capabilities = capabilitiesOf(u"segmentation"_s);
        CameraEffectControls *controls = show(fields);
        _gate = Completion<void>();
        tile(*controls, u"cameraEffectBlurLight"_s)->click();
        QVERIFY(spinUntil([&] { return _applied.size() == 1; }));
        // Disabled while busy, and a change asked for directly is dropped too.
        QTRY_VERIFY(tile(*controls, u"cameraEffectBlurStrong"_s));
        // The gate is still closed, so the first change is in progress and the other tile cannot
        // be pressed.
        QVERIFY(!tile(*controls, u"cameraEffectBlurStrong"_s)->isEnabled());
        // Calls select directly, past the disabled tile. It has to return while the gate is still
        // closed, so a dropped change neither waits for the running one nor queues behind it.
        await(controls->select([]() -> QCoro::Task<CameraEffectOptions> { co_return CameraEffectOptions(); }));
        _gate->setDone();
        QVERIFY(spinUntil([&] { return !controls->busy(); }));
        // Still one apply after the first has finished, so the second request was dropped and not
        // postponed. The choice stays at light blur, not the default options that request carried.
        QCOMPARE(_applied.size(), 1);
        QCOMPARE(controls->options().effect, CameraEffect::Blur);
        QVERIFY(!controls->options().strongBlur);
        QVERIFY(!controls->errorText());
        QTRY_COMPARE(selectedTile(*controls), u"cameraEffectBlurLight"_s);
    }

    void framingKeepsThePickedBackground()
    {
        CameraEffectControls::Fields fields;
        fields.capabilities = capabilitiesOf(u"face segmentation animation"_s);
        fields.planAllowed = true;
        // Starts with a custom background already in use, so switching framing on has something to
        // lose.
        fields.options = pickedBackground();
        CameraEffectControls *controls = show(fields);
        auto *framing = controls->findChild<PControl *>(u"camera-auto-frame"_s);
        QVERIFY(framing);
        framing->click();
        QVERIFY(spinUntil([&] { return _applied.size() == 1 && !controls->busy(); }));
        const CameraEffectOptions applied = _applied.first();
        QVERIFY(applied.autoFrame);
        QVERIFY(applied.custom);
        // Framing sends the complete options again, so the frames and their durations must travel
        // with it. They are compared with a freshly built copy of the starting value.
        QCOMPARE(applied.backgroundFrames, pickedBackground().backgroundFrames);
        QCOMPARE(applied.durationsMs, pickedBackground().durationsMs);
        QVERIFY(controls->options().autoFrame);
    }

    void aCancelledDialogAppliesTheCurrentChoiceAgain()
    {
        CameraEffectControls::Fields fields;
        fields.compact = true;
        fields.capabilities = capabilitiesOf(u"segmentation animation"_s);
        fields.planAllowed = true;
        CameraEffectOptions blur;
        blur.effect = CameraEffect::Blur;
        fields.options = blur;
        CameraEffectControls *controls = show(fields);
        tile(*controls, u"cameraBackgroundCustom"_s)->click();
        QFileDialog *picker = nullptr;
        // The dialog opens some time after the click, so it is polled for. The lambda stores what
        // it found, which leaves the pointer ready for use below.
        QVERIFY(spinUntil([&] { return (picker = findShown<QFileDialog>(CameraEffectControls::pickerName)); }));
        QVERIFY(picker->nameFilters().join(u' ').contains(u"*.webp"_s));
        picker->reject();
        QVERIFY(spinUntil([&] { return _applied.size() == 1 && !controls->busy(); }));
        // Closing the dialog without a file still leads to one apply, carrying the blur that was
        // in use before, and no error is shown.
        QCOMPARE(_applied.first().effect, CameraEffect::Blur);
        QVERIFY(!controls->errorText());
    }

    void aPickedFileIsReadOnlyWithinItsBound_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        // 8 MiB is 8,388,608 bytes, so 9,000,000 is clearly over. The next two rows sit on either
        // side of the limit, which is itself still allowed.
        QTest::newRow("9 MB") << qint64(9'000'000) << true;
        QTest::newRow("one byte over") << CameraEffectControls::largestPickedBytes + 1 << true;
        QTest::newRow("exactly 8 MiB") << CameraEffectControls::largestPickedBytes << false;
    }
    void aPickedFileIsReadOnlyWithinItsBound()
    {
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        QTemporaryFile file;
        QVERIFY(file.open());
        // Only the length of the file is set and no picture is written, so the outcome depends on
        // size alone. The file stays on disk after close and is removed with the object.
        QVERIFY(file.resize(size));
        file.close();
        const auto failure = failureOf<ArgumentError>(readPickedBackground(file.fileName()));
        QCOMPARE(bool(failure), refused);
        if (failure)
            QCOMPARE(failure->message, u"Background too large"_s);
    }

    void aFileThatGrowsPastItsSizeIsStillRefused()
    {
        // What is read stops one byte past the bound whatever the file said
        // when it was opened: a small bound stands in for 8 MiB here.
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(QByteArray(10, 'x'));
        file.close();
        // Ten bytes against a bound of 9 are refused, while a bound of 10 returns all ten, so
        // reading one extra byte to detect the excess does not refuse a file that just fits.
        QVERIFY(failureOf<ArgumentError>(readPickedBackground(file.fileName(), 9)));
        QCOMPARE(await(readPickedBackground(file.fileName(), 10)).size(), 10);
    }

    void theStripFitsItsLongestLabel_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("large");
        QTest::newRow("en") << u"en"_s << false;
        QTest::newRow("ja large") << u"ja"_s << true;
        QTest::newRow("pt large") << u"pt"_s << true;
    }
    void theStripFitsItsLongestLabel()
    {
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Replaces the context from init, since both the language and the text size affect how
        // labels wrap.
        _context = galleryContext(false, language, large);
        QVERIFY(_context);
        CameraEffectControls::Fields fields;
        fields.compact = true;
        fields.capabilities = capabilitiesOf(u"segmentation animation"_s);
        fields.planAllowed = true;
        const QStringList keys = CameraEffectControls::stripLabelKeys(fields);
        const int height = CameraEffectControls::stripHeight(*_context, keys);
        const QFontMetricsF metrics(_context->font(_context->theme().text.labelSmall));
        qreal tallest = 0;
        // Each label is wrapped at 88 pixels with practically unlimited height, and the tallest
        // one decides. The longest text need not be the tallest, as that depends on where its
        // words break.
        for (const QString &key : keys)
            tallest = std::max(
                tallest, metrics.boundingRect(QRectF(0, 0, 88, 1e6), Qt::TextWordWrap, _context->t(key)).height());
        // The tallest label is rounded up and 60 pixels are added for the rest of the tile: a
        // label of 30.4 would give 31 + 60 = 91.
        QCOMPARE(height, int(std::ceil(tallest)) + 60);
        CameraEffectControls *controls = show(fields);
        // Checks a real tile against the height worked out without any widget, so the two cannot
        // drift apart.
        QCOMPARE(tile(*controls, u"cameraBackgroundCustom"_s)->height(), height);
        // Measures the same keys in ordinary English text, so a height that ignored the larger
        // text would fail here.
        if (large)
            QVERIFY(height > CameraEffectControls::stripHeight(*galleryContext(false, u"en"_s, false), keys));
    }
};

PLIMOR_UI_TEST_MAIN(CameraEffectControlsTest)
#include "tst_camera_effect_controls.moc"
