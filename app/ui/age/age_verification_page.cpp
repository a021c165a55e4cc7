/*
 * Walks a user through an age check: consent, a picture of a document, a selfie, then a panel with
 * the outcome. Three members choose the screen: `_result`, `_started` and `_selfieStep`; the code
 * changes them and calls `rebuild`, which makes the content anew. Steps that wait go through `run`
 * and `action`, which let one run at a time and turn exceptions into an outcome. `_life` expires
 * with the page, so each coroutine tests its weak copy after a wait before touching members.
 * Pictures are held only in memory and are wiped on failure, on finishing, on retry, when the app
 * leaves the screen and on destruction.
 */
#include "ui/age/age_verification_page.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "data/http/api_error.h"
#include "services/age_images.h"
#include "state/change_batcher.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "ui/age/age_memory_preview.h"
#include "ui/auth/account_flow_frame.h"
#include "ui/kit/controls/file_choice.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/video_texture_view.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/motion/app_lifecycle.h"
#include "ui/kit/theme/plimor_context.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Glyphs of the line icon font.
namespace ageGlyphs {
constexpr char32_t shieldCheck = 59723;
constexpr char32_t image = 59687;
constexpr char32_t userCircle = 59732;
constexpr char32_t info = 59689;
} // namespace ageGlyphs

// Fixed, so the buttons below keep their place when placeholder, live camera and picture replace
// one another. With margins of 6 the child gets 280 - 12 = 268 pixels of height.
constexpr int agePictureHeight = 280;

// The rounded, bordered box the photograph or the camera stands in.
class AgePictureBox : public QWidget {
    Q_OBJECT

public:
    AgePictureBox(PlimorContext &context, QWidget *child) : _context(context)
    {
        setObjectName(u"age-picture-box"_s);
        setFixedHeight(agePictureHeight);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colours are read at each paint, not stored, so a repaint is enough to show a changed
        // theme.
        const ColorScheme &colors = _context.theme().colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // The pen is 2 wide and centred on the path. Inset by 1, the line covers pixels 0 to 2
        // from the edge; without the inset its outer half would be cut off.
        outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
        painter.fillPath(outline, colors.surfaceContainerHigh);
        painter.setPen(QPen(colors.outlineVariant, 2));
        painter.drawPath(outline);
    }

private:
    // Held by reference: the context must outlive the box.
    PlimorContext &_context;
};

// What the open camera shows: its renderer's picture, mirrored in the
// selfie step as a mirror would show the face.
QWidget *ageLiveCamera(TextureRegistry *textures, const QString &rendererId, bool mirrored)
{
    auto *live = new VideoTextureView(textures);
    live->setObjectName(u"age-live-camera"_s);
    bool number = false;
    // The renderer id arrives as text. When it is not a number the view is left without a texture,
    // instead of being given the 0 that a failed conversion returns.
    const TextureId texture = rendererId.toLongLong(&number);
    if (number)
        live->setTexture(texture);
    live->setMirrored(mirrored);
    return live;
}

QLabel *ageWrapped(PlimorContext &context, const QString &text, const PTextStyle &style, QColor colour)
{
    QLabel *label = plainLabel(context, text, style, colour);
    label->setWordWrap(true);
    return label;
}

QWidget *ageButtonRow(const QList<QWidget *> &buttons)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *widget : buttons)
        layout->addWidget(widget);
    // The stretch takes the spare width, so the buttons stay together at the leading edge and are
    // not spread over the row.
    layout->addStretch();
    return row;
}

} // namespace

AgeVerificationPage::AgeVerificationPage(PlimorContext &context, QWidget *parent)
    : AgeVerificationPage(context, Options(), parent)
{}

