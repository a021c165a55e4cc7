// A message row's formatted text built and measured for a width, as the
// message list does while it scrolls: with both parse caches warm (the same
// messages again) and cold (messages never seen), for short and long texts.

#include "ui/chat/plimor_markdown.h"
#include "ui/kit/theme/fonts.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

const QStringList &benchTexts()
{
    static const QStringList texts{
        QStringLiteral("ok, see you there"),
        QStringLiteral("Hi <@1>, the notes are in <#9>. **Bold**, _italic_ and `code` https://plimor.app/news"),
        QStringLiteral("```cpp\nint main()\n{\n    return 0;\n}\n```\nThe ending: ||the butler did it||"),
        QStringLiteral("> quoted\n\n- one\n- two\n  - three\n\n| a | b |\n|---|---|\n| 1 | 2 |"),
        QStringLiteral("Hi **Bold** there"),
        QStringLiteral("Hi `code` there"),
        QStringLiteral("Hi https://plimor.app/news there"),
        QStringLiteral("Hi <@1> there"),
    };
    return texts;
}

void buildRows(benchmark::State &state, bool warm)
{
    plimor::PlimorContext context(
        nullptr, [](const QString &key) { return key; },
        &plimor::plimorTheme(plimor::Brightness::dark, QStringLiteral("en"), false));
    const QString text = benchTexts().at(state.range(0));
    qint64 serial = 0;
    for (auto _ : state) {
        const QString id = warm ? QStringLiteral("warm") : QString::number(++serial);
        plimor::PlimorMarkdown row(context, text, id, QString());
        benchmark::DoNotOptimize(row.heightForWidth(600));
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The client's own faces, as at start-up: a face the system lacks would
    // be looked for in every fallback font on each layout.
    plimor::registerPlimorFonts();
    benchmark::RegisterBenchmark("markdown_row/warm", buildRows, true)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("markdown_row/cold", buildRows, false)
        ->DenseRange(0, 7)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
