/*
 * Fixes the PageFrame options shared by account flows and passes the caller's title key and child
 * widgets through unchanged.
 */
#include "ui/auth/account_flow_frame.h"

namespace plimor {

AccountFlowFrame::AccountFlowFrame(PlimorContext &context, QString titleKey, QList<QWidget *> children, QWidget *parent)
    : PageFrame(context, std::move(titleKey),
                PageFrame::Options{.children = std::move(children), .maxWidth = maxWidth, .showTitle = true}, parent)
{}

} // namespace plimor

#include "moc_account_flow_frame.cpp"
