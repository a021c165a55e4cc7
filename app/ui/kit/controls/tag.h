#pragma once

#include <QWidget>
#include <optional>

namespace plimor {

class PlimorContext;

// A small label chip in a tint (the primary colour by default); the text is
// shown as given and its colour keeps 4.5:1 on the chip's own background.
class Tag : public QWidget {
    Q_OBJECT

public:
    Tag(PlimorContext &context, QString text, std::optional<QColor> colour = {}, QWidget *parent = nullptr);

    QColor tint() const;
    QColor background() const;
    QColor ink() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont font() const;

    PlimorContext &_context;
    QString _text;
    std::optional<QColor> _colour;
};

} // namespace plimor
