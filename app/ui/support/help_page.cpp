/*
 * Shows the help page and the dialog that files a support request. One body area holds the ticket
 * list, an article or the article list, chosen from _tickets and _slug; a change to either goes
 * through rebuild() to showBody(), which swaps the view only when its key changes. Each view pairs
 * a load coroutine with a build function and hands both to AsyncContent. Searching works on the
 * articles already loaded, without a new request. The ticket dialog checks its fields, posts them
 * and closes itself through a callback.
 */
#include "ui/support/help_page.h"

#include "core/async/async.h"
#include "core/build_constants.h"
#include "core/json/readers.h"
#include "core/rules/help_pictures.h"
#include "core/rules/labels.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "data/repositories/help_repository.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/plimor_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/chat/plimor_markdown.h"
#include "ui/kit/brand/plimor_mascot_scene.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/page/async_content.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/support/feedback_dialog.h"
#include "ui/support/ticket_conversation.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t helpLearnGlyph = 59685;
constexpr char32_t helpTicketGlyph = 59698;
constexpr char32_t helpSubmitGlyph = 59715;
constexpr char32_t helpSearchGlyph = 59719;
constexpr char32_t helpArticleGlyph = 59689;
constexpr char32_t helpChevronGlyph = 59663;
constexpr char32_t helpBackGlyph = 59650;

// Returns a shared pointer so that a coroutine holding it keeps the api alive across its await,
// even if the state lets go of it meanwhile. Without a state or an api it throws, so callers never
// have to test for null.
std::shared_ptr<HttpApi> helpApi(PlimorContext *context)
{
    PlimorState *state = context->app();
    if (!state || !state->services().api)
        throw std::runtime_error("signed out");
    return state->services().api;
}

QString languageOf(PlimorContext &context)
{
    PlimorState *state = context.app();
    return state ? state->texts().language() : u"en"_s;
}

// The hero's box: the secondary colour at a tenth, rounded.
class HeroBox : public QWidget {
public:
    HeroBox(PlimorContext &context) : _context(context) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A copy of the theme's colour, so the alpha set next does not reach the theme.
        QColor fill = _context.colors().secondary;
        fill.setAlphaF(0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
    }

private:
    PlimorContext &_context;
};

// The pictures of a help text: what the help rule lets load, judged on the
// address as written; anything else shows its alternative text.
MarkdownDocument::PictureRule helpPictureRule(PlimorContext &context)
{
    PlimorState *state = context.app();
    // The service address is read once, when the rule is made, and the rule keeps its own copy.
    // Without an api it is empty.
    const QString origin = state && state->services().api ? state->services().api->baseUrl() : QString();
    return [origin](const MarkdownNode &image) -> std::optional<QString> {
        // Nodes of other kinds get no address from this rule.
        if (image.kind != MarkdownNode::Kind::image)
            return std::nullopt;
        return helpPictureUrl(image.target, build::helpHost, origin);
    };
}

} // namespace

void showHelpPictures(PlimorContext &context, PlimorMarkdown *text)
{
    // As wide as a reading column, and short enough that the text around a
    // picture stays in view.
    text->showWrittenPictures(helpPictureRule(context), QSize(560, 360), build::helpHost);
}

