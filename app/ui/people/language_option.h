#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>

class QLabel;

namespace plimor {

class PlimorContext;

// The country whose flag stands for a language ("zh-Hans" → "cn"); none for a
// language without one, which shows the globe instead.
std::optional<QString> flagCountryOf(const QString &languageCode);

// The country's flag drawn at `size` logical pixels with corners rounded by 2,
// from the pictures compiled into the program; a null pixmap for a country
// without a picture.
QPixmap flagPicture(const QString &country, QSize size, qreal devicePixelRatio);

// The language's leading picture in `box`: its flag, else the line globe.
void paintLanguageLead(QPainter &painter, const QRectF &box, const PlimorContext &context, const QString &languageCode);

// One language with its flag, as the language choices show it. The picture
// is decoration: accessibility services read the name alone.
class LanguageOption : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize flagSize{24, 18};
    static constexpr int gap = 10;

    LanguageOption(PlimorContext &context, QString code, const QString &name, QWidget *parent = nullptr);

    QString code() const { return _code; }
    QLabel *nameLabel() const { return _name; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    QString _code;
    QLabel *_name;
};

// Draws the rows of a language list as LanguageOption does: the flag, then
// the name. The row's value (Qt::UserRole) is the language code.
class LanguageOptionDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    LanguageOptionDelegate(PlimorContext &context, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    PlimorContext &_context;
};

} // namespace plimor
