#include "ui/shell/user_footer_stand_in.h"

#include "core/json/json.h"
#include "core/json/readers.h"
#include "core/models/user.h"
#include "state/plimor_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "ui/design/plimor_context.h"
#include "ui/design/user_avatar.h"
#include "ui/image/plimor_image.h"
#include "ui/kit/layouting.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace plimor {

namespace {

// One line of plain text in the theme's font, ended by an ellipsis when it
// does not fit.
class ElidedLine : public QWidget {
public:
    explicit ElidedLine(PlimorContext &context) : _context(context)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(&context, &PlimorContext::appearanceChanged, this, [this] {
            updateGeometry();
            update();
        });
    }

    const QString &text() const { return _text; }
    void setText(const QString &text)
    {
        _text = text;
        setAccessibleName(text);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return {int(std::ceil(metrics.horizontalAdvance(_text))), int(std::ceil(metrics.height()))};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(_context.colors().onSurface);
        const QString shown = QFontMetricsF(font()).elidedText(_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QFont font() const { return _context.font(_context.theme().text.labelLarge); }

    PlimorContext &_context;
    QString _text;
};

// The user's own status is the one they chose, kept with their settings.
QString ownStatus(PlimorState &state)
{
    return string(state.settings().settings()[u"status"], QStringLiteral("online"));
}

} // namespace

UserFooterStandIn::UserFooterStandIn(PlimorContext &context, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _seat(new QWidget),
      _name(new ElidedLine(context))
{
    // The frame and the presence mark reach past the avatar: they are drawn
    // here, over the seat.
    _seat->setProperty(floatsThroughProperty, true);
    _seat->setFixedSize(QSizeF(avatarSize + 2, avatarSize + 2).toSize());
    layout::Row{layout::Aligned{_seat, Qt::AlignVCenter}, layout::Space{10}, layout::Expanded{_name}}
        .padding(QMargins(12, 0, 12, 0))
        .attachTo(this);
    // The whole record, so that a new name, picture or decoration all show.
    _context.watch(
        this,
        [this] {
            PlimorState *state = _context.app();
            if (!state || !state->session().user())
                return std::pair<QByteArray, QString>();
            return std::pair(encodeJson(Json(state->session().user()->record())), ownStatus(*state));
        },
        [this] { rebuild(); });
    // The presence mark's cutout takes the surface's colour.
    connect(&context, &PlimorContext::appearanceChanged, this, &UserFooterStandIn::rebuild);
    rebuild();
}

UserAvatar *UserFooterStandIn::avatar() const
{
    return _avatar;
}

QString UserFooterStandIn::name() const
{
    return static_cast<ElidedLine *>(_name)->text();
}

void UserFooterStandIn::rebuild()
{
    delete _avatar;
    PlimorState *state = _context.app();
    const std::optional<User> user = state ? state->session().user() : std::nullopt;
    static_cast<ElidedLine *>(_name)->setText(user ? user->name() : QString());
    if (!user)
        return;
    _avatar = new UserAvatar(_context, *user, avatarSize, ownStatus(*state), _context.surfaces().raised, _seat);
    _avatar->move(0, 0);
    _avatar->show();
}

} // namespace plimor

#include "moc_user_footer_stand_in.cpp"
