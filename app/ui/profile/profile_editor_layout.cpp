/*
 * Arranges section chips, the chosen section's content and a preview, and builds that arrangement
 * from scratch whenever something about it changes. The constructor, setSections(), select() and a
 * resize across the wide limit all end in rebuild(), which replaces _body and everything in it
 * except the preview. A click on a chip goes through select() first and emits chosen() afterwards,
 * so listeners already find the new content in place.
 */
#include "ui/profile/profile_editor_layout.h"

#include "ui/kit/controls/choice_chip.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/text_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr int editorNavigationWidth = 176;
constexpr int editorPreviewWidth = 300;
constexpr int editorNarrowPreviewWidth = 360;
constexpr int editorGap = 16;

} // namespace

ProfileEditorLayout::ProfileEditorLayout(PlimorContext &context, QList<ProfileEditorSection> sections, QWidget *preview,
                                         QString title, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _sections(std::move(sections)),
      _preview(preview),
      _title(std::move(title))
{
    setObjectName(u"ProfileEditorLayout"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (_preview)
        _preview->setParent(this);
    // Only a first choice from the width at construction; resizeEvent() decides again with each
    // new width.
    _wide = width() <= 0 || wideAt(width(), textScale());
    rebuild();
}

// Larger text needs more room: 1000 at a scale of 1.25 counts as 800 and is narrow, while 1100
// counts as 880 and is wide. A scale of zero or less is read as 1, which also avoids dividing by
// zero.
bool ProfileEditorLayout::wideAt(qreal width, qreal textScale)
{
    return width / (textScale > 0 ? textScale : 1.0) >= wideFrom;
}

qreal ProfileEditorLayout::textScale() const
{
    return PDesktopMetrics::scale(_context);
}

// _selected stays as it is even when the new list lacks it, so the choice returns if a later list
// has it again.
void ProfileEditorLayout::setSections(QList<ProfileEditorSection> sections)
{
    _sections = std::move(sections);
    rebuild();
}

// The id is stored unchecked, as currentId() falls back to the first section for an unknown one.
// Selecting the section already shown still makes its content anew, and chosen() isn't emitted
// from here.
void ProfileEditorLayout::select(const QString &id)
{
    _selected = id;
    rebuild();
}

QString ProfileEditorLayout::currentId() const
{
    for (const ProfileEditorSection &section : _sections)
        if (_selected && section.id == *_selected)
            return section.id;
    return _sections.isEmpty() ? QString() : _sections.first().id;
}

void ProfileEditorLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wide = wideAt(width(), textScale());
    // Rebuilding only when the limit is crossed keeps the content's view state during ordinary
    // resizing.
    if (wide != _wide) {
        _wide = wide;
        rebuild();
    }
}

void ProfileEditorLayout::rebuild()
{
    // The preview is the caller's and outlives every arrangement.
    if (_preview)
        _preview->setParent(this);
    // The preview has to be moved out before this, or it would go with the old body. After a
    // chip's click that body still holds the chip whose callback is running, so it must outlive
    // the call.
    retireWidget(_body);
    _content = nullptr;
    _body = new QWidget;
    layout()->addWidget(_body);
    // Without sections there is no pane, title or navigation, and content() stays null.
    if (_sections.isEmpty()) {
        auto *only = new QVBoxLayout(_body);
        only->setContentsMargins(0, 0, 0, 0);
        if (_preview)
            only->addWidget(_preview);
        return;
    }
    auto *pane = new QWidget;
    pane->setObjectName(u"profile-editor-preview"_s);
    pane->setAccessibleName(_title);
    auto *paneLines = new QVBoxLayout(pane);
    paneLines->setContentsMargins(0, 0, 0, 0);
    paneLines->setSpacing(16);
    paneLines->addWidget(plainLabel(_context, _title, _context.theme().text.titleMedium, _context.colors().onSurface));
    if (_preview)
        paneLines->addWidget(_preview);
    paneLines->addStretch();

    auto *navigation = new QWidget;
    navigation->setObjectName(u"profile-editor-navigation"_s);
    QLayout *chips = nullptr;
    if (_wide) {
        auto *lines = new QVBoxLayout(navigation);
        lines->setSpacing(8);
        chips = lines;
    } else {
        chips = new WrapLayout(8, 8, WrapLayout::Lines::packed, navigation);
    }
    chips->setContentsMargins(0, 0, 0, 0);
    const QString current = currentId();
    for (const ProfileEditorSection &section : _sections) {
        const QString id = section.id;
        // The label is translated already; the chip shows a text that is
        // no key as it stands.
        auto *chip = new ChoiceChip(_context, section.label, id == current, [this, id] {
            select(id);
            Q_EMIT chosen(id);
        });
        chip->setObjectName(u"profile-section-"_s + id);
        // Only a box layout's addWidget() takes an alignment, which here keeps a chip at its own
        // width instead of stretching it over the column.
        if (auto *lines = qobject_cast<QVBoxLayout *>(chips))
            lines->addWidget(chip, 0, Qt::AlignLeft);
        else
            chips->addWidget(chip);
    }
    if (auto *lines = qobject_cast<QVBoxLayout *>(chips))
        lines->addStretch();

    // Made anew for each choice, so no view state crosses sections.
    for (const ProfileEditorSection &section : _sections)
        if (section.id == current) {
            // A section without a factory gets an empty widget, so the layouts below have
            // something to place. A factory that is set has to return a widget, since its name is
            // set at once.
            _content = section.content ? section.content() : new QWidget;
            _content->setObjectName(u"profile-section-content-"_s + section.id);
        }

    if (_wide) {
        auto *row = new QHBoxLayout(_body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(editorGap);
        navigation->setFixedWidth(editorNavigationWidth);
        pane->setFixedWidth(editorPreviewWidth);
        row->addWidget(navigation, 0, Qt::AlignTop);
        // The content alone stretches. At a width of 880 it gets 880 - 176 - 300 - 2 * 16 = 372.
        row->addWidget(_content, 1, Qt::AlignTop);
        row->addWidget(pane, 0, Qt::AlignTop);
        return;
    }
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(editorGap);
    pane->setMaximumWidth(editorNarrowPreviewWidth);
    column->addWidget(pane, 0, Qt::AlignHCenter);
    column->addWidget(navigation);
    column->addWidget(_content);
}

} // namespace plimor

#include "moc_profile_editor_layout.cpp"
