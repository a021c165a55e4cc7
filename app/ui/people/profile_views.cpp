/*
 * Lays out two profile rows: the handle with its copy and share buttons, and one linked account
 * with its mark, texts and optional open button. The texts are read from the user or connection
 * record in the constructor, so a changed record needs a new widget. Presses start background
 * tasks through runInBackground, and their callbacks hold their own copies of the handle, user or
 * address.
 */
#include "ui/people/profile_views.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "core/rules/labels.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/connection_mark.h"
#include "ui/people/profile_identity.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t copyGlyph = 59668;
constexpr char32_t shareGlyph = 59741;
constexpr char32_t openGlyph = 59663;

} // namespace

ProfileIdentity::ProfileIdentity(PlimorContext &context, User user, QWidget *parent) : QWidget(parent)
{
    setObjectName(u"profile-identity-"_s + user.id());
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The "@" belongs to the copied text as well: for the user name "ana" both the line and the
    // clipboard get "@ana".
    const QString handle = u"@"_s + user.username();
    auto *line =
        new ElidedLine(handle, context.font(context.theme().text.bodyMedium), context.colors().onSurfaceVariant);
    line->setObjectName(u"profile-identity-handle"_s);
    // Stretch 1 gives the handle the spare width, which keeps the buttons at the end of the row.
    row->addWidget(line, 1);
    PlimorContext *plimor = &context;
    QPointer<QWidget> self(this);
    auto *copy = new PIcon(context, PGlyph::line(copyGlyph), u"copyHandle"_s, [self, plimor, handle] {
        runInBackground(copyProfileText(self, plimor, handle), u"copy handle"_s);
    });
    copy->setObjectName(u"copy-profile-"_s + user.id());
    row->addWidget(copy);
    // The share callback needs the very button it is given to, which does not exist until that
    // button's constructor returns. The shared box is captured empty and filled right after, and
    // its QPointer turns null when the button is deleted, so a press finds either the live button
    // or nothing.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    auto *share = new PIcon(context, PGlyph::line(shareGlyph), u"share"_s, [anchor, plimor, user] {
        if (*anchor)
            runInBackground(showProfileIdentity(*anchor, plimor, user, anchorRectOf(*anchor)), u"profile identity"_s);
    });
    *anchor = share;
    share->setObjectName(u"share-profile-"_s + user.id());
    row->addWidget(share);
}

ProfileConnection::ProfileConnection(PlimorContext &context, JsonMap connection, QWidget *parent) : QWidget(parent)
{
    const QString provider = string(connection[u"provider"]);
    setObjectName(u"profile-connection-"_s + provider);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    auto *mark = new ConnectionMark(context, provider, 28);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name =
        new ElidedLine(string(connection[u"account_name"]),
                       context.font(context.theme().text.bodyMedium.withWeight(600)), context.colors().onSurface);
    name->setObjectName(u"profile-connection-name"_s);
    texts->addWidget(name);
    auto *kind = new ElidedLine(connectionName(provider), context.font(context.theme().text.bodySmall),
                                context.colors().onSurfaceVariant);
    kind->setObjectName(u"profile-connection-provider"_s);
    texts->addWidget(kind);
    const QString activity = connectionActivity(context, connection);
    // An empty activity adds no line, so the row then has two lines of text instead of three.
    if (!activity.isEmpty()) {
        auto *line =
            new ElidedLine(activity, context.font(context.theme().text.bodySmall), context.colors().onSurfaceVariant);
        line->setObjectName(u"profile-connection-activity"_s);
        texts->addWidget(line);
    }
    row->addLayout(texts, 1);
    const QString url = string(connection[u"url"]);
    // Without an address no button is made, so the account shows but cannot be opened from here.
    // The state is looked up once, now, and the press does nothing if it was null.
    if (!url.isEmpty()) {
        PlimorState *state = context.app();
        auto *open = new PIcon(context, PGlyph::line(openGlyph), u"open"_s, [state, url] {
            if (state)
                runInBackground(state->settings().openExternal(url), u"open connection"_s);
        });
        open->setObjectName(u"profile-connection-open"_s);
        row->addWidget(open);
    }
}

} // namespace plimor
