// The conversation as a reader meets it, offscreen over the service double,
// with 50, 2 000 and 10 000 varied messages cached: a channel opened until
// its first picture (from the cache, before the newest page comes back),
// scrolling up from the newest end by 120 px and by whole views, one arrival
// at the bottom, an edit of a shown message, a reaction on an old one, and
// an older page of 50 put above. Each is taken twice per operation: its work
// (the change and the event loop's turn that handles it) and its time to the
// next painted frame (the same, then a render into an image).
//
// Aims, reported and never enforced: at 10 000 messages an arrival within
// 1.5 ms of work and 8 ms to pixels, an edit or reaction within 2 ms of work
// and a frame (16 ms) to pixels, an older page within 6 ms of work, a
// channel open within a frame to pixels; every scroll step within 8 ms at
// every size; and as many live rows after a walk through 10 000 messages as
// after one through 50.

#include "core/json/json.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "ui/chat/chat_history.h"
#include "ui/chat/chat_page.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QChildEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int chatBenchLarge = 10000;
constexpr int chatBenchMiddle = 2000;
constexpr int chatBenchSmall = 50;
// Older pages the double holds beyond what the cache is seeded with.
constexpr int chatBenchReservePages = 12;
constexpr int chatBenchPage = 50;
constexpr double chatBenchFrameMs = 16.0;
// The scroll by 120 px stops after this many steps: enough for its median,
// while the walk by whole views goes to the oldest end.
constexpr int chatBenchShortWalk = 400;
constexpr int chatBenchStepLimit = 60000;
const QSize chatBenchDesktop(1280, 800);
const QSize chatBenchPhone(390, 800);

// What a figure is held to: none, its work, its pixels, or both.
struct ChatAims {
    std::optional<double> work;
    std::optional<double> pixels;
};

// One line of the closing table: the work of each sample and its time to
// the next painted frame.
struct ChatFigure {
    QString what;
    QString size;
    int messages = 0;
    ChatAims aims;
    std::vector<double> work;
    std::vector<double> pixels;
    QString extra;
};

std::vector<ChatFigure> &chatTable()
{
    static std::vector<ChatFigure> table;
    return table;
}

double chatPercentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: the 99th of 100 samples is the 99th, not a blend.
    const auto rank = size_t(std::max(1.0, std::ceil(share * double(samples.size()))));
    return samples[std::min(rank, samples.size()) - 1];
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// What a message says, by its place in the history: plain lines of several
// lengths, mentions, code spans and blocks, links, quotes and emphasis.
QString chatBenchContent(int index, const FakeSeededAccount &account)
{
    switch (index % 12) {
    case 0:
        return u"Morning! Did anyone try the build from last night?"_s;
    case 1:
        return u"I went through the whole migration again and I think the slow part is not the query itself but "
               u"the way we wait for every page before drawing anything; if we drew the first page at once the "
               u"rest could arrive while people read, and nobody would notice the other pages at all."_s;
    case 2:
        return u"<@%1> could you look at this when you have a minute?"_s.arg(account.userId);
    case 3:
        return u"Use `git rebase -i HEAD~3` and then `git push --force-with-lease`, never a plain force."_s;
    case 4:
        return u"Here is the loop:\n```cpp\nfor (const auto &row : rows) {\n    if (row.visible())\n"
               u"        paint(row);\n}\n```\nIt draws only what shows."_s;
    case 5:
        return u"The guide is at https://docs.example.org/guide/%1 and the notes at https://example.com/notes"_s.arg(
            index);
    case 6:
        return u"**Heads up:** the *staging* server restarts at 17:00, ~~not 16:00~~."_s;
    case 7:
        return u"ok 👍"_s;
    case 8:
        return u"Three things:\n- the icons\n- the spacing in the header\n- the dark theme contrast"_s;
    case 9:
        return u"> the page jumps when a picture loads\nIt keeps its place now, the row measures first."_s;
    case 10:
        return u"<@%1> <@%2> meeting moved to tomorrow, same room."_s.arg(account.friendId, account.memberId);
    default:
        return u"Sounds good, I'll pick it up after lunch."_s;
    }
}

