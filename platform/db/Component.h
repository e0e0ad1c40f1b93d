#pragma once
// Persistent objects and components of the data-access layer: ownership,
// notification of insertion and removal, the database error raisers and the
// process-wide exception handler.

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/SmallSet.h"
#include "platform/text/Format.h"

namespace platform {

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // Copies Source into this object. The base knows no pair of classes and
    // raises EConversionError "Cannot assign a <source> to a <this>" ("nil"
    // for no source).
    virtual void Assign(const TPersistent* Source);
    // The class's given name.
    virtual std::string ClassName() const { return "TPersistent"; }
};

enum TComponentStateFlag : uint8_t { csLoading, csDesigning, csDestroying };
using TComponentState = TSet<TComponentStateFlag>;

enum TOperation : uint8_t { opInsert, opRemove };

// A component made with an owner belongs to the owner, which destroys it when
// it is destroyed itself (last added first); create it with `new` and keep
// only the raw pointer. A component without owner belongs to its creator.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    std::string ClassName() const override { return "TComponent"; }

    const std::u16string& Name() const { return FName; }
    virtual void SetName(const std::u16string& Value);
    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // The owned component at i (0 to ComponentCount - 1), in the order added.
    TComponent* Components(int i) const;
    TComponentState ComponentState() const { return FComponentState; }

    virtual void Loaded() {}
    // Hears of components inserted into and removed from the owner's list and
    // of destroyed free-notification partners; the base drops the partner's
    // link on opRemove and passes the call on to every owned component.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Each of the two hears opRemove when the other is destroyed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

protected:
    // Marks the component as being destroyed; every component class's
    // destructor calls it first.
    void Destroying() { FComponentState.Include(csDestroying); }

private:
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void DropFreeLink(TComponent* AComponent);

    std::u16string FName;
    TComponent* FOwner = nullptr;
    TComponentState FComponentState;
    std::vector<std::unique_ptr<TComponent>> FComponents;
    std::vector<TComponent*> FFreeNotifies;
};

// Raises EDatabaseError with Text; with a component of non-empty Name the
// message is "<Name>: <Text>".
[[noreturn]] void DatabaseError(std::u16string_view Text, const TComponent* Component = nullptr);
// The same with Pattern formatted over Args; a pattern the arguments do not
// fit is raised as it is.
[[noreturn]] void DatabaseErrorFmt(std::u16string_view Pattern, std::initializer_list<FormatArg> Args,
                                   const TComponent* Component = nullptr);

// The application's exception handler: one for the process. The default
// writes the exception's text (UTF-8) and a line feed to stderr.
using TExceptionHandler = std::function<void(TPersistent* Sender, const std::exception& E)>;
void HandleException(TPersistent* Sender, const std::exception& E) noexcept;
// Installs Handler (an empty one restores the default) and returns the one it replaces.
TExceptionHandler SetExceptionHandler(TExceptionHandler Handler);

}  // namespace platform
