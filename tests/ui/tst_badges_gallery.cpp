// The marks of trust, the brand surface and the narrow sign-in header in both
// themes, three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set and fails on a child drawn outside its parent.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/auth/auth_page.h"
#include "ui/kit/brand/brand_surface.h"
#include "ui/kit/controls/official_badge.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/verified_adult_badge.h"
#include "ui/kit/theme/plimor_context.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Stands in for a server icon or a banner picture.
class Placeholder : public QWidget {
public:
    // The size is fixed because a bare widget has no size hint of its own; a layout could squeeze
    // it to nothing, and outsideTheirParents skips empty widgets.
    Placeholder(QColor colour, QSize size, bool round) : _colour(colour), _round(round) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_colour);
        if (_round)
            painter.drawEllipse(QRectF(rect()));
        else
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QColor _colour;
    bool _round;
};

User user(bool verified)
{
    JsonMap record;
    record.insert(u"id"_s, u"1"_s);
    record.insert(u"age_group"_s, u"adult"_s);
    JsonMap flags;
    flags.insert(u"verified_adult"_s, verified);
    record.insert(u"flags"_s, flags);
    return User(record);
}

// Lists descendants of root that reach past their direct parent; an empty list means the layout
// holds. For example, in a parent 220 wide a child at x 10 with width 215 ends at 224, past the
// parent's last column 219, and is listed. root itself is not checked.
QStringList outsideTheirParents(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        QWidget *parent = widget->parentWidget();
        // isVisibleTo asks whether the widget would show once root does, so hidden parts are left
        // out. The content of a scroll area is exempt, since it may be larger than the viewport,
        // which Qt gives this object name.
        if (!widget->isVisibleTo(root) || widget->size().isEmpty() || !parent ||
            parent->objectName() == u"qt_scrollarea_viewport")
            continue;
        // geometry() is in the parent's coordinates, as is rect(), so no mapping is needed; a
        // child that fills its parent exactly still passes.
        if (!parent->rect().contains(widget->geometry()))
            found << u"%1 %2 in %3"_s.arg(QLatin1String(widget->metaObject()->className()),
                                          QDebug::toString(widget->geometry()), QDebug::toString(parent->rect()));
    }
    return found;
}

// Does nothing while the variable is unset or empty. A failing QVERIFY returns from save alone:
// the test is marked as failed, but the caller goes on to its bounds check.
void save(QWidget &widget, const QString &name)
{
    const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
    if (snapshots.isEmpty())
        return;
    QDir().mkpath(snapshots);
    QVERIFY(widget.grab().save(QDir(snapshots).filePath(name)));
}

} // namespace

class BadgesGalleryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> context;
    QString suffix;

    // Call this first in a test that has gallery rows: QFETCH looks the columns up by these names
    // in the current row and stops the run when one is absent.
    void makeContext()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        context = galleryContext(dark, language, large);
        QVERIFY(context);
        suffix = gallerySuffix(dark, language, large);
    }

