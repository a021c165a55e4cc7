// The conversation as a reader meets it, offscreen over the service double:
// opening a channel whose cache holds 10 000 varied messages (and one of 50)
// until the first picture of the page, scrolling up from the newest end by
// 120 px and by whole views, one arrival at the bottom and one older page of
// 50 put above. Every figure is taken per operation and ends with pixels:
// the change, the event loop's turn and a render into an image. The page's
// own list is measured when the page has one; until then a list made here
// over the same state stands in for it.
//
// Aims, reported and never enforced: a frame (16 ms) to pixels at both
// sizes, every scroll step within a frame, and as many live rows after a
// walk through 10 000 messages as after one through 50.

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
#include "ui/chat/history_items.h"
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
#include <memory>
#include <vector>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int chatBenchLarge = 10000;
constexpr int chatBenchSmall = 50;
// Older pages the double holds beyond what the cache is seeded with.
constexpr int chatBenchReservePages = 12;
constexpr int chatBenchPage = 50;
constexpr double chatBenchFrameMs = 16.0;
constexpr int chatBenchStepLimit = 60000;
const QSize chatBenchDesktop(1280, 800);
const QSize chatBenchPhone(390, 800);

// One line of the closing table.
struct ChatFigure {
    QString what;
    QString size;
    int messages = 0;
    std::vector<double> samples;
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

    SeededChannel &seeded(int count) { return count == chatBenchLarge ? large : small; }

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

void report(benchmark::State &run, ChatFigure figure)
{
    const double median = chatPercentile(figure.samples, 0.5);
    run.SetIterationTime(median / 1e3);
    run.counters["median_ms"] = median;
    run.counters["p99_ms"] = chatPercentile(figure.samples, 0.99);
    run.counters["worst_ms"] = chatPercentile(figure.samples, 1.0);
    run.counters["samples"] = double(figure.samples.size());
    chatTable().push_back(std::move(figure));
}

// From the selection to the first picture of the page (drawn from the
// cache, before the newest page comes back), and to the picture once that
// page has come back from the double over the loopback.
void selectToPixels(benchmark::State &run, QSize size, int count)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    ChatFigure first{u"select -> first pixels"_s, sizeName(size), count, {}, {}};
    ChatFigure settled{u"select -> pixels, page fetched"_s, sizeName(size), count, {}, {}};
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
            view.render(view.surface());
            first.samples.push_back(elapsedMs(timer));
            listed = std::max(listed, view.history() ? int(view.history()->keys().size()) : 0);
            await(std::move(selection));
            ChatBench::settle();
            view.render(view.surface());
            settled.samples.push_back(elapsedMs(timer));
        }
    }
    run.counters["rows_listed_first"] = listed;
    first.extra = u"rows listed at first pixels: %1"_s.arg(listed);
    settled.extra = u"includes the double's reply"_s;
    report(run, std::move(first));
    chatTable().push_back(std::move(settled));
}

// From the newest end up to the oldest, one step at a time: set the value,
// let the list build and drop rows, draw the view.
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
    // Where a step's time goes: the list placing and building rows as the
    // value changes, the event loop's turn, and drawing the view.
    std::vector<double> phases[3];
    ChatFigure figure{byPage ? u"scroll up by a view"_s : u"scroll up by 120 px"_s, sizeName(size), count, {}, {}};
    for (auto _ : run) {
        for (int steps = 0; bar->value() > 0 && steps < chatBenchStepLimit; ++steps) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(std::max(0, bar->value() - step));
            const double moved = elapsedMs(timer);
            ChatBench::settle();
            const double handled = elapsedMs(timer);
            view.render(view.viewport());
            figure.samples.push_back(elapsedMs(timer));
            phases[0].push_back(moved);
            phases[1].push_back(handled - moved);
            phases[2].push_back(figure.samples.back() - handled);
        }
    }
    const int live = history->rows()->liveRowCount();
    run.counters["rows_built"] = counter->built;
    run.counters["live_rows"] = live;
    figure.extra = u"built %1, live at end %2 of %3; median move/events/draw %4/%5/%6"_s.arg(counter->built)
                       .arg(live)
                       .arg(history->rows()->rowCount())
                       .arg(chatPercentile(phases[0], 0.5), 0, 'f', 2)
                       .arg(chatPercentile(phases[1], 0.5), 0, 'f', 2)
                       .arg(chatPercentile(phases[2], 0.5), 0, 'f', 2);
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

// What any change of the open channel costs before a row is touched: the
// list's items made from every message, and every record encoded once more
// for the revision that tells an edited row (the list's own refresh does
// both over the whole history at each change).
ChatFigure wholeListShare(ChatBench &bench, const SeededChannel &seeded)
{
    const QList<Message> messages = bench.state().chat().messages(seeded.id);
    ChatFigure figure{u"  of which items + revisions"_s, u"-"_s, int(messages.size()), {}, {}};
    std::vector<double> items;
    std::vector<double> revisions;
    for (int pass = 0; pass < 10; ++pass) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<HistoryItem> made = historyItems(messages, {});
        items.push_back(elapsedMs(timer));
        timer.start();
        size_t hash = 0;
        for (const HistoryItem &item : made)
            if (item.message)
                hash = qHashMulti(hash, encodeJson(item.message->record()));
        benchmark::DoNotOptimize(hash);
        revisions.push_back(elapsedMs(timer));
        figure.samples.push_back(items.back() + revisions.back());
    }
    figure.extra = u"median items %1, revisions %2"_s.arg(chatPercentile(items, 0.5), 0, 'f', 2)
                       .arg(chatPercentile(revisions, 0.5), 0, 'f', 2);
    return figure;
}

