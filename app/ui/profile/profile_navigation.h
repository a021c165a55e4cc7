#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The shortcuts under the own phone profile: in the phone theme a group of
// rows (missions, store, the paid plan), elsewhere a rounded bar of four
// entries that adds the settings.
class ProfileNavigation : public QWidget {
    Q_OBJECT

public:
    explicit ProfileNavigation(PlimorContext &context, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PlimorContext &_context;
    bool _bar = false;
};

} // namespace plimor