private Q_SLOTS:
    void badges_data() { addGalleryRows(); }

    void badges()
    {
        makeContext();
        PlimorContext &c = *context;
        const PlimorTheme &theme = c.theme();
        const QString official = c.t(u"officialCommunity"_s);

        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, c.colors().surface);
        sheet.setPalette(palette);
        auto *column = new QVBoxLayout(&sheet);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(14);

        auto *names = new QHBoxLayout;
        // The unverified user's name contains tags. No check reads how they come out; that shows
        // only in the saved picture.
        for (bool verified : {true, false}) {
            names->addWidget(plainLabel(c, verified ? u"Ana Souza"_s : u"<b>Bia</b>"_s, theme.text.titleMedium,
                                        c.colors().onSurface));
            names->addWidget(new VerifiedAdultBadge(c, user(verified), 14));
            names->addSpacing(24);
        }
        names->addStretch(1);
        column->addLayout(names);

        auto *seals = new QHBoxLayout;
        seals->setSpacing(16);
        // An alignment keeps each badge at its own size on a common bottom line instead of
        // stretching it to the height of the row.
        for (int size : {18, 22, 48})
            seals->addWidget(new OfficialBadge(c, official, size), 0, Qt::AlignBottom);
        for (bool isOfficial : {true, false})
            seals->addWidget(new OfficialAvatarBadge(c, isOfficial, official,
                                                     new Placeholder(c.colors().primaryContainer, {48, 48}, true)),
                             0, Qt::AlignBottom);
        seals->addStretch(1);
        column->addLayout(seals);

        // Aligned left, the name keeps its own width; otherwise it would be stretched over the
        // column's 608 pixels, 640 less two margins of 16.
        column->addWidget(new OfficialGuildName(c, u"Plimor"_s, official, true, theme.text.titleMedium, 1), 0,
                          Qt::AlignLeft);
        auto *narrow = new QWidget;
        narrow->setFixedWidth(220);
        auto *narrowColumn = new QVBoxLayout(narrow);
        narrowColumn->setContentsMargins(0, 0, 0, 0);
        const QString longName = u"A community with a very long name that will not fit anywhere"_s;
        narrowColumn->addWidget(new OfficialGuildName(c, longName, official, true, theme.text.titleMedium, 1));
        narrowColumn->addWidget(new OfficialGuildName(c, longName, official, true, theme.text.bodyMedium, 2));
        column->addWidget(narrow);

        auto *banner = new OfficialBannerBadge(
            c, official, new Placeholder(c.colors().surfaceContainerHighest, {360, 120}, false), true);
        banner->setFixedSize(360, 120);
        column->addWidget(banner);

        auto *wide = new PBrandSurface(
            c, plainLabel(c, c.t(u"slogan"_s), theme.text.headlineSmall, c.colors().onSurface), 16, 12);
        wide->setFixedSize(600, 120);
        column->addWidget(wide);
        auto *tall = new PBrandSurface(
            c, plainLabel(c, c.t(u"loginHint"_s), theme.text.bodyMedium, c.colors().onSurfaceVariant), 27, 0);
        tall->setFixedSize(600, 260);
        column->addWidget(tall);
        // An opaque child with no padding: the surface's rounded corners cut it.
        QLabel *filled = plainLabel(c, c.t(u"slogan"_s), theme.text.bodyMedium, c.colors().onSurface);
        filled->setAlignment(Qt::AlignCenter);
        // A label paints no background of its own by default; filled, it has corners for the
        // surface to cut.
        filled->setAutoFillBackground(true);
        QPalette fill = filled->palette();
        fill.setColor(QPalette::Window, c.colors().surfaceContainerHighest);
        filled->setPalette(fill);
        auto *flush = new PBrandSurface(c, filled, 0, 12);
        flush->setFixedSize(600, 60);
        column->addWidget(flush);

        // Width comes first, since the wrapped labels depend on it. The height is then taken from
        // the last surface: bottom() is the last row inside it, so with a bottom of 1059 the sheet
        // becomes 1059 + 1 + 16 = 1076 high.
        sheet.setFixedWidth(640);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Wrapped labels know their height only once the sheet has its width.
        sheet.resize(640, flush->geometry().bottom() + 1 + column->contentsMargins().bottom());
        QCoreApplication::processEvents();
        // Saved before the check, so a row that fails it still leaves its picture.
        save(sheet, u"trust-marks-"_s + suffix);
        const QStringList found = outsideTheirParents(&sheet);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    void compactSignInHeader_data() { addGalleryRows(); }

    // Below the split width the sign-in page puts the brand surface above
    // the form.
    void compactSignInHeader()
    {
        makeContext();
        AuthPage page(*context);
        page.resize(600, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QCoreApplication::processEvents();
        auto *header = page.findChild<PBrandSurface *>(u"auth-compact-header"_s);
        QVERIFY(header);
        // Finding the header by name does not show that the page uses it at this width; a page may
        // build it and keep it hidden.
        QVERIFY(header->isVisible());
        save(*header, u"auth-compact-header-"_s + suffix);
        // Covers what lies inside the header; the header's own place in the page is not checked.
        const QStringList found = outsideTheirParents(header);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }
};

PLIMOR_UI_TEST_MAIN(BadgesGalleryTest)
#include "tst_badges_gallery.moc"