struct SeededChannel {
    QString id;
    int count = 0;
    // The newest `count` messages, as the cache is seeded with them.
    QList<Message> cached;
    QDateTime newest;
};

// The state over the double, with a long channel and a short one seeded,
// shared by every run: seeding 10 000 messages once is enough.
class ChatBench {
public:
    ChatBench()
    {
        if (!fixture.start())
            qFatal("the service double did not start");
        context = stateContext(fixture.state.get());
        account = fixture.service->seedAccount();
        guildId = account.guildIds.first();
        awayId = account.channelIds.value(guildId).first();
        // Seeded before the servers are loaded: the state reads only the
        // channels its servers list.
        large = seed(u"long-history"_s, chatBenchLarge);
        middle = seed(u"middle-history"_s, chatBenchMiddle);
        small = seed(u"short-history"_s, chatBenchSmall);
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        state().navigation().setGuild(state().guilds().guild(guildId));
    }
    ~ChatBench()
    {
        context.reset();
        fixture.stop();
    }

    PlimorState &state() { return *fixture.state; }
    FakeRecords &records() { return fixture.service->records(); }

    Channel channel(const QString &id) { return Channel(records().channelFor(account.userId, records().channel(id))); }

    SeededChannel &seeded(int count)
    {
        return count == chatBenchLarge ? large : count == chatBenchMiddle ? middle : small;
    }

    // Puts the seeded messages back in the cache (a selection keeps only
    // the newest page of it).
    void refill(const SeededChannel &seededChannel)
    {
        if (seededChannel.count > chatBenchPage)
            state().chat().mergeOlderPage(seededChannel.id, seededChannel.cached);
    }

    void select(const QString &id)
    {
        await(state().chat().selectChannel(channel(id)));
        settle();
    }

    // A turn of the event loop, with the rows dropped meanwhile deleted.
    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A message after the channel's newest, by the friend.
    JsonMap arrival(SeededChannel &seededChannel, int index)
    {
        seededChannel.newest = seededChannel.newest.addSecs(30);
        return records()
            .addMessage(seededChannel.id, account.friendId, chatBenchContent(index, account), seededChannel.newest)
            .copy();
    }

    // The gateway's event, as the change batcher then hands it on.
    void deliver(const QString &type, JsonMap data)
    {
        state()._gateway(JsonMap{{u"t"_s, type}, {u"d"_s, std::move(data)}});
        fixture.clock->advance(Milliseconds(0));
    }

    // The cached message `fromNewest` places above the newest, with new
    // text, marked edited.
    JsonMap edit(const SeededChannel &seededChannel, int fromNewest, int index)
    {
        const QList<Message> held = state().chat().messages(seededChannel.id);
        JsonMap record = held[std::max<qsizetype>(0, held.size() - 1 - fromNewest)].record().copy();
        record.insert(u"content"_s, chatBenchContent(index, account));
        record.insert(u"edited_at"_s, seededChannel.newest.addSecs(index).toString(Qt::ISODateWithMs));
        return record;
    }

    // A reaction by the member on the message a tenth of the way down from
    // the oldest cached one, whose row is far out of sight.
    JsonMap reaction(const SeededChannel &seededChannel, int index)
    {
        const QList<Message> held = state().chat().messages(seededChannel.id);
        static const QStringList emoji{u"🎉"_s, u"👍"_s, u"🚀"_s, u"❤️"_s};
        return JsonMap{{u"channel_id"_s, seededChannel.id},
                       {u"message_id"_s, held[held.size() / 10].id()},
                       {u"user_id"_s, account.memberId},
                       {u"emoji"_s, emoji[index % emoji.size()]}};
    }

    // The 50 messages the double holds just before the cache's oldest.
    QList<Message> olderPage(const QString &channelId)
    {
        const QList<Message> held = state().chat().messages(channelId);
        const QList<JsonMap> &all = records().messages[channelId];
        qsizetype oldest = all.size();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (string(all[i][u"id"]) == held.first().id()) {
                oldest = i;
                break;
            }
        QList<Message> page;
        for (qsizetype i = std::max<qsizetype>(0, oldest - chatBenchPage); i < oldest; ++i)
            page.append(Message(all[i].copy()));
        return page;
    }

