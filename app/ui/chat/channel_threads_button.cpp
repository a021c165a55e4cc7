/*
 * Shows a button while threads are available and, on a tap, lists the open channel's threads in a
 * panel and opens the one picked. The load and the panel start independently and meet in a shared
 * holder: a view built late reads the finished result, and a view built early is refilled when the
 * load ends. The panel answers with a row index, which is looked up in that same list of roots.
 * Since the user may move on while the panel is open, the channel is compared again before a
 * thread is opened.
 */
#include "ui/chat/channel_threads_button.h"

#include "core/async/async.h"
#include "state/chat/threads_state.h"
#include "state/error_texts.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "ui/chat/open_thread.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"
#include "ui/people/community_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t channelThreadsGlyph = 59655;
// The width a thread's title is cut to: the community panel's card less its
// padding and the tile's.
constexpr qreal threadTitleWidth = 300;

// What the list shows: still loading, a failure text, or the roots.
struct ThreadListLoad {
    // Set last by the load; until then the view shows the loading text, whatever the other two
    // fields hold.
    bool done = false;
    std::optional<QString> failure;
    QList<Message> roots;
};

// At most two lines of `text` at `width`, the second cut with an ellipsis.
QString threadTitleLines(const QString &text, const QFont &font, qreal width)
{
    // Lays the text out only to learn where its lines break in this font; nothing is drawn from
    // the layout.
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString result;
    for (int line = 0; line < 2; ++line) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        const QString part = text.mid(row.textStart(), row.textLength());
        // Text is left over after the second line, so everything from that line's start is handed
        // to the elision: the row alone would fit and get no ellipsis. Simplifying turns line
        // breaks in the rest into spaces.
        if (line == 1 && row.textStart() + row.textLength() < text.size()) {
            result += QFontMetricsF(font).elidedText(text.mid(row.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        result += part;
    }
    layout.endLayout();
    return result.trimmed();
}

QString threadTitle(const PlimorContext &context, const Message &root)
{
    // A poll is named by its question even if the message has content too.
    if (const std::optional<MessagePoll> poll = root.poll())
        return poll->question;
    const QString content = root.content();
    return content.isEmpty() ? context.t(u"chatThread"_s) : content;
}

// The panel's content, shown as the load stands and again when it ends.
class ThreadListView : public QWidget {
public:
    ThreadListView(PlimorContext &context, std::shared_ptr<ThreadListLoad> load)
        : _context(context),
          _load(std::move(load))
    {
        setObjectName(u"channel-threads-list"_s);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        // Fills the view at once, so a load that ended before the panel was built is shown without
        // a further call.
        show(*_load);
    }

    void show(const ThreadListLoad &load)
    {
        // Taking an item out of the layout hands it over, and deleting it does not delete its
        // widget, so both are deleted here. The loop ends when the layout is empty.
        while (QLayoutItem *item = layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The cast relies on the constructor having installed a QVBoxLayout.
        auto *column = static_cast<QVBoxLayout *>(layout());
        const PlimorTheme &theme = _context.theme();
        const auto message = [&](const QString &text, const QString &name) {
            auto *label = plainLabel(_context, text, theme.text.bodyMedium, _context.colors().onSurfaceVariant);
            label->setObjectName(name);
            column->addWidget(label);
        };
        if (!load.done) {
            message(_context.t(u"loading"_s), u"channel-threads-loading"_s);
        } else if (load.failure) {
            message(*load.failure, u"channel-threads-failed"_s);
        } else if (load.roots.isEmpty()) {
            message(_context.t(u"threadsEmpty"_s), u"channel-threads-empty"_s);
        } else {
            const QFont titleFont = _context.font(theme.listTile.title);
            for (qsizetype index = 0; index < load.roots.size(); ++index) {
                const Message &root = load.roots[index];
                PlimorTile::Options options;
                if (const std::optional<ThreadSummary> thread = root.thread())
                    options.subtitle = threadReplyLabel(_context, *thread);
                options.dense = true;
                // The row's position is the panel's result; `open` uses it as an index into the
                // same roots.
                options.onTap = [this, index] { closeCommunityPanel(this, int(index)); };
                auto *tile = new PlimorTile(
                    _context, threadTitleLines(threadTitle(_context, root), titleFont, threadTitleWidth), options);
                tile->setObjectName(u"channel-thread-"_s + root.id());
                column->addWidget(tile);
            }
        }
        updateGeometry();
    }

private:
    PlimorContext &_context;
    std::shared_ptr<ThreadListLoad> _load;
};

// Owned jointly by the load and the panel's builder, so the result outlives whichever ends first.
// The view is only watched: it reads as null before the panel is built and after it is destroyed.
struct ThreadListHolder {
    std::shared_ptr<ThreadListLoad> load = std::make_shared<ThreadListLoad>();
    QPointer<QWidget> view;
};

// Takes the holder by value, which keeps `load` below a valid reference across the wait.
QCoro::Task<> loadThreads(PlimorState *state, std::shared_ptr<ThreadListHolder> holder, Channel channel)
{
    ThreadListLoad &load = *holder->load;
    try {
        const std::optional<QList<Message>> roots = co_await state->threads().loadChannelThreads(channel);
        // A load that ends without a list is shown like an empty one.
        load.roots = roots.value_or(QList<Message>());
    } catch (...) {
        // The failure becomes text for the list instead of leaving the coroutine.
        load.failure = state->errors().failureMessage(std::current_exception());
    }
    load.done = true;
    // Only a ThreadListView is ever stored in the holder, which the cast depends on. With no view
    // there is nothing to refresh; one built later reads the finished load itself.
    if (auto *view = static_cast<ThreadListView *>(holder->view.data()))
        view->show(load);
}

} // namespace

QString threadReplyLabel(const PlimorContext &context, const ThreadSummary &thread)
{
    // Only exactly one reply takes the fixed text; 0 and 2 both go through the counted one.
    if (thread.count == 1)
        return context.t(u"threadOneReply"_s);
    return communityText(context, u"threadReplyCount"_s, thread.count,
                         {{u"n"_s, QVariant::fromValue(qlonglong(thread.count))}});
}

ChannelThreadsButton::ChannelThreadsButton(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"ChannelThreadsButton"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    QPointer<ChannelThreadsButton> self(this);
    PlimorContext *plimor = &context;
    _icon = new PIcon(context, PGlyph::line(channelThreadsGlyph), u"channelThreads"_s, [self, plimor] {
        if (self)
            runInBackground(open(self, plimor), u"channel threads"_s);
    });
    _icon->setObjectName(u"channel-threads-button"_s);
    row->addWidget(_icon);
    const auto available = [plimor] {
        PlimorState *state = plimor->app();
        return state && state->threads().threadsAvailable();
    };
    follow(available());
    context.watch(this, available, [this, available] { follow(available()); });
}

QSize ChannelThreadsButton::sizeHint() const
{
    // `isHidden` is true only for a widget hidden itself, not for one whose window is not shown
    // yet, so the size is right before the first show.
    return isHidden() ? QSize(0, 0) : _icon->sizeHint();
}

void ChannelThreadsButton::follow(bool available)
{
    // Without threads the button draws nothing and takes no room.
    setVisible(available);
    // The size hint depends on visibility, so the layout has to ask for it again.
    updateGeometry();
}

// Static and given a guarded pointer, because the button can be destroyed while the panel is open.
QCoro::Task<> ChannelThreadsButton::open(QPointer<ChannelThreadsButton> self, PlimorContext *context)
{
    PlimorState *state = context->app();
    const std::optional<Channel> channel = state ? state->navigation().channel() : std::nullopt;
    if (!self || !channel)
        co_return;
    // The load starts before the panel opens and runs on if it is closed.
    auto holder = std::make_shared<ThreadListHolder>();
    runInBackground(loadThreads(state, holder, *channel), u"channel threads load"_s);
    const CommunityPanelBuilder builder = [holder](PlimorContext &panel) -> QWidget * {
        auto *view = new ThreadListView(panel, holder->load);
        holder->view = view;
        return view;
    };
    const std::optional<int> chosen =
        co_await showCommunityPanelFor<int>(self.data(), context, builder, context->t(u"channelThreads"_s));
    // The range check guards the lookup in the roots below.
    if (!chosen || !self || *chosen < 0 || *chosen >= holder->load->roots.size())
        co_return;
    // Compares ids, as the open channel may have changed during the wait.
    const std::optional<Channel> open = state->navigation().channel();
    if (!open || open->id() != channel->id())
        co_return;
    co_await openMessageThread(self.data(), context, holder->load->roots[*chosen]);
}

} // namespace plimor

#include "moc_channel_threads_button.cpp"