HelpPage::HelpPage(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(u"help-page"_s);
    PlimorState *state = _context.app();
    // The page keeps its own share of the api because the repository is made from a plain
    // reference to it. Both are settled here for the page's lifetime: a page made without an api
    // has no repository, and its article loads fail as signed out. Tickets and article feedback
    // ask helpApi() at each call instead.
    _api = state ? state->services().api : nullptr;
    if (_api)
        _repository = std::make_unique<HelpRepository>(*_api, u"site"_s);
    // The handlers below hold the page through this pointer and test it first, since it turns null
    // when the page is destroyed.
    QPointer<HelpPage> self(this);
    PlimorContext *plimor = &_context;
    auto *learn = new PButton(
        _context, u"learn"_s,
        [plimor] {
            if (PlimorState *app = plimor->app())
                app->navigation().open(u"learn"_s);
        },
        PGlyph::line(helpLearnGlyph));
    learn->setObjectName(u"help-learn"_s);
    // One button goes both ways: it flips the current view, so a second press leaves the tickets
    // again.
    auto *tickets = new PButton(
        _context, u"tickets"_s,
        [self] {
            if (self)
                self->setTicketView(!self->_tickets);
        },
        PGlyph::line(helpTicketGlyph), true);
    tickets->setObjectName(u"help-tickets"_s);
    auto *submit = new PButton(
        _context, u"submitRequest"_s,
        [self, plimor] {
            if (self)
                runInBackground(ticketDialog(self.data(), plimor), u"ticketDialog"_s);
        },
        PGlyph::line(helpSubmitGlyph));
    submit->setObjectName(u"help-submit-request"_s);

    const PlimorTheme &theme = _context.theme();
    _hero = new HeroBox(_context);
    _hero->setObjectName(u"help-hero"_s);
    QLabel *headline =
        plainLabel(_context, _context.t(u"helpHero"_s), theme.text.headlineSmall, _context.colors().onSurface);
    headline->setWordWrap(true);
    QLabel *heroBody =
        plainLabel(_context, _context.t(u"helpHeroBody"_s), theme.text.bodyMedium, _context.colors().onSurfaceVariant);
    heroBody->setWordWrap(true);
    auto *mascot = new PlimorMascotScene(_context, u"orvane-hero"_s, u"happy"_s, 130);
    layout::Row{layout::Expanded{layout::Column{headline, layout::Space{6}, heroBody}.emerge()}, mascot}
        .spacing(16)
        .padding(QMargins(28, 22, 28, 22))
        .attachTo(_hero);

    _search = new QLineEdit;
    _search->setObjectName(u"help-search"_s);
    _search->setPlaceholderText(_context.t(u"helpSearch"_s));
    _search->setAccessibleName(_context.t(u"helpSearch"_s));
    applyFieldStyle(_search, _context);
    // Typing goes through rebuild(), which finds the same key and only filters the list again. In
    // the ticket or article view it changes nothing on screen, but the text counts once the list
    // is back.
    connect(_search, &QLineEdit::textChanged, this, [self] {
        if (self)
            self->rebuild();
    });
    auto *searchRow = layout::Row{new GlyphView(PGlyph::line(helpSearchGlyph), 18, _context.colors().onSurfaceVariant),
                                  layout::Expanded{_search}}
                          .spacing(8)
                          .emerge();

    // The body keeps this one layout for good; showBody() replaces only what is in it.
    _body = new QWidget;
    _body->setObjectName(u"help-body"_s);
    new QVBoxLayout(_body);
    _body->layout()->setContentsMargins(0, 0, 0, 0);

    PageFrame::Options options;
    options.subtitle = u"helpHeadline"_s;
    options.actions = {learn, tickets, submit};
    options.children = {_hero, searchRow, _body};
    auto *frame = new PageFrame(_context, u"help"_s, options);
    frame->setObjectName(u"help-frame"_s);
    layout::Column{layout::Expanded{frame}}.attachTo(this);
    // Comes last because it uses the hero and the body, which must exist by then.
    rebuild();
}

// Defined here, where the repository's header is included, because destroying the owned repository
// needs its complete type.
HelpPage::~HelpPage() = default;

// An empty slug means the article list. The slug is stored before the rebuild, which reads it to
// choose the view.
void HelpPage::selectArticle(std::optional<QString> slug)
{
    _slug = std::move(slug);
    rebuild();
}

// The slug is left as it was, so turning the tickets off again returns to the article that was
// open, if there was one.
void HelpPage::setTicketView(bool on)
{
    _tickets = on;
    rebuild();
}

void HelpPage::rebuild()
{
    PlimorState *state = _context.app();
    // The request to open the reports is cleared before the timer is set, so it is used up once:
    // another rebuild before the timer fires, such as a keystroke in the search field, does not
    // queue a second dialog.
    if (state && state->notifications().openReportsOnHelp()) {
        state->notifications().clearOpenReportsOnHelp();
        QPointer<HelpPage> self(this);
        PlimorContext *plimor = &_context;
        // After the frame: the page is on screen when the panel opens over it.
        QTimer::singleShot(0, this, [self, plimor] {
            // The page may have been hidden or destroyed between the rebuild and this turn of the
            // event loop; then no dialog opens.
            if (self && self->isVisible())
                runInBackground(feedbackDialog(self.data(), plimor), u"feedbackDialog"_s);
        });
    }
    _hero->setVisible(!_tickets && !_slug);
    showBody();
}

