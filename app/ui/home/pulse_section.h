#pragma once

#include <QWidget>

#include <memory>
#include <optional>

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
    // What the section last built from its session: a notification that
    // changes none of it keeps the rows as they stand.
    struct Built {
        bool loading = true;
        bool snapshot = false;
        size_t content = 0;
        bool operator==(const Built &) const = default;
    };
    Built sessionNow() const;

    std::optional<Built> _built;
    QVBoxLayout *_layout;
    QWidget *_shown = nullptr;
    qint64 _builds = 0;
};

} // namespace plimor
