#pragma once

#include <QWidget>

class QScrollArea;

namespace plimor {

class PlimorContext;

// The split layout of the account pages: the brand panel on the left (5
// parts) and the form on the right (6 parts) from 1000 pixels wide; below
// that only the form, with the compact header above it.
class PAuthLayout : public QWidget {
    Q_OBJECT

public:
    static constexpr int splitWidth = 1000;
    static constexpr int formMaxWidth = 490;

    PAuthLayout(PlimorContext &context, QWidget *brandPanel, QWidget *compactHeader, QWidget *form,
                QWidget *parent = nullptr);

    bool split() const { return _split; }
    // Puts a new brand panel in place of the old one (its texts follow the
    // language).
    void setBrandPanel(QWidget *brandPanel);
    QWidget *brandSide() const;
    QWidget *compactHeader() const { return _compactHeader; }
    QScrollArea *formScroll() const { return _formScroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void arrange();

    PlimorContext &_context;
    QScrollArea *_brandScroll;
    QWidget *_compactHeader;
    QScrollArea *_formScroll;
    QWidget *_formColumn;
    bool _split = false;
};

} // namespace plimor