void HelpPage::showBody()
{
    // Names the view that should be on screen, with tickets ahead of an open article. The slug
    // "voice" gives "article:voice", and the list in English gives "list:en", so a rebuild after a
    // language change makes a new list.
    const QString key = _tickets ? u"tickets"_s : (_slug ? u"article:"_s + *_slug : u"list:"_s + languageOf(_context));
    if (key == _shownKey) {
        // The same key keeps the view and what it has loaded. Only the list has something to
        // refresh, namely its filter.
        if (!_tickets && !_slug)
            fillArticles();
        return;
    }
    _shownKey = key;
    // The old view goes before the new one is added, so the body does not show two at once.
    retireChildren(_body);
    QWidget *view = _tickets ? ticketList() : (_slug ? articleView(*_slug) : articleList());
    _body->layout()->addWidget(view);
}

// Filters by title and groups what is left, keeping the order in which categories first appear.
// Articles with categories A, B, A become group A with the first and third, then group B with the
// second. An empty search matches every title, and a category with no match gets no heading.
QList<std::pair<QString, QList<JsonMap>>>
HelpPage::groupedArticles(const PlimorContext &context, const QList<JsonMap> &articles, const QString &search)
{
    const QString needle = search.toLower();
    QList<std::pair<QString, QList<JsonMap>>> groups;
    // Holds the raw category of each group at the same index as in groups, so both must be
    // appended together. Matching on the raw value keeps two categories apart even when their
    // headings read the same.
    QStringList order;
    const Translate translate = [&context](const QString &key) { return context.t(key); };
    for (const JsonMap &article : articles) {
        if (!string(article[u"title"]).toLower().contains(needle))
            continue;
        // Grouped by the category as sent; articles without one stand under
        // the fallback heading with their tiles.
        const QString category = string(article[u"category"]);
        const qsizetype at = order.indexOf(category);
        if (at >= 0) {
            groups[at].second.append(article);
            continue;
        }
        // A category such as "billing" is looked up as "helpCategory_billing". An empty one skips
        // the lookup, which would otherwise ask for a key with no ending.
        const QString heading = category.isEmpty() ? context.t(u"serverOtherCategory"_s)
                                                   : translatedServerLabel(translate, u"helpCategory_"_s + category,
                                                                           u"serverOtherCategory"_s);
        order.append(category);
        groups.append({heading, {article}});
    }
    return groups;
}

QWidget *HelpPage::articleList()
{
    // Drops the earlier articles, so that a search typed while the new list loads finds nothing to
    // fill and returns early in fillArticles().
    _articles.reset();
    QPointer<HelpPage> self(this);
    HelpRepository *repository = _repository.get();
    // Read now, so the request uses the language that the view's key was made from.
    const QString language = languageOf(_context);
    auto load = [repository, language]() -> QCoro::Task<QList<JsonMap>> {
        if (!repository)
            throw std::runtime_error("signed out");
        co_return co_await repository->articles(language);
    };
    auto build = [self](const QList<JsonMap> &articles) -> QWidget * {
        auto *column = new QWidget;
        column->setObjectName(u"help-articles"_s);
        new QVBoxLayout(column);
        column->layout()->setContentsMargins(0, 0, 0, 0);
        if (self) {
            // fillArticles() needs both the articles and the column, so they are set together. The
            // articles are kept whole, which lets a later search start from all of them.
            self->_articles = articles;
            self->_articleColumn = column;
            // The tiles are added on the next turn of the event loop, once build has returned the
            // column, and with the search text as it stands then. The page is the timer's context,
            // so nothing runs after it is gone.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->fillArticles();
            });
        }
        return column;
    };
    auto *loader = AsyncContent::create(_context, load, build, true);
    loader->setObjectName(u"help-articles-loader"_s);
    return loader;
}

