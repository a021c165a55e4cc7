#pragma once

#include <QWidget>

class QVBoxLayout;

namespace plimor {

class AsyncContent;
class PlimorContext;

// The safety page's line on the age check: verified (how and when), with a
// way to withdraw it, or a way to start it. Nothing for a teen or when
// nobody is signed in.
class AgeVerificationStatus : public QWidget {
    Q_OBJECT

public:
    explicit AgeVerificationStatus(PlimorContext &context, QWidget *parent = nullptr);

    int reload() const { return _reload; }
    AsyncContent *loader() const { return _loader; }

private:
    void rebuild();
    void withdraw();

    PlimorContext &_context;
    QVBoxLayout *_layout;
    AsyncContent *_loader = nullptr;
    int _reload = 0;
};

} // namespace plimor