    StateFixture fixture;
    std::unique_ptr<PlimorContext> context;
    FakeSeededAccount account;
    QString guildId;
    QString awayId;
    SeededChannel large;
    SeededChannel middle;
    SeededChannel small;
    // The page had no list of its own: a list made here was measured.
    bool standIn = false;

private:
    SeededChannel seed(const QString &name, int count)
    {
        SeededChannel made;
        made.count = count;
        made.id = string(records().addChannel(guildId, name)[u"id"]);
        const QStringList authors{account.friendId, account.userId, account.memberId, account.requesterId};
        QDateTime at(QDate(2026, 2, 2), QTime(8, 0), Qt::UTC);
        qsizetype author = 0;
        QString previousId;
        const int total = count + chatBenchReservePages * chatBenchPage;
        for (int index = 0; index < total; ++index) {
            // Runs of one to four messages by one author a minute or two
            // apart, and now and then a pause of hours: the history spans
            // weeks, with a day divider every few hundred rows.
            if (index % 3 == 0 || index % 7 == 0)
                author = (author + 1 + index % 2) % authors.size();
            at = at.addSecs(index % 97 == 0 ? 6 * 3600 : 40 + (index * 13) % 120);
            JsonMap record = records().addMessage(made.id, authors[author], chatBenchContent(index, account), at);
            if (index % 9 == 4 && !previousId.isEmpty())
                record.insert(u"reply_to"_s,
                              JsonMap{{u"id"_s, previousId},
                                      {u"author"_s, JsonMap{{u"id"_s, account.memberId}, {u"username"_s, u"member"_s}}},
                                      {u"content_preview"_s, u"the message answered, cut to one line"_s}});
            if (index % 6 == 1)
                record.insert(u"reactions"_s, JsonList{JsonMap{{u"emoji"_s, u"🔥"_s}, {u"count"_s, 3}, {u"me"_s, true}},
                                                       JsonMap{{u"emoji"_s, u"👀"_s}, {u"count"_s, 1}}});
            if (index % 11 == 3)
                record.insert(u"edited_at"_s, timestampText(at.addSecs(20)));
            previousId = string(record[u"id"]);
            if (index >= total - count)
                made.cached.append(Message(record.copy()));
        }
        made.newest = at;
        return made;
    }

    static QString timestampText(const QDateTime &at) { return at.toString(Qt::ISODateWithMs); }
};

std::unique_ptr<ChatBench> &chatBenchHolder()
{
    static std::unique_ptr<ChatBench> bench;
    return bench;
}

ChatBench &chatBench()
{
    std::unique_ptr<ChatBench> &bench = chatBenchHolder();
    if (!bench)
        bench = std::make_unique<ChatBench>();
    return *bench;
}

// Counts the row widgets a list builds: each enters its body as a child.
class RowBuildCounter : public QObject {
public:
    explicit RowBuildCounter(QWidget *body) : QObject(body) { body->installEventFilter(this); }
    int built = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType())
            ++built;
        return false;
    }
};

// A window of one size with the chat page in it, or, while the page has no
// list, a list of its own over the same state.
class ChatView {
public:
    ChatView(ChatBench &bench, QSize size) : _bench(bench)
    {
        _window.resize(size);
        auto *layout = new QVBoxLayout(&_window);
        layout->setContentsMargins(0, 0, 0, 0);
        _page = new ChatPage(*bench.context, false);
        layout->addWidget(_page);
        _window.show();
        bench.select(bench.small.id);
        if (!_page->findChild<ChatHistory *>()) {
            bench.standIn = true;
            delete _page;
            _page = nullptr;
            _own = new ChatHistory(*bench.context);
            layout->addWidget(_own);
        }
        ChatBench::settle();
    }

    // What a selection draws: the page, or the list standing in for it.
    QWidget *surface() const { return _own ? static_cast<QWidget *>(_own) : _page; }
    // The page builds a new list for each channel: found afresh each time.
    ChatHistory *history() const { return _own ? _own.data() : _page->findChild<ChatHistory *>(); }
    QScrollBar *bar() const { return history()->rows()->scrollArea()->verticalScrollBar(); }
    QWidget *viewport() const { return history()->rows()->scrollArea()->viewport(); }

