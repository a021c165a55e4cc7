/*
 * Answers a controller's requests from JSON held in memory, so a test sets fields first and
 * afterwards reads what was asked and what was saved. The builder functions make records in the
 * shape those answers carry. A style request is looked up by id, a GET returns the own record, and
 * another method stores its body as the new own style and raises the revision. The fields are read
 * at the moment of each request, so a change to them counts from the next one. The art half works
 * apart from this and shares no state with it.
 */
#pragma once

// A typing-style controller whose requests the test answers, and an art
// lookup that records which items were drawn and whether they move.

#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_error.h"
#include "typing_styles/typing_style_controller.h"
#include "ui/typing_styles/typing_art.h"

#include <QHash>
#include <QList>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <optional>

namespace plimor::test {

inline JsonMap typingItem(const QString &id)
{
    return JsonMap{{QStringLiteral("id"), id}, {QStringLiteral("edicao"), QStringLiteral("2026.01.01.1")}};
}

// Without items the record still carries `itens`, as an empty list.
inline JsonMap typingStyle(const QString &id, const QString &frase, const QStringList &items = {})
{
    JsonList itens;
    for (const QString &item : items)
        itens.append(typingItem(item));
    return JsonMap{{QStringLiteral("id"), id}, {QStringLiteral("frase"), frase}, {QStringLiteral("itens"), itens}};
}

inline JsonMap typingOption(const QString &id, const QString &english, bool unlocked)
{
    // Builds on typingItem, so an option has the same id and edicao fields as an item in a style.
    JsonMap option = typingItem(id);
    option.insert(QStringLiteral("nomes"), JsonMap{{QStringLiteral("en"), english}});
    option.insert(QStringLiteral("liberado"), unlocked);
    return option;
}

// The request callback captures `this`, so the object must stay where it was built for as long as
// the controller lives.
class ScriptedTyping {
public:
    explicit ScriptedTyping(Clock &clock) : _clock(clock)
    {
        // Filled before the controller is built, so that a request finds a whole record however
        // early it comes.
        own = JsonMap{{QStringLiteral("estilo"), typingStyle(QStringLiteral("mine"), QString())},
                      {QStringLiteral("revisao"), 1},
                      {QStringLiteral("opcoes"), JsonList{}},
                      {QStringLiteral("pode_personalizar"), true}};
        controller = std::make_unique<ControleDigitando>(
            QStringLiteral("plimor"),
            [this](QString method, QString path, std::optional<JsonMap> body) {
                return answer(std::move(method), std::move(path), std::move(body));
            },
            clock);
    }

    QCoro::Task<JsonMap> answer(QString method, QString path, std::optional<JsonMap> body)
    {
        // The query is cut off: "GET" with "/a?b=1" is noted as "GET /a".
        requests.append(method + QLatin1Char(' ') + path.section(QLatin1Char('?'), 0, 0));
        // Tested before the method, so a style request never lands in `saved`.
        if (path.startsWith(QStringLiteral("/digitando/estilos"))) {
            JsonList found;
            // Unknown ids are skipped, so the answer can be shorter than the question; without a
            // body it is empty.
            for (const QString &id : _ids(body.value_or(JsonMap())[u"ids"]))
                if (styles.contains(id))
                    found.append(styles.value(id));
            co_return JsonMap{{QStringLiteral("estilos"), found}};
        }
        if (method == u"GET") {
            // A load held until the clock passes an hour: the editor stays
            // in its loading state.
            if (holdLoads)
                co_await sleepFor(_clock, Milliseconds(3600000));
            // Read after the hold, so a failure set while a load waits still reaches it.
            if (loadFailure)
                throw *loadFailure;
            co_return own.copy();
        }
        // Noted before the failure is thrown: a refused save shows up in `saved` but leaves `own`
        // as it was.
        saved.append(body.value_or(JsonMap()));
        if (saveFailure)
            throw *saveFailure;
        // The stored style is the body without its revision and with the fixed id; the first save
        // takes `revisao` from 1 to 2.
        JsonMap estilo = body.value_or(JsonMap()).copy();
        estilo.remove(QStringLiteral("revisao"));
        estilo.insert(QStringLiteral("id"), QStringLiteral("mine"));
        own.insert(QStringLiteral("estilo"), estilo);
        own.insert(QStringLiteral("revisao"), own[u"revisao"].toInteger() + 1);
        co_return own.copy();
    }

    JsonMap own;
    bool holdLoads = false;
    QHash<QString, JsonMap> styles;
    // Stays set after it is thrown, so each further load fails until the test clears it.
    std::optional<ApiError> loadFailure;
    std::optional<ApiError> saveFailure;
    QStringList requests;
    QList<JsonMap> saved;
    // Declared after the data its callback reads, so it is destroyed before them.
    std::unique_ptr<ControleDigitando> controller;

private:
    Clock &_clock;
};

// Every art asked for, in order: the item id and whether it should move.
struct ArtRecord {
    QList<std::pair<QString, bool>> made;

    int animated() const
    {
        int count = 0;
        for (const auto &[id, animate] : made)
            count += animate ? 1 : 0;
        return count;
    }
};

// The art a test draws in place of a catalogue entry.
class TypingSquare : public QWidget {
public:
    TypingSquare(QColor colour, QWidget *parent) : QWidget(parent), _colour(colour) {}

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), _colour); }

private:
    QColor _colour;
};

// Puts a lookup in place that draws every item as a plain square and notes
// it in `record`.
inline void recordTypingArts(std::shared_ptr<ArtRecord> record, QColor colour = QColor(0xFF8A5CF6))
{
    // The lookup shares ownership of `record`, which therefore lives as long as the lookup is in
    // place.
    setTypingArtLookup([record, colour](PlimorContext &, const ItemDigitando &item, bool animate, QWidget *parent) {
        record->made.append({item.id(), animate});
        auto *square = new TypingSquare(colour, parent);
        // A bare QWidget has no size hint of its own, so the square needs a fixed size to be seen.
        square->setFixedSize(TypingArt::side, TypingArt::side);
        return square;
    });
}

} // namespace plimor::test
