#pragma once

#include "cosmetics/cosmetico_catalogo.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace plimor {

class PButton;
class PlimorContext;

// The translation key of a type ("storeFrames", …) and of a rarity
// ("rarityCommon", …); none stands for all types and any rarity.
QString cosmeticTypeKey(std::optional<CosmeticoTipo> tipo);
QString cosmeticRarityKey(std::optional<CosmeticoRaridade> raridade);
// The decorations slot an item of the type is worn in, by the type's place:
// frames "frame", avatars "avatar", backgrounds "theme", effects "effect".
QString cosmeticSlot(CosmeticoTipo tipo);
// The id the service's collection and the decorations record know a feed
// item by.
QString cosmeticCollectionId(const CosmeticoItem &item);

// What a person may do with one catalogue item: the service is asked once
// whether the collection holds it; then "claim" for one not held, "use" for
// a held one, "in use" once the signed-in user wears it. When that question
// fails only the preview is offered. One action at a time.
class CosmeticActions : public QWidget {
    Q_OBJECT

public:
    CosmeticActions(PlimorContext &context, CosmeticoItem item, QWidget *parent = nullptr);

    const CosmeticoItem &item() const { return _item; }
    QString id() const { return cosmeticCollectionId(_item); }
    QString slot() const { return cosmeticSlot(_item.tipo()); }
    const std::optional<bool> &owned() const { return _owned; }
    bool busy() const { return _busy; }
    bool previewOnly() const { return _previewOnly; }
    // The signed-in user wears the item in its slot.
    bool inUse() const;

private:
    QCoro::Task<> check();
    QCoro::Task<> act();
    void refresh();

    PlimorContext &_context;
    CosmeticoItem _item;
    std::optional<bool> _owned;
    bool _busy = false;
    bool _previewOnly = false;
    QLabel *_previewNotice = nullptr;
    QProgressBar *_progress = nullptr;
    QLabel *_inUse = nullptr;
    QWidget *_offer = nullptr;
    QLabel *_caption = nullptr;
    PButton *_claim = nullptr;
    PButton *_use = nullptr;
};

} // namespace plimor
