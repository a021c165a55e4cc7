/*
 * Shows one amount field per currency and saves them together. Caps are held in minor units, laid
 * over built-in defaults, turned into text for the fields and parsed back on saving. The caps last
 * taken over serve twice: to tell an untouched field from an edited one, and as the ceiling when
 * amounts may only go down. A locked view has read-only fields and no save button.
 */
#include "ui/settings/spending_limits.h"

#include "core/async/async.h"
#include "core/rules/minor_amount.h"
#include "ui/kit/controls/action_runner.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr char32_t capsLockGlyph = 59722;

} // namespace

JsonMap SpendingLimits::mergedCaps(const JsonMap &caps)
{
    // Defaults in minor units: 10000 for USD is 100.00, while JPY has no decimals, so 1500000 is
    // the amount itself. An entry that is not a number is passed over and the default stays; a
    // number under another code gets a field too.
    JsonMap merged{{u"BRL"_s, 50000}, {u"USD"_s, 10000}, {u"EUR"_s, 10000}, {u"JPY"_s, 1500000}};
    for (const JsonEntry &entry : caps)
        if (entry.value.isNumber())
            merged.insert(entry.key, entry.value);
    return merged;
}

QString SpendingLimits::shownAmount(const QString &code, const Json &minor)
{
    if (minor.isInteger()) {
        const std::int64_t value = minor.toInteger();
        if (code == u"JPY")
            return QString::number(value);
        const std::int64_t whole = value / 100;
        // Integer steps keep the amount exact: 12345 gives 123 and 45, shown as "123.45", and 5
        // cents are padded to "05". For -50 the whole part is 0 and has lost its sign, so the
        // minus is added by hand: "-0.50". For -150 the whole part -1 carries it.
        const std::int64_t cents = (value < 0 ? -value : value) % 100;
        return u"%1%2.%3"_s.arg(value < 0 && whole == 0 ? u"-"_s : QString()).arg(whole).arg(cents, 2, 10, QChar(u'0'));
    }
    const double value = minor.toNumber();
    return code == u"JPY" ? QString::number(value, 'f', 0) : QString::number(value / 100.0, 'f', 2);
}

SpendingLimits::SpendingLimits(PlimorContext &context, JsonMap caps, Save save, Options options, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _current(mergedCaps(caps)),
      _save(std::move(save)),
      _options(options)
{
    setObjectName(u"spending-limits"_s);
    const PlimorTheme &theme = _context.theme();
    QLabel *heading =
        plainLabel(_context, _context.t(u"spendLimits"_s), theme.text.titleMedium, _context.colors().onSurface);
    // Being locked outranks the decrease-only rule, so a locked view gives the reason it cannot be
    // edited.
    const QString hint = _options.locked ? u"guardian_controls_required"_s
                                         : (_options.decreaseOnly ? u"spendLimitHint"_s : u"familySpendHint"_s);
    QLabel *explanation =
        plainLabel(_context, _context.t(hint), theme.text.bodySmall, _context.colors().onSurfaceVariant);
    explanation->setWordWrap(true);
    auto *fields = new QWidget;
    auto *wrap = new WrapLayout(12, 8, WrapLayout::Lines::packed, fields);
    wrap->setContentsMargins(0, 0, 0, 0);
    for (const JsonEntry &entry : _current) {
        PField::Options fieldOptions;
        fieldOptions.readOnly = _options.locked;
        auto *field = new PField(_context, entry.key, shownAmount(entry.key, entry.value), fieldOptions);
        field->setObjectName(u"spend-limit-"_s + entry.key);
        field->setFixedWidth(180);
        field->setEnabled(!_options.locked);
        if (auto *line = qobject_cast<QLineEdit *>(field->editor()))
            line->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        if (_options.locked) {
            auto *row =
                layout::Row{new GlyphView(PGlyph::line(capsLockGlyph), 16, _context.colors().onSurfaceVariant), field}
                    .spacing(4)
                    .emerge();
            wrap->addWidget(row);
        } else {
            wrap->addWidget(field);
        }
        _fields.append({entry.key, field});
    }
    layout::Column column{heading, layout::Space{4}, explanation, layout::Space{10}, fields};
    if (!_options.locked) {
        // The button's callback holds a guarded pointer and does nothing once the view is gone.
        QPointer<SpendingLimits> self(this);
        auto *saveButton = new PButton(_context, _options.saveLabel, [self] {
            if (self)
                runInBackground(self->saveCaps(), u"spending caps"_s);
        });
        saveButton->setObjectName(u"spend-limits-save"_s);
        column = layout::Column{heading,
                                layout::Space{4},
                                explanation,
                                layout::Space{10},
                                fields,
                                layout::Space{10},
                                layout::Row{saveButton, layout::Stretch{}}};
    }
    column.attachTo(this);
}

PField *SpendingLimits::field(const QString &code) const
{
    // Gives null for a code that has no field.
    for (const auto &[key, field] : _fields)
        if (key == code)
            return field;
    return nullptr;
}

void SpendingLimits::setCaps(const JsonMap &caps)
{
    const JsonMap merged = mergedCaps(caps);
    for (const auto &[code, field] : _fields) {
        const QString before = shownAmount(code, _current[code]);
        // A field still showing the old cap takes the new one; an edited field keeps its text.
        // With USD going from 10000 to 5000, "100.00" becomes "50.00", but a typed "80" stays.
        if (field->text() == before)
            field->setText(shownAmount(code, merged[code]));
    }
    // Replaced only after the loop, which needs the old caps for its comparison.
    _current = merged;
}

SpendingLimits::Parsed SpendingLimits::parsedCaps() const
{
    Parsed parsed;
    for (const auto &[code, field] : _fields) {
        const std::optional<std::int64_t> amount = parseMinorAmount(field->text(), code);
        // The first field that fails ends the parsing, and the caps gathered so far are
        // incomplete. A caller has to look at the error, a text key, before using them.
        if (!amount) {
            parsed.error = u"validAmount"_s;
            return parsed;
        }
        // An equal amount passes: with a current cap of 10000, an entry of 10000 is accepted and
        // 10001 refused.
        if (_options.decreaseOnly && double(*amount) > _current[code].toNumber()) {
            parsed.error = u"limit_can_only_decrease"_s;
            return parsed;
        }
        parsed.caps.insert(code, *amount);
    }
    return parsed;
}

QCoro::Task<> SpendingLimits::saveCaps()
{
    PlimorContext *context = &_context;
    QPointer<SpendingLimits> self(this);
    const ActionFactory action = [self, context]() -> QCoro::Task<> {
        if (!self)
            co_return;
        const Parsed parsed = self->parsedCaps();
        // Thrown inside the action, so perform() receives a bad entry the same way as a failed
        // save, and nothing is sent.
        if (!parsed.error.isEmpty())
            throw ApiErrorDisplay(context->t(parsed.error));
        // The callback is copied into the coroutine, so it outlasts the view if that is destroyed
        // during the wait. The pointer is tested again afterwards for the same reason.
        Save save = self->_save;
        if (save)
            co_await save(parsed.caps);
        if (self)
            self->setCaps(parsed.caps);
    };
    co_await perform(self.data(), context, action, true);
}

} // namespace plimor

#include "moc_spending_limits.cpp"
