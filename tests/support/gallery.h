#pragma once

// What every gallery row needs: the client's texts in the row's language and
// a context in its theme and text size, with animations still.

#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/empty_anchors.h"
#include "support/gallery_contrast.h"
#include "support/gallery_faults.h"
#include "support/missing_texts.h"
#include "ui/kit/theme/application_theme.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_theme.h"
#include "ui/kit/theme/text_scale.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <memory>

// The client's texts in one language, read from its translation table, as a
// gallery shows them; empty when the table cannot be read.
inline QHash<QString, QString> galleryTexts(const QString &language)
{
    QFile file(QStringLiteral(PLIMOR_SOURCE_DIR "/app/assets/l10n/app_%1.arb").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> texts;
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = table.begin(); it != table.end(); ++it)
        texts.insert(it.key(), it.value().toString());
    return texts;
}

// The context of one gallery row, over `state` when given, whose language
// becomes the row's so that what the state words itself (dates, errors)
// shows in it too; none when the language's texts are missing.
inline std::unique_ptr<plimor::PlimorContext> galleryContext(bool dark, const QString &language, bool large,
                                                             plimor::PlimorState *state = nullptr)
{
    using namespace plimor;
    const QHash<QString, QString> texts = galleryTexts(language);
    if (texts.isEmpty())
        return nullptr;
    plimor::test::recordMissingTexts();
    plimor::test::recordEmptyAnchors();
    if (state)
        plimor::test::await(state->chooseLanguage(language));
    const PlimorTheme &theme = plimorTheme(dark ? Brightness::dark : Brightness::light, language, false);
    // The stock widgets take the theme as they do in the program.
    applyApplicationTheme(theme);
    auto context = std::make_unique<PlimorContext>(
        state,
        [texts, language](const QString &key) {
            const QString text = texts.value(key);
            if (!text.isEmpty())
                return text;
            plimor::test::recordMissingText(key, language);
            return key;
        },
        &theme);
    context->setAnimationsDisabled(true);
    context->setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());
    return context;
}

// The end of a row's file name: "<theme>-<language>-<text size>.png".
inline QString gallerySuffix(bool dark, const QString &language, bool large)
{
    return QStringLiteral("%1-%2-%3.png")
        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), language,
             large ? QStringLiteral("large") : QStringLiteral("normal"));
}

// A top-level window of `size` filled with `background`, for a row's views.
inline QWidget *galleryWindow(QSize size, const QColor &background)
{
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    window->resize(size);
    return window;
}

// Saves `widget` as it stands under `name` in PLIMOR_SNAPSHOT_DIR (nothing
// when the variable is unset), after checking that its geometry is whole
// (`galleryFaults`), that a person can read its text, that every text
// asked for since the last shot has a text in the row's language and that
// no menu since then opened without its control's place. False when a
// check fails, with a warning for each fault, or when the picture could
// not be written.
inline bool saveGalleryShot(QWidget *widget, const QString &name)
{
    // A slow build (the sanitizers, a loaded machine) may still have the
    // layouts' requests queued after a gallery's short wait: the picture
    // and its checks are of the laid-out window. Each pass lays out one
    // level more of nested layouts.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A layout still settling after a reply that just landed shows a child
    // outside its parent for a moment; a fault that stays is one.
    QStringList broken = galleryFaults(widget);
    if (!broken.isEmpty() && QTest::qWaitFor([&] { return (broken = galleryFaults(widget)).isEmpty(); }, 1000))
        broken.clear();
    for (const QString &fault : broken)
        qWarning("%s: %s", qPrintable(name), qPrintable(fault));
    const QStringList unreadable = plimor::contrastFaults(widget);
    for (const QString &fault : unreadable)
        qWarning("%s: %s", qPrintable(name), qPrintable(fault));
    const QStringList untranslated = plimor::test::takeMissingTexts();
    for (const QString &key : untranslated)
        qWarning("%s: no text for %s", qPrintable(name), qPrintable(key));
    const QStringList unanchored = plimor::test::takeEmptyAnchors();
    for (const QString &menu : unanchored)
        qWarning("%s: %s", qPrintable(name), qPrintable(menu));
    const bool readable = broken.isEmpty() && unreadable.isEmpty() && untranslated.isEmpty() && unanchored.isEmpty();
    const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
    if (snapshots.isEmpty())
        return readable;
    QDir().mkpath(snapshots);
    return widget->grab().save(QDir(snapshots).filePath(name)) && readable;
}

// The name the rows that checked their geometry before every shot did
// used.
inline bool saveFaultlessShot(QWidget *window, const QString &name)
{
    return saveGalleryShot(window, name);
}