void HelpPage::fillArticles()
{
    // A search can arrive before the first load has finished; there is nothing to fill then, and
    // the timer set in build does it later.
    if (!_articleColumn || !_articles)
        return;
    // Each call starts from an empty column, or every keystroke would add the tiles once more.
    retireChildren(_articleColumn);
    auto *column = static_cast<QVBoxLayout *>(_articleColumn->layout());
    const PlimorTheme &theme = _context.theme();
    QPointer<HelpPage> self(this);
    // The filter yields new groups and leaves _articles untouched, so shortening the search brings
    // tiles back without a request.
    for (const auto &[heading, articles] : groupedArticles(_context, *_articles, _search->text())) {
        QLabel *title = plainLabel(_context, heading, theme.text.titleMedium, _context.colors().onSurface);
        title->setObjectName(u"help-category"_s);
        auto *headingBox = layout::Column{title}.padding(QMargins(0, 9, 0, 12)).emerge();
        column->addWidget(headingBox);
        for (const JsonMap &article : articles) {
            // Copied for the tap handler, which runs long after this loop's article is gone.
            const QString slug = string(article[u"slug"]);
            auto *tile = new PlimorTile(
                _context, string(article[u"title"]),
                PlimorTile::Options{
                    .subtitle = string(article[u"summary"]),
                    .leading = new GlyphView(PGlyph::line(helpArticleGlyph), 21, _context.colors().secondary),
                    .trailing = new GlyphView(PGlyph::line(helpChevronGlyph), 16, _context.colors().onSurfaceVariant),
                    .onTap = [self, slug] {
                        if (self)
                            self->selectArticle(slug);
                    }});
            tile->setObjectName(u"help-article-"_s + slug);
            column->addWidget(new Panel(_context, tile, 2));
            column->addSpacing(10);
        }
    }
}

QWidget *HelpPage::articleView(const QString &slug)
{
    QPointer<HelpPage> self(this);
    // Going back changes the key, so the list is built and loaded again. The search field lies
    // outside the body and keeps its text, so the list returns filtered as before.
    auto *back = new PButton(
        _context, u"back"_s,
        [self] {
            if (self)
                self->selectArticle(std::nullopt);
        },
        PGlyph::line(helpBackGlyph), true);
    back->setObjectName(u"help-back"_s);
    HelpRepository *repository = _repository.get();
    const QString language = languageOf(_context);
    auto load = [repository, slug, language]() -> QCoro::Task<JsonMap> {
        if (!repository)
            throw std::runtime_error("signed out");
        co_return co_await repository->article(slug, language);
    };
    PlimorContext *plimor = &_context;
    auto build = [plimor, slug](const JsonMap &article) -> QWidget * {
        PlimorContext &context = *plimor;
        // A bundled article is marked with a tag, and its two answer buttons are disabled further
        // down.
        const bool bundled = string(article[u"source"]) == u"bundled";
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        if (bundled) {
            auto *tag = new Tag(context, context.t(u"bundledHelp"_s), context.colors().secondary);
            tag->setObjectName(u"help-bundled"_s);
            layout->addWidget(layout::Row{tag, layout::Stretch{}}.emerge());
        }
        QLabel *title =
            plainLabel(context, string(article[u"title"]), context.theme().text.titleLarge, context.colors().onSurface);
        title->setObjectName(u"help-article-title"_s);
        title->setWordWrap(true);
        layout->addWidget(title);
        const QString body = string(article[u"body_md"]);
        auto *markdown = new PlimorMarkdown(context, body, u"help:"_s + slug, QString());
        markdown->setObjectName(u"help-article-body"_s);
        showHelpPictures(context, markdown);
        layout->addWidget(markdown);
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
        QLabel *helpful =
            plainLabel(context, context.t(u"helpful"_s), context.theme().text.bodyMedium, context.colors().onSurface);
        QPointer<QWidget> owner(column);
        // Makes the press handler for one answer: answer(true) posts "helpful" as true,
        // answer(false) as false. The handler holds copies of the slug and the answer, so it does
        // not depend on this build call.
        const auto answer = [plimor, owner, slug](bool yes) {
            return [plimor, owner, slug, yes] {
                runInBackground(perform(
                                    owner.data(), plimor,
                                    [plimor, slug, yes]() -> QCoro::Task<> {
                                        // Fetched at the press, so an answer given after the
                                        // session has ended throws here and no request is made.
                                        const std::shared_ptr<HttpApi> api = helpApi(plimor);
                                        JsonMap helpfulBody{{u"helpful"_s, yes}};
                                        co_await api->request(HttpMethod::Post,
                                                              apiPathOf(u"help"_s, u"articles"_s, slug, u"feedback"_s),
                                                              Json(helpfulBody));
                                    },
                                    true),
                                u"help feedback"_s);
            };
        };
        auto *yes = new PButton(context, u"yes"_s, answer(true), std::nullopt, true);
        yes->setObjectName(u"help-yes"_s);
        auto *no = new PButton(context, u"no"_s, answer(false), std::nullopt, true);
        no->setObjectName(u"help-no"_s);
        yes->setEnabled(!bundled);
        no->setEnabled(!bundled);
        layout->addWidget(layout::Row{helpful, layout::Space{12}, yes, no, layout::Stretch{}}.spacing(8).emerge());
        auto *panel = new Panel(context, column, 18);
        panel->setObjectName(u"help-article"_s);
        return panel;
    };
    auto *loader = AsyncContent::create(_context, load, build);
    loader->setObjectName(u"help-article-loader"_s);
    // The back button stands outside the loader, so it is there while the article loads and also
    // when loading fails.
    return layout::Column{layout::Row{back, layout::Stretch{}}, layout::Space{12}, loader}.emerge();
}

