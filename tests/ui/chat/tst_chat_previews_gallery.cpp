// The attachment previews' views: a workbook's first rows, an archive's
// entries, an empty archive and a model's wireframe, in both brightnesses,
// three languages and two text sizes; saves each as a PNG when
// PLIMOR_SNAPSHOT_DIR is set.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/chat/attachments/archive_preview.h"
#include "ui/chat/attachments/model_preview.h"

#include <QVBoxLayout>

#include <cmath>
#include <numbers>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Builds rows of unequal length on purpose, so one picture shows wrapping, an empty cell, an empty
// row and rows longer than the headings.
ChatArchiveRows previewGalleryWorkbook(const QString &language)
{
    static const QHash<QString, QStringList> headers{
        {u"en"_s, {u"Player"_s, u"Team"_s, u"Matches"_s, u"Wins"_s, u"Notes"_s}},
        {u"pt"_s, {u"Jogador"_s, u"Equipe"_s, u"Partidas"_s, u"Vitórias"_s, u"Observações"_s}},
        {u"ja"_s, {u"プレイヤー"_s, u"チーム"_s, u"試合数"_s, u"勝利数"_s, u"メモ"_s}},
    };
    // The headings form the first row. A language the table lacks would give an empty first row,
    // since value() falls back to an empty list.
    ChatArchiveRows rows{headers.value(language)};
    rows.append({u"rita"_s, u"Aurora"_s, u"12"_s, u"9"_s, u"Captain since the spring season, plays support"_s});
    // Six cells under five headings, with the fifth empty, so the long link must stay in the sixth
    // slot. It has no spaces to wrap at.
    rows.append(
        {u"kenji_77"_s, u"Aurora"_s, u"12"_s, u"7"_s, u""_s, u"https://plimor.test/clips/kenji_77/final-round-ace"_s});
    rows.append(QStringList());
    // Twelve cells against five headings; the markup and the formula should appear as typed.
    rows.append({u"<b>bold?</b>"_s, u"Nova"_s, u"8"_s, u"3"_s, u"=SUM(C2:C3)"_s, u"extra"_s, u"cells"_s, u"wrap"_s,
                 u"onto"_s, u"another"_s, u"run"_s, u"here"_s});
    return rows;
}

ChatArchiveRows previewGalleryListing()
{
    return {{u"assets/"_s},
            {u"assets/maps/arena-night.png"_s},
            {u"assets/maps/アリーナ.png"_s},
            {u"docs/regras do torneio.pdf"_s},
            {u"../../outside.txt"_s},
            {u"README.md"_s}};
}

// A torus, already within -0.5..0.5 as the reader leaves models.
std::shared_ptr<const ChatModel> previewGalleryModel()
{
    // Makes a ring of 24 steps around with 12 points each, 288 vertices in all, stored ring by
    // ring: point j of step i sits at i * 12 + j.
    auto model = std::make_shared<ChatModel>();
    const int around = 24, across = 12;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const double u = 2 * std::numbers::pi * i / around, v = 2 * std::numbers::pi * j / across;
            // The radius runs from 0.22 to 0.5, so x and z reach 0.5 at most and y stays within
            // 0.14.
            const double r = 0.36 + 0.14 * std::cos(v);
            model->vertices.append({r * std::cos(u) / 1.0, 0.14 * std::sin(v), r * std::sin(u)});
        }
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            // The four corners of one patch. The remainders close both circles: for i = 23 and j =
            // 11 the corners are 287, 276, 11 and 0. Without them the indices would run past the
            // last vertex.
            const quint32 a = quint32(i * across + j), b = quint32(i * across + (j + 1) % across),
                          c = quint32(((i + 1) % around) * across + j),
                          d = quint32(((i + 1) % around) * across + (j + 1) % across);
            // Two triangles that share the edge from b to c, six indices a patch and 1728
            // altogether.
            model->indices << a << b << c << b << d << c;
        }
    return model;
}

std::unique_ptr<QWidget> previewGalleryWindow(PlimorContext &context, QWidget *content)
{
    auto window = std::make_unique<QWidget>();
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, context.colors().surface);
    window->setPalette(palette);
    auto *column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    // Adding the view to the layout makes the window its parent, so the view is deleted along with
    // the window.
    column->addWidget(content);
    // The preview dialog's content area.
    window->resize(780, 560);
    return window;
}

} // namespace

class ChatPreviewsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void previews_data() { addGalleryRows(); }
    void previews()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        // The views start without a parent and get one when their turn in the loop comes. All are
        // built on the same context, which has to outlive them.
        const QList<std::pair<QString, QWidget *>> views{
            {u"workbook"_s, new ArchivePreview(*context, previewGalleryWorkbook(language), true)},
            {u"archive"_s, new ArchivePreview(*context, previewGalleryListing(), false)},
            {u"archive-empty"_s, new ArchivePreview(*context, {}, false)},
            {u"model"_s, new ChatModelPreview(*context, previewGalleryModel())},
        };
        for (const auto &[name, view] : views) {
            const std::unique_ptr<QWidget> window = previewGalleryWindow(*context, view);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Lets pending layout and paint events run, so the picture shows the settled view.
            QCoreApplication::processEvents();
            QVERIFY(
                saveGalleryShot(window.get(), u"chat-preview-%1-"_s.arg(name) + gallerySuffix(dark, language, large)));
        }
    }
};

PLIMOR_UI_TEST_MAIN(ChatPreviewsGalleryTest)
#include "tst_chat_previews_gallery.moc"
