#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace plimor {

class PField;
class PlimorContext;

// The small search field of the decoration picker: a search mark, the
// field, and while it holds text a button that empties it. The field keeps
// what the user typed; the host's query replaces it only when it differs.
class CosmeticSearch : public QWidget {
    Q_OBJECT

public:
    CosmeticSearch(PlimorContext &context, QString label, QString clearTooltip, QString query,
                   std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);

    QString text() const;
    // The host's query after a rebuild: taken when it differs from the text.
    void setQuery(const QString &query);
    QLineEdit *editor() const { return _editor; }
    QWidget *clearButton() const { return _clear; }
    void clear();

private:
    void edited(const QString &text);

    PField *_field;
    QLineEdit *_editor = nullptr;
    QWidget *_clear;
    std::function<void(const QString &)> _onChanged;
    QString _query;
};

} // namespace plimor