    // Draws into one image kept across frames, as a window's backing store
    // is: a new image per frame would measure the allocator's page faults.
    void render(QWidget *widget)
    {
        if (_image.size() != widget->size())
            _image = QImage(widget->size(), QImage::Format_ARGB32_Premultiplied);
        widget->render(&_image);
        benchmark::DoNotOptimize(_image.constBits());
    }

    // The channel open at its newest end with its seeded messages listed,
    // asking for no older page until a run wants one.
    void open(SeededChannel &seeded)
    {
        _bench.select(_bench.awayId);
        _bench.select(seeded.id);
        _bench.refill(seeded);
        _bench.state().chat().historyExhausted().insert(seeded.id);
        _bench.state().notifyListeners();
        ChatBench::settle();
        history()->rows()->scrollToBottom();
        ChatBench::settle();
    }

private:
    ChatBench &_bench;
    QWidget _window;
    QPointer<ChatPage> _page;
    QPointer<ChatHistory> _own;
    QImage _image;
};

QString sizeName(QSize size)
{
    return size == chatBenchDesktop ? u"desktop"_s : u"phone"_s;
}

// The aims hold at 10 000 messages; the scroll step's at every size.
ChatAims aimsAtLarge(int count, ChatAims aims)
{
    return count == chatBenchLarge ? aims : ChatAims{};
}

// Repetitions of a run add their samples to one line.
void report(benchmark::State &run, ChatFigure figure)
{
    const double median = chatPercentile(figure.pixels, 0.5);
    run.SetIterationTime(median / 1e3);
    run.counters["work_ms"] = chatPercentile(figure.work, 0.5);
    run.counters["pixels_ms"] = median;
    run.counters["samples"] = double(figure.pixels.size());
    for (ChatFigure &line : chatTable())
        if (line.what == figure.what && line.size == figure.size && line.messages == figure.messages) {
            line.work.insert(line.work.end(), figure.work.begin(), figure.work.end());
            line.pixels.insert(line.pixels.end(), figure.pixels.begin(), figure.pixels.end());
            line.extra = figure.extra;
            return;
        }
    chatTable().push_back(std::move(figure));
}

// Times one change: `change` and the event loop's turn are its work, the
// render of `drawn` after them ends it with pixels.
template <typename Change>
void measure(ChatFigure &figure, ChatView &view, QWidget *drawn, Change change)
{
    QElapsedTimer timer;
    timer.start();
    change();
    ChatBench::settle();
    figure.work.push_back(elapsedMs(timer));
    view.render(drawn);
    figure.pixels.push_back(elapsedMs(timer));
}

// From the selection to the first picture of the page, drawn from the
// cache before the newest page comes back.
void channelOpen(benchmark::State &run, QSize size, int count)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    ChatFigure figure{u"channel open -> first pixels"_s, sizeName(size), count,
                      aimsAtLarge(count, {.pixels = chatBenchFrameMs})};
    int listed = 0;
    for (auto _ : run) {
        for (int pass = 0; pass < 10; ++pass) {
            bench.select(bench.awayId);
            bench.refill(seeded);
            ChatBench::settle();
            QElapsedTimer timer;
            timer.start();
            QCoro::Task<> selection = bench.state().chat().selectChannel(bench.channel(seeded.id));
            ChatBench::settle();
            figure.work.push_back(elapsedMs(timer));
            view.render(view.surface());
            figure.pixels.push_back(elapsedMs(timer));
            listed = std::max(listed, view.history() ? view.history()->rows()->rowCount() : 0);
            await(std::move(selection));
            ChatBench::settle();
        }
    }
    run.counters["rows_listed_first"] = listed;
    figure.extra = u"rows listed at first pixels: %1"_s.arg(listed);
    report(run, std::move(figure));
}

