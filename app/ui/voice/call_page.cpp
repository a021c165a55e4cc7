#include "ui/voice/call_page.h"

#include "core/async/async.h"
#include "core/models/channel.h"
#include "services/call_presentation.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/calls_state.h"
#include "state/voice/voice_room.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/motion/visible_clock.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"
#include "ui/voice/call_bar.h"
#include "ui/voice/call_dock.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <tuple>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

inline constexpr char32_t compactReturnGlyph = 59728;

} // namespace

CompactCallPage::CompactCallPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"compact-call-page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PlimorContext *plimor = &context;
    context.watch(
        this,
        [plimor] {
            PlimorState *state = plimor->app();
            if (!state)
                return std::tuple(false, QString(), qint64(0));
            const std::optional<Channel> &channel = state->voice().voiceChannel();
            return std::tuple(state->calls().activeCall().has_value(), channel ? channel->name() : QString(),
                              state->texts().languageRevision());
        },
        [this] { rebuild(); });
    rebuild();
}

void CompactCallPage::rebuild()
{
    PlimorState *state = _context.app();
    PlimorContext *plimor = &_context;
    const std::optional<Channel> &channel = state ? state->voice().voiceChannel() : std::nullopt;
    const bool inCall = state && state->calls().activeCall().has_value();

    auto *header = new QWidget;
    header->setObjectName(u"compact-call-drag"_s);
    header->setCursor(Qt::OpenHandCursor);
    // The product's name stands in while no voice channel names the window.
    auto *title = new ElidedLine(channel ? channel->name() : u"Plimor"_s,
                                 _context.font(_context.theme().text.labelLarge), _context.colors().onSurface);
    title->setObjectName(u"compact-call-title"_s);
    QPointer<CompactCallPage> self(this);
    auto *back = new PIcon(_context, PGlyph::line(compactReturnGlyph), u"returnToCall"_s, [self, plimor] {
        if (!self)
            return;
        runInBackground(perform(self.data(), plimor,
                                [plimor]() -> QCoro::Task<> {
                                    PlimorState *current = plimor->app();
                                    if (!current)
                                        co_return;
                                    if (const std::shared_ptr<CallPresentation> presentation =
                                            current->services().callPresentation)
                                        co_await presentation->restore();
                                    co_await returnAfterCompactWindow(current);
                                }),
                        u"restore call window"_s);
    });
    back->setObjectName(u"compact-call-return"_s);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 4, 4, 4);
    row->setSpacing(8);
    row->addWidget(new Brand(_context, 20, true), 0, Qt::AlignVCenter);
    row->addWidget(title, 1, Qt::AlignVCenter);
    row->addWidget(back, 0, Qt::AlignVCenter);
    header->installEventFilter(this);

    QWidget *preview = inCall ? static_cast<QWidget *>(new DirectCallPreview(_context, true))
                              : static_cast<QWidget *>(new CallPreview(_context));
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *controls = new CallDockControls(_context, true);

    retireChildren(this);
    _header = header;
    _preview = preview;
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->addWidget(header);
    column->addWidget(preview, 1);
    column->addWidget(controls);
}

void CompactCallPage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), _context.surfaces().lowest);
}

bool CompactCallPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _header)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            _pressedAt = mouse->globalPosition();
    } else if (event->type() == QEvent::MouseMove) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A pan, not a click: the window manager takes the move over.
        if (_pressedAt && (mouse->buttons() & Qt::LeftButton) &&
            (mouse->globalPosition() - *_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            _pressedAt.reset();
            startCallWindowDrag(this);
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        _pressedAt.reset();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- CallPage ------------------------------------------------------------------

CallPage::CallPage(PlimorContext &context, bool incoming, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _incoming(incoming)
{
    setObjectName(incoming ? u"call-page-ring"_s : u"call-page"_s);
    rebuild();
}

CallPage::~CallPage() = default;

QString CallPage::elapsedText(qint64 seconds)
{
    const qint64 whole = std::max<qint64>(0, seconds);
    return u"%1:%2"_s.arg(whole / 60, 2, 10, QChar(u'0')).arg(whole % 60, 2, 10, QChar(u'0'));
}

QCoro::Task<> CallPage::run(ActionFactory)
{
    co_return;
}

QCoro::Task<> CallPage::microphone(ActionFactory)
{
    co_return;
}

void CallPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void CallPage::rebuild() {}

void CallPage::tick() {}

void CallPage::setBusy(bool busy)
{
    _busy = busy;
}

void CallPage::setMicrophoneBusy(bool busy)
{
    _microphoneBusy = busy;
}

} // namespace plimor

#include "moc_call_page.cpp"