// Fills in the options that were not given, then makes the controller and the camera, then the
// widgets, and loads the consent last. The order matters: the controller and the camera take the
// completed options, and `rebuild` reads both of them as well as `_progress` and `_body`.
AgeVerificationPage::AgeVerificationPage(PlimorContext &context, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _options(std::move(options))
{
    setObjectName(u"AgeVerificationPage"_s);
    setFocusPolicy(Qt::StrongFocus);
    PlimorState *state = context.app();
    // A `media` function given in the options wins over the service's plugin. The lambda holds its
    // own copy of the plugin handle and no pointer to the page, so calls made during teardown stay
    // valid.
    if (!_options.media && state && state->services().mediaPlugin) {
        const StateServices::MediaPluginCall plugin = state->services().mediaPlugin;
        _options.media = [plugin](QString method, QVariantMap arguments) {
            return plugin(std::move(method), QVariant(std::move(arguments)));
        };
    }
    if (!_options.textures && state)
        _options.textures = state->services().textures;
    if (!_options.media) {
        // The `co_return` after the throw is never reached, but it makes the lambda a coroutine.
        // The exception is therefore stored in the task and appears where the task is awaited, not
        // at the call.
        _options.media = [](QString, QVariantMap) -> QCoro::Task<QVariant> {
            throw FormatError("camera_unavailable");
            co_return QVariant();
        };
    }
    if (!_options.chooseFile) {
        const QPointer<QWidget> self(this);
        // An empty path means that nothing was chosen. The dialog's parent is held in a QPointer,
        // which turns null if the page goes first.
        _options.chooseFile = [self]() -> QCoro::Task<QString> {
            FileChoice choice;
            choice.objectName = u"age-image-dialog"_s;
            choice.nameFilter = u"JPEG / PNG (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)"_s;
            const QStringList chosen = co_await chooseFilesToOpen(self, choice);
            co_return chosen.isEmpty() ? QString() : chosen.first();
        };
    }

    // The call is current while this page is shown, under the user and the
    // sign-in it opened for.
    if (state) {
        // Taken once, at opening. If another user signs in, or the session family changes, the
        // comparison below fails and the controller's calls are no longer current.
        _userId = state->session().userId();
        _family = state->session().sessionFamily();
    }
    const std::weak_ptr<int> life = _life;
    auto isCurrent = [this, life, state] {
        // `life` must be tested first: the lambda can be called after the page is gone, and
        // `shown()` already reads through `this`.
        if (life.expired() || !shown() || !state)
            return false;
        return state->session().signedIn() && state->session().userId() == _userId &&
               state->session().sessionFamily() == _family;
    };
    // Without a state there is no service to ask: the page shows
    // "unavailable" and never reaches the controller.
    if (state)
        _controller = std::make_unique<AgeVerificationController>(state->services().rest(), isCurrent, AgeSignals(),
                                                                  _options.sendImages);
    _camera = std::make_unique<AgeCamera>(_options.media, [this, life] { return !life.expired() && shown(); });

    _progress = new QProgressBar;
    _progress->setObjectName(u"age-progress"_s);
    // An empty range makes Qt draw a moving busy bar with no percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    auto *holder = new QWidget;
    _body = new QVBoxLayout(holder);
    _body->setContentsMargins(0, 0, 0, 0);
    auto *frame = new AccountFlowFrame(context, u"ageVerifyTitle"_s, {holder});
    layout::Column{_progress, frame}.attachTo(this);

    AppLifecycle &lifecycle = _options.lifecycle ? *_options.lifecycle : AppLifecycle::application();
    connect(&lifecycle, &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState now) {
        if (now == Qt::ApplicationSuspended || now == Qt::ApplicationHidden)
            leaveScreen();
    });
    // A window minimised or hidden to the tray counts as hidden too.
    if (state) {
        // The returned handle keeps the notifier registered, so it is stored in a member and ends
        // with the page.
        _visibleWatch = state->batcher().bindableAppVisible().addNotifier([this, state] {
            if (!state->batcher().appVisible())
                leaveScreen();
        });
    }
    // Set before the first `rebuild`, so that the page opens directly on the result panel.
    if (!_controller) {
        _loading = false;
        _result = u"unavailable"_s;
    }
    // Texts are translated while the content is built, so a new language needs a full rebuild.
    context.watchLanguage(this, [this] { rebuild(); });
    rebuild();
    // After the first frame, so that Escape reaches the page.
    QTimer::singleShot(0, this, [this] {
        if (shown())
            setFocus(Qt::OtherFocusReason);
    });
    if (_controller)
        runInBackground(load(), u"age consent"_s);
}

AgeVerificationPage::~AgeVerificationPage()
{
    // Set first, so that `shown()` is false for whatever still runs during the teardown.
    _disposed = true;
    clearImages();
    // The camera's teardown outlives the page: its calls hold only the
    // plugin's handle.
    runInBackground(_camera->stopCamera(), u"age camera stop"_s);
}

// Tells whether destruction has begun, not whether the widget is visible: a hidden page still
// counts as shown, and `hideEvent` deals with that case itself.
bool AgeVerificationPage::shown() const
{
    return !_disposed;
}

