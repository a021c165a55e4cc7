// The Learn page's reader with a long guide (about 220 KB of article JSON, a
// Markdown body of 600 sections): the checks a fetched or stored article
// passes before it is shown (strict decoding, the checksum over the
// canonical form), and drawing the article as the reader does (parse,
// build and lay out at the page width). Both run on the event loop, so the
// aim for each is within a frame, 16 ms.

#include "core/json/json.h"
#include "core/models/wiki.h"
#include "data/public/learning_wiki.h"
#include "ui/chat/markdown/markdown_document.h"
#include "ui/chat/markdown/markdown_nodes.h"
#include "ui/kit/theme/fonts.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCryptographicHash>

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

} // namespace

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
