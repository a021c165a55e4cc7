// Notice cards of every kind, with and without a picture, narrow and wide,
// and the notice under a closed direct conversation, in both brightnesses,
// three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "support/fake_service/fake_link_preview_routes.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_notice_card.h"
#include "ui/chat/dm_privacy_notice.h"
#include "ui/kit/controls/p_button.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// What a notice of each kind might say, in the row's language.
QString noticeGalleryText(const QString &language, int index)
{
    // Each list follows the order of kinds in noticeCards: update, alert, finance, game, other. A
    // text added or moved here must be moved there too, or it is drawn as the wrong kind. The
    // lengths differ on purpose of coverage: the alert is the longest, the finance text fits a
    // short line, and the last entry is empty, so a card without text is drawn as well. The table
    // is static and is built once, on the first call.
    static const QHash<QString, QStringList> texts{
        {u"en"_s,
         {u"Version 4.2 is here: faster voice rooms, a new emoji picker and many small fixes. Restart when it "
          u"suits you to finish the update."_s,
          u"We noticed a sign-in from a new device. If it was not you, change your password now and sign out of "
          u"every other session from the security settings. We will never ask for your password or your codes by "
          u"message, e-mail or phone, and nobody from the team will offer you free plans in exchange for them. "
          u"You can see every device signed in to your account, and where it signed in from, in the same place."_s,
          u"Your Orvane plan renews on the 12th."_s,
          u"The spring tournament starts this weekend! Teams of four can sign up until Friday and the finals will "
          u"be streamed live in the community's stage channel."_s,
          QString()}},
        {u"pt"_s,
         {u"A versão 4.2 chegou: salas de voz mais rápidas, um novo seletor de emojis e vários pequenos "
          u"ajustes. Reinicie quando puder para concluir a atualização."_s,
          u"Notamos um acesso a partir de um novo aparelho. Se não foi você, troque sua senha agora e encerre as "
          u"outras sessões nas configurações de segurança. Nunca pediremos sua senha ou seus códigos por mensagem, "
          u"e-mail ou telefone, e ninguém da equipe oferecerá planos grátis em troca deles. Você "
          u"pode ver todos os aparelhos conectados à sua conta, e de onde entraram, no mesmo lugar."_s,
          u"Seu plano Orvane será renovado no dia 12."_s,
          u"O torneio de primavera começa neste fim de semana! Equipes de quatro podem se inscrever até sexta e "
          u"as finais serão transmitidas ao vivo no palco da comunidade."_s,
          QString()}},
        {u"ja"_s,
         {u"バージョン4."
          u"2を公開しました。ボイスルームが速くなり、新しい絵文字ピッカーと多くの小さな修正が含まれています。"
          u"都合のよいときに再起動して更新を完了してください。"_s,
          u"新しい端末からのサインインを確認しました。心当たりがない場合は、今すぐパスワードを変更し、"
          u"セキュリティ設定から他のセッションをすべてサインアウトしてください。パスワードや確認コードをメッセージ、"
          u"メール、電話でお尋ねすることはありません。チームが無料プランと引き換えにそれらを求めることもありません。"
          u"アカウントにサインインしているすべての端末と、そのサインイン元も同じ画面で確認できます。"_s,
          u"Orvaneプランは12日に更新されます。"_s,
          u"春のトーナメントが今週末に始まります！4人チームは金曜日まで登録でき、決勝はコミュニティの"
          u"ステージチャンネルでライブ配信されます。"_s,
          QString()}},
    };
    // Both lookups fall back instead of failing: a language that is not in the table gives an
    // empty list, and an index past its end gives an empty string. A new gallery language without
    // texts here would therefore draw blank cards and still pass.
    return texts.value(language).value(index);
}

// Returns a label without a parent, which the caller hands on to a card. Scaled contents make the
// picture fill whatever size the label is given, without keeping its proportions.
QWidget *noticeGalleryPicture()
{
    auto *picture = new QLabel;
    QPixmap pixmap;
    pixmap.loadFromData(test::fakeLinkPreviewPicture(), "PNG");
    picture->setPixmap(pixmap);
    picture->setScaledContents(true);
    return picture;
}

// Does nothing when the variable is unset, so the tests that call it still check their layouts
// without writing files. QVERIFY returns from this helper alone: a picture that cannot be saved
// marks the test as failed, but the calling test runs on to its next step.
void saveNoticeSnapshot(QWidget *widget, const QString &name)
{
    const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
    if (snapshots.isEmpty())
        return;
    // Creates missing parent directories too, and succeeds when the directory is already there, so
    // each snapshot may call it again.
    QDir().mkpath(snapshots);
    QVERIFY(widget->grab().save(QDir(snapshots).filePath(name)));
}

// The window paints the theme's surface colour itself, since a plain widget would show the
// platform's own background behind the cards in the snapshot. Only the width is fixed; the caller
// settles the height once the content is in. The caller owns the result.
QWidget *noticeGalleryWindow(PlimorContext &context, int width)
{
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, context.colors().surface);
    window->setPalette(palette);
    window->setFixedWidth(width);
    return window;
}

} // namespace

