#pragma once

#include "ui/kit/theme/plimor_theme.h"

#include <QWidget>

namespace plimor {

class PlimorContext;

// Plain text in a theme style that wraps to its width and never renders
// markup (service texts go through here).
class TextView : public QWidget {
    Q_OBJECT

public:
    TextView(PlimorContext &context, QString text, PTextStyle style, Qt::Alignment alignment = Qt::AlignLeft,
             QWidget *parent = nullptr);

    void setText(QString text);
    const QString &text() const { return _text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // True when the text needs more room than the view has (for checks that
    // text is never cut).
    bool isCut() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    QString _text;
    PTextStyle _style;
    Qt::Alignment _alignment;
};

} // namespace plimor
