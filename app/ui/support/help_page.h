#pragma once

#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLineEdit;

namespace plimor {

class AsyncContent;
class HelpRepository;
class HttpApi;
class PButton;
class PField;
class PlimorContext;
class PlimorMarkdown;

// Lets a help article's or a ticket message's own pictures show in their
// place: from the help centre's host over https or from the service, judged
// after resolving; any other keeps its alternative text.
void showHelpPictures(PlimorContext &context, PlimorMarkdown *text);

// The help centre: its articles searched by title and grouped by category,
// one article with a helpful-or-not answer, the user's support tickets and a
// new ticket.
class HelpPage : public QWidget {
    Q_OBJECT

public:
    explicit HelpPage(PlimorContext &context, QWidget *parent = nullptr);
    ~HelpPage() override;

    QLineEdit *searchField() const { return _search; }
    const std::optional<QString> &selectedSlug() const { return _slug; }
    bool ticketView() const { return _tickets; }
    void selectArticle(std::optional<QString> slug);
    void setTicketView(bool on);
    // Runs the page's build, as a notification would: the report panel
    // request is taken here.
    void rebuild();

    // What a ticket's tile says of its status: "—" for none.
    static QString ticketStatusText(const PlimorContext &context, const QString &status);
    // The kept articles in the order of their headings: (heading, articles).
    static QList<std::pair<QString, QList<JsonMap>>>
    groupedArticles(const PlimorContext &context, const QList<JsonMap> &articles, const QString &search);

private:
    void showBody();
    QWidget *articleList();
    QWidget *articleView(const QString &slug);
    QWidget *ticketList();
    void fillArticles();

    PlimorContext &_context;
    std::shared_ptr<HttpApi> _api;
    std::unique_ptr<HelpRepository> _repository;
    QLineEdit *_search = nullptr;
    QWidget *_hero = nullptr;
    QWidget *_body = nullptr;
    std::optional<QString> _slug;
    bool _tickets = false;
    QString _shownKey;
    std::optional<QList<JsonMap>> _articles;
    QPointer<QWidget> _articleColumn;
};

// The dialog of a new support ticket; completes when it closes.
QCoro::Task<> ticketDialog(QPointer<QWidget> context, PlimorContext *plimor);

// The new ticket form: subject, category and message.
class TicketDialog : public QWidget {
    Q_OBJECT

public:
    static const QList<std::pair<QString, QString>> &categories();

    TicketDialog(PlimorContext &context, std::function<void()> close, QWidget *parent = nullptr);

    PField *subject() const { return _subject; }
    PField *message() const { return _message; }
    const QString &category() const { return _category; }
    void setCategory(const QString &code) { _category = code; }
    // Sends the ticket, or marks the empty field and sends nothing (no
    // success to report then).
    QCoro::Task<> send();

private:
    PlimorContext &_context;
    std::function<void()> _close;
    PField *_subject;
    PField *_message;
    QString _category = QStringLiteral("account");
    bool _marked = false;
};

} // namespace plimor