// From the newest end upwards, one step at a time: set the value, let the
// list build and drop rows, draw the view.
void scrollUp(benchmark::State &run, QSize size, int count, bool byPage)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    view.open(seeded);
    ChatHistory *history = view.history();
    auto *counter = new RowBuildCounter(history->rows()->scrollArea()->widget());
    QScrollBar *bar = view.bar();
    const int step = byPage ? view.viewport()->height() : 120;
    const int limit = byPage ? chatBenchStepLimit : chatBenchShortWalk;
    ChatFigure figure{byPage ? u"scroll up by a view"_s : u"scroll up by 120 px"_s, sizeName(size), count,
                      byPage ? ChatAims{} : ChatAims{.pixels = 8.0}};
    for (auto _ : run)
        for (int steps = 0; bar->value() > 0 && steps < limit; ++steps)
            measure(figure, view, view.viewport(), [&] { bar->setValue(std::max(0, bar->value() - step)); });
    const int live = history->rows()->liveRowCount();
    run.counters["rows_built"] = counter->built;
    run.counters["live_rows"] = live;
    figure.extra = u"built %1, live at end %2 of %3"_s.arg(counter->built).arg(live).arg(history->rows()->rowCount());
    report(run, std::move(figure));
}

void scrollStep(benchmark::State &run, QSize size, int count)
{
    scrollUp(run, size, count, false);
}

void scrollPage(benchmark::State &run, QSize size, int count)
{
    scrollUp(run, size, count, true);
}

// A change from the gateway while the view is at the newest end, until the
// view is drawn again.
void gatewayChange(benchmark::State &run, QSize size, int count, const QString &what,
                   const std::function<std::pair<QString, JsonMap>(ChatBench &, SeededChannel &, int)> &event,
                   ChatAims aims = {.work = 2.0, .pixels = chatBenchFrameMs})
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    view.open(seeded);
    ChatFigure figure{what, sizeName(size), count, aimsAtLarge(count, aims)};
    int index = 0;
    for (auto _ : run)
        for (int pass = 0; pass < 30; ++pass) {
            std::pair<QString, JsonMap> change = event(bench, seeded, index++);
            measure(figure, view, view.viewport(), [&] { bench.deliver(change.first, std::move(change.second)); });
        }
    report(run, std::move(figure));
}

void arrival(benchmark::State &run, QSize size, int count)
{
    gatewayChange(run, size, count, u"one arrival at the bottom"_s,
                  [](ChatBench &bench, SeededChannel &seeded, int at) {
                      return std::pair(u"MESSAGE_CREATE"_s, bench.arrival(seeded, at));
                  },
                  {.work = 1.5, .pixels = 8.0});
}

void edit(benchmark::State &run, QSize size, int count)
{
    gatewayChange(run, size, count, u"an edit of a shown message"_s,
                  [](ChatBench &bench, SeededChannel &seeded, int at) {
                      return std::pair(u"MESSAGE_UPDATE"_s, bench.edit(seeded, 2, at));
                  });
}

void reaction(benchmark::State &run, QSize size, int count)
{
    gatewayChange(run, size, count, u"a reaction on an old message"_s,
                  [](ChatBench &bench, SeededChannel &seeded, int at) {
                      return std::pair(u"REACTION_ADD"_s, bench.reaction(seeded, at));
                  });
}

// An older page of 50 put above the oldest row while the view is at the
// top: from the page's arrival in the state to the redrawn view.
void olderPage(benchmark::State &run, QSize size, int count)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    view.open(seeded);
    ChatHistory *history = view.history();
    ChatFigure figure{u"older page of 50"_s, sizeName(size), count, aimsAtLarge(count, {.work = 6.0})};
    QScrollBar *bar = view.bar();
    int grown = 0;
    for (auto _ : run) {
        for (int pass = 0; pass < chatBenchReservePages; ++pass) {
            // The oldest row: the list holds rows for the newest only until
            // the reader comes near the older ones.
            for (int steps = 0; steps < chatBenchStepLimit && (bar->value() > 0 || history->listedFrom() > 0);
                 ++steps) {
                bar->setValue(0);
                ChatBench::settle();
            }
            const QList<Message> page = bench.olderPage(seeded.id);
            const qsizetype before = history->keys().size();
            measure(figure, view, view.viewport(), [&] {
                bench.state().chat().mergeOlderPage(seeded.id, page);
                bench.state().notifyListeners();
            });
            grown += int(history->keys().size() - before);
        }
    }
    run.counters["rows_added"] = grown;
    figure.extra = u"rows added %1 in %2 pages"_s.arg(grown).arg(figure.pixels.size());
    report(run, std::move(figure));
}

