#pragma once

#include "ui/typing_styles/editor_digitando.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace plimor {

class ControleDigitando;
class PlimorContext;

// The host of the own-style editor: nothing while the session has no
// typing-style controller, else an editor made for the controller of the
// moment (another controller gets a new editor).
class TypingStyleEditor : public QWidget {
    Q_OBJECT

public:
    TypingStyleEditor(PlimorContext &context, QString name, QWidget *parent = nullptr);

    EditorDigitando *editor() const { return _editor; }

private:
    void rebuild();

    PlimorContext &_context;
    QString _name;
    QVBoxLayout *_column;
    QPointer<EditorDigitando> _editor;
};

// The profile editor's expandable tile around the typing-style editor,
// keyed "typing-style-profile"; nothing without a controller. It opens
// folded.
class TypingStyleProfileTile : public QWidget {
    Q_OBJECT

public:
    TypingStyleProfileTile(PlimorContext &context, QString name, QWidget *parent = nullptr);

    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    QWidget *header() const { return _header; }
    TypingStyleEditor *content() const { return _content; }

private:
    void rebuild();

    PlimorContext &_context;
    QString _name;
    bool _expanded = false;
    QVBoxLayout *_column;
    QWidget *_header = nullptr;
    QPointer<TypingStyleEditor> _content;
};

} // namespace plimor
