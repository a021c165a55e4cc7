#include "ui/kit/controls/plimor_dialog.h"

#include "ui/kit/controls/control_paint.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_field.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/layout/overlay_host.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace plimor {

namespace {

constexpr QColor barrierColour(0, 0, 0, 0x8A);
constexpr std::chrono::milliseconds transitionDuration(160);
constexpr int pageMargin = 24;

QList<QWidget *> focusableIn(QWidget *root)
{
    QList<QWidget *> result;
    for (QWidget *child : root->findChildren<QWidget *>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(root) && child->isEnabled() &&
            !child->focusProxy())
            result.append(child);
    }
    return result;
}

// Draws the page faded and scaled about its centre while it opens or closes;
// the page itself keeps its geometry, focus and input all along.
class ScaleFadeEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setProgress(qreal t)
    {
        _opacity = t;
        _scale = DialogRoute::transitionScale(t);
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const QPointF centre = boundingRect().center();
        painter->save();
        painter->setOpacity(_opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(centre);
        painter->scale(_scale, _scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal _opacity = 1;
    qreal _scale = 1;
};

void transition(QWidget *page, PlimorContext &context, qreal from, qreal to, std::function<void()> done = {})
{
    const auto duration = context.animationsDisabled() ? std::chrono::milliseconds(0) : transitionDuration;
    if (duration.count() == 0) {
        if (done)
            done();
        return;
    }
    auto *effect = new ScaleFadeEffect(page);
    effect->setProgress(from);
    page->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(page);
    animation->setDuration(int(duration.count()));
    animation->setStartValue(from);
    animation->setEndValue(to);
    context.followTickers(animation);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant &value) { effect->setProgress(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, page, [page, done] {
        page->setGraphicsEffect(nullptr);
        if (QWidget *barrier = page->parentWidget())
            barrier->update();
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

void paintDialogCard(QPainter &painter, QWidget *page, const PlimorContext &context)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const CardStyle &dialog = context.theme().dialog;
    path.addRoundedRect(QRectF(page->rect()).adjusted(0.5, 0.5, -0.5, -0.5), dialog.radius, dialog.radius);
    painter.fillPath(path, dialog.color);
    painter.setPen(QPen(dialog.side, 1));
    painter.drawPath(path);
}

DialogCard::DialogCard(PlimorContext &context, QWidget *parent) : QWidget(parent), _context(context) {}

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintDialogCard(painter, this, _context);
}

DialogRoute::DialogRoute(PlimorContext &context, QWidget *window, bool barrierDismissible)
    : QWidget(window),
      _context(context),
      _barrierDismissible(barrierDismissible),
      _previousFocus(QApplication::focusWidget())
{
    setObjectName(QStringLiteral("plimor-dialog-barrier"));
    // The barrier lies over the page by design.
    markOverlay(this);
    setAccessibleName(context.t(QStringLiteral("dismiss")));
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    place();
}

DialogRoute::~DialogRoute()
{
    // A window closed under the dialog still ends the wait.
    if (!_finished) {
        _finished = true;
        Q_EMIT finished(QVariant());
    }
}

DialogRoute *DialogRoute::current(QWidget *window)
{
    const auto routes = window->window()->findChildren<DialogRoute *>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (!(*it)->property("closing").toBool())
            return *it;
    }
    return nullptr;
}

void DialogRoute::setPage(QWidget *page)
{
    _page = page;
    page->setParent(this);
    page->show();
    place();
    show();
    raise();
    // Toasts and tips stay above it: a toast shown before the dialog still
    // offers its action.
    OverlayHost::restack(this);
    const QList<QWidget *> focusable = focusableIn(page);
    if (!focusable.isEmpty())
        focusable.first()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
    transition(page, _context, 0.0, 1.0);
}

void DialogRoute::close(QVariant result)
{
    if (_finished)
        return;
    _finished = true;
    setProperty("closing", true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keys go back where they were before the dialog opened: a question
    // asked from an open menu leaves that menu's Escape working.
    if (QWidget *focus = QApplication::focusWidget(); !focus || isAncestorOf(focus)) {
        if (_previousFocus && _previousFocus->isVisible() && !isAncestorOf(_previousFocus))
            _previousFocus->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT finished(result);
    QPointer<DialogRoute> self(this);
    auto remove = [self] {
        if (self)
            self->deleteLater();
    };
    if (_page)
        transition(_page, _context, 1.0, 0.0, remove);
    else
        remove();
}

void DialogRoute::place()
{
    setGeometry(parentWidget()->rect());
    if (!_page)
        return;
    const int maxWidth = std::max(0, width() - 2 * pageMargin);
    const QSize hint = _page->sizeHint();
    const int pageWidth = std::min(hint.width(), maxWidth);
    const int pageHeight = _page->hasHeightForWidth() ? _page->heightForWidth(pageWidth) : hint.height();
    _page->setGeometry((width() - pageWidth) / 2, std::max(0, (height() - pageHeight) / 2), pageWidth, pageHeight);
}

qreal DialogRoute::transitionScale(qreal t)
{
    return 0.96 + 0.04 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
}

void DialogRoute::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the parts a repaint reaches, one by one: filled as the whole
    // barrier clipped to the moving art's scattered tiles, Qt's raster
    // engine splits the fill across its thread pool and wakes every thread
    // for each frame of the art.
    for (const QRect &part : event->region())
        painter.fillRect(part, barrierColour);
    // The shadow goes with the page only once it stands still: under a
    // fading, shrunken page it would show as a dark frame. Moving art seen
    // through the barrier repaints it many times a second, mostly far from
    // the page: the shadow's many layers are drawn only where they reach.
    if (_page && !_page->graphicsEffect() &&
        event->region().intersects(elevationBounds(QRectF(_page->geometry())).toAlignedRect())) {
        painter.setRenderHint(QPainter::Antialiasing);
        paintElevation(painter, QRectF(_page->geometry()), _context.theme().dialog.radius);
    }
}

void DialogRoute::mousePressEvent(QMouseEvent *event)
{
    // Only the primary button dismisses; every press stops here, so nothing
    // under the barrier sees it.
    const bool outside = !_page || !_page->geometry().contains(event->position().toPoint());
    if (_barrierDismissible && outside && event->button() == Qt::LeftButton)
        close();
    event->accept();
}

void DialogRoute::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (_barrierDismissible)
            close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialogRoute::event(QEvent *event)
{
    // A page whose content changes after it opened (a list that loads, a
    // line that wraps) asks its parent for room again: without a new place
    // its layout squeezes the content into the size it first had.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return QWidget::event(event);
}

bool DialogRoute::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

bool DialogRoute::focusNextPrevChild(bool next)
{
    if (!_page)
        return true;
    const QList<QWidget *> focusable = focusableIn(_page);
    if (focusable.isEmpty())
        return true;
    QWidget *focused = QApplication::focusWidget();
    qsizetype index = focusable.indexOf(focused);
    if (index < 0)
        index = next ? -1 : 0;
    const qsizetype count = focusable.size();
    focusable[((index + (next ? 1 : -1)) % count + count) % count]->setFocus(next ? Qt::TabFocusReason
                                                                                  : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<QVariant> plimorDialog(QPointer<QWidget> context, PlimorContext *plimor, DialogBuilder builder,
                                   bool barrierDismissible)
{
    if (!context)
        co_return QVariant();
    auto *route = new DialogRoute(*plimor, context->window(), barrierDismissible);
    // The wait listens to an object of its own: the route may be destroyed
    // with its window while the wait is on.
    auto relay = std::make_unique<DialogResultRelay>();
    QObject::connect(route, &DialogRoute::finished, relay.get(), &DialogResultRelay::finished);
    route->setPage(builder(*route));
    const QVariant result = co_await qCoro(relay.get(), &DialogResultRelay::finished);
    co_return result;
}

QWidget *alertDialog(PlimorContext &context, const QString &title, QWidget *content, QList<QWidget *> actions)
{
    auto *page = new DialogCard(context);
    page->setObjectName(QStringLiteral("plimor-alert-dialog"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *heading = new QLabel(title, page);
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("plimor-dialog-title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    const PTextStyle &titleStyle = context.theme().dialogTitle;
    heading->setFont(context.font(titleStyle));
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, titleStyle.color);
    heading->setPalette(palette);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    if (content) {
        content->setParent(page);
        column->addWidget(content);
    }
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (QWidget *action : actions) {
        action->setParent(page);
        row->addWidget(action);
    }
    column->addLayout(row);
    return page;
}

QCoro::Task<bool> confirmAction(QPointer<QWidget> context, PlimorContext *plimor, QString key)
{
    // Named first: g++ 12 copies a closure built inside a co_await bitwise
    // and destroys it twice.
    const DialogBuilder builder = [plimor, key](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        auto *cancel = new PButton(
            *plimor, QStringLiteral("cancel"), [target] { target ? target->close(false) : void(); }, std::nullopt,
            true);
        cancel->setObjectName(QStringLiteral("plimor-dialog-cancel"));
        auto *confirm =
            new PButton(*plimor, QStringLiteral("confirm"), [target] { target ? target->close(true) : void(); });
        confirm->setObjectName(QStringLiteral("plimor-dialog-confirm"));
        return alertDialog(*plimor, plimor->t(key), nullptr, {cancel, confirm});
    };
    const QVariant result = co_await plimorDialog(context, plimor, builder);
    co_return result.isValid() && result.toBool();
}

namespace {

QCoro::Task<std::optional<QString>> askText(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                            QString initial, QValidator *inputFormatter, int lines, bool password,
                                            bool named)
{
    // The builder is named, not a temporary of the co_await expression:
    // GCC 12 destroys such a temporary twice, and each of its copied texts
    // (the message being edited, say) would lose a reference it never held.
    const auto build = [plimor, titleKey, initial, inputFormatter, lines, password, named](DialogRoute &route) {
        QPointer<DialogRoute> target(&route);
        PField::Options options;
        options.obscure = password;
        options.lines = lines;
        options.inputFormatter = inputFormatter;
        if (named)
            options.validator = [plimor](const QString &text) -> std::optional<QString> {
                if (text.trimmed().isEmpty())
                    return plimor->t(QStringLiteral("nameRequired"));
                return std::nullopt;
            };
        auto *field = new PField(*plimor, password ? QStringLiteral("password") : titleKey, initial, options);
        field->setObjectName(QStringLiteral("plimor-prompt-field"));
        field->setMinimumWidth(380);
        QPointer<PField> source(field);
        auto confirmText = [target, source, named] {
            if (!target || !source)
                return;
            // A name is its text without outer spaces, and a blank one
            // keeps the dialog open with the field saying why; any other
            // text is the answer as typed, empty or spaced.
            if (!named)
                target->close(source->text());
            else if (!source->validate())
                target->close(source->text().trimmed());
        };
        if (auto *line = qobject_cast<QLineEdit *>(field->editor()))
            QObject::connect(line, &QLineEdit::returnPressed, line, confirmText);
        auto *cancel = new PButton(
            *plimor, QStringLiteral("cancel"), [target] { target ? target->close() : void(); }, std::nullopt, true);
        cancel->setObjectName(QStringLiteral("plimor-dialog-cancel"));
        auto *confirm = new PButton(*plimor, QStringLiteral("confirm"), confirmText);
        confirm->setObjectName(QStringLiteral("plimor-dialog-confirm"));
        return alertDialog(*plimor, plimor->t(titleKey), field, {cancel, confirm});
    };
    // And so is the function made of it.
    const DialogBuilder builder = build;
    const QVariant result = co_await plimorDialog(context, plimor, builder);
    // The field is a child of the dialog's page and goes with it once the
    // closing fade has played.
    if (!result.isValid())
        co_return std::nullopt;
    std::optional<QString> text = result.toString();
    co_return text;
}

} // namespace

QCoro::Task<std::optional<QString>> prompt(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                           QString initial, QValidator *inputFormatter, int lines, bool password)
{
    return askText(std::move(context), plimor, std::move(titleKey), std::move(initial), inputFormatter, lines, password,
                   false);
}

QCoro::Task<std::optional<QString>> promptName(QPointer<QWidget> context, PlimorContext *plimor, QString titleKey,
                                               QString initial)
{
    return askText(std::move(context), plimor, std::move(titleKey), std::move(initial), nullptr, 1, false, true);
}

} // namespace plimor

#include "moc_plimor_dialog.cpp"