// The fixture is started once for the whole class and not for each row, so state set by one row is
// still there in the next. A test that depends on the channel or the relationships has to set them
// itself, as privacyNotice does.
class NoticeGalleryTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_fixture.start()); }
    void cleanupTestCase() { _fixture.stop(); }

    // Both tests take their rows from the same helper, which supplies the dark, language and large
    // columns fetched below.
    void noticeCards_data() { addGalleryRows(); }
    void noticeCards()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Declared before the windows, so it is destroyed after them; the cards are built on a
        // reference to it. No state is passed here, unlike in privacyNotice, because the cards get
        // their text and kind directly.
        const std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        const QStringList kinds{u"update"_s, u"alert"_s, u"finance"_s, u"game"_s, u"other"_s};
        // Both widths run within one row, each with a window of its own that is freed, with its
        // cards, at the end of the pass.
        for (int width : {360, 680}) {
            std::unique_ptr<QWidget> window(noticeGalleryWindow(*context, width));
            auto *column = new QVBoxLayout(window.get());
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(12);
            for (int index = 0; index < kinds.size(); ++index) {
                QList<QWidget *> children;
                // The notice's other attachments stand under it.
                if (index == 3)
                    children.append(new PButton(*context, u"continue"_s));
                column->addWidget(new ChatNoticeCard(*context, noticeGalleryText(language, index), kinds.at(index),
                                                     nullptr, children));
            }
            // A sixth card repeats the update text with a picture, so the two update cards in one
            // snapshot differ by the picture alone.
            column->addWidget(
                new ChatNoticeCard(*context, noticeGalleryText(language, 0), u"update"_s, noticeGalleryPicture(), {}));
            // Taller than the offscreen screen, which adjustSize would keep to.
            window->resize(width, column->totalHeightForWidth(width));
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Lets pending layout work finish, so that the heights compared below are the final
            // ones.
            QCoreApplication::processEvents();
            for (ChatNoticeCard *card : window->findChildren<ChatNoticeCard *>()) {
                // Nothing of the text is cut.
                NoticeBody *body = card->body();
                // Equality is stricter than checking for cut text: a body taller than its text
                // needs at this width fails too.
                QCOMPARE(body->height(), body->heightForWidth(body->width()));
            }
            // The limit is 496, so 360 is saved as narrow and 680 as wide. The two passes need
            // different names, or the second would overwrite the first.
            saveNoticeSnapshot(window.get(), u"notice-cards-%1-"_s.arg(width < 440 + 56 ? u"narrow"_s : u"wide"_s) +
                                                 gallerySuffix(dark, language, large));
        }
    }

    void privacyNotice_data() { addGalleryRows(); }
    void privacyNotice()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The state goes into the context because the notice is given just the context and a
        // draft; the conversation and the relationships are set on that state.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large, _fixture.state.get());
        QVERIFY(made);
        PlimorContext &context = *made;
        // The viewer is 100, which is also the id given to Channel below, so of the two recipients
        // 200 is the other person.
        _fixture.signIn(u"100"_s);
        JsonMap conversation{{u"id"_s, u"700"_s},
                             {u"type"_s, u"dm"_s},
                             {u"recipients"_s, JsonList{JsonMap{{u"id"_s, u"100"_s}},
                                                        JsonMap{{u"id"_s, u"200"_s}, {u"username"_s, u"rita"_s}}}},
                             {u"can_send"_s, false},
                             {u"dm_send_code"_s, u"dm_friends_only"_s},
                             {u"dm_can_request_friend"_s, true}};
        _fixture.state->navigation().setChannel(Channel(conversation, u"100"_s));
        // Clears the outgoing request that the previous row leaves in the shared state. Without
        // this, the friend request button checked below would be missing from the second row on.
        _fixture.state->directMessages().replaceRelationships(JsonList());
        std::unique_ptr<QWidget> window(noticeGalleryWindow(context, 560));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *notice = new DmPrivacyNotice(context, u"See you at the tournament?"_s);
        column->addWidget(notice);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The width is fixed at 560, so this changes just the height, fitting the window to the
        // notice for the snapshot.
        window->adjustSize();
        QCoreApplication::processEvents();
        QVERIFY(notice->friendRequestButton());
        // The label has to fit on one line at the width the button really got, in each language
        // and text size.
        QCOMPARE(notice->friendRequestButton()->labelLines(notice->friendRequestButton()->width()), 1);
        saveNoticeSnapshot(window.get(), u"privacy-notice-"_s + gallerySuffix(dark, language, large));

        // A request already sent, for teens who may only write to friends.
        conversation.insert(u"dm_send_code"_s, u"dm_teen_friends_only"_s);
        _fixture.state->directMessages().replaceRelationships(
            JsonList{JsonMap{{u"type"_s, u"outgoing"_s}, {u"user"_s, JsonMap{{u"id"_s, u"200"_s}}}}});
        // The same notice stays in place for the second half, so this also checks that it follows
        // a change of state while it is shown.
        _fixture.state->notifyListeners();
        // The first pass lets the notice take in the change, adjustSize then fits the window to
        // the new content, and the second pass settles the layout before the picture is taken.
        QCoreApplication::processEvents();
        window->adjustSize();
        QCoreApplication::processEvents();
        QVERIFY(!notice->friendRequestButton());
        saveNoticeSnapshot(window.get(), u"privacy-notice-sent-"_s + gallerySuffix(dark, language, large));
    }
};

// The test class is declared in a source file, so the moc output has to be included at the end of
// that same file for its slots and meta-object to exist.
PLIMOR_UI_TEST_MAIN(NoticeGalleryTest)
#include "tst_notice_gallery.moc"