// Fetches the consent and, if a decision already exists, puts it in `_result` so that the page
// skips to the result panel. Any failure becomes "unavailable" here, so nothing is thrown to the
// caller.
QCoro::Task<> AgeVerificationPage::load()
{
    const std::weak_ptr<int> life = _life;
    try {
        const JsonMap consent = co_await _controller->loadConsent();
        if (life.expired())
            co_return;
        // An absent outcome is no decision, like a null one.
        const Json outcome = consent.value(u"outcome");
        if (!outcome.isMissing() && !outcome.isNull())
            _result = string(outcome);
    } catch (...) {
        if (life.expired())
            co_return;
        _result = u"unavailable"_s;
    }
    if (life.expired() || !shown())
        co_return;
    _loading = false;
    rebuild();
}

// Runs one step with the page marked busy and turns its failure into an outcome. The step is taken
// by value: its closure then lives in this coroutine's frame, and the captures of a lambda
// coroutine stay valid while it is suspended.
QCoro::Task<> AgeVerificationPage::action(Step step)
{
    // A second press while a step runs is dropped, not queued.
    if (_busy)
        co_return;
    const std::weak_ptr<int> life = _life;
    _busy = true;
    rebuild();
    // The failure is only noted in the handlers, because C++ does not allow `co_await` inside a
    // catch block and stopping the camera needs one.
    std::optional<QString> failure;
    try {
        co_await step();
    } catch (const ApiError &error) {
        // "rate_limited" keeps its own outcome, for which the result panel offers no retry. Other
        // API errors become "unavailable", which does offer one.
        failure = error.code == u"rate_limited" ? u"rate_limited"_s : u"unavailable"_s;
    } catch (...) {
        failure = u"unavailable"_s;
    }
    if (life.expired())
        co_return;
    if (failure) {
        // Wiped before the wait below, so that no picture remains in memory while the camera
        // closes.
        clearImages();
        co_await _camera->stopCamera();
        if (life.expired())
            co_return;
        if (shown())
            _result = failure;
    }
    if (!shown())
        co_return;
    // A camera that would not open ends the step with its own outcome.
    if (const std::optional<QString> camera = _camera->result()) {
        // Applied after the failure above, so the camera's more precise outcome replaces
        // "unavailable". It is then cleared, or the next step would end with it again.
        _result = *camera;
        _camera->clearResult();
    }
    // Steps call `rebuild` while the page is still busy, which leaves their buttons disabled. This
    // last rebuild, after the flag is lowered, enables them.
    _busy = false;
    rebuild();
}

void AgeVerificationPage::run(Step step)
{
    runInBackground(action(std::move(step)), u"age verification action"_s);
}

// Asks the store first. "verified" and "store_minor" end the check without any picture; another
// outcome leads on to the document step, since `_started` is set and `_result` is empty.
QCoro::Task<> AgeVerificationPage::accept()
{
    const std::weak_ptr<int> life = _life;
    _started = true;
    PlimorState *state = _context.app();
    // Caught by `action`, which shows it as "unavailable".
    if (!_controller || !state)
        throw FormatError("age_unavailable");
    const QString outcome = co_await _controller->store(state->session().userId());
    if (life.expired() || !shown())
        co_return;
    if (outcome == u"verified" || outcome == u"store_minor") {
        co_await finish(outcome);
        co_return;
    }
    rebuild();
}

// Serves both capture steps. The first call keeps the document picture and moves on to the selfie;
// the second sends the two together.
QCoro::Task<> AgeVerificationPage::use()
{
    const std::weak_ptr<int> life = _life;
    if (!_selfieStep) {
        // The picture can be wiped between the press and this point, for instance by
        // `leaveScreen`. The step then ends quietly and the page stays where it is.
        if (_camera->currentImage().isEmpty())
            co_return;
        // A document picture kept from before is wiped, not merely overwritten by the assignment.
        eraseAgeBytes(_documentImage);
        _documentImage = _camera->takeCurrentImage();
        _selfieStep = true;
        rebuild();
        co_return;
    }
    if (_documentImage.isEmpty() || _camera->currentImage().isEmpty() || !_controller)
        co_return;
    // Handed over whole: the controller is left the only holder and wipes
    // both, and the envelope made of them, on every road.
    QByteArray document = std::exchange(_documentImage, QByteArray());
    QByteArray selfie = _camera->takeCurrentImage();
    // Both pictures have left the page by now, so it must be redrawn without them while the answer
    // is awaited.
    rebuild();
    const QString outcome = co_await _controller->document(std::move(document), std::move(selfie));
    if (life.expired())
        co_return;
    co_await finish(outcome);
}

