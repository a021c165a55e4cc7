#pragma once

#include "ui/kit/controls/p_control.h"

namespace plimor {

// One option of an onboarding question: a check mark when chosen, the emoji
// and label, and the description under them. The texts are the server's and
// are drawn as plain text; the chosen state is the button's checked state,
// so assistive technology hears it.
class OnboardingOptionButton : public PControl {
    Q_OBJECT

public:
    static constexpr int padding = 12;
    static constexpr int checkSize = 16;
    static constexpr int checkGap = 4;
    static constexpr qreal radius = 10;

    OnboardingOptionButton(PlimorContext &context, QString optionId, QString text, QString description,
                           Action onPressed, QWidget *parent = nullptr);

    const QString &optionId() const { return _optionId; }
    const QString &text() const { return _text; }
    const QString &description() const { return _description; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void appearanceChanged() override;

private:
    int textWidth(int width) const;
    QFont labelFont() const;
    QFont descriptionFont() const;

    QString _optionId;
    QString _text;
    QString _description;
};

} // namespace plimor
