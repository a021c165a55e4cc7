#pragma once

#include "ui/kit/page/page_frame.h"

namespace plimor {

// The page frame of an account flow (age verification): its title shown,
// no subtitle, at most 1100 wide.
class AccountFlowFrame : public PageFrame {
    Q_OBJECT

public:
    static constexpr int maxWidth = 1100;

    AccountFlowFrame(PlimorContext &context, QString titleKey, QList<QWidget *> children, QWidget *parent = nullptr);
};

} // namespace plimor
