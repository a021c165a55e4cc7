/*
 * Shows the presence statuses as a single choice and applies the one tapped. The constructor
 * builds either the phone's grouped rows or the cards, and both fill the same list of marks, which
 * showStatus() brings in line whenever the watched status changes. A tap goes through choose() to
 * runChoice(), which waits for the settings change and closes the surrounding sheet only on
 * success. The custom row takes the other way out: openEditor() closes the sheet first and then
 * runs the callback given by the owner.
 */
#include "ui/people/status_picker.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/plimor_state.h"
#include "state/settings/settings_state.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/images/avatar.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/status_editor.h"

#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t customStatusGlyph = 59726;
constexpr char32_t openEditorGlyph = 59663;
constexpr int pickerSymbolSize = 24;
constexpr int pickerTileHeight = 56;

// An exclusive button alone in its row is the checked one of its group and
// refuses to be unchecked: the group rule is lifted for the change.
void setStatusMark(QRadioButton *mark, bool chosen)
{
    mark->setAutoExclusive(false);
    mark->setChecked(chosen);
    mark->setAutoExclusive(true);
}

// The choice mark of the status picker's cards: a ring in the outline
// colour, or filled in the primary colour with a dot when chosen. The tile
// around it takes the tap; assistive technology reads it as a radio button.
class StatusRadioMark : public QRadioButton {
public:
    static constexpr int size = 24;