// Clears the pictures, closes the camera, and only then shows the outcome. `_result` is set last:
// if the profile refresh throws after "verified", `action` shows "unavailable" and not a success
// the account does not yet reflect.
QCoro::Task<> AgeVerificationPage::finish(QString outcome)
{
    const std::weak_ptr<int> life = _life;
    clearImages();
    co_await _camera->stopCamera();
    if (life.expired() || !shown())
        co_return;
    if (outcome == u"verified" || outcome == u"store_minor") {
        // The account's flags change with the outcome; a failing refresh
        // fails the action.
        if (PlimorState *state = _context.app())
            co_await state->refreshProfile();
        if (life.expired() || !shown())
            co_return;
    }
    _result = outcome;
    rebuild();
}

QCoro::Task<> AgeVerificationPage::retry()
{
    // Must be read before `_result` is reset below. After "not_verified" with a consent loaded
    // this is false, and the user returns to the document step; after "consent_changed" it is
    // true, and the consent is fetched and shown again.
    const bool reload = !_controller || _controller->consent().isEmpty() || _result == u"consent_changed";
    clearImages();
    _result.reset();
    _selfieStep = false;
    if (reload)
        _started = false;
    if (!reload) {
        rebuild();
        co_return;
    }
    _loading = true;
    rebuild();
    if (_controller)
        co_await load();
}

void AgeVerificationPage::clearImages()
{
    // Wiped before the handle is dropped: assigning an empty array alone would release the memory
    // with the picture still in it.
    eraseAgeBytes(_documentImage);
    _documentImage = QByteArray();
    _camera->eraseCurrentImage();
}

// Leaves by changing the settings section; the page does not delete itself. Without a state there
// is nowhere to go and nothing happens.
void AgeVerificationPage::close()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    state->navigation().setSettingsSection(u"safety"_s);
    state->changedInPlace();
}

void AgeVerificationPage::familyCenter()
{
    PlimorState *state = _context.app();
    if (!state)
        return;
    state->navigation().setSettingsSection(u"family"_s);
    state->changedInPlace();
}

void AgeVerificationPage::leaveScreen()
{
    if (_disposed)
        return;
    // Must be worked out before the next two calls, which remove what it tests.
    const bool had = _camera->cameraOpen() || !_camera->currentImage().isEmpty() || !_documentImage.isEmpty();
    runInBackground(_camera->stopCamera(), u"age camera stop"_s);
    clearImages();
    // The document picture is gone, and a selfie cannot be sent without one, so capture starts
    // over from the document.
    _selfieStep = false;
    // With nothing held and the consent not yet accepted, the content on show is still right.
    if (had || _started)
        rebuild();
}

// Milder than `leaveScreen`: only the camera is closed, while pictures already taken and the
// current step are kept.
void AgeVerificationPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nobody frames a picture on a page out of sight: the camera closes.
    // The page is built anew from the event loop, since a hide may come
    // while the window takes its widgets down.
    if (!_camera->cameraOpen())
        return;
    runInBackground(_camera->stopCamera(), u"age camera stop"_s);
    QTimer::singleShot(0, this, [this] {
        if (!_disposed)
            rebuild();
    });
}

void AgeVerificationPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!_busy)
            close();
        // Accepted even while busy, when the page stays open; otherwise Escape would travel on to
        // a parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Whether the button is enabled is settled when it is built. A later change of `_busy` or
// `_loading` reaches it only through `rebuild`.
QWidget *AgeVerificationPage::button(const QString &key, const QString &name, std::function<void()> pressed,
                                     bool filled, bool enabled)
{
    auto *control = new PButton(_context, key, std::move(pressed), std::nullopt, !filled);
    control->setObjectName(name);
    control->setEnabled(enabled);
    return control;
}

void AgeVerificationPage::rebuild()
{
    _progress->setVisible(_loading || _busy);
    if (_content) {
        _content->hide();
        // Often called from a press on a button inside the old content. Deleting that at once
        // would destroy the button during its own handler, so it is hidden now and deleted from
        // the event loop.
        _content->deleteLater();
    }
    // A result comes before everything else, so `_result` must be reset to return to a step;
    // `_started` then decides between capture and consent.
    QWidget *content = _result ? resultPanel() : _started ? captureStep() : consentStep();
    _content = content;
    _body->addWidget(content);
    // Shown now, not on the layout's next pass, so that what follows a
    // step (a press, a key, a test) finds the step's controls.
    content->show();
}