// A new message from the gateway while the view is at the newest end,
// until its row is drawn.
void arrival(benchmark::State &run, QSize size, int count)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    view.open(seeded);
    ChatFigure figure{u"one arrival at the bottom"_s, sizeName(size), count, {}, {}};
    int shown = 0;
    int index = 0;
    for (auto _ : run) {
        for (int pass = 0; pass < 30; ++pass) {
            const JsonMap record = bench.arrival(seeded, index++);
            QElapsedTimer timer;
            timer.start();
            bench.state()._gateway(JsonMap{{u"t"_s, u"MESSAGE_CREATE"_s}, {u"d"_s, record}});
            bench.fixture.clock->advance(Milliseconds(0));
            ChatBench::settle();
            view.render(view.viewport());
            figure.samples.push_back(elapsedMs(timer));
            if (view.history()->rows()->liveRowFor(string(record[u"id"])))
                ++shown;
        }
    }
    run.counters["arrivals_drawn"] = shown;
    figure.extra = u"%1 of %2 drawn at once"_s.arg(shown).arg(figure.samples.size());
    report(run, std::move(figure));
    chatTable().push_back(wholeListShare(bench, seeded));
}

// An older page of 50 put above the oldest row while the view is at the
// top: from the page's arrival in the state to the redrawn view. Then the
// same page asked for by the list itself at the top, through the double.
void olderPage(benchmark::State &run, QSize size, int count)
{
    ChatBench &bench = chatBench();
    SeededChannel &seeded = bench.seeded(count);
    ChatView view(bench, size);
    view.open(seeded);
    ChatHistory *history = view.history();
    ChatFigure figure{u"older page of 50 -> pixels"_s, sizeName(size), count, {}, {}};
    ChatFigure asked{u"top reached -> older page drawn"_s, sizeName(size), count, {}, {}};
    QScrollBar *bar = view.bar();
    int grown = 0;
    for (auto _ : run) {
        for (int pass = 0; pass < chatBenchReservePages / 2; ++pass) {
            bar->setValue(0);
            ChatBench::settle();
            const QList<Message> page = bench.olderPage(seeded.id);
            const qsizetype before = history->keys().size();
            QElapsedTimer timer;
            timer.start();
            bench.state().chat().mergeOlderPage(seeded.id, page);
            bench.state().notifyListeners();
            ChatBench::settle();
            view.render(view.viewport());
            figure.samples.push_back(elapsedMs(timer));
            grown += int(history->keys().size() - before);
        }
        bench.state().chat().historyExhausted().remove(seeded.id);
        for (int pass = 0; pass < chatBenchReservePages / 2 - 1; ++pass) {
            bar->setValue(bar->maximum() / 2);
            ChatBench::settle();
            const qsizetype before = history->keys().size();
            QElapsedTimer timer;
            timer.start();
            bar->setValue(0);
            if (!spinUntil([&] { return history->keys().size() >= before + chatBenchPage; }))
                break;
            ChatBench::settle();
            view.render(view.viewport());
            asked.samples.push_back(elapsedMs(timer));
        }
    }
    run.counters["rows_added"] = grown;
    figure.extra = u"rows added %1 in %2 pages"_s.arg(grown).arg(figure.samples.size());
    asked.extra = u"includes the double's reply"_s;
    report(run, std::move(figure));
    chatTable().push_back(std::move(asked));
}

void printTable()
{
    std::printf("\nChat conversation, offscreen (ms; aim %.0f ms a frame)\n", chatBenchFrameMs);
    std::printf("measured: %s\n",
                chatBench().standIn ? "a list of its own (the page has none yet)" : "the chat page's own list");
    std::printf("%-38s %-8s %6s %8s %8s %8s %6s  %s\n", "what", "size", "msgs", "median", "p99", "worst", "n", "notes");
    for (const ChatFigure &figure : chatTable()) {
        const double worst = chatPercentile(figure.samples, 1.0);
        const bool network = figure.extra.contains(u"double's reply"_s) || figure.what.startsWith(u"  "_s);
        std::printf("%-38s %-8s %6d %8.2f %8.2f %8.2f %6zu  %s%s\n", qPrintable(figure.what), qPrintable(figure.size),
                    figure.messages, chatPercentile(figure.samples, 0.5), chatPercentile(figure.samples, 0.99), worst,
                    figure.samples.size(), qPrintable(figure.extra),
                    network || worst <= chatBenchFrameMs ? "" : "  [over a frame]");
    }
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
    const std::pair<const char *, Scenario> scenarios[] = {
        {"select_to_pixels", selectToPixels}, {"scroll_120px", scrollStep},
        {"scroll_page", scrollPage},          {"arrival", arrival},
        {"older_page_50", olderPage},
    };
    for (const auto &[name, scenario] : scenarios)
        for (const QSize size : {chatBenchDesktop, chatBenchPhone})
            for (const int count : {chatBenchSmall, chatBenchLarge})
                benchmark::RegisterBenchmark(
                    u"chat/%1/%2/%3"_s.arg(QLatin1StringView(name), sizeName(size), QString::number(count))
                        .toStdString()
                        .c_str(),
                    [scenario, size, count](benchmark::State &run) { scenario(run, size, count); })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!chatTable().empty())
        printTable();
    chatBenchHolder().reset();
    return 0;
}
