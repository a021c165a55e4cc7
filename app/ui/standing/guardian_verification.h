#pragma once

#include <QObject>
#include <QString>

class QLineEdit;
class QWidget;

namespace plimor {

class PlimorContext;

// Keeps a family-code field in the code's shape while it is typed: capitals,
// only the code's symbols, hyphens after the fourth and eighth, at most
// twelve symbols. The caret ends up at the end after every edit, so an
// edit in the middle regroups the whole code.
class FamilyCodeFormatter : public QObject {
    Q_OBJECT

public:
    struct EditValue {
        QString text;
        int cursor = 0;
    };

    // Formats `field` on every edit by the user, for as long as it lives.
    explicit FamilyCodeFormatter(QLineEdit *field);

    static EditValue formatEditUpdate(const EditValue &oldValue, const EditValue &newValue);
};

// The guardian's pending verification: what is left to do, an optional
// message (or, for a refused prepaid card, why it was refused), and the
// button that opens the verification link in the browser.
QWidget *guardianVerificationPanel(PlimorContext &context, const QString &url, const QString &message = {},
                                   const QString &reason = {});

} // namespace plimor
