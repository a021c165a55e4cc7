#pragma once

#include "ui/typing_styles/indicador_digitando.h"

#include <QPointer>
#include <QProperty>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace plimor {

class ControleDigitando;
class PlimorContext;
class TypingDots;

// The typing line of a conversation: the composer hint while nobody types
// (nothing at all when compact), the plain dots with the names while no
// typing style is in play, else the typing-style indicator, which stands
// still unless the window is shown and has the focus.
class ChatTypingIndicator : public QWidget {
    Q_OBJECT

public:
    using ReportAction = std::function<void(const QString &styleId)>;
    enum class Shown { nothing, hint, plain, styled };

    // Without `onReport` a report control opens the typing-style report form.
    ChatTypingIndicator(PlimorContext &context, bool compact, ReportAction onReport = {}, QWidget *parent = nullptr);

    bool compact() const { return _compact; }
    void setCompact(bool compact);

    Shown shown() const { return _shown; }
    QLabel *hint() const { return _hint; }
    TypingDots *plainLine() const { return _plain; }
    // The text of the plain line.
    const QString &plainText() const { return _plainText; }
    IndicadorDigitando *indicator() const { return _indicator; }

    // The height the line keeps, unless compact, while nobody types, so
    // that the composer above it stays where it is when someone starts: one
    // plain line, or where typing styles are in play one styled line with
    // its art and report control. Only more people at once than one line
    // holds grow it.
    int reservedHeight() const;

private:
    void rebuild();
    void clearShown(bool keepIndicator);

    PlimorContext &_context;
    bool _compact;
    ReportAction _onReport;
    Shown _shown = Shown::nothing;
    QVBoxLayout *_column;
    QLabel *_hint = nullptr;
    TypingDots *_plain = nullptr;
    QString _plainText;
    QPointer<IndicadorDigitando> _indicator;
    // What the indicator was made for: it is made anew for another
    // controller.
    ControleDigitando *_indicatorController = nullptr;
    qint64 _indicatorGeneration = -1;
    QPropertyNotifier _typingWatch;
    QPropertyNotifier _visibleWatch;
};

} // namespace plimor
