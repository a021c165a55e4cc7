/*
 * Draws one post of the forum list and turns presses on its parts into calls to the actions it was
 * given. ForumPostRow reads the post once in its constructor and stacks a title tile over a
 * wrapping line of details; it keeps no copy of the post, so a changed post needs a new row. The
 * tile computes its height from its width with the same fonts, insets and cut text that it paints
 * with, and these have to stay in step. The status labels come from forumStatusKey(), whose
 * fallback is meant for a filter, so a post's own status goes through postStatusKey() first.
 */
#include "ui/community/forum_post_row.h"

#include "core/json/readers.h"
#include "ui/chat/threads/thread_chip.h"
#include "ui/community/forum_page.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_control.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/p_selection_menu_button.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int forumPostRadius = 12;
constexpr int forumContentLines = 3;
constexpr char32_t forumEditGlyph = 59709;

// A post's own status: anything the service sends that is not known reads
// as open.
QString postStatusKey(const Message &post)
{
    const QString status = string(object(post.record()[u"forum"])[u"status"]);
    // forumStatusKey() would label an unknown status "forumAll", which makes no sense on a single
    // post, so only the two known words are passed on.
    return status == u"closed" || status == u"resolved" ? forumStatusKey(status) : u"forumOpen"_s;
}

// At most `lines` lines of `text` at `width`, the last one cut with an
// ellipsis when more follows.
QString cutToLines(const QString &text, const QFont &font, qreal width, int lines)
{
    // Before the first layout the width can be zero or less, where no line could be measured; the
    // text is then left uncut.
    if (width <= 0)
        return text;
    QString flat = text;
    // QTextLayout breaks lines at the line separator, not at '\n'. One character replaces one, so
    // positions stay the same.
    flat.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QString result;
    for (int line = 0; line < lines; ++line) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        // On the last allowed line, text left over means that everything from this line's start is
        // cut as one piece. With three lines, 200 characters and a third line covering 90 to 130,
        // the text from 90 on is elided to the width. simplified() turns line breaks in that
        // remainder into spaces, so it stays on one line.
        if (line == lines - 1 && row.textStart() + row.textLength() < flat.size()) {
            result += QFontMetricsF(font).elidedText(flat.mid(row.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // Earlier lines are copied unchanged, separators included, and the caller wraps the result
        // again at the same width and font.
        result += flat.mid(row.textStart(), row.textLength());
    }
    layout.endLayout();
    return result;
}

// The pressable head of a post row: its title over up to three lines of its
// opening text.
class ForumPostTile : public PControl {
public:
    ForumPostTile(PlimorContext &context, QString title, QString content, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr),
          _title(std::move(title)),
          _content(std::move(content))
    {
        setObjectName(u"forum-post-tile"_s);
        setAccessibleName(_content.isEmpty() ? _title : _title + u", "_s + _content);
        setCursor(Qt::PointingHandCursor);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // Without this flag a layout would not ask for heightForWidth(), and wrapped titles would
        // not get the height they need.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The 16 is the 8 pixel inset on either side, the same in heightForWidth() and paintEvent().
    QString shownContent(int width) const { return cutToLines(_content, contentFont(), width - 16, forumContentLines); }

    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    // A minimum width of zero lets the tile shrink with a narrow list; the text wraps instead of
    // holding the width open.
    QSize minimumSizeHint() const override { return {0, heightForWidth(320)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Has to match paintEvent(): the 12 is the 6 pixel inset above and below, and the 4 is the
        // space between title and text. A title 24 high over text 60 high gives 24 + 12 + 4 + 60 =
        // 100. The rectangle's height of 1e6 leaves wrapping unbounded, and rounding up keeps a
        // fraction of a pixel from being clipped.
        const qreal inner = width - 16;
        const QRectF title =
            QFontMetricsF(titleFont()).boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, _title);
        qreal height = title.height() + 12;
        if (!_content.isEmpty())
            height += 4 + QFontMetricsF(contentFont())
                              .boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, shownContent(width))
                              .height();
        return qCeil(height);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &colours = context().colors();
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(context().surfaces().highest);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QRectF area = QRectF(rect()).adjusted(8, 6, -8, -6);
        painter.setFont(titleFont());
        painter.setPen(colours.onSurface);
        // Measured because the title may wrap to several lines and the opening text starts 4
        // pixels below its last one.
        const QRectF title = painter.boundingRect(area, Qt::TextWordWrap, _title);
        painter.drawText(area, Qt::TextWordWrap, _title);
        if (_content.isEmpty())
            return;
        painter.setFont(contentFont());
        painter.setPen(colours.onSurfaceVariant);
        painter.drawText(area.adjusted(0, title.height() + 4, 0, 0), Qt::TextWordWrap, shownContent(width()));
    }

private:
    QFont titleFont() const { return context().font(context().theme().text.titleMedium); }
    QFont contentFont() const { return context().font(context().theme().text.bodyMedium); }

    QString _title;
    QString _content;
};

// A tag of a post that filters the list by itself when pressed.
class ForumTagChip : public PControl {
public:
    ForumTagChip(PlimorContext &context, const QString &tag, Action onPressed)
        : PControl(context, std::move(onPressed), nullptr)
    {
        setObjectName(u"forum-tag-chip"_s);
        setAccessibleName(tag);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        _tag = new Tag(context, tag);
        // Presses fall through the label to the chip, which holds the action.
        _tag->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(_tag);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override { return _tag->sizeHint(); }

protected:
    // The Tag child paints itself, so the control adds nothing of its own.
    void paintEvent(QPaintEvent *) override {}

private:
    Tag *_tag;
};

} // namespace

QString forumStatusKey(const QString &status)
{
    if (status == u"closed")
        return u"forumClosed"_s;
    if (status == u"resolved")
        return u"forumResolved"_s;
    if (status == u"open")
        return u"forumOpen"_s;
    // Also reached by an empty status, the status filter's value for every post.
    return u"forumAll"_s;
}

ForumPostRow::ForumPostRow(PlimorContext &context, const Message &post, ForumPostRowActions actions, QWidget *parent)
    : QWidget(parent),
      _context(context)
{
    setObjectName(u"forum-post-"_s + post.id());
    const PlimorTheme &theme = context.theme();
    const ColorScheme &colours = context.colors();
    auto *column = new QVBoxLayout(this);
    // The space between cards belongs to the row itself: the bottom margin is 8 + 8 = 16, and
    // paintEvent() leaves the last 8 pixels bare.
    column->setContentsMargins(8, 8, 8, 8 + gap);
    column->setSpacing(6);
    const JsonMap forum = object(post.record()[u"forum"]);
    column->addWidget(new ForumPostTile(context, string(forum[u"title"]), post.content(), actions.open));

    auto *details = new QWidget;
    auto *line = new WrapLayout(8, 4, WrapLayout::Lines::packed, details);
    line->setContentsMargins(8, 0, 8, 0);
    auto *author = plainLabel(context, post.author().name(), theme.text.labelLarge, colours.onSurface);
    author->setObjectName(u"forum-post-author"_s);
    line->addWidget(author);
    auto *status = plainLabel(context, context.t(postStatusKey(post)), theme.text.bodySmall, colours.onSurfaceVariant);
    status->setObjectName(u"forum-post-status"_s);
    line->addWidget(status);
    if (const std::optional<ThreadSummary> thread = post.thread()) {
        auto *replies = plainLabel(context, threadLabel(context, *thread), theme.text.bodySmall, colours.primary);
        replies->setObjectName(u"forum-post-replies"_s);
        line->addWidget(replies);
    }
    for (const QString &tag : forumTags(forum)) {
        const std::function<void(const QString &)> filter = actions.filterByTag;
        // Each chip's lambda owns a copy of the filter and the tag. With no filter set the chip
        // gets an empty action, because calling an empty std::function throws.
        line->addWidget(new ForumTagChip(
            context, tag, filter ? PControl::Action([filter, tag] { filter(tag); }) : PControl::Action()));
    }
    if (actions.edit) {
        auto *edit = new PIcon(context, PGlyph::line(forumEditGlyph), u"forumEdit"_s);
        // The press handler needs the icon itself as the editor's anchor, so it is set after
        // construction. The guarded pointer turns null if the row is destroyed.
        QPointer<QWidget> anchor(edit);
        edit->setOnPressed([open = actions.edit, anchor] { open(anchor); });
        edit->setObjectName(u"forum-post-edit"_s);
        line->addWidget(edit);
    }
    if (actions.changeStatus) {
        QList<PMenuOption> options;
        // Each option carries the raw status word as its value and the translated label only for
        // display, so changeStatus receives "open", "resolved" or "closed" in any language.
        for (const QString &value : {u"open"_s, u"resolved"_s, u"closed"_s})
            options.append(PMenuOption{value, context.t(forumStatusKey(value)), std::nullopt});
        auto *menu = new PSelectionMenuButton(
            context, u"forumStatus"_s, options,
            [change = actions.changeStatus](const QVariant &value) { change(value.toString()); });
        menu->setObjectName(u"forum-post-status-menu"_s);
        line->addWidget(menu);
    }
    column->addWidget(details);
}

void ForumPostRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres the 1 pixel outline on whole pixels and keeps it inside the
    // widget. In a row 100 high the card ends at 100 - 0.5 - 8 = 91.5.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - gap);
    painter.setPen(QPen(_context.surfaces().outlineVariant, 1));
    painter.setBrush(_context.surfaces().card);
    painter.drawRoundedRect(card, forumPostRadius, forumPostRadius);
}

} // namespace plimor

#include "moc_forum_post_row.cpp"
