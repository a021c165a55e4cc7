/*
 * Swaps a card's body for a fresh one from `build` when the session's loading flag, snapshot
 * presence or content hash differs from what was last built.
 */
#include "ui/home/pulse_section.h"

#include "ui/home/home_pulse_session.h"

#include <QVBoxLayout>

namespace plimor {

namespace {

QVBoxLayout *sectionBodyColumn(QWidget *owner)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

} // namespace

PulseSection::PulseSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _session(std::move(session)),
      _layout(sectionBodyColumn(this))
{
    connect(_session.get(), &HomePulseSession::changed, this, [this] {
        // `_built` is empty until the first `rebuild`, so a notification before that always
        // builds.
        if (_built != sessionNow())
            rebuild();
    });
}

PulseSection::Built PulseSection::sessionNow() const
{
    return Built{_session->loading(), _session->pulse().has_value(), _session->contentHash()};
}

void PulseSection::rebuild()
{
    _built = sessionNow();
    if (_shown) {
        _layout->removeWidget(_shown);
        // Hidden at once because `deleteLater` leaves the old body alive until control returns to
        // the event loop.
        _shown->hide();
        _shown->deleteLater();
    }
    _shown = build();
    ++_builds;
    _layout->addWidget(_shown);
}

} // namespace plimor

#include "moc_pulse_section.cpp"