QWidget *AgeVerificationPage::consentStep()
{
    const PlimorTheme &theme = _context.theme();
    auto *column = new QWidget;
    column->setObjectName(u"age-consent"_s);
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(new GlyphView(PGlyph::line(ageGlyphs::shieldCheck), 40, theme.colors.primary));
    for (const QString &key :
         {u"ageConsentDoes"_s, u"ageConsentDoesNot"_s, u"ageConsentKeeps"_s, u"ageConsentWithdraw"_s})
        rows->addWidget(ageWrapped(_context, _context.t(key), theme.text.bodyMedium, theme.colors.onSurface));
    // Until the consent has arrived the line shows an empty version.
    const QString version =
        _loading || !_controller ? QString() : string(_controller->consent().value(u"consent_version"));
    QLabel *versionLine = ageWrapped(_context, _context.t(u"ageConsentVersion"_s) + u": "_s + version,
                                     theme.text.bodySmall, theme.colors.onSurfaceVariant);
    versionLine->setObjectName(u"age-consent-version"_s);
    versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(versionLine);

    PlimorState *state = _context.app();
    // Captures the state and not the page, as the links need nothing else from it.
    const auto openLegal = [state](const QString &document) {
        if (state)
            runInBackground(state->settings().openExternal(state->settings().legalUrl(document)), u"legal page"_s);
    };
    QWidget *privacy = button(
        u"privacyPolicy"_s, u"age-privacy"_s, [openLegal] { openLegal(u"privacy"_s); }, false, true);
    QWidget *minors = button(
        u"minors"_s, u"age-minors"_s, [openLegal] { openLegal(u"minors"_s); }, false, true);
    rows->addWidget(ageButtonRow({privacy, minors}));
    // The `this->` is needed: the local button named `accept` hides the method inside its own
    // initialiser. The button waits for the consent to load, so that nobody accepts a text whose
    // version is unknown.
    QWidget *accept = button(
        u"ageConsentAccept"_s, u"age-accept"_s, [this] { run([this] { return this->accept(); }); }, true,
        !_loading && !_busy);
    // Unlike accepting, leaving is possible while the consent is still loading.
    QWidget *later = button(
        u"ageConsentLater"_s, u"age-later"_s, [this] { close(); }, false, !_busy);
    rows->addWidget(ageButtonRow({accept, later}));
    return new Panel(_context, column);
}

QWidget *AgeVerificationPage::pictureBox()
{
    const PlimorTheme &theme = _context.theme();
    QWidget *inside;
    // A taken picture wins over an open camera, and the placeholder is used when there is neither.
    if (!_camera->currentImage().isEmpty()) {
        inside = new AgeMemoryPreview(_camera->currentImage());
    } else if (_camera->cameraOpen()) {
        inside = ageLiveCamera(_options.textures, _camera->rendererId(), _selfieStep);
    } else {
        inside = new GlyphView(PGlyph::line(_selfieStep ? ageGlyphs::userCircle : ageGlyphs::image), 96,
                               theme.colors.onSurfaceVariant);
        inside->setObjectName(u"age-placeholder"_s);
    }
    auto *centred = new QWidget;
    auto *layout = new QVBoxLayout(centred);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inside, 1, Qt::AlignCenter);
    // In a Qt layout an aligned widget gets only its size hint. That suits the placeholder, but
    // the picture and the live view must fill the box, so their alignment is removed and they are
    // set to expand.
    if (qobject_cast<AgeMemoryPreview *>(inside) || qobject_cast<VideoTextureView *>(inside)) {
        layout->setAlignment(inside, Qt::Alignment());
        inside->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    return new AgePictureBox(_context, centred);
}