    StatusRadioMark(PlimorContext &context, bool chosen, QString label, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {size, size}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
};

StatusRadioMark::StatusRadioMark(PlimorContext &context, bool chosen, QString label, QWidget *parent)
    : QRadioButton(parent),
      _context(context)
{
    // Mouse events pass through to the tile, whose onTap makes the choice; handled here, a click
    // would check the mark before the status had changed. The button has no text, so the
    // accessible name below is what tells the marks apart.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAutoExclusive(true);
    setChecked(chosen);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusRadioMark::paintEvent(QPaintEvent *)
{
    // The base class is not called, so the style's own radio indicator is not drawn underneath.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colours = _context.colors();
    // Converted to QRectF first, because the centre of an integer rectangle is rounded: a 24-pixel
    // box gives 12.0 here, but 11 from QRect.
    const QPointF centre = QRectF(rect()).center();
    // The ring is drawn inside the 24-pixel box: its 2-pixel pen centred 1
    // pixel in from the edge.
    const qreal ring = size / 2.0 - 1;
    // The radius is 24 / 2 - 1 = 11, and the pen adds 1 outside it, so the disc just reaches the
    // edge of the box at 12. The dot on top is 7 pixels across.
    if (isChecked()) {
        painter.setPen(QPen(colours.primary, 2));
        painter.setBrush(colours.primary);
        painter.drawEllipse(centre, ring, ring);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.onPrimary);
        painter.drawEllipse(centre, 3.5, 3.5);
        return;
    }
    // A scheme may leave the outline colour unset; the text colour then keeps the ring visible.
    const QColor outline = colours.outline.isValid() ? colours.outline : colours.onSurface;
    painter.setPen(QPen(outline, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, ring, ring);
}

} // namespace

// The layout is chosen once from context.mobile() and kept for the picker's life; only the marks
// change afterwards.
StatusPicker::StatusPicker(PlimorContext &context, std::function<void()> customStatus, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _phone(context.mobile()),
      _customStatus(std::move(customStatus))
{
    setObjectName(u"status-picker"_s);
    const QString current = ownPresence(context);
    QPointer<StatusPicker> self(this);
    // Makes one tap handler for each status. The handler keeps its own copy of the status and a
    // guarded pointer, so a call that comes after the picker is gone does nothing.
    const auto chooser = [self](const QString &status) {
        return [self, status] {
            if (self)
                self->choose(status);
        };
    };
    const auto editor = [self] {
        if (self)
            self->openEditor();
    };
    // The marks follow the status, whoever changed it.
    context.watch(
        this, [plimor = &_context] { return ownPresence(*plimor); },
        [self] {
            if (self)
                self->showStatus(self->shownStatus());
        });
    auto *column = new QVBoxLayout(this);
    column->setSpacing(0);
    if (_phone) {
        column->setContentsMargins(16, 0, 16, 24);
        QList<QWidget *> rows;
        for (const QString &status : presenceStatuses()) {
            const QString label = PresenceSymbol::label(context, status);
            auto *mark = new MobileRadio(context, status == current, label);
            // Pairs the status with its mark as a plain QRadioButton, so showStatus() need not
            // know which layout was built. The list does not own the marks.
            _marks.append({status, mark});
            auto *row = new MobileGroupRow(context, label,
                                           MobileGroupRow::Options{.leading = new PresenceSymbol(context, status, 24),
                                                                   .trailing = mark,
                                                                   .onTap = chooser(status)});
            row->setObjectName(u"status-picker-"_s + status);
            rows.append(row);
        }
        column->addWidget(new MobileGroup(context, rows));
        column->addSpacing(16);
        auto *custom =
            new MobileGroupRow(context, context.t(u"setCustomStatus"_s),
                               MobileGroupRow::Options{.icon = PGlyph::line(customStatusGlyph), .onTap = editor});
        custom->setObjectName(u"status-picker-custom"_s);
        column->addWidget(new MobileGroup(context, {custom}));
        column->addStretch(1);
        return;
    }
    const PlimorTheme &theme = context.theme();
    column->setContentsMargins(20, 8, 20, 24);
    QLabel *title = plainLabel(context, context.t(u"changeStatus"_s), theme.text.headlineSmall, theme.colors.onSurface);
    title->setObjectName(u"status-picker-title"_s);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(20);
    // One plain widget holds all the status tiles, so that they share a single card; the custom
    // status gets a second card further down.
    auto *statuses = new QWidget;
    auto *statusLines = new QVBoxLayout(statuses);
    statusLines->setContentsMargins(0, 0, 0, 0);
    statusLines->setSpacing(0);
    for (const QString &status : presenceStatuses()) {
        const QString label = PresenceSymbol::label(context, status);
        auto *mark = new StatusRadioMark(context, status == current, label);
        _marks.append({status, mark});
        PlimorTile::Options options;
        options.leading = new PresenceSymbol(context, status, pickerSymbolSize);
        options.trailing = mark;
        options.minHeight = pickerTileHeight;
        options.onTap = chooser(status);
        auto *tile = new PlimorTile(context, label, options);
        tile->setObjectName(u"status-picker-"_s + status);
        statusLines->addWidget(tile);
    }
    column->addWidget(new Panel(context, statuses, 4));
    column->addSpacing(16);
    PlimorTile::Options customOptions;
    customOptions.leading = new GlyphView(PGlyph::line(customStatusGlyph), pickerSymbolSize, theme.colors.onSurface);
    customOptions.trailing = new GlyphView(PGlyph::line(openEditorGlyph), 16, theme.colors.onSurfaceVariant);
    customOptions.minHeight = pickerTileHeight;
    customOptions.onTap = editor;
    auto *custom = new PlimorTile(context, context.t(u"setCustomStatus"_s), customOptions);
    custom->setObjectName(u"status-picker-custom"_s);
    column->addWidget(new Panel(context, custom, 4));
    column->addStretch(1);
}

// Reads the user's state, not the buttons, so it is already right when the watch calls
// showStatus() with it.
QString StatusPicker::shownStatus() const
{
    return ownPresence(_context);
}

void StatusPicker::showStatus(const QString &status)
{
    // Touches only the marks that are wrong: from online to dnd, online is unchecked, dnd is
    // checked and the others are left alone. A status that matches no mark leaves them all
    // unchecked, which an exclusive group would refuse.
    for (const auto &[value, mark] : _marks)
        if (mark->isChecked() != (value == status))
            setStatusMark(mark, value == status);
}

// The marks are not moved here. They follow through the watch once the user's status has changed,
// so a refused choice leaves the old mark in place. Without an app state the tap does nothing.
void StatusPicker::choose(const QString &status)
{
    if (_context.app())
        runInBackground(runChoice(this, &_context, status), u"status change"_s);
}

// Static, with a guarded pointer and `status` by value, because the wait may outlast both the
// picker and the caller's string. It relies on choose() having found an app state.
QCoro::Task<> StatusPicker::runChoice(QPointer<StatusPicker> self, PlimorContext *plimor, QString status)
{
    PlimorState *state = plimor->app();
    // Tells success from failure after perform() returns: it is set only when setStatus()
    // completes without throwing. It is shared so that the action and this coroutine see the same
    // flag.
    const auto done = std::make_shared<bool>(false);
    const ActionFactory action = [state, status, done]() -> QCoro::Task<> {
        co_await state->settings().setStatus(status);
        *done = true;
    };
    co_await perform(self.data(), plimor, action);
    // The picker may have been destroyed during the wait, so it is tested again before use. After
    // a failure it stays open for another try.
    if (self && *done)
        self->close();
}

void StatusPicker::openEditor()
{
    // Copied before closing, since closing the sheet may destroy the picker and the member with
    // it; nothing after close() may touch `this`.
    const std::function<void()> next = _customStatus;
    close();
    if (next)
        next();
}

void StatusPicker::close()
{
    // Does nothing when the picker is not in a sheet, or when the sheet is already on its way out,
    // as after a second tap.
    if (MobileSheetRoute *sheet = MobileSheetRoute::of(this); sheet && !sheet->closing())
        sheet->close();
}

} // namespace plimor

#include "moc_status_picker.cpp"
