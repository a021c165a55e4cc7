// The Learn page's reader with a long guide (about 220 KB of article JSON, a
// Markdown body of 600 sections): the checks a fetched or stored article
// passes before it is shown (strict decoding, the checksum over the
// canonical form), which run on the event loop; parsing, building and
// laying out the article at the page width, which the reader does on a
// worker for a guide this long; and what the event loop then pays for each
// frame of it: painting one screen of the laid-out guide at a point deep in
// it, and finding the character under the pointer. The aim for what runs on
// the event loop is within a frame, 16 ms.

#include "core/json/json.h"
#include "core/models/wiki.h"
#include "data/public/learning_wiki.h"
#include "ui/chat/markdown/markdown_document.h"
#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/kit/theme/fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

QString longMarkdown()
{
    QString body;
    for (int section = 0; section < 600; ++section) {
        body += u"## Step %1\n\n"_s.arg(section);
        body += u"Open **Settings**, then *Privacy*, and read the [guide](https://wiki.plimor.app/plimor/aprender) "
                u"before you change anything: each choice is explained on its own line, with `examples` "
                u"and what it means for the people you talk to.\n\n"_s;
        body += u"- one point\n- another point\n- a third with more words in it\n\n"_s;
        body += u"> A quoted hint that spans a whole line of the reader.\n\n"_s;
    }
    return body;
}

QString articleText(const QString &markdown)
{
    JsonMap article{{u"schema_version"_s, 1},        {u"produto"_s, u"plimor"_s},       {u"idioma"_s, u"en"_s},
                    {u"slug"_s, u"trilha-amigos"_s}, {u"titulo"_s, u"Friends track"_s}, {u"markdown"_s, markdown}};
    const QString checksum = QString::fromLatin1(
        QCryptographicHash::hash(canonicalWikiJson(article).toUtf8(), QCryptographicHash::Sha256).toHex());
    article.insert(u"checksum"_s, checksum);
    return QString::fromUtf8(encodeJson(Json(article)));
}

MarkdownStyles styles()
{
    MarkdownStyles made;
    made.body = QFont(u"Source Sans 3"_s, 15);
    made.code = QFont(u"monospace"_s, 13);
    made.text = Qt::black;
    made.link = Qt::blue;
    made.codeBackground = Qt::lightGray;
    made.codeBlockFill = Qt::lightGray;
    made.codeBlockBorder = Qt::gray;
    made.quoteBar = Qt::gray;
    made.rule = Qt::gray;
    return made;
}

void articleCheckBench(benchmark::State &run)
{
    const QString text = articleText(longMarkdown());
    run.counters["bytes"] = double(text.toUtf8().size());
    for (auto _ : run)
        benchmark::DoNotOptimize(LearningWiki::checkDocument(text, u"trilha-amigos"_s, u"en"_s, true));
}

void articleDrawBench(benchmark::State &run)
{
    const QString markdown = longMarkdown();
    const MarkdownStyles look = styles();
    for (auto _ : run) {
        MarkdownDocument document;
        document.build(parseMarkdown(markdown), look, {}, {});
        document.setTextWidth(900);
        benchmark::DoNotOptimize(document.documentLayout()->documentSize());
    }
}

void articleParseBench(benchmark::State &run)
{
    const QString markdown = longMarkdown();
    for (auto _ : run)
        benchmark::DoNotOptimize(parseMarkdown(markdown));
}

void articleBuildBench(benchmark::State &run)
{
    const MarkdownNodes nodes = parseMarkdown(longMarkdown());
    const MarkdownStyles look = styles();
    for (auto _ : run) {
        MarkdownDocument document;
        document.build(nodes, look, {}, {});
        benchmark::DoNotOptimize(document.characterCount());
    }
}

// One screen (900 by 700) of the laid-out guide, two thirds of the way down.
void articleScreenBench(benchmark::State &run)
{
    MarkdownDocument document;
    document.build(parseMarkdown(longMarkdown()), styles(), {}, {});
    document.setTextWidth(900);
    const QSizeF size = document.documentLayout()->documentSize();
    const qreal top = size.height() * 2 / 3;
    QImage screen(900, 700, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : run) {
        screen.fill(Qt::white);
        QPainter painter(&screen);
        painter.translate(0, -top);
        QAbstractTextDocumentLayout::PaintContext paint;
        paint.clip = QRectF(0, top, 900, 700);
        painter.setClipRect(paint.clip);
        document.documentLayout()->draw(&painter, paint);
        painter.end();
        benchmark::DoNotOptimize(document.documentLayout()->hitTest(QPointF(300, top + 350), Qt::FuzzyHit));
    }
    run.counters["height"] = size.height();
}

} // namespace

BENCHMARK(articleScreenBench)->Unit(benchmark::kMillisecond);
BENCHMARK(articleParseBench)->Unit(benchmark::kMillisecond);
BENCHMARK(articleBuildBench)->Unit(benchmark::kMillisecond);
BENCHMARK(articleCheckBench)->Unit(benchmark::kMillisecond);
BENCHMARK(articleDrawBench)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerPlimorFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
