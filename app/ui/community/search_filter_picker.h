#pragma once

#include "core/async/clock.h"
#include "core/models/message_search.h"
#include "ui/kit/controls/p_control.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace plimor {

class PlimorContext;
class PlimorState;

// An outlined button of stacked lines: a title, then optional value and
// detail lines (the detail in the small style). The filter controls centre
// them; the picker's options keep them to the start.
class SearchFilterButton : public PControl {
    Q_OBJECT

public:
    SearchFilterButton(PlimorContext &context, QString title, QString value, QString detail, bool centred,
                       Action onPressed, QWidget *parent = nullptr);

    const QString &title() const { return _title; }
    const QString &value() const { return _value; }
    const QString &detail() const { return _detail; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _title;
    QString _value;
    QString _detail;
};

// Who is searching and where: the picker and the control that opened it
// drop whatever arrives once any part of it changed.
struct SearchFilterScope {
    QString userId;
    std::optional<QString> family;
    std::optional<QString> guildId;

    static SearchFilterScope of(PlimorState &state);
    friend bool operator==(const SearchFilterScope &, const SearchFilterScope &) = default;
};

// The picker of one search filter: people (the user's own circle, or a
// server's members) or channels, matched against the typed text. It closes
// the menu or sheet that holds it with the chosen option, and closes by
// itself, choosing nothing, once the scope or the user's rights change.
class SearchFilterPicker : public QWidget {
    Q_OBJECT

public:
    static constexpr Milliseconds typingPause{250};
    static constexpr int textLimit = 200;

    // `controller`: the scroll area of the phone sheet that holds the picker,
    // which then scrolls with the sheet instead of on its own.
    SearchFilterPicker(PlimorContext &context, bool person, QScrollArea *controller = nullptr,
                       QWidget *parent = nullptr);
    ~SearchFilterPicker() override;

    bool person() const { return _person; }
    bool closing() const { return _closing; }
    const SearchFilterScope &scope() const { return _scope; }
    const std::optional<QString> &guildFilter() const { return _guildFilter; }
    const SearchMemberDirectory &members() const { return *_members; }
    const SearchChannelDirectory &channels() const { return *_channels; }
    QLineEdit *field() const { return _field; }
    QComboBox *directoryChoice() const { return _directory; }
    // The options shown now.
    const QList<SearchFilterOption> &options() const { return _options; }
    bool typingTimerActive() const { return _typing.isActive(); }

    // Reloads the channel directory.
    void loadChannels();
    // The member directory's next page.
    void load();
    // Starts the member listing over for the guild filter and the text, and
    // loads its first page when there is a server to page.
    void reset();
    // Chooses `option`: the holder closes with it.
    void choose(const SearchFilterOption &option);

Q_SIGNALS:
    void chosen(const plimor::SearchFilterOption &option);

private:
    void changed();
    void textChanged(const QString &text);
    void submitted();
    void chooseDirectory(int index);
    void closeOnce();
    void rebuild();
    QList<SearchFilterOption> candidates() const;
    bool stillAllowed(PlimorState &state) const;
    static QCoro::Task<> run(QPointer<SearchFilterPicker> self, QCoro::Task<> work);

    PlimorContext &_context;
    bool _person;
    QScrollArea *_controller;
    SearchFilterScope _scope;
    std::optional<QString> _guildFilter;
    std::unique_ptr<SearchMemberDirectory> _members;
    std::unique_ptr<SearchChannelDirectory> _channels;
    QString _text;
    TimerHandle _typing;
    bool _closing = false;
    qint64 _membersRevision = 0;
    qint64 _guildsRevision = 0;
    qint64 _dmsRevision = 0;
    QList<SearchFilterOption> _options;

    QComboBox *_directory = nullptr;
    QLineEdit *_field = nullptr;
    QWidget *_body = nullptr;
    QVBoxLayout *_bodyColumn = nullptr;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::SearchFilterOption)
