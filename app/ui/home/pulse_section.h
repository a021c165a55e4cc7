#pragma once

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace plimor {

class HomePulseSession;
class PlimorContext;

// A card that builds its body again when its session reports or what it
// follows of the state changes, and only then.
class PulseSection : public QWidget {
    Q_OBJECT

public:
    PulseSection(PlimorContext &context, std::shared_ptr<HomePulseSession> session, QWidget *parent = nullptr);
    void rebuild();
    qint64 builds() const { return _builds; }

protected:
    virtual QWidget *build() = 0;
    PlimorContext &_context;
    std::shared_ptr<HomePulseSession> _session;

private:
    QVBoxLayout *_layout;
    QWidget *_shown = nullptr;
    qint64 _builds = 0;
};

} // namespace plimor
