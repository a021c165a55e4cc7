#pragma once

// What a gallery row must not show: a child drawn outside its parent, a
// control that a screen reader cannot name, or a label or text cut short.

#include "support/gallery.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/page/text_view.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QStringList>
#include <QTest>
#include <QWidget>

inline QStringList galleryFaults(QWidget *root)
{
    using namespace plimor;
    // Views a rebuild retired are still children until their deletion runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList found;
    const auto describe = [](const QWidget *widget) {
        return QStringLiteral("%1 \"%2\" %3")
            .arg(QLatin1String(widget->metaObject()->className()), widget->accessibleName(), widget->objectName());
    };
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root) || widget->objectName() == QStringLiteral("plimor-overlay"))
            continue;
        QWidget *parent = widget->parentWidget();
        // A scrolled child lies outside its viewport by design.
        const bool scrolled = parent && parent->objectName() == QStringLiteral("qt_scrollarea_viewport");
        if (parent && !scrolled && !parent->rect().contains(widget->geometry()))
            found << QStringLiteral("outside its parent: ") + describe(widget);
        if (qobject_cast<QAbstractButton *>(widget) && widget->focusPolicy() != Qt::NoFocus &&
            widget->accessibleName().isEmpty())
            found << QStringLiteral("no accessible name: ") + describe(widget);
        if (auto *button = qobject_cast<PButton *>(widget);
            button && button->heightForWidth(button->width()) > button->height())
            found << QStringLiteral("label cut: ") + describe(widget);
        if (auto *text = qobject_cast<TextView *>(widget); text && text->isCut())
            found << QStringLiteral("text cut: ") + text->text();
    }
    return found;
}

// Saves a gallery row as `gallery.h`'s shot does, only when it shows none
// of the faults above; each fault it shows is a warning naming the row.
inline bool saveFaultlessShot(QWidget *window, const QString &name)
{
    // A layout still settling after a reply that just landed (a slow build)
    // shows a child outside its parent for a moment; a fault that stays is
    // one.
    QStringList found = galleryFaults(window);
    if (!found.isEmpty() && !QTest::qWaitFor([&] { return (found = galleryFaults(window)).isEmpty(); }, 3000)) {
        qWarning().noquote() << name << found.join(QStringLiteral("; "));
        return false;
    }
    return saveGalleryShot(window, name);
}
