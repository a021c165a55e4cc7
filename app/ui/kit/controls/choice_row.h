#pragma once

#include <QComboBox>
#include <QList>
#include <QWidget>
#include <functional>
#include <utility>

namespace plimor {

class PlimorContext;

// The kit's drop-down, painted from the theme's tokens, its open list in the
// theme's colours too. Items are added as they are shown, so a list of
// names from the service stays plain text.
class ChoiceBox : public QComboBox {
    Q_OBJECT

public:
    explicit ChoiceBox(PlimorContext &context, QWidget *parent = nullptr);

    void applyTheme();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

// A labelled drop-down. Options are (value, label key) in display order; a
// value not among them shows the first option without reporting a change.
// When the row is too narrow for both parts, the drop-down moves under the
// label.
class ChoiceRow : public QWidget {
    Q_OBJECT

public:
    using Options = QList<std::pair<QString, QString>>;
    using Changed = std::function<void(const QString &value)>;

    static constexpr int labelMaxWidth = 225;
    static constexpr int boxMaxWidth = 310;
    static constexpr int runGap = 20;
    static constexpr int lineGap = 8;
    static constexpr int outerPadding = 10;

    ChoiceRow(PlimorContext &context, QString label, QString value, Options options, Changed onChanged,
              bool enabled = true, QWidget *parent = nullptr);

    ChoiceBox *box() const { return _box; }
    QString shownValue() const;
    // Shows a value from outside without calling the handler (the first
    // option for one it does not offer).
    void setValue(const QString &value);
    bool stacked() const { return _stacked; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void retranslate();
    QRectF labelRect(int width) const;
    bool wouldStack(int width) const;

    PlimorContext &_context;
    QString _label;
    Options _options;
    Changed _onChanged;
    ChoiceBox *_box;
    bool _stacked = false;
};

} // namespace plimor