QString overAims(const ChatFigure &figure)
{
    QStringList over;
    if (figure.aims.work && chatPercentile(figure.work, 0.5) > *figure.aims.work)
        over.append(u"work over %1 ms"_s.arg(*figure.aims.work));
    if (figure.aims.pixels && chatPercentile(figure.pixels, 0.5) > *figure.aims.pixels)
        over.append(u"pixels over %1 ms"_s.arg(*figure.aims.pixels));
    return over.isEmpty() ? QString() : u"  [%1]"_s.arg(over.join(u", "_s));
}

void printTable()
{
    std::printf("\nChat conversation, offscreen (ms; work, then to the next painted frame)\n");
    std::printf("measured: %s\n",
                chatBench().standIn ? "a list of its own (the page has none yet)" : "the chat page's own list");
    std::printf("%-32s %-8s %6s %8s %8s %8s %8s %8s %6s  %s\n", "what", "size", "msgs", "work", "work99", "pixels",
                "pixel99", "worst", "n", "notes");
    // The runs interleave: the table goes back to the order of the runs.
    static const QStringList order{u"channel open"_s, u"scroll up by 120"_s, u"scroll up by a view"_s, u"one arrival"_s,
                                   u"an edit"_s,      u"a reaction"_s,       u"older page"_s};
    const auto rank = [](const ChatFigure &figure) {
        const auto found = std::find_if(order.begin(), order.end(),
                                        [&figure](const QString &start) { return figure.what.startsWith(start); });
        return std::tuple(found - order.begin(), figure.size, figure.messages);
    };
    std::vector<ChatFigure> table = chatTable();
    std::sort(table.begin(), table.end(),
              [&rank](const ChatFigure &a, const ChatFigure &b) { return rank(a) < rank(b); });
    for (const ChatFigure &figure : table)
        std::printf("%-32s %-8s %6d %8.2f %8.2f %8.2f %8.2f %8.2f %6zu  %s%s\n", qPrintable(figure.what),
                    qPrintable(figure.size), figure.messages, chatPercentile(figure.work, 0.5),
                    chatPercentile(figure.work, 0.99), chatPercentile(figure.pixels, 0.5),
                    chatPercentile(figure.pixels, 0.99), chatPercentile(figure.pixels, 1.0), figure.pixels.size(),
                    qPrintable(figure.extra), qPrintable(overAims(figure)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    registerPlimorFonts();
    using Scenario = void (*)(benchmark::State &, QSize, int);
    struct Run {
        const char *name;
        Scenario scenario;
        // The phone's narrow rows matter to what lays text out.
        bool phone;
    };
    const Run runs[] = {
        {"channel_open", channelOpen, true},
        {"scroll_120px", scrollStep, true},
        {"scroll_page", scrollPage, false},
        {"arrival", arrival, false},
        {"edit", edit, false},
        {"reaction_old", reaction, false},
        {"older_page_50", olderPage, false},
    };
    for (const Run &entry : runs)
        for (const QSize size : {chatBenchDesktop, chatBenchPhone})
            for (const int count : {chatBenchSmall, chatBenchMiddle, chatBenchLarge}) {
                if (size == chatBenchPhone && !entry.phone)
                    continue;
                const Scenario scenario = entry.scenario;
                benchmark::RegisterBenchmark(
                    u"chat/%1/%2/%3"_s.arg(QLatin1StringView(entry.name), sizeName(size), QString::number(count))
                        .toStdString()
                        .c_str(),
                    [scenario, size, count](benchmark::State &run) { scenario(run, size, count); })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!chatTable().empty())
        printTable();
    chatBenchHolder().reset();
    return 0;
}
