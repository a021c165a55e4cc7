// Theme, language and text size switched from the settings while a page is
// open: the page is made again in the new look, where the person was, with
// no text of the language before left on screen, every text readable, and
// the language row naming the language picked.

#include "support/journey/journey.h"

#include "state/state_texts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <utility>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The language choices in the order the row lists them.
const QStringList languageRows{u"auto"_s, u"en"_s, u"pt"_s, u"ja"_s};
const QStringList sizeRows{u"small"_s, u"normal"_s, u"large"_s, u"system"_s};

} // namespace

class SwitchJourneys : public QObject {
    Q_OBJECT

    Journey _journey;
    TranslationTables _tables = StateTexts::loadBuiltIn();
    QString _language = u"en"_s;

    QWidget *visible(const QString &name)
    {
        for (QWidget *widget : _journey.window().findChildren<QWidget *>(name))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }

    QWidget *settings() { return visible(u"SettingsPage"_s); }

    bool openSettings()
    {
        if (!_journey.clickKey(u"footer-settings"_s))
            return false;
        if (!QTest::qWaitFor([this] { return settings(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        // The overlay fades in after the route changes.
        QTest::qWait(600);
        return true;
    }

    // In simple mode some sections are shown on ask.
    bool openSection(const QString &key)
    {
        const QString name = u"settings-section-"_s + key;
        QWidget *toggle = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    toggle = visible(u"learning-advanced-toggle"_s);
                    return visible(name) || toggle;
                },
                Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        if (!visible(name) && toggle) {
            auto *button = toggle->findChild<QAbstractButton *>();
            if (!_journey.click(button ? static_cast<QWidget *>(button) : toggle))
                return false;
        }
        // A change of the settings builds the list again: a row taken away
        // under the pointer is looked for once more.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (_journey.clickKey(name))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    QComboBox *box(const QString &row)
    {
        QWidget *shown = _journey.shownByKey(row);
        return shown ? shown->findChild<QComboBox *>() : nullptr;
    }

    // Picks the row's entry at `index` as a person does with the keys, in
    // whatever language the list speaks.
    bool pick(const QString &row, int index)
    {
        QComboBox *choices = box(row);
        if (!choices || !_journey.click(choices))
            return false;
        if (!QTest::qWaitFor([&] { return choices->view()->isVisible(); }, Journey::scaled(Journey::defaultTimeoutMs)))
            return false;
        _journey.press(Qt::Key_Home);
        for (int step = 0; step < index; ++step)
            _journey.press(Qt::Key_Down);
        return _journey.press(Qt::Key_Return);
    }

    bool closeSettings()
    {
        return _journey.escapeUntil([this] { return !settings(); });
    }

    // The texts of `before` that `now` words otherwise and that no text of
    // `now` reads alike: what shows of them is left from the language before.
    QStringList leftFrom(const QString &before, const QString &now)
    {
        const QHash<QString, QString> &old = _tables.value(before);
        const QHash<QString, QString> &current = _tables.value(now);
        QSet<QString> currentTexts;
        for (const QString &text : current)
            currentTexts.insert(text);
        QSet<QString> oldTexts;
        for (auto entry = old.cbegin(); entry != old.cend(); ++entry)
            if (entry.value().size() > 2 && entry.value() != current.value(entry.key()) &&
                !currentTexts.contains(entry.value()))
                oldTexts.insert(entry.value());
        QStringList left;
        for (const QString &shown : _journey.shownTexts())
            if (oldTexts.contains(shown))
                left.append(shown);
        return left;
    }

    // The size the member list writes its names in, or 0 when it shows none.
    int memberNameSize()
    {
        QWidget *chat = visible(u"ChatPage"_s);
        if (!chat)
            return 0;
        for (QWidget *directory : chat->findChildren<QWidget *>())
            if (directory->objectName().startsWith(u"member-directory-") && directory->isVisible())
                for (QWidget *line : directory->findChildren<QWidget *>())
                    if (line->inherits("plimor::ElidedLine") && line->isVisible())
                        return QFontInfo(line->font()).pixelSize();
        return 0;
    }

    bool open(const QString &page)
    {
        if (page == u"FriendsPage" || page == u"HomePage") {
            const QString row = page == u"HomePage" ? u"home-row-home"_s : u"home-row-friends"_s;
            if (!_journey.clickKey(u"rail-home"_s) || !_journey.clickKey(row))
                return false;
        } else if (page == u"DiscoveryPage") {
            if (!_journey.clickKey(u"rail-explore"_s))
                return false;
        } else if (!_journey.click(u"Ana's Corner"_s, _journey.serverRail()) ||
                   !_journey.click(page == u"VoicePage" ? u"Lounge"_s : u"general"_s)) {
            return false;
        }
        return QTest::qWaitFor([&] { return visible(page); }, Journey::scaled(Journey::defaultTimeoutMs));
    }

private Q_SLOTS:
    void initTestCase()
    {
        PLIMOR_JOURNEY_START(_journey);
        QVERIFY(_journey.signIn());
    }

    // Each row switches one thing on the page it opens, from where the row
    // before left the window: the light theme over the names of Friends,
    // Portuguese, then Japanese, then large text over the member list, the
    // voice channel's preview and its hint in Portuguese, and back.
    void aSwitchReachesTheOpenPage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::newRow("friends light") << u"FriendsPage"_s << u"theme"_s << u"light"_s;
        QTest::newRow("friends pt") << u"FriendsPage"_s << u"language"_s << u"pt"_s;
        QTest::newRow("friends ja") << u"FriendsPage"_s << u"language"_s << u"ja"_s;
        QTest::newRow("chat large") << u"ChatPage"_s << u"size"_s << u"large"_s;
        QTest::newRow("chat pt") << u"ChatPage"_s << u"language"_s << u"pt"_s;
        QTest::newRow("voice ja") << u"VoicePage"_s << u"language"_s << u"ja"_s;
        QTest::newRow("voice pt") << u"VoicePage"_s << u"language"_s << u"pt"_s;
        QTest::newRow("explore en") << u"DiscoveryPage"_s << u"language"_s << u"en"_s;
        QTest::newRow("explore dark") << u"DiscoveryPage"_s << u"theme"_s << u"dark"_s;
        QTest::newRow("home ja") << u"HomePage"_s << u"language"_s << u"ja"_s;
        QTest::newRow("home normal") << u"HomePage"_s << u"size"_s << u"normal"_s;
        QTest::newRow("home en") << u"HomePage"_s << u"language"_s << u"en"_s;
    }

    void aSwitchReachesTheOpenPage()
    {
        QFETCH(QString, page);
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QVERIFY(open(page));
        const QPointer<QWidget> before = visible(page);
        const int namesBefore = memberNameSize();

        QVERIFY(openSettings());
        if (setting == u"theme") {
            QVERIFY(openSection(u"appearance"_s));
            QVERIFY(_journey.clickKey(u"theme-chip-"_s + value));
        } else if (setting == u"size") {
            QVERIFY(openSection(u"appearance"_s));
            QVERIFY(pick(u"settings-text-size"_s, int(sizeRows.indexOf(value))));
        } else {
            QVERIFY(openSection(u"language"_s));
            QVERIFY(pick(u"settings-language"_s, int(languageRows.indexOf(value))));
            const QString previous = std::exchange(_language, value);
            // The settings speak the language at once, and the row names it.
            const QHash<QString, QString> names{
                {u"en"_s, u"english"_s}, {u"pt"_s, u"portuguese"_s}, {u"ja"_s, u"japanese"_s}};
            const QString name = _tables.value(value).value(names.value(value));
            QTRY_COMPARE_WITH_TIMEOUT(box(u"settings-language"_s)->currentText(), name,
                                      Journey::scaled(Journey::defaultTimeoutMs));
            QTRY_COMPARE_WITH_TIMEOUT(leftFrom(previous, value), QStringList(),
                                      Journey::scaled(Journey::defaultTimeoutMs));
            QVERIFY(closeSettings());
            QTRY_VERIFY_WITH_TIMEOUT(visible(page), Journey::scaled(Journey::defaultTimeoutMs));
            QTRY_COMPARE_WITH_TIMEOUT(leftFrom(previous, value), QStringList(),
                                      Journey::scaled(Journey::defaultTimeoutMs));
        }
        if (settings())
            QVERIFY(closeSettings());

        // The page was made again, in the look chosen.
        QTRY_VERIFY_WITH_TIMEOUT(!before && visible(page), Journey::scaled(Journey::defaultTimeoutMs));
        if (setting == u"size" && page == u"ChatPage") {
            QTRY_VERIFY_WITH_TIMEOUT(memberNameSize() > 0, Journey::scaled(Journey::defaultTimeoutMs));
            QVERIFY2(memberNameSize() > namesBefore,
                     qPrintable(u"%1 px before, %2 px after"_s.arg(namesBefore).arg(memberNameSize())));
        }
        // The voice channel says what joining it does in the language chosen.
        if (page == u"VoicePage") {
            const QString hint = _tables.value(_language).value(u"voiceHint"_s);
            QVERIFY(!hint.isEmpty());
            QVERIFY2(QTest::qWaitFor([&] { return _journey.shownTexts().contains(hint); },
                                     Journey::scaled(Journey::defaultTimeoutMs)),
                     qPrintable(hint + u" not among: "_s + _journey.shownTexts().join(u" | "_s)));
        }
        // Let the entrance settle before the texts are measured.
        QTest::qWait(400);
        _journey.picture(u"switch-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QStringList unreadable = _journey.unreadable();
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(u"\n"_s)));
    }
};

PLIMOR_JOURNEY_MAIN(SwitchJourneys)
#include "tst_journey_switches.moc"
