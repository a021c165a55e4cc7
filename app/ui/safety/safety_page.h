#pragma once

#include <QWidget>

namespace plimor {

class PlimorContext;

// The privacy note, the service's legal documents, the age-verification
// status and the account standing.
class SafetyPage : public QWidget {
    Q_OBJECT

public:
    // The legal buttons: label key and document code, in their order.
    static const QList<std::pair<QString, QString>> &legalDocuments();

    explicit SafetyPage(PlimorContext &context, QWidget *parent = nullptr);
};

} // namespace plimor
