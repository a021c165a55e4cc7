// Badge pills beside a name as the friends list shows them, with the seal,
// and a row squeezed to its glyphs; both brightnesses, three languages, two
// text sizes, saved as PNGs when PLIMOR_SNAPSHOT_DIR is set.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/people/desktop_user_avatar.h"
#include "ui/people/user_badges.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// The name doubles as the id, so people in one picture need different names to count as different
// users.
User galleryPerson(const QString &name, JsonMap flags)
{
    return User(JsonMap{{u"id"_s, name},
                        {u"display_name"_s, name},
                        {u"username"_s, name.toLower()},
                        {u"age_group"_s, u"adult"_s},
                        {u"flags"_s, flags}});
}

// The row is returned without a parent; adding it to the caller's layout gives it one. The badges
// have the stretch factor, so they take the width that the avatar and the name leave over.
QWidget *personRow(PlimorContext &context, const User &user, const QString &status)
{
    const PlimorTheme &theme = context.theme();
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(new DesktopUserAvatar(context, user, status));
    line->addWidget(plainLabel(context, user.name(), theme.text.bodyMedium.withWeight(600), theme.colors.onSurface));
    line->addWidget(new UserBadges(context, user), 1);
    return row;
}

} // namespace

class UserBadgesGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // addGalleryRows has to declare the columns dark, language and large with the types that
    // pills() fetches.
    void pills_data() { addGalleryRows(); }
    void pills()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before root, so the context is destroyed after the widgets that were built with
        // it.
        const std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);

        QWidget root;
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        // The window paints its background from the palette, so the theme's surface colour goes in
        // there; otherwise the pills would stand on the platform's default colour.
        palette.setColor(QPalette::Window, context->colors().surface);
        root.setPalette(palette);
        // The fixed 420 less a margin of 12 on both sides leaves 396 pixels for each row.
        root.setFixedWidth(420);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(10);
        const JsonMap everything{{u"orvane"_s, true}, {u"owner"_s, true}, {u"staff"_s, true},
                                 {u"gm"_s, true},     {u"pyrel"_s, true}, {u"bot"_s, true}};
        column->addWidget(personRow(*context, galleryPerson(u"Rita"_s, everything), u"online"_s));
        column->addWidget(personRow(*context, galleryPerson(u"Orbit"_s, {{u"bot"_s, true}}), u"idle"_s));
        column->addWidget(personRow(*context, galleryPerson(u"Bia"_s, {{u"orvane"_s, true}}), u"dnd"_s));
        // Squeezed below one pill's width: glyphs only.
        auto *squeezed = new UserBadges(*context, galleryPerson(u"Kai"_s, {{u"staff"_s, true}, {u"pyrel"_s, true}}));
        squeezed->setFixedWidth(30);
        auto *squeezedRow = new QWidget;
        auto *squeezedLine = new QHBoxLayout(squeezedRow);
        squeezedLine->setContentsMargins(0, 0, 0, 0);
        squeezedLine->addWidget(squeezed);
        // The stretch takes the spare width, so the squeezed badges stay at the left edge.
        squeezedLine->addStretch(1);
        column->addWidget(squeezedRow);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // As high as the wrapped rows need, as a list would give them.
        root.resize(root.width(), root.heightForWidth(root.width()));
        // Lets the events posted by the resize run before the pill is checked and the window is
        // grabbed.
        QCoreApplication::processEvents();
        QVERIFY(squeezed->pills().constFirst()->iconOnly());
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        // Without the variable the test still builds every row and checks the squeeze; it just
        // saves nothing.
        if (!snapshots.isEmpty()) {
            // QPixmap::save does not create directories. It also picks the format from the file
            // name, so gallerySuffix has to end in an image extension.
            QDir().mkpath(snapshots);
            QVERIFY(
                root.grab().save(QDir(snapshots).filePath(u"user-badges-"_s + gallerySuffix(dark, language, large))));
        }
    }
};

PLIMOR_UI_TEST_MAIN(UserBadgesGalleryTest)
#include "tst_user_badges_gallery.moc"
