// Avatars with a picture and with initials, every presence mark with its
// label, the cosmetic frames (built-in, painted in each variant, a picture
// that fails) and the decorated avatars, in both themes, three languages
// and two text sizes; saved as PNGs when PLIMOR_SNAPSHOT_DIR is set.
#include "core/json/json.h"
#include "core/models/user.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/images/avatar_frame.h"
#include "ui/kit/images/plimor_image.h"
#include "ui/kit/images/user_avatar.h"
#include "ui/kit/theme/plimor_context.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The id is fixed at "1" for each user built here, so the name, the flag and the decorations are
// what tell them apart. `decorations` is taken by value and moved into the record, so callers can
// pass a temporary map.
User user(const QString &name, JsonMap decorations, bool orvane = false)
{
    return User(JsonMap{{u"id"_s, u"1"_s},
                        {u"display_name"_s, name},
                        {u"flags"_s, JsonMap{{u"orvane"_s, orvane}}},
                        {u"decorations"_s, std::move(decorations)}});
}

} // namespace

class AvatarGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Supplies the `dark`, `language` and `large` columns that gallery() fetches by name.
    void gallery_data() { addGalleryRows(); }

    void gallery()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before `page`, so it is destroyed after it: the avatars are built on a
        // reference to this context.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;

        QWidget page;
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context.theme().scaffoldBackground);
        page.setPalette(palette);
        auto *grid = new QGridLayout(&page);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(28);
        grid->setVerticalSpacing(10);
        const QColor ink = context.colors().onSurface;
        const PTextStyle caption = context.theme().text.bodySmall;
        int column = 0;
        // One logical row takes two grid rows, the view above and its caption below: row 2 fills
        // grid rows 4 and 5. `column` is captured by reference and moves on with each call, so it
        // must be set back to 0 before a new row starts.
        auto cell = [&](int row, QWidget *view, const QString &text) {
            grid->addWidget(view, row * 2, column, Qt::AlignCenter);
            QLabel *label = plainLabel(context, text, caption, ink);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            label->setFixedWidth(110);
            grid->addWidget(label, row * 2 + 1, column, Qt::AlignHCenter | Qt::AlignTop);
            ++column;
        };

        // Pictures and initials, with each presence mark and its label.
        const QStringList statuses{u"online"_s, u"idle"_s, u"dnd"_s, u"offline"_s, u"invisible"_s};
        // Images whose loading has to end before the page is checked and grabbed.
        QList<PlimorImage *> pictures;
        auto *picture = new Avatar(context, {.name = u"Ana Souza"_s,
                                             .imageUrl = u"asset:assets/brand/orvane-mascot.svg"_s,
                                             .size = 64,
                                             .presence = statuses[0]});
        pictures << picture->image();
        cell(0, picture, PresenceSymbol::label(context, statuses[0]));
        const QStringList names{u"Ana Souza"_s, u"山田 太郎"_s, u"👩‍💻 dev"_s, u"élia  zo"_s};
        // Starts at 1 because the picture above took statuses[0]. The names are shifted by one: i
        // = 4 pairs "invisible" with names[3] and hue 3. They try initials from two words, from
        // Japanese, from a joined emoji, and from lower case with an accent and a double space.
        for (int i = 1; i < statuses.size(); ++i)
            cell(0, new Avatar(context, {.name = names[i - 1], .size = 64, .presence = statuses[i], .hue = i - 1}),
                 PresenceSymbol::label(context, statuses[i]));

        // Frames: built-in, the painted variants, a picture that cannot load,
        // and the paid plan's ring.
        column = 0;
        cell(1, new UserAvatar(context, user(u"Gold"_s, JsonMap{{u"frame"_s, u"frame_gold"_s}}), 64, u"online"_s),
             u"frame_gold"_s);
        cell(1,
             new UserAvatar(
                 context,
                 user(u"Halo Hearts"_s, JsonMap{{u"frame"_s, u"frame_anim_halo"_s}, {u"effect"_s, u"effect_hearts"_s}}),
                 64, u"dnd"_s),
             u"frame + effect"_s);
        for (const QString &id : {u"a"_s, u"b"_s, u"c"_s}) // sums 97, 98, 99: variants 1, 2, 0
            cell(1, new UserAvatar(context, user(u"Mystery "_s + id, JsonMap{{u"frame"_s, id}}), 64, u"idle"_s),
                 u"painted %1"_s.arg(UserAvatar::decorationHue(id) % 3));
        // No decorations here: the ring has to come from the `orvane` flag alone.
        cell(1, new UserAvatar(context, user(u"Paid Plan"_s, JsonMap(), true), 64), u"Orvane"_s);

        // Decorated avatars: ring and banner layouts.
        column = 0;
        cell(2, new DecorationAvatar(context, {.name = u"Ana"_s, .art = u"decor:frame_leaf"_s, .size = 64, .hue = 1}),
             u"frame_leaf"_s);
        cell(2, new DecorationAvatar(context, {.name = u"Ana"_s, .art = u"decor:theme_ocean"_s, .size = 64, .hue = 2}),
             u"theme_ocean"_s);
        cell(2,
             new DecorationAvatar(context, {.name = u"Ana"_s, .art = u"decor:effect_petals"_s, .size = 64, .hue = 3}),
             u"effect_petals"_s);
        // Neither art nor hue is given, which shows the avatar with its defaults.
        cell(2, new DecorationAvatar(context, {.name = u"Bo"_s, .size = 64}), u"—"_s);

        page.resize(page.sizeHint());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Waits for loading to end either way, so a picture that fails is reported by the check
        // below and not by a timeout here.
        for (PlimorImage *image : pictures)
            QTRY_VERIFY(image->phase() != PlimorImage::Phase::loading);
        QCOMPARE(pictures.first()->phase(), PlimorImage::Phase::loaded);
        for (PresenceSymbol *symbol : page.findChildren<PresenceSymbol *>())
            QVERIFY(!symbol->accessibleName().isEmpty());
        // Marks and frames reach past their avatars into the page, and the
        // page leaves them room: none is cut by its parent.
        for (QWidget *widget : page.findChildren<QWidget *>()) {
            QWidget *parent = widget->parentWidget();
            const bool cosmetic = qobject_cast<PresenceSymbol *>(widget) || qobject_cast<AvatarCosmetics *>(widget);
            // geometry() is in the parent's coordinates, so it is compared with the parent's own
            // rect(). Marks that are hidden on purpose are passed over. The parent is not null,
            // since findChildren() returns only descendants of the page.
            if (cosmetic && widget->isVisibleTo(&page))
                QVERIFY2(parent->rect().contains(widget->geometry()), widget->metaObject()->className());
        }

        // Grabbed after the waits above, so the picture is in the image. The row's tag goes into
        // the file name, which keeps the rows from overwriting one another.
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            QDir().mkpath(snapshots);
            const QString name = u"avatars-%1.png"_s.arg(QLatin1String(QTest::currentDataTag()));
            QVERIFY(page.grab().save(QDir(snapshots).filePath(name)));
        }
    }
};

// The class with Q_OBJECT is declared in this .cpp, which is why the .moc include has to follow
// it.
PLIMOR_UI_TEST_MAIN(AvatarGalleryTest)
#include "tst_avatar_gallery.moc"