// An empty status shows as a dash. Otherwise "open" is looked up as "adminState_open", with
// serverOtherStatus as the fallback.
QString HelpPage::ticketStatusText(const PlimorContext &context, const QString &status)
{
    if (status.isEmpty())
        return u"\u2014"_s;
    const Translate translate = [&context](const QString &key) { return context.t(key); };
    return translatedServerLabel(translate, u"adminState_"_s + status, u"serverOtherStatus"_s);
}

QWidget *HelpPage::ticketList()
{
    PlimorContext *plimor = &_context;
    QPointer<HelpPage> self(this);
    // Tickets go straight through the api and not the repository. A missing session throws inside
    // the coroutine, so it reaches the loader as a failed load.
    auto load = [plimor]() -> QCoro::Task<JsonList> {
        const std::shared_ptr<HttpApi> api = helpApi(plimor);
        const Json reply = co_await api->request(HttpMethod::Get, u"/help/tickets"_s);
        // A reply that is not a list counts as no tickets, so build gets a list in either case.
        co_return reply.isList() ? *reply.asList() : JsonList();
    };
    auto build = [plimor, self](const JsonList &tickets) -> QWidget * {
        PlimorContext &context = *plimor;
        auto *column = new QWidget;
        column->setObjectName(u"help-ticket-list"_s);
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        for (const Json &value : tickets) {
            const JsonMap ticket = object(value);
            const QString status = string(ticket[u"status"]);
            const QString subtitle = ticketStatusText(context, status);
            auto *tile = new PlimorTile(
                context, string(ticket[u"subject"]),
                PlimorTile::Options{
                    .subtitle = subtitle,
                    .leading = new GlyphView(PGlyph::line(helpTicketGlyph), 20, context.colors().secondary),
                    .onTap = [plimor, self, ticket] {
                        if (self)
                            runInBackground(ticketConversation(self.data(), plimor, ticket), u"ticketConversation"_s);
                    }});
            tile->setObjectName(u"help-ticket-"_s + string(ticket[u"id"]));
            layout->addWidget(tile);
        }
        return column;
    };
    auto *loader = AsyncContent::create(_context, load, build, true);
    loader->setObjectName(u"help-tickets-loader"_s);
    return loader;
}

// Pairs each category code with a text key, for example "billing" with "receipts". The list is
// built on the first call and kept, so the returned reference stays valid.
const QList<std::pair<QString, QString>> &TicketDialog::categories()
{
    static const QList<std::pair<QString, QString>> list{{u"account"_s, u"myAccount"_s},
                                                         {u"voice"_s, u"voice"_s},
                                                         {u"billing"_s, u"receipts"_s},
                                                         {u"safety"_s, u"safety"_s},
                                                         {u"other"_s, u"other"_s}};
    return list;
}