// Builds the document and the selfie step alike. With no picture the buttons capture or open the
// camera, or choose a file; with one they use it or discard it.
QWidget *AgeVerificationPage::captureStep()
{
    const PlimorTheme &theme = _context.theme();
    auto *column = new QWidget;
    column->setObjectName(_selfieStep ? u"age-selfie-step"_s : u"age-document-step"_s);
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(ageWrapped(_context, _context.t(_selfieStep ? u"ageSelfieTitle"_s : u"ageDocumentTitle"_s),
                               theme.text.titleMedium, theme.colors.onSurface));
    rows->addWidget(ageWrapped(_context, _context.t(_selfieStep ? u"ageSelfieHint"_s : u"ageDocumentHint"_s),
                               theme.text.bodyMedium, theme.colors.onSurfaceVariant));
    rows->addWidget(pictureBox());

    QList<QWidget *> buttons;
    if (_camera->currentImage().isEmpty()) {
        if (_camera->cameraOpen()) {
            buttons.append(button(
                u"ageCapture"_s, u"age-capture"_s, [this] { run([this] { return _camera->capture(); }); }, true,
                !_busy));
        } else {
            // `_selfieStep` is read when the button is pressed, not when it is built.
            buttons.append(button(
                u"ageOpenCamera"_s, u"age-open-camera"_s,
                [this] { run([this] { return _camera->camera(_selfieStep); }); }, true, !_busy));
        }
        buttons.append(button(
            u"ageChooseImage"_s, u"age-choose-image"_s,
            [this] {
                // The file dialog is part of the step, so the page is busy while it is open and a
                // second dialog cannot be started. Choosing nothing ends the step with no change.
                run([this]() -> QCoro::Task<> {
                    const std::weak_ptr<int> life = _life;
                    const QString path = co_await _options.chooseFile();
                    if (life.expired() || path.isEmpty())
                        co_return;
                    co_await _camera->choose(path);
                });
            },
            false, !_busy));
    } else {
        buttons.append(button(
            u"ageUseImage"_s, u"age-use-image"_s, [this] { run([this] { return use(); }); }, true, !_busy));
        buttons.append(button(
            u"ageRetake"_s, u"age-retake"_s,
            [this] {
                // This handler does not go through `run`, so it tests `_busy` itself. Erasing the
                // picture is enough to bring the capture buttons back on the rebuild.
                if (_busy)
                    return;
                _camera->eraseCurrentImage();
                rebuild();
            },
            false, !_busy));
    }
    buttons.append(button(
        u"cancel"_s, u"age-cancel"_s, [this] { close(); }, false, !_busy));
    rows->addWidget(ageButtonRow(buttons));
    return new Panel(_context, column);
}

QWidget *AgeVerificationPage::resultPanel()
{
    const PlimorTheme &theme = _context.theme();
    const QString outcome = _result.value_or(QString());
    auto *column = new QWidget;
    column->setObjectName(u"age-result"_s);
    // Makes the raw outcome readable from outside, independent of the translated text.
    column->setProperty("outcome", outcome);
    auto *rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    const bool verified = outcome == u"verified";
    rows->addWidget(new GlyphView(PGlyph::line(verified ? ageGlyphs::shieldCheck : ageGlyphs::info), 40,
                                  verified ? theme.colors.primary : theme.colors.onSurfaceVariant));
    const Translate translate = [this](const QString &key) { return _context.t(key); };
    QLabel *text =
        ageWrapped(_context, translatedServerLabel(translate, u"ageResult_"_s + outcome, u"ageResult_unavailable"_s),
                   theme.text.bodyLarge, theme.colors.onSurface);
    text->setObjectName(u"age-result-text"_s);
    rows->addWidget(text);
    if (outcome == u"retry") {
        QLabel *remaining = ageWrapped(_context,
                                       _context.t(u"ageRemaining"_s) + u": "_s +
                                           QString::number(_controller ? _controller->remainingToday() : 0),
                                       theme.text.bodyMedium, theme.colors.onSurfaceVariant);
        remaining->setObjectName(u"age-remaining"_s);
        rows->addWidget(remaining);
    }
    // Outcomes that offer another attempt. "verified" and "rate_limited" are not among them and
    // get only the close button, while "store_minor" gets the family centre instead.
    static const QStringList retried{u"retry"_s, u"not_verified"_s, u"unavailable"_s, u"camera_unavailable"_s,
                                     u"consent_changed"_s};
    QList<QWidget *> buttons;
    if (retried.contains(outcome)) {
        buttons.append(button(
            u"retry"_s, u"age-retry"_s, [this] { run([this] { return retry(); }); }, true, !_busy));
    } else if (outcome == u"store_minor") {
        buttons.append(button(
            u"familyCenter"_s, u"age-family-center"_s, [this] { familyCenter(); }, true, true));
    }
    buttons.append(button(
        u"close"_s, u"age-close"_s, [this] { close(); }, false, !_busy));
    rows->addWidget(ageButtonRow(buttons));
    return new Panel(_context, column);
}

} // namespace plimor

#include "age_verification_page.moc"
#include "moc_age_verification_page.cpp"