TicketDialog::TicketDialog(PlimorContext &context, std::function<void()> close, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _close(std::move(close))
{
    setObjectName(u"ticket-dialog"_s);
    setFixedWidth(450);
    QPointer<TicketDialog> self(this);
    PlimorContext *plimor = &_context;
    PField::Options subjectOptions;
    // Stays silent until _marked is set by a failed attempt to send, so a freshly opened form does
    // not complain about fields nobody has filled in yet. The message field uses the same
    // validator.
    subjectOptions.validator = [self, plimor](const QString &text) -> std::optional<QString> {
        if (self && self->_marked && text.trimmed().isEmpty())
            return plimor->t(u"required"_s);
        return std::nullopt;
    };
    _subject = new PField(_context, u"subject"_s, QString(), subjectOptions);
    _subject->setObjectName(u"ticket-subject"_s);
    auto *category = new ChoiceRow(_context, u"category"_s, _category, categories(), [self](const QString &code) {
        if (self)
            self->_category = code;
    });
    category->setObjectName(u"ticket-category"_s);
    PField::Options messageOptions;
    messageOptions.lines = 5;
    messageOptions.validator = subjectOptions.validator;
    _message = new PField(_context, u"message"_s, QString(), messageOptions);
    _message->setObjectName(u"ticket-message"_s);
    layout::Column{_subject, category, _message}.spacing(10).attachTo(this);
}

// Posts the ticket, then shows a toast and closes the dialog. If the request throws, neither
// happens and the form keeps its text.
QCoro::Task<> TicketDialog::send()
{
    // The dialog can be closed while the request runs. What is needed after the await is therefore
    // held in locals, and members are reached only through this pointer.
    QPointer<TicketDialog> self(this);
    PlimorContext *context = &_context;
    const QString subject = _subject->text();
    const QString message = _message->text();
    // Trimming is only for this test: a subject of two spaces counts as empty, while " Hello" is
    // sent with its space.
    if (subject.trimmed().isEmpty() || message.trimmed().isEmpty()) {
        // Nothing leaves, so nothing is reported as sent: the empty field
        // says what is missing and the dialog stays.
        _marked = true;
        // The mark must already be set, or the validators would still accept the empty fields.
        // Focus then goes to the first empty one: the subject when both are empty.
        _subject->validate();
        _message->validate();
        (subject.trimmed().isEmpty() ? _subject : _message)->editor()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    JsonMap body{{u"subject"_s, subject}, {u"body"_s, message}, {u"category"_s, _category}};
    const std::shared_ptr<HttpApi> api = helpApi(context);
    co_await api->request(HttpMethod::Post, u"/help/tickets"_s, Json(body));
    // The ticket has gone out at this point, but with the form destroyed there is nothing left to
    // show a toast on or to close.
    if (!self)
        co_return;
    // The toast comes before the close because it is shown on this widget, which belongs to the
    // dialog that _close shuts.
    showPToast(self, *context, context->t(u"saved"_s));
    if (self->_close)
        self->_close();
}

QCoro::Task<> ticketDialog(QPointer<QWidget> context, PlimorContext *plimor)
{
    if (!context || !plimor)
        co_return;
    const DialogBuilder builder = [plimor](DialogRoute &route) -> QWidget * {
        // Both Cancel and the form's close callback may run after the route is gone, so they hold
        // it through a guarded pointer.
        QPointer<DialogRoute> dialog(&route);
        auto *form = new TicketDialog(*plimor, [dialog] {
            if (dialog)
                dialog->close();
        });
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The scroll area takes ownership of the form. The form is fixed at 450 wide and the area
        // is at least 470, which leaves 20 pixels beside it.
        scroll->setWidget(form);
        scroll->setMinimumWidth(470);
        scroll->setMinimumHeight(360);
        QPointer<TicketDialog> ticket(form);
        auto *cancel = new PButton(
            *plimor, u"cancel"_s,
            [dialog] {
                if (dialog)
                    dialog->close();
            },
            std::nullopt, true);
        cancel->setObjectName(u"ticket-cancel"_s);
        auto *send = new PButton(*plimor, u"send"_s);
        // The press returns a task that lasts until perform has finished with send(), so the
        // button can follow the whole request.
        send->setOnPressedAsync([ticket, plimor]() -> QCoro::Task<> {
            if (!ticket)
                co_return;
            // The form is tested again inside the action, because perform decides when it runs and
            // the form may have gone by then.
            const ActionFactory action = [ticket]() -> QCoro::Task<> {
                if (ticket)
                    co_await ticket->send();
            };
            co_await perform(ticket.data(), plimor, action);
        });
        send->setObjectName(u"ticket-send"_s);
        return alertDialog(*plimor, plimor->t(u"submitRequest"_s), scroll, {cancel, send});
    };
    co_await plimorDialog(context, plimor, builder);
}

} // namespace plimor

#include "moc_help_page.cpp"
